// Lets the stress driver choose the daemon binary at run time: the daemon
// helpers start whatever VANTRELD_BINARY names, which the stress build
// defines as this variable (bench/stress).
#ifndef VANTRELD_TESTS_STRESSBINARY_H
#define VANTRELD_TESTS_STRESSBINARY_H

extern const char* gStressDaemonBinary;

#endif
