// Clang's thread-safety annotations (-Wthread-safety), empty for other compilers: what a lock
// guards is checked where clang builds the code.
#pragma once

#if defined(__clang__)
#define ZT_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZT_THREAD_ANNOTATION(x)
#endif

#define ZT_CAPABILITY(x) ZT_THREAD_ANNOTATION(capability(x))
#define ZT_SCOPED_CAPABILITY ZT_THREAD_ANNOTATION(scoped_lockable)
#define ZT_GUARDED_BY(x) ZT_THREAD_ANNOTATION(guarded_by(x))
#define ZT_PT_GUARDED_BY(x) ZT_THREAD_ANNOTATION(pt_guarded_by(x))
#define ZT_REQUIRES(...) ZT_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ZT_ACQUIRE(...) ZT_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ZT_RELEASE(...) ZT_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ZT_EXCLUDES(...) ZT_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ZT_NO_THREAD_SAFETY_ANALYSIS ZT_THREAD_ANNOTATION(no_thread_safety_analysis)
