#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite: in the
# release build with warnings as errors, again under AddressSanitizer and
# UndefinedBehaviorSanitizer with leak checking (the clipcull processes the
# tests start included), the threaded parts again under ThreadSanitizer,
# Clang's thread-safety analysis over every room, and then a short run
# of every fuzz target. PRESET=dev scripts/test.sh runs
# the suite in that one preset only.
set -euo pipefail
cd "$(dirname "$0")/.."

# Stop at the first report. A leak fails the process that leaked at its
# exit, the clipcull processes that the tests start included, and those
# tests check their status. OpenCV, TBB and FFmpeg report no leak of their
# own here, so nothing is suppressed. GCC 12's runtime takes a dynamic TLS
# block that malloc happens to place at one offset in its page for an old
# glibc's TLS header, and LeakSanitizer's tracer then dies at exit ("Tracer
# caught signal 11"), now and then, in a process that leaked nothing (the
# engine module clipcull-select loads has such blocks): its interception of
# __tls_get_addr is off.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:check_initialization_order=1:strict_init_order=1:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

scripts/install-deps.sh

suite() {
  scripts/build.sh "$1"
  ctest --preset "$1"
}

if [ -n "${PRESET:-}" ]; then
  suite "$PRESET"
  exit
fi
suite ci
# Clang's thread-safety analysis of every room's shared state: a
# field touched without the mutex that guards it fails the build.
scripts/install-deps.sh clang
scripts/build.sh threads
# The packaging tests (the .deb, the install, the example clients, the
# shard script) check how the programs are shipped and driven, which the
# sanitizers add nothing to, and the asan preset builds the flow's loops
# without them (fuzz_flow runs those under both): the asan suite leaves the
# packaging and Flow tests to the ci suite, and the 36 rounds of runs killed
# mid-export too, whose worth is in their timing, which the sanitizers only
# slow (the set's code runs under them in the other export-set tests).
# The Slurm tests go too: their worth is in the scheduler's hand-overs,
# and the task and gather code runs under the sanitizers in the
# ClusterSteps tests, which run the same steps by hand. So do the tests
# whose time goes to the editors' own readers and to ffmpeg rather than to
# our code (the mixed-rate card, every channel, each frame's time through
# every decode path and every reader, the report's pictures of chosen
# frames), the footage judge's runs over made clips and the run of
# clipcull's judge over every level and window against clipcull's records:
# their readers, writers and judges run under the sanitizers in the other
# read, export and judge tests.
suite asan
# What runs on threads of its own, under ThreadSanitizer: the threaded
# measure, the worker pool, the direct reader, the capture's opens from
# several threads at once, the clip opened ahead and the report's picture
# workers (through clipcull-select itself). The identity tests spend most
# of their time in the serial reference scan, which has no threads: three
# clips cover the measure's ways to end (many pairs, a decode that breaks
# off, a single frame).
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp}
scripts/build.sh tsan clipcull_thread_tests
identity='FixtureClips/Identity.*'
build/tsan/clipcull_thread_tests --gtest_brief=1 \
  --gtest_filter="MeasurePipeline.*:TaskGroup.*:WorkerPool.*:ClipFile.*:DirectDecode*.*:*Overlap*.*:ReportFromTheProgram.*:$identity/busy:$identity/truncated:$identity/oneframe"
scripts/fuzz.sh 10
