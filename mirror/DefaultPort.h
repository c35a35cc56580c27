// The daemon's port as vantreldctl finds it: ServiceLocatorPort of the
// settings file that a daemon started without root reads, else 3580.
#ifndef VANTRELD_MIRROR_DEFAULTPORT_H
#define VANTRELD_MIRROR_DEFAULTPORT_H

namespace mirror {

unsigned short DefaultDaemonPort();

} // namespace mirror

#endif
