// Start and stop of the whole server, and the bodies of its threads.
//
// ServiceLocatorStart and ServiceLocatorStop run on the main thread only.
// While the server runs, the listener thread alone touches the listening
// socket and the table of 512 connection-thread slots; each connection
// thread owns the socket it was handed. Results: 1 for success, 0 otherwise.
#ifndef VANTRELD_SLSERVER_H
#define VANTRELD_SLSERVER_H

// Brings the server up: socket layer, exit signaller, registry, listening
// socket bound to gServiceLocatorPort, listener thread. 0 if already running
// or if a step failed (everything done so far is undone).
long ServiceLocatorStart();

// Signals the exit, joins every thread and destroys the registry and the
// listening socket. 0 if the server was not running.
long ServiceLocatorStop();

// Listener thread body: accepts until the exit is signalled.
void ServerThreadProc(void* unused);

// Connection thread body: serves the accepted SLPlatSocket* it is given and
// destroys it.
void ConnectionThreadProc(void* socket);

#endif
