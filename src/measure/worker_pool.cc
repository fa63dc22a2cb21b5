#include "measure/worker_pool.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

worker_pool& worker_pool::shared() {
  static worker_pool* const pool = new worker_pool;
  return *pool;
}

worker_pool::worker_pool(thread_maker make) : make_(std::move(make)) {
  if (!make_) {
    make_ = [](std::function<void()> body) {
      std::thread(std::move(body)).detach();
    };
  }
}

worker_pool::~worker_pool() {
  mutex_lock lock(mu_);
  closing_ = true;
  has_job_.notify_all();
  while (threads_ != 0) mu_.wait(gone_);
}

int worker_pool::free_threads() const {
  return idle_ - leased_ - static_cast<int>(jobs_.size());
}

int worker_pool::lease(int wanted) {
  mutex_lock lock(mu_);
  while (free_threads() < wanted) {
    try {
      make_([this] { serve(); });
    } catch (const std::system_error&) {
      break;  // a thread limit or no memory for a stack: make do with fewer
    }
    ++threads_;
    ++idle_;  // idle until it takes a job, like a thread that is done
  }
  const int got = std::max(0, std::min(wanted, free_threads()));
  leased_ += got;
  return got;
}

void worker_pool::give_back(int unused) {
  mutex_lock lock(mu_);
  leased_ -= unused;
}

void worker_pool::run(std::function<void()> job, std::function<void()> done) {
  mutex_lock lock(mu_);
  if (leased_ <= 0) throw std::logic_error("worker_pool::run without a lease");
  --leased_;
  jobs_.push_back({std::move(job), std::move(done)});
  has_job_.notify_one();
}

int worker_pool::threads() const {
  mutex_lock lock(mu_);
  return threads_;
}

int worker_pool::busy() const {
  mutex_lock lock(mu_);
  return threads_ - idle_ + static_cast<int>(jobs_.size());
}

void worker_pool::serve() {
  mutex_lock lock(mu_);
  for (;;) {
    while (jobs_.empty() && !closing_) mu_.wait(has_job_);
    if (jobs_.empty()) {
      --threads_;
      --idle_;
      // Notified under the lock: the pool may be gone once it is free.
      gone_.notify_all();
      return;
    }
    --idle_;
    job_entry j = std::move(jobs_.front());
    jobs_.pop_front();
    with_unlocked(mu_, [&] { j.job(); });
    // Idle before its owner hears of it, so that the next lease reuses this
    // thread instead of making another.
    ++idle_;
    with_unlocked(mu_, [&] { j.done(); });
  }
}

task_group::task_group(worker_pool& pool, int wanted,
                       std::function<void()> stop)
    : pool_(pool), stop_(std::move(stop)), leased_(pool.lease(wanted)) {}

task_group::~task_group() {
  stop_();
  mutex_lock lock(mu_);
  while (running_ != 0) mu_.wait(finished_);
  pool_.give_back(leased_ - started_);
}

void task_group::start(std::function<void()> task) {
  {
    mutex_lock lock(mu_);
    if (started_ >= leased_)
      throw std::logic_error("task_group::start beyond its threads");
    ++started_;
    ++running_;
  }
  // A job the pool does not take never runs its `done`: it is counted out
  // again here, or the group would wait for it for ever.
  try {
    pool_.run(
        [this, task = std::move(task)] {
          try {
            task();
          } catch (...) {
            {
              mutex_lock lock(mu_);
              if (!error_) error_ = std::current_exception();
            }
            stop_();
          }
        },
        [this] {
          // Notified under the lock: the group may be gone once it is free.
          mutex_lock lock(mu_);
          --running_;
          finished_.notify_all();
        });
  } catch (...) {
    mutex_lock lock(mu_);
    --started_;
    --running_;
    throw;
  }
}

void task_group::join() {
  mutex_lock lock(mu_);
  while (running_ != 0) mu_.wait(finished_);
  if (error_) std::rethrow_exception(error_);
}
