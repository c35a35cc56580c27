// The operator port: a second listener, for programs and operators rather
// than for lookups. It reads the table and never changes it: a snapshot of
// the mappings (/v1/snapshot), the change feed (/v1/changes), the metrics
// page (/metrics) and a health check (/healthz), in HTTP/1.1 with JSON
// bodies, one request per connection (docs/operator.md).
//
// Threads: one operator thread serves every operator connection from one
// poll loop, so it takes none of the service port's 512 slots, and a
// watcher waiting for a change costs a descriptor, not a thread. The change
// log wakes the loop through its wake descriptor when a change arrives
// while someone waits.
//
// Lifecycle: ServiceLocatorStart calls SLOperatorStart after the registry
// (and the change log) exist; ServiceLocatorStop calls SLOperatorStop before
// it destroys them, which ends every connection, waiting watchers included,
// and joins the thread. Both run on the main thread only.
#ifndef SLOPERATORSERVER_H
#define SLOPERATORSERVER_H

class SLRegistry;
class SLChangeLog;

// Binds gOperatorAddress:gOperatorPort and starts the operator thread; the
// epoch of this start is epoch. Returns 1 when the port serves or is off,
// or when the default port cannot be had (reported in one line on standard
// error, and the daemon serves without it); 0 when a port the settings
// file gave cannot be bound or the thread cannot start (reported too).
// changeLog is null when the feed is off.
long SLOperatorStart(SLRegistry* registry, SLChangeLog* changeLog, unsigned long long epoch, unsigned short mainPort);

// Ends every operator connection and joins the thread; nothing when it
// never started.
void SLOperatorStop();

// The bound port (the one the system chose for port 0), or 0 when off.
unsigned short SLOperatorListenPort();

// A random 64-bit value from getrandom(2), or one mixed from the time and
// the process id when that fails: the identity of one start of the server.
unsigned long long SLMakeEpoch();

#endif
