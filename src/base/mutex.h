#ifndef CLIPCULL_BASE_MUTEX_H_
#define CLIPCULL_BASE_MUTEX_H_

#include <condition_variable>
#include <mutex>

// A mutex that Clang's thread-safety analysis knows (-Wthread-safety), so
// that a field said to be GUARDED_BY it is only touched with it held, and
// a function that REQUIRES it is only called so. Other compilers see plain
// std::mutex.
#if defined(__clang__)
#define THREAD_ANNOTATION(x) __attribute__((x))
#else
#define THREAD_ANNOTATION(x)
#endif
#define CAPABILITY(x) THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS THREAD_ANNOTATION(no_thread_safety_analysis)

class CAPABILITY("mutex") mutex {
 public:
  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }

  // Waits for `cv` to be notified: the mutex is let go meanwhile and held
  // again on return. Callers loop on their own condition.
  void wait(std::condition_variable& cv) REQUIRES(this) {
    std::unique_lock<std::mutex> held(mu_, std::adopt_lock);
    cv.wait(held);
    held.release();
  }

 private:
  std::mutex mu_;
};

// Holds a mutex for its scope.
class SCOPED_CAPABILITY mutex_lock {
 public:
  explicit mutex_lock(mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~mutex_lock() RELEASE() { mu_.unlock(); }
  mutex_lock(const mutex_lock&) = delete;
  mutex_lock& operator=(const mutex_lock&) = delete;

 private:
  mutex& mu_;
};

// Runs `f` with `mu`, which the caller holds, let go meanwhile, and holds
// it again on the way out, an exception's included. To the analysis the
// caller holds `mu` throughout: what `f` touches must need no lock.
template <typename F>
decltype(auto) with_unlocked(mutex& mu, F&& f)
    REQUIRES(mu) NO_THREAD_SAFETY_ANALYSIS {
  struct relock {
    mutex& mu;
    ~relock() { mu.lock(); }
  };
  mu.unlock();
  const relock again{mu};
  return f();
}

#endif  // CLIPCULL_BASE_MUTEX_H_
