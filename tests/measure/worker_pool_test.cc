#include "measure/worker_pool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "measure/measure.h"
#include "fixtures.h"
#include "same.h"

namespace {

// Makes real threads until `limit` have been made, then fails as a process
// at its thread limit does.
worker_pool::thread_maker limited_maker(int limit) {
  auto made = std::make_shared<int>(0);
  return [made, limit](std::function<void()> body) {
    if (*made >= limit)
      throw std::system_error(
          std::make_error_code(std::errc::resource_unavailable_try_again));
    ++*made;
    std::thread(std::move(body)).detach();
  };
}

// Tasks that wait until they are told to stop, and count who returned.
struct stoppable {
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  std::atomic<int> returned{0};

  void wait_for_stop() {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return stop; });
    ++returned;
  }
  void request_stop() {
    std::lock_guard<std::mutex> lock(mu);
    stop = true;
    cv.notify_all();
  }
};

TEST(WorkerPool, LeasesWhatItCanMake) {
  struct {
    int limit, wanted, want;
  } cases[] = {{0, 3, 0}, {2, 3, 2}, {5, 3, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit);
    worker_pool pool(limited_maker(c.limit));
    const int got = pool.lease(c.wanted);
    EXPECT_EQ(got, c.want);
    pool.give_back(got);
    // Given back, the same threads serve the next lease: none is made.
    EXPECT_EQ(pool.lease(got), got);
    EXPECT_EQ(pool.threads(), got);
    pool.give_back(got);
  }
}

TEST(TaskGroup, AFailingTaskStopsTheOthersAndReachesJoin) {
  worker_pool pool;
  stoppable s;
  {
    task_group group(pool, 4, [&] { s.request_stop(); });
    ASSERT_EQ(group.size(), 4);
    for (int i = 0; i < 3; ++i) group.start([&] { s.wait_for_stop(); });
    group.start([] { throw std::runtime_error("pair 7 failed"); });
    try {
      group.join();
      ADD_FAILURE() << "joined without the failure";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "pair 7 failed");
    }
    EXPECT_EQ(s.returned, 3);
    EXPECT_EQ(pool.busy(), 0);
  }
  EXPECT_EQ(pool.lease(4), 4);  // every thread is back
  pool.give_back(4);
}

TEST(TaskGroup, LeavingStopsAndWaitsForEveryTask) {
  worker_pool pool;
  stoppable s;
  try {
    task_group group(pool, 3, [&] { s.request_stop(); });
    for (int i = 0; i < 3; ++i) group.start([&] { s.wait_for_stop(); });
    EXPECT_THROW(group.start([] {}), std::logic_error);  // no fourth thread
    throw std::runtime_error("the caller fails");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(s.returned, 3);
  EXPECT_EQ(pool.busy(), 0);
}

pair_measure plain_measure(long long, const flow_frame& prev,
                           const flow_frame& next) {
  return measure_pair(prev, next);
}

TEST(MeasurePipeline, APairThatFailsEndsTheClipWithItsMessage) {
  const std::string path = make_clip("fails.mp4", {.frames = 40});
  worker_pool pool;
  const pair_measurer failing = [](long long k, const flow_frame& prev,
                                   const flow_frame& next) {
    if (k == 23) throw std::runtime_error("pair 23 failed");
    return measure_pair(prev, next);
  };
  try {
    measure_clip_on(path, {}, pool, failing);
    ADD_FAILURE() << "measured";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "pair 23 failed");
  }
  // Every task has returned by the time the call does.
  EXPECT_EQ(pool.busy(), 0);
  // And the pool serves the next clip.
  expect_same_pairs(measure_clip_on(path, {}, pool, plain_measure),
                       measure_clip(path));
}

TEST(MeasurePipeline, FewerThreadsThanWantedGiveTheSameMeasures) {
  const std::string path = make_clip("fallback.mp4", {.frames = 20});
  const clip_measures want = measure_clip(path);
  // No thread at all: the frames are measured one after the other; two: the
  // decoder and a single worker.
  for (int limit : {0, 2}) {
    SCOPED_TRACE(testing::Message() << limit << " threads");
    worker_pool pool(limited_maker(limit));
    expect_same_pairs(measure_clip_on(path, {}, pool, plain_measure), want);
  }
}

TEST(MeasurePipeline, TheCameraIsMeasuredOnlyWhenAskedAndAlikeOnAnyThreads) {
  const std::string path = make_clip("camera-threads.mp4", {.frames = 30});
  const clip_measures plain = measure_clip(path);
  EXPECT_TRUE(plain.motion.empty());
  EXPECT_TRUE(plain.tone.empty());
  measure_hooks camera;
  camera.camera = true;
  const clip_measures want = measure_clip(path, camera);
  ASSERT_EQ(want.motion.size(), want.pairs.size());
  ASSERT_EQ(want.tone.size(), static_cast<std::size_t>(want.decoded_frames));
  const pair_measurer with_camera = [](long long, const flow_frame& prev,
                                       const flow_frame& next) {
    return measure_pair_and_camera(prev, next);
  };
  for (int limit : {0, 2, 6}) {
    SCOPED_TRACE(testing::Message() << limit << " threads");
    worker_pool pool(limited_maker(limit));
    const clip_measures got = measure_clip_on(path, camera, pool, with_camera);
    expect_same_pairs(got, want);
    // The pairs are clipcull's, to the bit.
    clip_measures pairs_only = got;
    pairs_only.motion.clear();
    pairs_only.tone.clear();
    expect_same_pairs(pairs_only, plain);
  }
}

TEST(MeasurePipeline, PairsDoneOutOfOrderAreCollectedInOrder) {
  // Pairs that take uneven times finish out of order, keep the decoder
  // waiting at the end of its reach, and reach the collection in runs of
  // every length, the clip's last run a short one.
  const std::string path = make_clip("uneven.mp4", {.frames = 90});
  const clip_measures want = measure_clip(path);
  const pair_measurer uneven = [](long long k, const flow_frame& prev,
                                  const flow_frame& next) {
    const long long us = (k * 7919) % 5 * 700;
    std::this_thread::sleep_for(std::chrono::microseconds(us));
    return measure_pair(prev, next);
  };
  for (int limit : {2, 3, 6, 17}) {
    SCOPED_TRACE(testing::Message() << limit << " threads");
    worker_pool pool(limited_maker(limit));
    expect_same_pairs(measure_clip_on(path, {}, pool, uneven), want);
  }
}

}  // namespace

TEST(TaskGroupDeathTest, ATaskThePoolRefusesIsNeverWaitedFor) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a child of its own, with an alarm: a group that waits for ever
  // would otherwise hang the whole suite.
  EXPECT_EXIT(
      {
        alarm(20);
        worker_pool pool;
        {
          task_group group(pool, 2, [] {});
          // The pool's lease taken back under the group: its run refuses.
          pool.give_back(group.size());
          try {
            group.start([] {});
          } catch (const std::logic_error&) {
          }
        }
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}
