#pragma once
// Lock annotations for clang's thread-safety analysis (-Wthread-safety): a
// lock type is a capability, a member names the lock that guards it, a
// function names the locks it needs held. Other compilers see nothing.
//
// The analysis does not model re-entry: code that is checked takes each lock
// once and hands a held lock down through GAT_REQUIRES.
#if defined(__clang__)
#define GAT_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define GAT_THREAD_ANNOTATION(x)
#endif

#define GAT_CAPABILITY(name) GAT_THREAD_ANNOTATION(capability(name))
#define GAT_SCOPED_CAPABILITY GAT_THREAD_ANNOTATION(scoped_lockable)
#define GAT_GUARDED_BY(lock) GAT_THREAD_ANNOTATION(guarded_by(lock))
#define GAT_PT_GUARDED_BY(lock) GAT_THREAD_ANNOTATION(pt_guarded_by(lock))
#define GAT_ACQUIRED_BEFORE(...) GAT_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define GAT_ACQUIRED_AFTER(...) GAT_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define GAT_REQUIRES(...) GAT_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define GAT_EXCLUDES(...) GAT_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define GAT_ACQUIRE(...) GAT_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define GAT_RELEASE(...) GAT_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define GAT_TRY_ACQUIRE(...) GAT_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define GAT_RETURN_CAPABILITY(x) GAT_THREAD_ANNOTATION(lock_returned(x))
#define GAT_NO_THREAD_SAFETY_ANALYSIS GAT_THREAD_ANNOTATION(no_thread_safety_analysis)
