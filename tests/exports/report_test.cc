#include "exports/report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "exports/exports.h"
#include "exports/report_timeline.h"
#include "fixtures.h"
#include "judge/judge.h"
#include "measure/measure.h"
#include "measure/pair_measure.h"
#include "measure/pipeline.h"
#include "measure/thumbnails.h"
#include "measure/worker_pool.h"
#include "model/clip_measures.h"
#include "model/clock.h"
#include "outcomes.h"
#include "same.h"

extern char** environ;

namespace {

void write_report(const std::string& path, const std::string& html) {
  std::ofstream(path, std::ios::binary) << html;
}

}  // namespace

namespace {

// Every frame of a clip as a sequential decode gives it, scaled as the
// thumbnails are, with the capture's time of each.
struct decoded_clip {
  std::vector<cv::Mat> small;
  std::vector<double> pts_sec;
};

decoded_clip decode_all(const std::string& path, int width) {
  decoded_clip d;
  cv::VideoCapture cap(path, cv::CAP_FFMPEG);
  cv::Mat frame;
  while (cap.read(frame)) {
    d.pts_sec.push_back(cap.get(cv::CAP_PROP_POS_MSEC) / 1000);
    cv::Mat small;
    const int height = frame.rows * width / frame.cols;
    cv::resize(frame, small, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    d.small.push_back(small);
  }
  return d;
}

// The frame of `clip` a JPEG shows: the nearest by mean absolute difference.
long long nearest_frame(const decoded_clip& clip, const std::string& jpeg) {
  const cv::Mat picture = cv::imdecode(
      std::vector<unsigned char>(jpeg.begin(), jpeg.end()), cv::IMREAD_COLOR);
  long long best = -1;
  double best_diff = 0;
  for (std::size_t j = 0; j < clip.small.size(); ++j) {
    if (clip.small[j].size() != picture.size()) continue;
    const double diff = cv::norm(clip.small[j], picture, cv::NORM_L1);
    if (best < 0 || diff < best_diff) {
      best = static_cast<long long>(j);
      best_diff = diff;
    }
  }
  return best;
}

}  // namespace

// testsrc changes every frame (its counter and its moving bar), so a
// thumbnail names its frame. The keyframes lie 60 frames apart and the
// positions 3 s or more apart, so the seeks land between keyframes and must
// decode forward; the variable-rate clip holds a 0.6 s gap after every 7th
// frame, so its times are no multiple of any frame duration. The times are
// the measure's, the capture's own (mostly 0 on its frame threads) or none;
// the last two clips are read by the capture, from the open or from the
// first frame on.
TEST(Thumbnails, ShowExactlyTheFramesAsked) {
  enum times { measured, captured, none };
  const std::string cfr = "null";
  const std::string vfr = "setpts='(N+floor(N/7)*15)/25/TB'";
  const std::vector<std::string> h264 = {"-c:v", "libx264", "-pix_fmt",
                                         "yuv420p"};
  struct {
    const char* name;
    const char* file;
    std::string filter;
    std::vector<std::string> codec;
    times with;
  } cases[] = {
      {"constant rate", "thumbs-cfr.mp4", cfr, h264, measured},
      {"variable rate", "thumbs-vfr.mp4", vfr, h264, measured},
      {"the capture's times", "thumbs-cfr.mp4", cfr, h264, captured},
      {"no times", "thumbs-cfr.mp4", cfr, h264, none},
      {"matroska", "thumbs.mkv", cfr, h264, measured},
      {"raw H.264", "thumbs.h264", cfr, h264, measured},
      {"MPEG-4 in AVI", "thumbs.avi", cfr, {"-c:v", "mpeg4"}, measured},
      {"a codec our reader leaves",
       "thumbs-png.mkv",
       cfr,
       {"-c:v", "png"},
       measured},
      {"a pixel format our reader leaves",
       "thumbs-rgb.mkv",
       cfr,
       {"-c:v", "libx264rgb"},
       measured},
  };
  const std::vector<long long> positions = {150, 0, 3, 57, 150, 240, 199, 310};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {
        "-f",        "lavfi",       "-i",  "testsrc=size=320x180:rate=25",
        "-frames:v", "250",         "-vf", c.filter,
        "-fps_mode", "passthrough", "-g",  "60"};
    args.insert(args.end(), c.codec.begin(), c.codec.end());
    const std::string path = run_ffmpeg(args, c.file);
    const decoded_clip clip = decode_all(path, 160);
    ASSERT_EQ(clip.small.size(), 250u);

    const std::vector<double> times =
        c.with == measured   ? measure_clip(path).pts_sec
        : c.with == captured ? clip.pts_sec
                             : std::vector<double>{};
    const auto jpegs = grab_thumbnails(path, positions, times, 160);
    ASSERT_EQ(jpegs.size(), positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
      SCOPED_TRACE(positions[i]);
      if (positions[i] >= 250) {
        EXPECT_TRUE(jpegs[i].empty());  // past the last frame
        continue;
      }
      EXPECT_EQ(nearest_frame(clip, jpegs[i]), positions[i]);
    }
  }
}

namespace {

// The threads the process runs now.
int threads_now() {
  int n = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end;
       !ec && it != end; it.increment(ec))
    ++n;
  return n;
}

}  // namespace

// Pinned to a few CPUs (taskset, a container's cpuset), the decode for
// pictures starts no more decoder threads than it may use, where the
// capture starts one per online CPU, and gives the very pictures of the
// measure on all of them. The decoder's threads live as long as it, so a
// count taken every few hundred microseconds sees them all.
TEST(Thumbnails, DecodeOnNoMoreThreadsThanTheCpusAllowed) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<int> cpus;
  for (int i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &allowed)) cpus.push_back(i);
  struct restore_affinity {
    cpu_set_t set;
    ~restore_affinity() { sched_setaffinity(0, sizeof set, &set); }
  } restore{allowed};
  const std::string path = make_clip("thumbs-threads.mp4", {.frames = 150});
  // The pictures the measure keeps, on all CPUs: frames 0 and 75 among
  // them, one a second. Measuring starts OpenCV's own pool too, which the
  // pictures' scaling may use and which is no decoder's.
  measure_hooks kept_pictures;
  kept_pictures.picture_width = 160;
  const clip_measures m = measure_clip(path, kept_pictures);
  std::map<long long, std::string> kept;
  for (const picture& p : m.pictures) kept[p.frame] = p.jpeg;
  ASSERT_EQ(kept.count(0) + kept.count(75), 2u);
  for (const int n : {1, 2}) {
    SCOPED_TRACE(n);
    if (static_cast<std::size_t>(n) > cpus.size()) {
      std::cout << "only " << cpus.size() << " CPU usable: no run on " << n
                << "\n";
      continue;
    }
    cpu_set_t narrow;
    CPU_ZERO(&narrow);
    for (int i = 0; i < n; ++i) CPU_SET(cpus[i], &narrow);
    ASSERT_EQ(sched_setaffinity(0, sizeof narrow, &narrow), 0);
    std::atomic<bool> done{false};
    std::atomic<int> peak{0};
    std::thread count([&] {
      while (!done) {
        const int now = threads_now();
        if (now > peak) peak = now;
        usleep(200);
      }
    });
    while (peak == 0) std::this_thread::yield();
    const int before = threads_now();  // the counting thread included
    // Frame 75 lies 3 s on: reached by a seek.
    const auto jpegs = grab_thumbnails(path, {0, 75, 149}, m.pts_sec, 160);
    done = true;
    count.join();
    EXPECT_LE(peak - before, n);
    // The same pictures on fewer threads, byte for byte.
    ASSERT_EQ(jpegs.size(), 3u);
    EXPECT_EQ(jpegs[0], kept[0]);
    EXPECT_EQ(jpegs[1], kept[75]);
    EXPECT_FALSE(jpegs[2].empty());
  }
}

TEST(Thumbnails, AClipThatDoesNotOpenThrows) {
  const std::string text = write_scratch_file("not-a-clip.mp4", "text");
  EXPECT_THROW(grab_thumbnails(text, {0}, {}, 160), std::runtime_error);
  EXPECT_THROW(grab_thumbnails(scratch_path("missing.mp4"), {0}, {}, 160),
               std::runtime_error);
}

namespace {

constexpr bool K = true;
constexpr bool R = false;

// An outcome as the engine would give it for `frames` decoded frames at
// `fps`, the first shown at `first_pts`; scores high where kept, low where
// the picture was judged bad, middling elsewhere.
clip_outcome scored_outcome(const std::string& path, double fps,
                            long long frames, const std::vector<piece>& pieces,
                            double first_pts = 0) {
  return hand_made(path, fps, frames, pieces,
                   {.first_pts_sec = first_pts, .scored = true});
}

// The attributes of one tag's text.
std::map<std::string, std::string> attributes(const std::string& tag) {
  static const std::regex attr("([a-z0-9-]+)=\"([^\"]*)\"");
  std::map<std::string, std::string> a;
  for (auto it = std::sregex_iterator(tag.begin(), tag.end(), attr);
       it != std::sregex_iterator(); ++it)
    a[(*it)[1]] = (*it)[2];
  return a;
}

// Every tag matching `pattern` in `text`, as its attributes.
std::vector<std::map<std::string, std::string>> tags(
    const std::string& text, const std::string& pattern) {
  const std::regex re(pattern);
  std::vector<std::map<std::string, std::string>> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re);
       it != std::sregex_iterator(); ++it)
    found.push_back(attributes(it->str()));
  return found;
}

// The text of every clip row of a report, in document order.
std::vector<std::string> rows(const std::string& html) {
  std::vector<std::string> found;
  const std::string open = "<section class=\"clip";
  for (std::size_t at = html.find(open); at != std::string::npos;) {
    const std::size_t end = html.find("</section>", at);
    found.push_back(html.substr(at, end - at));
    at = html.find(open, end);
  }
  return found;
}

// Runs `words` (the program looked up on PATH unless it names a path) with
// standard output into `out_path` and standard error beside it; returns its
// exit status.
int run_program(std::vector<std::string> words, const std::string& out_path) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string err_path = out_path + ".stderr";
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid;
  const int err =
      ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0)
    throw std::runtime_error("cannot start " + words[0] + " (error " +
                             std::to_string(err) + ")");
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs Debian's chromium headless on a local file, standard output into
// `out_path`; returns its exit status. Nothing leaves the machine: every
// host name resolves to nothing.
int run_chromium(const std::vector<std::string>& extra, const std::string& file,
                 const std::string& out_path) {
  static int runs = 0;
  const std::string profile =
      scratch_path("chromium-profile-" + std::to_string(++runs));
  std::filesystem::create_directory(profile);
  std::vector<std::string> words = {"chromium",
                                    "--headless",
                                    "--disable-gpu",
                                    "--no-first-run",
                                    "--disable-background-networking",
                                    "--disable-component-update",
                                    "--disable-sync",
                                    "--user-data-dir=" + profile,
                                    "--host-resolver-rules=MAP * ~NOTFOUND"};
  // The sandbox refuses to start as root, which CI runs as.
  if (::geteuid() == 0) words.push_back("--no-sandbox");
  words.insert(words.end(), extra.begin(), extra.end());
  words.push_back("file://" + file);
  return run_program(words, out_path);
}

// Once the page has loaded: marks every picture with the width the browser
// decoded it to, the page with every resource it fetched, and with the
// order of the rows sorted least kept first, before sorting them back.
constexpr const char* probe =
    "<script>addEventListener('load',function(){"
    "document.querySelectorAll('img').forEach(function(i){"
    "i.setAttribute('data-natural-width',i.naturalWidth)});"
    "document.body.setAttribute('data-fetched',JSON.stringify("
    "performance.getEntriesByType('resource').map(function(e){"
    "return e.name})));"
    "var s=document.querySelector('.controls select');if(!s)return;"
    "function sort(v){s.value=v;s.dispatchEvent(new Event('change'));}"
    "sort('kept-asc');document.body.setAttribute('data-sorted',"
    "Array.prototype.map.call(document.querySelectorAll('#clips>section'),"
    "function(r){return r.getAttribute('data-index')}).join(' '));"
    "sort('index');});</script>";

}  // namespace

TEST(ReportText, ClockCarriesIntoMinutesAndHours) {
  struct {
    double sec;
    const char* clock;
    const char* length;
  } cases[] = {
      {0, "0:00.00", "0.00 s"},
      {7.484, "0:07.48", "7.48 s"},
      {59.996, "1:00.00", "1:00.00"},  // rounds up into the next minute
      {3723.5, "1:02:03.50", "1:02:03.50"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sec);
    EXPECT_EQ(clock_text(c.sec), c.clock);
    EXPECT_EQ(length_text(c.sec), c.length);
  }
}

TEST(ReportFile, AnUnwritableFolderIsTheReportsErrorAlone) {
  const std::string blocked = scratch_path("not-a-folder");
  write_scratch_file("not-a-folder", "x");
  run_info run;
  run.name = "r";
  const std::vector<export_result> results =
      write_exports({}, run, blocked, {export_format::html});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].error.empty());
}

namespace {

// A clip judged by hand with every reason the strip colours, whose file
// has gone since its analysis, and whose header declared 30 frames more than
// decoded.
clip_outcome moved_away() {
  using cr = cut_reason;
  clip_outcome c = scored_outcome(scratch_path("moved.mp4"), 25, 230,
                                  {{20, R, cr::head_trim},
                                   {60, K},
                                   {63, R, cr::margin},
                                   {80, R, cr::soft_focus},
                                   {83, R, cr::margin},
                                   {90, R, cr::shake},
                                   {93, R, cr::margin},
                                   {105, R, cr::too_short},
                                   {108, R, cr::margin},
                                   {118, R, cr::independent_motion},
                                   {121, R, cr::margin},
                                   {128, R, cr::drift},
                                   {131, R, cr::margin},
                                   {145, K},
                                   {148, R, cr::margin},
                                   {155, R, cr::jerky},
                                   {158, R, cr::margin},
                                   {180, K},
                                   {182, R, cr::whip},
                                   {184, R, cr::jolt},
                                   {186, R, cr::soft_clip},
                                   {190, R, cr::unfinished_window},
                                   {200, R, cr::tail_trim},
                                   {230, R, cr::not_decoded}});
  c.measures.decoded_frames = 200;
  c.measures.pts_sec.resize(200);
  refresh_clock(c);
  c.verdict.scores.resize(199);
  return c;
}

// What clipcull-select knows of a clip once the engine has measured and
// judged it, at the default level and window.
clip_outcome analysed(const std::string& path) {
  clip_outcome c;
  c.path = path;
  try {
    c.measures = measure_clip(path);
    refresh_clock(c);
    c.verdict = judge_clip(c.measures, get_params(7), 1.5);
  } catch (const std::exception& e) {
    c.error = e.what();
  }
  return c;
}

// The batch the browser opens, measured and judged by the engine: a steady
// clip, one shaken and one blurred over the third of its 1.5 s windows, and
// a path that is not there.
std::vector<clip_outcome> browser_batch() {
  const std::string steady = make_clip("steady.mp4", {.frames = 200});
  const std::string shaky = make_clip(
      "shaky <&\"'>.mp4",
      {.frames = 200,
       .width = 352,
       .height = 198,
       .filter = "crop=320:180:'16+if(between(t,3.1,4.3),16*sin(t*40),0)':"
                 "'9+if(between(t,3.1,4.3),9*cos(t*31),0)'"});
  const std::string blurred =
      make_clip("blurred.mp4", {.frames = 200,
                                .filter = "boxblur=luma_radius=10:luma_power=3:"
                                          "enable='between(t,3.1,4.3)'"});
  return {
      analysed(steady),
      analysed(shaky),
      analysed(blurred),
      analysed(scratch_path("missing.mp4")),
  };
}

// One rendering of the small batch: the report, its DOM in the browser,
// the browser's network log and a screenshot. Each chromium run costs
// seconds, so one test makes two and checks everything on them.
struct rendering {
  std::vector<clip_outcome> clips;
  std::string html;
  std::string dom;
  std::string net_log;
  std::string screenshot_path;
  int dom_status = -1;
  int shot_status = -1;
};

rendering render_small_batch() {
  rendering r;
  r.clips = browser_batch();
  const std::string html_path = scratch_path("batch.html");
  write_report(html_path,
               report_html(r.clips, {.name = "clipcull-test",
                                     .agressividade = 7,
                                     .window_sec = 1.5,
                                     .elapsed_sec = 12.5,
                                     .thumbnails = grab_thumbnails}));
  r.html = read_bytes(html_path);

  // The probe goes into a copy: the report itself needs no script.
  std::string probed = r.html;
  probed.insert(probed.rfind("</body>"), probe);
  const std::string probed_path = write_scratch_file("probed.html", probed);
  const std::string net_log_path = scratch_path("net-log.json");
  const std::string dom_path = scratch_path("dom.html");
  r.dom_status = run_chromium({"--dump-dom", "--log-net-log=" + net_log_path},
                              probed_path, dom_path);
  r.dom = read_bytes(dom_path);
  r.net_log = read_bytes(net_log_path);

  r.screenshot_path = scratch_path("report.png");
  r.shot_status = run_chromium({"--screenshot=" + r.screenshot_path,
                                "--window-size=1280,2000", "--hide-scrollbars"},
                               html_path, scratch_path("shot.out"));
  // The README's picture comes from this very run.
  if (const char* keep = std::getenv("CLIPCULL_REPORT_SCREENSHOT"))
    std::filesystem::copy_file(
        r.screenshot_path, keep,
        std::filesystem::copy_options::overwrite_existing);
  return r;
}

void check_rows_in_list_order(const rendering& r) {
  ASSERT_EQ(r.dom_status, 0);
  const std::vector<std::string> found = rows(r.dom);
  ASSERT_EQ(found.size(), r.clips.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE(i);
    const auto a = attributes(found[i].substr(0, found[i].find('>')));
    const clip_outcome& c = (r.clips)[i];
    EXPECT_EQ(a.at("data-index"), std::to_string(i + 1));
    EXPECT_EQ(a.at("data-status"), c.error.empty() ? "analysed" : "failed");
    if (!c.error.empty()) {
      EXPECT_NE(found[i].find(c.error), std::string::npos);
    }
  }
  // The name with markup characters is text in the browser, never markup
  // (its serialisation escapes only these three in text).
  EXPECT_NE(found[1].find(">shaky &lt;&amp;\"'&gt;.mp4</span>"),
            std::string::npos);
  // Sorted least kept first, failed clips before all: the order is the
  // list's among equals.
  std::vector<std::pair<double, std::size_t>> share;
  for (std::size_t i = 0; i < r.clips.size(); ++i) {
    const clip_outcome& c = (r.clips)[i];
    double kept = -1;
    if (c.error.empty()) {
      const clip_clock clock = clock_of(c.measures);
      kept = 0;
      for (const frame_span& f : c.verdict.kept)
        kept += time_of(clock, f).end_sec - time_of(clock, f).start_sec;
      kept /= clock.length_sec;
    }
    share.push_back({kept, i + 1});
  }
  std::stable_sort(share.begin(), share.end(),
                   [](auto a, auto b) { return a.first < b.first; });
  std::string want;
  for (const auto& [kept, index] : share)
    want += (want.empty() ? "" : " ") + std::to_string(index);
  EXPECT_NE(r.dom.find("data-sorted=\"" + want + "\""), std::string::npos)
      << want;
}

void check_strip_ranges(const rendering& r) {
  ASSERT_EQ(r.dom_status, 0);
  const std::vector<std::string> found = rows(r.dom);
  ASSERT_EQ(found.size(), r.clips.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE(i);
    const clip_outcome& c = (r.clips)[i];
    const auto ranges = tags(found[i], "<rect class=\"range[^>]*>");
    if (!c.error.empty()) {
      EXPECT_TRUE(ranges.empty());
      continue;
    }
    // The verdict's spans by first frame, kept or with their reason.
    std::map<long long, std::pair<long long, std::string>> want;
    for (const frame_span& f : c.verdict.kept) want[f.begin] = {f.end, "kept"};
    for (const rejected_span& r : c.verdict.rejected)
      want[r.frames.begin] = {r.frames.end, std::string(reason_name(r.reason))};
    ASSERT_EQ(ranges.size(), want.size());

    const clip_clock clock = clock_of(c.measures);
    const double length = clock.length_sec;
    long long covered = 0;
    std::map<long long, std::map<std::string, std::string>> by_begin;
    for (const auto& r : ranges) by_begin[std::stoll(r.at("data-begin"))] = r;
    for (const auto& [begin, w] : want) {
      SCOPED_TRACE(begin);
      ASSERT_EQ(by_begin.count(begin), 1u);
      const auto& r = by_begin[begin];
      EXPECT_EQ(begin, covered);  // the ranges tile the clip
      covered = std::stoll(r.at("data-end"));
      EXPECT_EQ(covered, w.first);
      EXPECT_EQ(w.second == "kept" ? r.at("data-kind") : r.at("data-reason"),
                w.second);
      const time_span t = time_of(clock, {begin, covered});
      const double x0 = timeline_left + timeline_width * t.start_sec / length;
      const double x1 = timeline_left + timeline_width * t.end_sec / length;
      EXPECT_NEAR(std::stod(r.at("x")), x0, 0.006);
      EXPECT_NEAR(std::stod(r.at("x")) + std::stod(r.at("width")), x1, 0.011);
      EXPECT_NEAR(std::stod(r.at("data-start-sec")), t.start_sec, 0.0006);
    }
    EXPECT_EQ(covered, c.verdict.positions);
  }
  // The shaken clip is cut for its motion and kept on both sides of it: the
  // strip has something to tell.
  const judgement& shaky = (r.clips)[1].verdict;
  EXPECT_GE(shaky.kept.size(), 2u);
  EXPECT_TRUE(std::any_of(
      shaky.rejected.begin(), shaky.rejected.end(), [](const rejected_span& r) {
        return r.reason == cut_reason::shake || r.reason == cut_reason::jerky;
      }));
}

void check_pictures(const rendering& r) {
  ASSERT_EQ(r.dom_status, 0);
  const std::vector<std::string> found = rows(r.dom);
  ASSERT_EQ(found.size(), r.clips.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE(i);
    const clip_outcome& c = (r.clips)[i];
    const auto images = tags(found[i], "<img [^>]*>");
    const bool readable = c.error.empty() && std::filesystem::exists(c.path);
    if (!readable) {
      EXPECT_TRUE(images.empty());
      continue;
    }
    ASSERT_EQ(images.size(), c.verdict.kept.size() + 1);
    for (const auto& img : images) {
      EXPECT_EQ(img.at("src").rfind("data:image/jpeg;base64,", 0), 0u);
      EXPECT_EQ(img.at("data-natural-width"), "160");
    }
    // The cut shown is the longest the judge made for what it saw.
    const auto figures = tags(found[i], "<figure [^>]*>");
    ASSERT_EQ(figures.size(), images.size());
    long long longest = 0, middle = -1;
    for (const rejected_span& r : c.verdict.rejected) {
      const bool seen = r.reason == cut_reason::shake ||
                        r.reason == cut_reason::jerky ||
                        r.reason == cut_reason::soft_focus;
      if (seen && r.frames.end - r.frames.begin > longest) {
        longest = r.frames.end - r.frames.begin;
        middle = (r.frames.begin + r.frames.end - 1) / 2;
      }
    }
    if (middle >= 0) {
      EXPECT_EQ(figures.back().at("data-frame"), std::to_string(middle));
    }
  }
}

void check_nothing_fetched(const rendering& r) {
  ASSERT_EQ(r.dom_status, 0);
  // No address anywhere in the file, and every reference points inside it.
  EXPECT_EQ(r.html.find("http:"), std::string::npos);
  EXPECT_EQ(r.html.find("https:"), std::string::npos);
  EXPECT_EQ(r.html.find("url("), std::string::npos);
  EXPECT_EQ(r.html.find("@import"), std::string::npos);
  for (const auto& a :
       tags(r.html, "<[a-z]+ [^>]*(src|href)=\"[^\"]*\"[^>]*>")) {
    const std::string ref = a.count("src") ? a.at("src") : a.at("href");
    EXPECT_TRUE(ref.rfind("data:", 0) == 0 || ref.rfind("#", 0) == 0) << ref;
  }
  // What the page itself loaded, as it saw it.
  EXPECT_NE(r.dom.find("data-fetched=\"[]\""), std::string::npos);
  // And as the network stack saw it: anything the page asked for names the
  // file's opaque origin ("null") as its initiator; the browser's own
  // background requests name none of the file's.
  const std::string log = r.net_log;
  ASSERT_FALSE(log.empty());
  static const std::regex initiator("\"initiator\": ?\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), initiator);
       it != std::sregex_iterator(); ++it) {
    const std::string who = (*it)[1];
    EXPECT_TRUE(who != "null" && who.rfind("file:", 0) != 0) << who;
  }
}

void check_screenshot(const rendering& r) {
  ASSERT_EQ(r.shot_status, 0);
  const cv::Mat shot = cv::imread(r.screenshot_path, cv::IMREAD_COLOR);
  ASSERT_FALSE(shot.empty());
  EXPECT_EQ(shot.cols, 1280);
  std::set<int> colours;
  long long kept = 0, shake = 0;
  for (int y = 0; y < shot.rows; ++y)
    for (int x = 0; x < shot.cols; ++x) {
      const cv::Vec3b p = shot.at<cv::Vec3b>(y, x);
      colours.insert(p[0] | p[1] << 8 | p[2] << 16);
      if (p == cv::Vec3b(0x4f, 0x9d, 0x2e)) ++kept;   // BGR of the kept fill
      if (p == cv::Vec3b(0x28, 0x27, 0xd6)) ++shake;  // and of shake
    }
  // The pictures alone bring thousands of colours; a blank or text-only page
  // has a few hundred at most.
  EXPECT_GT(colours.size(), 2000u);
  EXPECT_GT(kept, 5000);
  EXPECT_GT(shake, 500);
}

void check_score_curves(const rendering& r) {
  ASSERT_EQ(r.dom_status, 0);
  const std::vector<std::string> found = rows(r.dom);
  ASSERT_EQ(found.size(), r.clips.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    const clip_outcome& c = (r.clips)[i];
    if (!c.error.empty()) continue;
    SCOPED_TRACE(i);
    const auto curves = tags(found[i], "<polyline class=\"score\"[^>]*>");
    ASSERT_EQ(curves.size(), 1u);
    std::vector<double> xs, ys;
    std::istringstream points(curves[0].at("points"));
    for (std::string p; points >> p;) {
      xs.push_back(std::stod(p.substr(0, p.find(','))));
      ys.push_back(std::stod(p.substr(p.find(',') + 1)));
    }
    ASSERT_FALSE(xs.empty());
    const clip_clock clock = clock_of(c.measures);
    // From frame 1, the first with a score, to the last scored frame.
    const double scale = timeline_width / clock.length_sec;
    EXPECT_NEAR(xs.front(), timeline_left + scale * time_at(clock, 1), 0.06);
    EXPECT_NEAR(
        xs.back(),
        timeline_left + scale * time_at(clock, static_cast<long long>(
                                                   c.verdict.scores.size())),
        0.06);
    EXPECT_TRUE(std::is_sorted(xs.begin(), xs.end()));
    // The panel's y runs down from score 1; 0.5 is its middle.
    const auto [lo, hi] =
        std::minmax_element(c.verdict.scores.begin(), c.verdict.scores.end());
    const auto [top, bottom] = std::minmax_element(ys.begin(), ys.end());
    const auto threshold = tags(found[i], "<line class=\"threshold\"[^>]*>");
    ASSERT_EQ(threshold.size(), 1u);
    const double half = std::stod(threshold[0].at("y1"));
    EXPECT_NEAR((half - *top) / (half - *bottom), (*hi - 0.5) / (*lo - 0.5),
                0.01);
  }
}

}  // namespace

TEST(ReportInBrowser, ShowsTheSmallBatch) {
  const rendering r = render_small_batch();
  struct {
    const char* what;
    void (*check)(const rendering&);
  } checks[] = {
      {"one row per clip, in list order", check_rows_in_list_order},
      {"the strip's ranges are the verdict's", check_strip_ranges},
      {"every picture decodes", check_pictures},
      {"nothing is fetched", check_nothing_fetched},
      {"the score curves", check_score_curves},
      {"the screenshot", check_screenshot},
  };
  for (const auto& c : checks) {
    SCOPED_TRACE(c.what);
    c.check(r);
  }
}

// Per clip: three or four pictures of about 4 kB (5.5 kB as base64), the
// strip, the axis, a curve of up to 940 points, the segment table. Longer
// clips add no more: the curve keeps two points per slice of the strip.
constexpr double report_budget_per_clip = 40e3;  // bytes

TEST(ReportOfABigBatch, RendersWithinItsBudget) {
  // 200 clips of 12 s, all pictured from one real clip of that length, as
  // small as the pictures and with keyframes a second apart, as cameras
  // write them, so that grabbing 700 pictures stays quick.
  const std::string clip = run_ffmpeg(
      {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25", "-frames:v", "300",
       "-c:v", "libx264", "-g", "25", "-pix_fmt", "yuv420p"},
      "long.mp4");
  using cr = cut_reason;
  std::vector<clip_outcome> clips;
  for (long long i = 0; i < 200; ++i) {
    const long long a = 40 + (i * 37) % 60, b = a + 20 + i % 30;
    std::vector<piece> pieces = {{20, R, cr::head_trim},
                                 {a, K},
                                 {a + 3, R, cr::margin},
                                 {b, R, i % 2 ? cr::shake : cr::soft_focus},
                                 {b + 3, R, cr::margin}};
    if (i % 3 == 0)
      pieces.insert(pieces.end(), {{b + 60, K},
                                   {b + 63, R, cr::margin},
                                   {b + 90, R, cr::jerky},
                                   {b + 93, R, cr::margin}});
    pieces.insert(pieces.end(), {{280, K}, {300, R, cr::tail_trim}});
    clips.push_back(scored_outcome(clip, 25, 300, pieces));
  }
  const std::string path = scratch_path("big.html");
  write_report(
      path, report_html(clips, {.name = "big", .thumbnails = grab_thumbnails}));
  const std::string html = read_bytes(path);
  std::printf("report of %zu clips: %zu bytes\n", clips.size(), html.size());
  EXPECT_LT(static_cast<double>(html.size()),
            report_budget_per_clip * static_cast<double>(clips.size()));
  const std::size_t pictures = tags(html, "<img [^>]*>").size();
  EXPECT_GT(pictures, 2 * clips.size());

  const std::string dom_path = scratch_path("big-dom.html");
  ASSERT_EQ(run_chromium({"--dump-dom"}, path, dom_path), 0);
  const std::string dom = read_bytes(dom_path);
  EXPECT_EQ(rows(dom).size(), clips.size());
  EXPECT_EQ(tags(dom, "<img [^>]*>").size(), pictures);
}

TEST(ReportFile, AClipGoneSinceItsAnalysisKeepsItsRowAndEveryReason) {
  const clip_outcome c = moved_away();
  const std::string path = scratch_path("moved.html");
  write_report(
      path, report_html({c}, {.name = "moved", .thumbnails = grab_thumbnails}));
  const std::string html = read_bytes(path);
  EXPECT_NE(html.find("No pictures: Nao foi possivel ler " + c.path),
            std::string::npos);
  EXPECT_EQ(tags(html, "<img [^>]*>").size(), 0u);
  std::set<std::string> reasons;
  for (const auto& r : tags(html, "<rect class=\"range rejected[^>]*>"))
    reasons.insert(r.at("data-reason"));
  for (const reason_info& r : all_reasons())
    EXPECT_EQ(reasons.count(std::string(r.name)), 1u) << r.name;
  // Declared frames past the last decoded one are not in the file: their
  // range lies at the clip's end and lasts nothing.
  const auto last = tags(html,
                         "<rect class=\"range rejected\" [^>]*"
                         "data-reason=\"not_decoded\"[^>]*>");
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].at("data-start-sec"), "8.000");
  EXPECT_EQ(last[0].at("data-end-sec"), "8.000");
}

TEST(ReportTimeline, AnHourLongCurveStaysSmallAndKeepsAOneFrameDip) {
  // One hour at 60 fps, every frame kept but one that scores 0.1.
  const long long frames = 216000, dip = 123457;
  clip_outcome c = scored_outcome("hour.mp4", 60, frames, {{frames, K}});
  c.verdict.scores[dip - 1] = 0.1f;
  const std::string svg = timeline_svg(c);
  EXPECT_LT(svg.size(), 16000u);
  const auto curves = tags(svg, "<polyline class=\"score\"[^>]*>");
  ASSERT_EQ(curves.size(), 1u);
  std::istringstream points(curves[0].at("points"));
  std::size_t count = 0;
  double lowest_y = 0, lowest_x = 0;
  for (std::string p; points >> p; ++count) {
    const double x = std::stod(p.substr(0, p.find(',')));
    const double y = std::stod(p.substr(p.find(',') + 1));
    if (y > lowest_y) {  // y grows downwards
      lowest_y = y;
      lowest_x = x;
    }
  }
  EXPECT_LE(count, 2 * static_cast<std::size_t>(timeline_width / 2) + 2);
  // The panel runs from score 1 at its top to 0 at its bottom.
  const auto panel = tags(svg, "<rect class=\"panel\"[^>]*>");
  ASSERT_EQ(panel.size(), 1u);
  const double top = std::stod(panel[0].at("y"));
  const double bottom = top + std::stod(panel[0].at("height"));
  EXPECT_NEAR((bottom - lowest_y) / (bottom - top), 0.1, 0.01);
  EXPECT_NEAR(lowest_x,
              timeline_left + timeline_width * static_cast<double>(dip) /
                                  static_cast<double>(frames),
              0.06);
}

// The report as the program writes it: asked for with --format html, it
// lands in the output folder under the run's name, with a row for the clip
// and one for the file that is no video.
TEST(ReportFromTheProgram, WritesTheRunsReport) {
  const std::string shaky = make_clip(
      "program-shaky.mp4",
      {.frames = 200,
       .width = 352,
       .height = 198,
       .filter = "crop=320:180:'16+if(between(t,3.1,4.3),16*sin(t*40),0)':"
                 "'9+if(between(t,3.1,4.3),9*cos(t*31),0)'"});
  const std::string text =
      write_scratch_file("program-not-a-video.mp4", "hello\n");
  const std::string dir = scratch_path("program-out");
  EXPECT_EQ(run_program({CLIPCULL_SELECT_BINARY, "--no-store", "--format",
                         "html", "-o", dir, "--name", "run", shaky, text},
                        scratch_path("program.out")),
            1);  // one clip failed
  const std::string html = read_bytes(dir + "/run.html");
  const std::vector<std::string> found = rows(html);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(
      attributes(found[0].substr(0, found[0].find('>'))).at("data-status"),
      "analysed");
  EXPECT_EQ(
      attributes(found[1].substr(0, found[1].find('>'))).at("data-status"),
      "failed");
  std::set<std::string> reasons;
  for (const auto& r : tags(found[0], "<rect class=\"range rejected[^>]*>"))
    reasons.insert(r.at("data-reason"));
  EXPECT_EQ(reasons.count("shake") + reasons.count("jerky"), 1u);
  EXPECT_GE(tags(found[0], "<img [^>]*>").size(), 2u);
}

TEST(KeptPictures,
     AreTheDecodedFramesOneASecondOnEitherDecodeAndOnlyWhenAsked) {
  const std::string clip = make_clip("kept-pictures.mp4", {.frames = 60});
  const std::vector<long long> every_second = {0, 25, 50};  // at 25 fps
  measure_hooks asked;
  asked.picture_width = 160;
  // A pool that can lend no thread: the decode goes one frame at a time.
  worker_pool no_threads([](std::function<void()>) {
    throw std::system_error(
        std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  const pair_measurer each_pair = [](long long, const flow_frame& prev,
                                     const flow_frame& next) {
    return measure_pair(prev, next);
  };
  const clip_measures plain = measure_clip(clip);
  EXPECT_TRUE(plain.pictures.empty());  // clipcull's decode takes none
  const struct {
    const char* decode;
    clip_measures m;
  } cases[] = {
      {"pipelined", measure_clip(clip, asked)},
      {"serial", measure_clip_on(clip, asked, no_threads, each_pair)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.decode);
    std::vector<long long> frames;
    for (const picture& p : c.m.pictures) frames.push_back(p.frame);
    ASSERT_EQ(frames, every_second);
    // The very frames a decode for them gives, encoded alike.
    const std::vector<std::string> grabbed =
        grab_thumbnails(clip, every_second, c.m.pts_sec, 160);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(c.m.pictures[i].jpeg, grabbed[i]) << frames[i];
      const cv::Mat shown =
          cv::imdecode(std::vector<unsigned char>(c.m.pictures[i].jpeg.begin(),
                                                  c.m.pictures[i].jpeg.end()),
                       cv::IMREAD_COLOR);
      EXPECT_EQ(shown.cols, 160);
      EXPECT_EQ(shown.rows, 90);
    }
    // The measures themselves as without pictures.
    expect_same_pairs(c.m, plain);
  }
}

TEST(ReportPictures, TakeTheKeptPictureNearestEachMiddleWithoutADecode) {
  clip_outcome c = analysed(make_clip("report-kept.mp4", {.frames = 100}));
  ASSERT_EQ(c.error, "");
  ASSERT_FALSE(c.verdict.kept.empty());
  ASSERT_FALSE(c.verdict.rejected.empty());
  // Stand-ins for JPEGs: which one a figure shows is its data.
  c.measures.pictures = {{0, "a"}, {25, "b"}, {50, "c"}, {75, "d"}};
  refresh_clock(c);
  const std::map<long long, std::string> base64_of = {
      {0, "YQ=="}, {25, "Yg=="}, {50, "Yw=="}, {75, "ZA=="}};
  bool decoded = false;
  const run_info run{
      .name = "kept",
      .thumbnails = [&](const std::string&, const std::vector<long long>&,
                        const std::vector<double>&, int) {
        decoded = true;
        return std::vector<std::string>{};
      }};
  const std::string html = report_html({c}, run);
  EXPECT_FALSE(decoded);
  // The picture nearest a span's middle frame, the earlier one on a tie.
  auto nearest = [&](const frame_span& f) {
    const long long middle = f.begin + (f.end - f.begin - 1) / 2;
    long long best = 0;
    for (const auto& [frame, data] : base64_of)
      if (std::llabs(frame - middle) < std::llabs(best - middle)) best = frame;
    return best;
  };
  std::vector<std::string> want;
  for (const frame_span& f : c.verdict.kept) {
    const long long k = nearest(f);
    want.push_back(std::to_string(k) + " kept " + base64_of.at(k));
  }
  const std::regex figure(
      "<figure data-frame=\"([0-9]+)\" data-kind=\"([a-z]+)\"><img[^>]*src="
      "\"data:image/jpeg;base64,([^\"]*)\"");
  std::vector<std::string> got;
  for (std::sregex_iterator it(html.begin(), html.end(), figure), end;
       it != end; ++it)
    got.push_back(it->str(1) + " " + it->str(2) + " " + it->str(3));
  ASSERT_EQ(got.size(), want.size() + 1) << html;  // and the longest cut's
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.end() - 1), want);
  EXPECT_TRUE(got.back().find(" rejected ") != std::string::npos) << got.back();
}

// A file name may hold any byte but '/' and NUL: controls and bytes that
// are not UTF-8 reach the page as U+FFFD, in its text and its attributes,
// so that the page is UTF-8 an HTML parser takes without a character fault.
TEST(ReportFile, ControlsAndBadUtf8OfANameReachThePageReplaced) {
  const std::string name =
      "a\x01"
      "b\x1b"
      "c\xff"
      "d\x7f"
      "e.mp4";
  const std::string shown = "a\uFFFDb\uFFFDc\uFFFDd\uFFFDe.mp4";
  const clip_outcome broken = failed_outcome("/footage/" + name);
  const std::vector<clip_outcome> clips = {
      scored_outcome("/footage/" + name, 25, 100,
                     {{20, R, cut_reason::head_trim},
                      {80, K},
                      {100, R, cut_reason::tail_trim}}),
      broken};
  run_info run;
  run.name =
      "odd\x02"
      "run\xc3";
  const std::string html = report_html(clips, run);
  for (const char c : html) {
    const auto b = static_cast<unsigned char>(c);
    EXPECT_FALSE((b < 0x20 && c != '\t' && c != '\n' && c != '\r') || b == 0x7f)
        << "byte " << static_cast<int>(b);
  }
  EXPECT_NE(html.find(">" + shown + "</span>"), std::string::npos);
  EXPECT_NE(html.find("title=\"/footage/" + shown + "\""), std::string::npos);
  EXPECT_NE(html.find(">" + shown + "</a>: Nao foi possivel ler /footage/" +
                      shown + "</li>"),
            std::string::npos);
  EXPECT_NE(html.find("<title>odd\uFFFDrun\uFFFD"), std::string::npos);

  const std::string path = write_scratch_file("odd-names.html", html);
  // Its HTML 4 parser knows no SVG or section, which it says too: only
  // what it says of characters and encodings counts here.
  std::istringstream said(
      output_of("xmllint --html --noout '" + path + "' 2>&1; true"));
  for (std::string line; std::getline(said, line);) {
    EXPECT_EQ(line.find("UTF-8"), std::string::npos) << line;
    EXPECT_EQ(line.find("Invalid char"), std::string::npos) << line;
    EXPECT_EQ(line.find("encoding"), std::string::npos) << line;
  }
}

// A report past its page size: the index, whose links reach every page
// and the failed clip's row on its page, and pages that hold every clip
// once, in list order, each page linked to the index and its neighbours.
// Up to the page size the one file is the one page, byte for byte.
TEST(ReportPages, PastThePageSizeAnIndexAndPagesHoldEveryClipOnce) {
  constexpr std::size_t page = 3;
  std::vector<clip_outcome> clips;
  for (int i = 0; i < 8; ++i) {
    const std::string path =
        "/footage/C" + std::to_string(i + 1) + (i == 2 ? " #&.mp4" : ".mp4");
    clips.push_back(i == 4 ? failed_outcome(path)
                           : scored_outcome(path, 25, 100,
                                            {{20, R, cut_reason::head_trim},
                                             {80, K},
                                             {100, R, cut_reason::tail_trim}}));
  }
  run_info run;
  run.name = "card 1&2";
  run.elapsed_sec = 12;

  const std::vector<clip_outcome> few(clips.begin(), clips.begin() + page);
  EXPECT_EQ(report_file_count(few.size(), page), 1u);
  // The same page but for its run time, which counts its own making.
  const std::regex took("<dt>Run took</dt><dd>[^<]*</dd>");
  EXPECT_TRUE(
      std::regex_replace(report_file(few, run, 0, page).text, took, "") ==
      std::regex_replace(report_html(few, run), took, ""));
  EXPECT_EQ(report_file_count(0, page), 1u);

  ASSERT_EQ(report_file_count(clips.size(), page), 4u);
  const std::string dir = scratch_path("pages");
  std::filesystem::create_directory(dir);
  std::vector<std::string> files;
  for (std::size_t k = 0; k < 4; ++k) {
    const export_file f = report_file(clips, run, k, page);
    EXPECT_EQ(f.suffix, k == 0 ? "" : "-page-" + std::to_string(k));
    files.push_back(dir + "/" + run.name + f.suffix + ".html");
    write_report(files.back(), f.text);
  }
  // As the browser has it, every link resolved against the file's own.
  auto dom_of = [&](std::size_t k) {
    const std::string out = dir + "/dom-" + std::to_string(k) + ".html";
    EXPECT_EQ(run_chromium({"--dump-dom"}, files[k], out), 0);
    return read_bytes(out);
  };
  auto href_names = [](const std::string& dom, const std::string& where) {
    std::vector<std::string> names;
    for (const auto& a : tags(dom, "<a [^>]*>"))
      if (a.count("href") && a.at("href").find(where) != std::string::npos)
        names.push_back(a.at("href"));
    return names;
  };
  const std::string index = dom_of(0);
  EXPECT_TRUE(rows(index).empty());
  const std::vector<std::string> pages = href_names(index, "-page-");
  // The summary's link to the failed clip's row on page 2, then the pages.
  ASSERT_EQ(pages.size(), 4u);
  EXPECT_EQ(pages[0], "card%201%262-page-2.html#clip-5");
  for (std::size_t p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(pages[p + 1],
              "card%201%262-page-" + std::to_string(p + 1) + ".html");
    EXPECT_TRUE(std::filesystem::exists(dir + "/card 1&2-page-" +
                                        std::to_string(p + 1) + ".html"));
  }
  EXPECT_NE(index.find("C3 #&amp;.mp4"), std::string::npos);

  std::vector<std::string> seen;
  for (std::size_t k = 1; k < 4; ++k) {
    SCOPED_TRACE(files[k]);
    const std::string dom = dom_of(k);
    for (const std::string& row : rows(dom))
      seen.push_back(attributes(row.substr(0, row.find('>')))["data-index"]);
    EXPECT_EQ(href_names(dom, "card%201%262.html").size(), 1u);
    EXPECT_EQ(href_names(dom, "-page-").size(), k == 2 ? 2u : 1u);
  }
  EXPECT_EQ(seen,
            (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
}

namespace {

std::string base64_text(const std::string& bytes) {
  static constexpr char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size())
      v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += digits[v >> 18];
    out += digits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? digits[v & 63] : '=';
  }
  return out;
}

// Every file of every format, by its name's suffix, as the run's table
// makes them.
std::map<std::string, std::string> every_export(
    const std::vector<clip_outcome>& clips, const run_info& run) {
  std::map<std::string, std::string> out;
  for (const format_row& row : all_formats()) {
    std::vector<export_file> files;
    if (row.file_at != nullptr) {
      for (std::size_t k = 0; k < row.file_count(clips); ++k)
        files.push_back(row.file_at(clips, run, k));
    } else {
      files = row.files(clips, run);
    }
    if (row.review_files != nullptr)
      for (export_file& f : row.review_files(clips, run))
        files.push_back(std::move(f));
    for (const export_file& f : files)
      out[f.suffix + std::string(row.extension)] = f.text;
  }
  return out;
}

}  // namespace

// A judged clip let go of what the exports never read: its pair
// measures, timestamps and windows, and the pictures the report does not
// show. Every format's files stay the same bytes, the report's pictures
// too, and a clip without pictures keeps the times its pictures are
// decoded at.
TEST(KeptPictures, WhatTheExportsDoNotReadGoesAndEveryFileStaysTheSame) {
  std::vector<clip_outcome> clips = {
      analysed(make_clip("slim-a.mp4", {.frames = 100})),
      analysed(make_clip("slim-b.mp4",
                         {.frames = 75, .fps = 30, .source = "smptebars"})),
      failed_outcome("/footage/gone.mp4"),
      analysed(make_clip("slim-c.mp4", {.frames = 60})),
  };
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_EQ(clips[i].error, "");
    // Stand-ins for JPEGs, one a second and its own text each.
    for (long long f = 0; f < clips[i].measures.decoded_frames; f += 25)
      clips[i].measures.pictures.push_back(
          {f, "jpeg " + std::to_string(i) + "/" + std::to_string(f)});
  }
  // The last clip has no pictures: the report decodes it.
  std::vector<std::vector<double>> decoded_at;
  run_info run;
  run.name = "slim";
  run.elapsed_sec = 3;
  run.thumbnails = [&](const std::string&, const std::vector<long long>& f,
                       const std::vector<double>& pts_sec, int) {
    decoded_at.push_back(pts_sec);
    return std::vector<std::string>(f.size(), "decoded");
  };
  const std::map<std::string, std::string> whole = every_export(clips, run);
  const std::vector<double> times = clips[3].measures.pts_sec;
  ASSERT_FALSE(times.empty());

  for (clip_outcome& c : clips) keep_what_exports_read(c);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(clips[i].measures.pairs.empty());
    EXPECT_TRUE(clips[i].measures.pts_sec.empty());
    EXPECT_TRUE(clips[i].verdict.windows.empty());
    EXPECT_FALSE(clips[i].measures.pictures.empty());
    // Each one left is one the report shows.
    for (const picture& p : clips[i].measures.pictures)
      EXPECT_NE(whole.at(".html").find("data:image/jpeg;base64," +
                                       base64_text(p.jpeg) + "\""),
                std::string::npos)
          << p.frame;
  }
  EXPECT_LT(clips[0].measures.pictures.size(), 4u);
  EXPECT_TRUE(clips[3].measures.pairs.empty());
  EXPECT_EQ(clips[3].measures.pts_sec, times);

  decoded_at.clear();
  const std::map<std::string, std::string> slim = every_export(clips, run);
  ASSERT_EQ(decoded_at.size(), 1u);
  EXPECT_EQ(decoded_at[0], times);
  ASSERT_EQ(slim.size(), whole.size());
  for (const auto& [file, text] : whole) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(slim.count(file));
    // The report's run time counts its own pictures' grab.
    const std::regex took("<dt>Run took</dt><dd>[^<]*</dd>");
    EXPECT_TRUE(std::regex_replace(slim.at(file), took, "") ==
                std::regex_replace(text, took, ""));
  }
}
