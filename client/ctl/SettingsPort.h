// The port vantreldctl talks to by default: the one a daemon started by this
// user (not by root, which reads its settings below /tmp) would listen on.
#ifndef VANTRELD_CTL_SETTINGSPORT_H
#define VANTRELD_CTL_SETTINGSPORT_H

namespace vantreldctl {

// ServiceLocatorPort of section VANTRELD in vantreld/vantreld.ini below the
// common application-data directory (ZVPUBAPPDATADIR when it holds an
// absolute path), read as the daemon reads it (its low 16 bits); 3580 when
// there is no such file or no valid value.
unsigned short SettingsPort();

} // namespace vantreldctl

#endif
