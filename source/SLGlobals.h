// Process-wide state of the server. The three settings are written only by
// ReadSettingsFromINIFile on the main thread before the server starts and
// are read-only afterwards. gRegistry exists only while the server runs
// (created by ServiceLocatorStart, destroyed by ServiceLocatorStop); it
// guards itself with its own lock.
#ifndef VANTRELD_SLGLOBALS_H
#define VANTRELD_SLGLOBALS_H

class SLRegistry;

extern unsigned short gServiceLocatorPort; // 3580 unless configured
extern long gAcceptLocalOnly;              // refuse peers of other machines
extern long gModifyLocalOnly;              // refuse changes from other machines
extern SLRegistry* gRegistry;

// Reads the settings file once at start-up; keeps the defaults for anything
// missing or invalid.
void ReadSettingsFromINIFile();

#endif
