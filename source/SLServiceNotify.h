// Tells the service manager (systemd, Type=notify) when the daemon serves:
// one datagram "READY=1" on the socket that $NOTIFY_SOCKET names, after the
// server listens, and "STOPPING=1" when it stops. The socket is connected at
// start-up, before the root change, which would hide its path; without the
// variable nothing is sent. Main thread only.
#ifndef SLSERVICENOTIFY_H
#define SLSERVICENOTIFY_H

// Connects to $NOTIFY_SOCKET (a path, or "@name" for an abstract socket)
// when it is set; a socket that cannot be reached is left alone.
void SLServiceNotifyConnect();
void SLServiceNotifyReady();
void SLServiceNotifyStopping();

#endif
