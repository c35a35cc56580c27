// Process-wide state of the server. The settings are written only by
// ReadSettingsFromINIFile on the main thread before the server starts and
// are read-only afterwards. gRegistry exists only while the server runs
// (created by ServiceLocatorStart, destroyed by ServiceLocatorStop); it
// guards itself with its own lock.
#ifndef VANTRELD_SLGLOBALS_H
#define VANTRELD_SLGLOBALS_H

class SLRegistry;

extern unsigned short gServiceLocatorPort; // 3580 unless configured
extern long gAcceptLocalOnly; // refuse peers of other machines
extern long gModifyLocalOnly; // refuse changes from other machines
// Bound on the bytes of all keys and contents stored, in MiB (1 to 4096).
extern unsigned long gMaxTableMegabytes;
// Bound on the memory held for replies not yet sent, in MiB (1 to 4096); 0
// (the default) takes gMaxTableMegabytes.
extern unsigned long gMaxReplyMegabytes;
// Connection slots kept for peers of this machine (0 to 256): while fewer
// are free, a peer of another machine gets the 503 document.
extern unsigned long gLocalSlotReserve;
// The change feed: at most gChangeLogEntries changes kept (0 to
// 10,000,000; 0 turns the feed off) in at most gChangeLogMegabytes MiB (1
// to 1024).
extern unsigned long gChangeLogEntries;
extern unsigned long gChangeLogMegabytes;
// The operator port (0 turns it off), its address (host byte order) and its
// bound on open connections (1 to 1024). gOperatorPortConfigured is set
// when the settings file gave the port: a port of the file that cannot be
// bound stops the start, the default one is only reported.
extern unsigned short gOperatorPort;
extern long gOperatorPortConfigured;
extern unsigned long gOperatorAddress;
extern unsigned long gOperatorConnections;
extern SLRegistry* gRegistry;
// Set by main when the real user id at start was 0; the settings file is
// then trusted only when root alone can have written it.
extern long gStartedByRoot;

// Reads the settings file "vantreld/vantreld.ini" below the common
// application-data directory once at start-up: section VANTRELD, keys
// ServiceLocatorPort, AcceptLocalOnly, ModifyLocalOnly, MaxTableMegabytes,
// MaxReplyMegabytes, LocalSlotReserve, ChangeLogEntries, ChangeLogMegabytes,
// OperatorPort, OperatorAddress and OperatorConnections.
// Keeps the current values for anything missing or invalid (or out of
// range), and when the path cannot be built or tested. Each value that is
// not used as written, and a file that is there but ignored, gets one line
// on standard error. False, with a line saying why and the values left as
// they were, when the daemon must not start: an ignored file asks for
// AcceptLocalOnly or ModifyLocalOnly, or cannot be read and so may.
bool ReadSettingsFromINIFile();

// Where gServiceLocatorPort came from: "the default" or "ServiceLocatorPort
// in PATH". Valid after ReadSettingsFromINIFile.
const char* ServiceLocatorPortOrigin();

#endif
