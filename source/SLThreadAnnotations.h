// Clang's thread-safety annotations, under names of the server's own: they
// let the compiler check which lock guards what (the clang build with
// -Wthread-safety in .ci/run); other compilers see nothing.
#ifndef VANTRELD_SLTHREADANNOTATIONS_H
#define VANTRELD_SLTHREADANNOTATIONS_H

#if defined(__clang__)
#define SL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define SL_THREAD_ANNOTATION(x)
#endif

#define SL_CAPABILITY(name) SL_THREAD_ANNOTATION(capability(name))
#define SL_SCOPED_CAPABILITY SL_THREAD_ANNOTATION(scoped_lockable)
#define SL_GUARDED_BY(lock) SL_THREAD_ANNOTATION(guarded_by(lock))
#define SL_PT_GUARDED_BY(lock) SL_THREAD_ANNOTATION(pt_guarded_by(lock))
#define SL_REQUIRES(...) SL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define SL_EXCLUDES(...) SL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define SL_ACQUIRE(...) SL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define SL_RELEASE(...) SL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define SL_TRY_ACQUIRE(...) SL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// For the few bodies the analysis cannot follow, such as a guard's own.
#define SL_NO_THREAD_SAFETY_ANALYSIS SL_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif
