/*
 * Saves and reads back the two kinds of file that the machines of a cluster run share in the work
 * folder: the plan and the state of a shard. Both are text, with a mark line, then lines of a key
 * and a value in a fixed order, then an end line. The writers build the whole text in memory and
 * hand it to write_file_atomically. The readers load the whole file, check the mark and pass the
 * lines to line_reader, which expects them in the order written. A writer and its reader must
 * therefore change together, and the number in the mark with them. Damage is reported as
 * plan_error.
 */
#include "select/plan.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/write_fully.h"
#include "exports/exports.h"

namespace {

// The first line of each file, with the format's version: a reader refuses
// a version it does not know rather than guess at it.
constexpr std::string_view plan_mark = "clipcull-plan 1";
// Numbered apart from the plan, so that one format can change without the other.
constexpr std::string_view shard_mark = "clipcull-shard 1";

// A value on one line: a path may hold a line end or a tab.
std::string escape(std::string_view text) {
  // The backslash is escaped as well, or a path that holds a backslash and an n would read back as
  // a line end. The tab matters twice: a failed clip's line uses a raw tab to part its two
  // messages.
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The inverse of escape, and strict: a backslash at the end or before an unknown letter gives
// false. *out then holds just the part read so far, so callers must not use it.
bool unescape(std::string_view text, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      *out += text[i];
      continue;
    }
    // Steps onto the letter after the backslash; the loop's own ++i then passes it.
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\':
        *out += '\\';
        break;
      case 'n':
        *out += '\n';
        break;
      case 'r':
        *out += '\r';
        break;
      case 't':
        *out += '\t';
        break;
      default:
        return false;
    }
  }
  return true;
}

// Every digit of a double, so that it reads back as the same value.
std::string exact(double v) {
  // 17 significant digits are enough to tell any two doubles apart: 0.1 is written as
  // 0.10000000000000001 and reads back as 0.1.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// The lines of a file, read whole; throws plan_error naming it.
std::vector<std::string> read_lines(const std::string& path, bool* missing) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Copied at once, before another call can change errno.
    const int err = errno;
    // With `missing` given, an absent file is an answer and not an error. The flag is set but not
    // cleared here, so the caller starts it at false.
    if (missing != nullptr && err == ENOENT) {
      *missing = true;
      return {};
    }
    throw plan_error("cannot read " + path + ": " + std::strerror(err));
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The loop also stops at the plain end of the file; bad() is true for a read that went wrong,
  // which would otherwise pass for a short file.
  if (in.bad()) throw plan_error("cannot read " + path);
  return lines;
}

// Splits "key value" at its first space.
struct keyed {
  // Both are views into the line that was split and last no longer than it does.
  std::string_view key;
  std::string_view value;
};
// Just the first space counts, so "clip /a/my clip.mov" gives the value "/a/my clip.mov". A line
// without a space, such as "end", is all key with an empty value.
keyed split(std::string_view line) {
  const std::size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return {line, {}};
  return {line.substr(0, sp), line.substr(sp + 1)};
}

// Accepts the text only if the number fills it: "12x", an empty text, a leading space and a value
// too large for T are all refused.
template <typename T>
bool number(std::string_view text, T* out) {
  const auto [p, ec] =
      std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && p == text.data() + text.size() && !text.empty();
}

// Hands out the lines of one file in order, and throws at the first that is not the one asked for.
// It owns the lines, so the views from take and peek_key are valid only while the reader lives.
class line_reader {
 public:
  line_reader(std::string path, std::vector<std::string> lines)
      : path_(std::move(path)), lines_(std::move(lines)) {}
  bool at_end() const { return next_ >= lines_.size(); }
  // An empty key at the end lets a loop over repeated lines stop there; the next take then reports
  // what is missing.
  std::string_view peek_key() const {
    return at_end() ? std::string_view() : split(lines_[next_]).key;
  }
  // The value of the next line, which must have `key`.
  std::string_view take(std::string_view key) {
    if (at_end()) bad("it ends before its " + std::string(key) + " line");
    const keyed k = split(lines_[next_]);
    if (k.key != key)
      bad("line " + std::to_string(next_ + 1) + " should be its " +
          std::string(key) + " line");
    ++next_;
    return k.value;
  }
  // For values written with escape; returns a string of its own, which may outlive the reader.
  std::string text(std::string_view key) {
    std::string out;
    if (!unescape(take(key), &out))
      bad("its " + std::string(key) + " line is damaged");
    return out;
  }
  template <typename T>
  T num(std::string_view key) {
    T v{};
    if (!number(take(key), &v))
      bad("its " + std::string(key) + " line holds no number");
    return v;
  }
  double real(std::string_view key) {
    const std::string_view v = take(key);
    double d = 0;
    const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
    if (ec != std::errc() || p != v.data() + v.size() || v.empty())
      bad("its " + std::string(key) + " line holds no number");
    return d;
  }
  // Gives each complaint the file's name. As it does not return, code after a call to it can rely
  // on the check having passed.
  [[noreturn]] void bad(const std::string& why) const {
    throw plan_error(path_ + " is damaged: " + why);
  }

 private:
  std::string path_;
  std::vector<std::string> lines_;
  // The caller must have checked that first line, as the reader itself does not look at it.
  std::size_t next_ = 1;  // past the mark
};

// Zeros in front make the names sort by number: 42 gives "000042". A number above 999999 comes out
// longer, not cut.
std::string six_digits(long long i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%06lld", i);
  return buf;
}

}  // namespace

// Seconds on the system clock, not a steady one, so that times written on one machine can be
// compared on another, as closely as their clocks agree. It can step back when the clock is set.
double wall_clock_sec() {
  return std::chrono::duration<double>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Writes a temporary file beside the target, syncs it and renames it over the target, so a reader
// finds the old text or the new, not a half of either. The temporary must be in the same folder:
// rename does not work across file systems.
void write_file_atomically(const std::string& path, const std::string& text) {
  std::string temp = path + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0)
    throw plan_error("cannot write " + path + ": " + std::strerror(errno));
  try {
    write_fully(fd, text, path);
    // Before the rename, so that the name does not come to stand for data that has not reached the
    // disk.
    if (fsync(fd) != 0)
      throw plan_error("cannot write " + path + ": " + std::strerror(errno));
  } catch (const std::exception& e) {
    // Whatever was thrown, the temporary goes and the caller gets a plan_error. The message was
    // made before close and unlink could change errno.
    close(fd);
    unlink(temp.c_str());
    throw plan_error(e.what());
  }
  close(fd);
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    // Kept before unlink, which may set errno itself.
    const int err = errno;
    unlink(temp.c_str());
    throw plan_error("cannot write " + path + ": " + std::strerror(err));
  }
}

std::string plan_path(const std::string& work) { return work + "/plan"; }

std::string shard_state_path(const std::string& work, long long shard) {
  return work + "/shards/" + six_digits(shard) + ".state";
}

std::string shard_store_path(const std::string& work, long long shard) {
  return work + "/shards/" + six_digits(shard) + ".sqlite";
}

// Makes the folders as needed and replaces a plan that is there already; refusing that is left to
// the caller. Keys start with the line end of the line before, so the mark needs none and a new
// field must follow the same pattern, at the place where read_plan takes it.
void write_plan(const std::string& work, const work_plan& plan) {
  std::error_code ec;
  std::filesystem::create_directories(work + "/shards", ec);
  if (ec)
    throw plan_error("cannot make the work folder " + work + ": " +
                     ec.message());
  const select_options& o = plan.opts;
  std::string formats;
  for (const export_format f : o.formats) {
    if (!formats.empty()) formats += ',';
    formats += format_name(f);
  }
  std::string text(plan_mark);
  text += "\nengine " + escape(plan.engine);
  text += "\nprogram " + escape(plan.program);
  text += "\ncreated " + exact(plan.created_sec);
  text += std::string("\njudge ") +
          (o.judge == select_options::judge_kind::clipcull ? "clipcull"
                                                           : "footage");
  text += "\nlevel " + std::to_string(o.agressividade);
  text += "\nwindow-sec " + exact(o.window_sec);
  text += "\nhead-sec " + exact(o.head_sec);
  text += "\ntail-sec " + exact(o.tail_sec);
  text += "\nhandles-sec " + exact(o.handles_sec);
  text += "\nmin-keep-sec " + exact(o.min_keep_sec);
  text += std::string("\ncut-soft-focus ") + (o.cut_soft_focus ? "1" : "0");
  text += "\noutput " + escape(o.output_dir);
  text += "\nformats " + formats;
  text += "\nname " + escape(o.name);
  text += std::string("\nreplace ") + (o.replace ? "1" : "0");
  // The timeline asked for, as its numbers: rate 0/1 and size 0x0 where
  // the footage votes.
  text += "\ntimeline-rate " + std::to_string(o.timeline.rate.num) + " " +
          std::to_string(o.timeline.rate.den);
  text += "\ntimeline-size " + std::to_string(o.timeline.width) + " " +
          std::to_string(o.timeline.height);
  text += "\nshard-size " + std::to_string(plan.shard_size);
  text += "\ncheckpoint-sec " + exact(plan.checkpoint_sec);
  // The count goes ahead of the clips so that the reader knows how many lines to expect.
  text += "\nclips " + std::to_string(plan.clips.size());
  for (const std::string& clip : plan.clips) text += "\nclip " + escape(clip);
  text += "\nend\n";
  write_file_atomically(plan_path(work), text);
}

// Rebuilds the plan field by field in write_plan's order, and returns it only once the end line
// has been seen.
work_plan read_plan(const std::string& work) {
  const std::string path = plan_path(work);
  bool missing = false;
  std::vector<std::string> lines = read_lines(path, &missing);
  if (missing)
    throw plan_error(work +
                     " holds no plan: it is no work folder of "
                     "clipcull-select --cluster");
  // The whole line must match. "clipcull-plan 2" would be refused as another version, a file that
  // begins otherwise as no plan.
  if (lines.empty() || lines[0] != plan_mark)
    throw plan_error(path + " is no plan this clipcull-select can read" +
                     (!lines.empty() && lines[0].starts_with("clipcull-plan ")
                          ? " (another version of its format)"
                          : ""));
  // lines is moved from here on; the reader holds the text.
  line_reader r(path, std::move(lines));
  work_plan plan;
  plan.engine = r.text("engine");
  plan.program = r.text("program");
  plan.created_sec = r.real("created");
  select_options& o = plan.opts;
  {
    const std::string_view judge = r.take("judge");
    if (judge == "clipcull")
      o.judge = select_options::judge_kind::clipcull;
    else if (judge == "footage")
      o.judge = select_options::judge_kind::footage;
    else
      r.bad("its judge is neither footage nor clipcull");
  }
  o.agressividade = r.num<long long>("level");
  o.window_sec = r.real("window-sec");
  o.head_sec = r.real("head-sec");
  o.tail_sec = r.real("tail-sec");
  o.handles_sec = r.real("handles-sec");
  o.min_keep_sec = r.real("min-keep-sec");
  o.cut_soft_focus = r.num<int>("cut-soft-focus") != 0;
  o.output_dir = r.text("output");
  const std::string formats(r.take("formats"));
  try {
    // An empty list leaves the formats that a new select_options starts with.
    if (!formats.empty()) o.formats = parse_formats(formats);
  } catch (const std::invalid_argument& e) {
    r.bad(std::string("its formats: ") + e.what());
  }
  o.name = r.text("name");
  o.replace = r.num<int>("replace") != 0;
  {
    const std::string rate(r.take("timeline-rate"));
    const std::string size(r.take("timeline-size"));
    long long num = 0, den = 0;
    int width = 0, height = 0;
    char rest = 0;
    // The %c catches anything after the second number: "30000 1001" converts two items and passes,
    // "30000 1001x" converts three and is refused. A rate of 0 1 must pass, as it means that none
    // was asked for, while a denominator of 0 may not.
    if (std::sscanf(rate.c_str(), "%lld %lld%c", &num, &den, &rest) != 2 ||
        den <= 0 || num < 0)
      r.bad("its timeline rate is not two numbers");
    if (std::sscanf(size.c_str(), "%d %d%c", &width, &height, &rest) != 2 ||
        width < 0 || height < 0)
      r.bad("its timeline size is not two numbers");
    o.timeline.rate = {num, den};
    o.timeline.width = width;
    o.timeline.height = height;
  }
  plan.shard_size = r.num<long long>("shard-size");
  if (plan.shard_size <= 0) r.bad("its shard size is not above 0");
  plan.checkpoint_sec = r.real("checkpoint-sec");
  const long long count = r.num<long long>("clips");
  if (count < 0) r.bad("its clip count is negative");
  // A count that is too high meets the end line where a clip should be, and one too low leaves a
  // clip where the end should be; both are reported as damage.
  for (long long i = 0; i < count; ++i) plan.clips.push_back(r.text("clip"));
  r.take("end");
  return plan;
}

// Rewrites the shard's whole state each time rather than adding to it. Measured lines must stay
// ahead of failed ones, as the reader takes them in two loops in that order.
void write_shard_state(const std::string& work, const shard_state& s) {
  std::string text(shard_mark);
  text += "\nshard " + std::to_string(s.shard);
  text += "\nengine " + escape(s.engine);
  text += "\nattempt " + std::to_string(s.attempt);
  text += "\nnode " + escape(s.node);
  text += std::string("\ncomplete ") + (s.complete ? "1" : "0");
  text += "\nresumed " + std::to_string(s.resumed);
  text += "\nstarted " + exact(s.started_sec);
  text += "\nupdated " + exact(s.updated_sec);
  for (const long long i : s.measured)
    text += "\nmeasured " + std::to_string(i);
  // The raw tab parts the two messages; escape turns a tab inside either into a backslash and a t,
  // so the first raw tab is the border.
  for (const failed_clip& f : s.failed)
    text += "\nfailed " + std::to_string(f.clip) + " " + escape(f.error) +
            "\t" + escape(f.engine_message);
  text += "\nend\n";
  write_file_atomically(shard_state_path(work, s.shard), text);
}

bool read_shard_state(const std::string& work, long long shard,
                      shard_state* out) {
  const std::string path = shard_state_path(work, shard);
  bool missing = false;
  std::vector<std::string> lines = read_lines(path, &missing);
  // No file is a normal answer, told apart from a damaged one, which throws.
  if (missing) return false;
  if (lines.empty() || lines[0] != shard_mark)
    throw plan_error(path + " is no shard state this clipcull-select reads");
  line_reader r(path, std::move(lines));
  // Filled on the side and moved to *out at the very end, so the caller's state is untouched when
  // this returns false or throws.
  shard_state s;
  s.shard = r.num<long long>("shard");
  // The number in the file must agree with the one in its name, or one shard's results would be
  // counted as another's.
  if (s.shard != shard) r.bad("it is of shard " + std::to_string(s.shard));
  s.engine = r.text("engine");
  s.attempt = r.num<int>("attempt");
  s.node = r.text("node");
  s.complete = r.num<int>("complete") != 0;
  s.resumed = r.num<long long>("resumed");
  s.started_sec = r.real("started");
  s.updated_sec = r.real("updated");
  while (r.peek_key() == "measured")
    s.measured.push_back(r.num<long long>("measured"));
  while (r.peek_key() == "failed") {
    const std::string_view v = r.take("failed");
    // For "7 no frames", a tab and "end of file", the key is 7, the error "no frames" and the
    // engine's message "end of file". Either message may be empty, but the tab must be there.
    const keyed k = split(v);
    failed_clip f;
    const std::size_t tab = k.value.find('\t');
    if (!number(k.key, &f.clip) || tab == std::string_view::npos ||
        !unescape(k.value.substr(0, tab), &f.error) ||
        !unescape(k.value.substr(tab + 1), &f.engine_message))
      r.bad("a failed clip's line is damaged");
    s.failed.push_back(std::move(f));
  }
  // A file cut short has no end line and is refused here, even when the lines before it read well.
  r.take("end");
  *out = std::move(s);
  return true;
}
