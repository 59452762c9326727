#pragma once

// Clang's thread-safety attributes (-Wthread-safety): which lock guards a
// member, which locks a function expects held or not held, and which it
// takes or gives back. Other compilers see nothing; scripts/check-thread-safety
// runs the analysis over the sources with clang.
#if defined(__clang__)
#define QB_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QB_THREAD_ANNOTATION(x)
#endif

// A type that is a lock ("mutex"); a type whose objects hold one for their scope.
#define CAPABILITY(x) QB_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY QB_THREAD_ANNOTATION(scoped_lockable)

// Members read and written only while the named lock is held.
#define GUARDED_BY(x) QB_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) QB_THREAD_ANNOTATION(pt_guarded_by(x))

// Functions that must be called with the lock held (exclusively or shared),
// or without it.
#define REQUIRES(...) QB_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) QB_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) QB_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// Functions that take or give back a lock.
#define ACQUIRE(...) QB_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) QB_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) QB_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) QB_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) QB_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))

// For the rare function whose locking the analysis cannot follow; say why.
#define NO_THREAD_SAFETY_ANALYSIS QB_THREAD_ANNOTATION(no_thread_safety_analysis)
