// Start and stop of the whole server, and the bodies of its threads.
//
// ServiceLocatorStart and ServiceLocatorStop run on the main thread only.
// While the server runs, the listener thread alone touches the listening
// socket and the table of 512 connection-thread slots; each connection
// thread serves and closes the socket it was handed, and the listener frees
// the socket object when it reaps the thread (the slot owns it). Results: 1
// for success, 0 otherwise.
#ifndef VANTRELD_SLSERVER_H
#define VANTRELD_SLSERVER_H

// Brings the server up: socket layer, exit signaller, registry, listening
// socket bound to gServiceLocatorPort, listener thread. 0 if already running
// or if a step failed (everything done so far is undone).
long ServiceLocatorStart();

// Signals the exit, joins every thread and destroys the registry and the
// listening socket. 0 if the server was not running.
long ServiceLocatorStop();

// The port the listening socket is bound to (the one the system chose when
// gServiceLocatorPort is 0), or 0 while the server is not running: for
// callers in the same process, such as tests, that start it on port 0.
unsigned short ServiceLocatorListenPort();

// Listener thread body: accepts until the exit is signalled.
void ServerThreadProc(void* unused);

// Connection thread body: serves the accepted SLPlatSocket* it is given and
// closes it. The socket object belongs to the thread's slot, and the
// listener destroys it once the thread has been joined, so that a lookup of
// a stored key (the request that matters for speed) never calls the
// allocator on the connection thread: a thread's first allocator call sets
// up per-thread state that costs more than a whole lookup, and its end tears
// it down again. Publishes, lists, dumps and the directory page of a lookup
// that names a level allocate their copies all the same.
void ConnectionThreadProc(void* socket);

// The stack size of connection threads. bench/stack measures the deepest
// path (the host-name lookup through the resolver) at about 24 KiB. The
// sanitizer run-times need far more (ThreadSanitizer refuses a thread stack
// under about 900 KiB), so sanitized builds give 4 MiB.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SL_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SL_SANITIZED_BUILD 1
#endif
#endif
#ifdef SL_SANITIZED_BUILD
const unsigned long kConnectionThreadStackSize = 4UL * 1024 * 1024;
#else
const unsigned long kConnectionThreadStackSize = 256UL * 1024;
#endif

#endif
