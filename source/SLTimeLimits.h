// SLTimeLimits: how long one connection may take at each stage, so that no
// client, however slow, holds a connection slot (or the listener) for long.
//
// The limits are fixed while the server runs: ServiceLocatorStart loads them
// on the main thread before any other thread exists, and the listener and
// connection threads only read them. Tests shorten them through the
// environment variable VANTRELD_TIME_LIMITS, a list of name=milliseconds
// items separated by commas or blanks, for example
// "request=500,send=500,drain=500,connection=2000,refusal=200,crowded=300".
// A value may only shorten its limit: a name not listed, a value that is not
// a whole number from 1 to the default, and anything unrecognised keep the
// default.
#ifndef VANTRELD_SLTIMELIMITS_H
#define VANTRELD_SLTIMELIMITS_H

struct SLTimeLimits {
    long request; // request line and header block, from the acceptance
    long sendStall; // a send whose peer takes no byte
    long drain; // the draining close, in all
    long connection; // the whole connection, from the acceptance
    long refusalDrain; // the drain of a connection the listener refused
    // The request line, from the acceptance, while more than half of the
    // connection slots are busy (see SLSilentConnections).
    long crowdedRequestLine;
};

// 60 s, 60 s, 60 s, 5 min, 2 s and 5 s.
extern const SLTimeLimits kSLDefaultTimeLimits;

extern SLTimeLimits gTimeLimits;

// The environment variable that shortens the limits.
extern const char kSLTimeLimitsVariable[];

// Sets gTimeLimits to the defaults, shortened as text says (null: none).
void SLTimeLimitsLoad(const char* text);

#endif
