#ifndef CLIPCULL_MEASURE_WORKER_POOL_H_
#define CLIPCULL_MEASURE_WORKER_POOL_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>

#include "base/mutex.h"

// Threads that outlive the work they run, handed out by lease: a task group
// first leases the threads it will use, so that once it starts it never
// needs a thread that cannot be made.
class worker_pool {
 public:
  // Starts a thread that runs `body`; throws std::system_error when the
  // process may not have another thread.
  using thread_maker = std::function<void(std::function<void()> body)>;

  // The pool every analysis of the process shares. OpenCV keeps the data of
  // every thread that ever called it until the process ends, so threads made
  // afresh for every clip would make the heap of a long batch grow clip by
  // clip. Never destroyed: its idle threads still wait on it at exit.
  static worker_pool& shared();

  // `make` empty: each thread a detached std::thread.
  explicit worker_pool(thread_maker make = {});
  // Requires that nothing is leased; waits for its threads to leave.
  ~worker_pool();
  worker_pool(const worker_pool&) = delete;
  worker_pool& operator=(const worker_pool&) = delete;

  // Leases up to `wanted` idle threads, making the missing ones; fewer, down
  // to none, when no more threads can be made.
  int lease(int wanted);
  // Returns leased threads that will run no job.
  void give_back(int unused);
  // Runs `job` on a leased thread (the lease is used up), then `done` once
  // that thread counts as idle again.
  void run(std::function<void()> job, std::function<void()> done);

  int threads() const EXCLUDES(mu_);  // made and not gone
  int busy() const EXCLUDES(mu_);     // running a job or about to

 private:
  struct job_entry {
    std::function<void()> job;
    std::function<void()> done;
  };
  void serve() EXCLUDES(mu_);
  // Leased threads not yet promised to a lease or a queued job.
  int free_threads() const REQUIRES(mu_);

  thread_maker make_;
  // The threads' shared state. Whenever mu_ is free: idle_ counts the
  // threads not running a job (a thread just made counts as idle), and
  // jobs_.size() + leased_ never exceeds it, so every queued job and every
  // lease has a thread waiting; threads_ - idle_ run jobs; closing_ is set
  // once, by the destructor, and then every thread leaves once the queue is
  // empty.
  mutable mutex mu_;
  std::condition_variable has_job_;
  std::condition_variable gone_;  // a thread left a closing pool
  std::deque<job_entry> jobs_ GUARDED_BY(mu_);
  int threads_ GUARDED_BY(mu_) = 0;
  int idle_ GUARDED_BY(mu_) = 0;
  int leased_ GUARDED_BY(mu_) = 0;
  bool closing_ GUARDED_BY(mu_) = false;
};

// Tasks on leased threads of a pool that end together: the group waits for
// every task it started on every way out, so none outlives what the tasks
// share. The first failure of a task is kept for join().
class task_group {
 public:
  // Leases up to `wanted` threads. `stop` must make every running task
  // return soon; it is called when a task fails and when the group goes.
  task_group(worker_pool& pool, int wanted, std::function<void()> stop);
  ~task_group();
  task_group(const task_group&) = delete;
  task_group& operator=(const task_group&) = delete;

  int size() const { return leased_; }  // tasks that may start

  // Starts `task` on a leased thread; throws std::logic_error beyond size().
  void start(std::function<void()> task);

  // Waits until every started task has returned, then rethrows the first
  // failure of any of them.
  void join();

 private:
  worker_pool& pool_;
  std::function<void()> stop_;
  const int leased_;
  // The tasks' shared state. Whenever mu_ is free: running_ <= started_ <=
  // leased_; each started task counts in running_ until its thread is idle
  // in the pool again, so the group may go once running_ is 0; error_ is
  // the first failure of any task, never replaced.
  mutex mu_;
  std::condition_variable finished_;  // a task returned
  int started_ GUARDED_BY(mu_) = 0;
  int running_ GUARDED_BY(mu_) = 0;
  std::exception_ptr error_ GUARDED_BY(mu_);
};

#endif  // CLIPCULL_MEASURE_WORKER_POOL_H_
