/*
 * Turns the words of a command line into a select_command: options to run with, a text to print
 * for help or version, or a refusal with its reason. parse_select_arguments first walks the words,
 * looks each option up in a table and checks its value alone; rules between options wait until the
 * walk is over, so the order in which options are typed does not matter to them. Value parsers
 * report by a bool or by std::invalid_argument, and both end as a refusal. Help text and spelling
 * suggestions are built from the same tables the lookup uses.
 */
#include "select/arguments.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include "exports/source_grid.h"
#include "model/timecode.h"

#ifndef CLIPCULL_VERSION
// Must be a string literal when the build defines it, since the version text joins it to the
// literals on either side.
#define CLIPCULL_VERSION "unknown"
#endif

namespace {

constexpr std::string_view program_name = "clipcull-select";

// The help up to the list of formats, which the table of formats gives,
// and on from the line after it.
constexpr std::string_view help_head =
    "usage: clipcull-select [options] PATH...\n"
    "       clipcull-select --prune [--store PATH]\n"
    "\n"
    "Finds the usable stretches of camera clips, keeps every clip's measures\n"
    "so that another strictness costs no second decode, and writes timelines\n"
    "for editing applications. PATH is a clip or a folder, searched\n"
    "recursively for video files (hidden ones skipped).\n"
    "\n"
    "options:\n"
    "  --judge NAME       footage: cut shake, jolts, whips and drift and keep\n"
    "                     pans, at any frame rate; clipcull: exactly\n"
    "                     clipcull's verdict (default: footage)\n"
    "  --level N          strictness from 1 (lenient) to 10 (strict), others\n"
    "                     clamped (default: 7); --agressividade N is the same\n"
    "  --head S           seconds cut at the start of every clip (default:\n"
    "                     0.5; footage judge)\n"
    "  --tail S           seconds cut at the end of every clip (default: 0.5;\n"
    "                     footage judge)\n"
    "  --handles S        seconds given up on each side of a fault (default:\n"
    "                     0.03; footage judge)\n"
    "  --min-keep S       shortest stretch kept, in seconds (default: 1;\n"
    "                     footage judge)\n"
    "  --window-sec S     length in seconds of the windows frames are judged\n"
    "                     in (default: 1.5; clipcull judge)\n"
    "  --cut-soft-focus   cut the stretches flagged as soft focus too\n"
    "                     (default: flag them only)\n"
    "  --store PATH       measure store (default:\n"
    "                     $XDG_CACHE_HOME/clipcull/measures.sqlite, else\n"
    "                     ~/.cache/clipcull/measures.sqlite)\n"
    "  --no-store         neither read nor write a store (default: use it)\n"
    "  --prune            drop from the store the clips gone from disk, and\n"
    "                     say how many; without PATH, do only that\n"
    "  -o, --output DIR   write the exports into DIR, made when missing\n"
    "                     (default: no exports)\n"
    "  --format LIST      exports to write, comma-separated, from";
// Opens without a line break of its own: help_text ends the wrapped list of default formats with
// one before adding this.
constexpr std::string_view help_tail =
    "  --timeline SPEC    rate and size of the exported timelines, as\n"
    "                     29.97, 1920x1080 or 1920x1080@29.97 (default: those\n"
    "                     of the most footage; clips of a rate no editor\n"
    "                     holds are counted on its grid)\n"
    "  --name NAME        base name of the exported files (default:\n"
    "                     clipcull-YYYYMMDD-HHMMSS, local time of the start)\n"
    "  --replace          let the set replace files in DIR that no set lists,\n"
    "                     and remove its earlier run's files of formats not\n"
    "                     asked for this time (default: keep them)\n"
    "  --json             JSON Lines on standard output (default: text)\n"
    "  -q, --quiet        only errors on standard error (default: a progress\n"
    "                     bar on a terminal, log lines otherwise)\n"
    "  --debug            say on standard error how each clip is decoded\n"
    "                     and what its decoders said (default: not said)\n"
    "  -h, --help         show this help and exit\n"
    "  -V, --version      show the program's and the engine's version, exit\n"
    "\n"
    "over many machines (see docs/sharding.md):\n"
    "  --cluster slurm    walk the PATHs, write a plan into the --work\n"
    "                     folder and submit a measuring array and a gather\n"
    "                     that writes the exports to -o DIR; --cluster none\n"
    "                     writes the plan alone, for other schedulers\n"
    "  --work W           the run's work folder, on storage every node sees\n"
    "  --shard-size K     clips per task (default: 25, more past 25,000)\n"
    "  --max-tasks M      tasks running at once (default: no cap)\n"
    "  --status W         clips done, failed and left, and an estimate\n"
    "  --wait             with --status: until the gather has ended\n"
    "  --task W           measure one shard of W's plan (--shard I)\n"
    "  --shard I          the shard of --task, from 0\n"
    "  --scratch DIR      --task's local folder (default: $TMPDIR, /tmp)\n"
    "  --checkpoint-sec S each task publishes its measures this often\n"
    "                     (default: 180)\n"
    "  --gather W         merge the shards' measures, write the exports\n"
    "\n"
    "Exit status: 0 when every clip was analysed, 1 when some failed,\n"
    "2 when the command line, a missing or unreadable PATH or the output\n"
    "folder was refused, 3 when --gather finds a shard without its\n"
    "measures, 4 when --task runs another engine than the plan's.\n";

// One value for each meaning, not for each spelling: --level and --agressividade share one, and so
// do -o and --output. The switch in parse_select_arguments has a case for each value, so a new one
// needs its case there as well as a row in a table.
enum class option_kind {
  judge,
  head,
  tail,
  handles,
  min_keep,
  agressividade,
  window_sec,
  cut_soft_focus,
  store,
  no_store,
  prune,
  output,
  format,
  name,
  replace,
  timeline,
  json,
  quiet,
  debug,
  cluster,
  work,
  shard_size,
  max_tasks,
  status,
  wait,
  task,
  shard,
  scratch,
  checkpoint_sec,
  gather,
  worker,
  help,
  version,
};

// One spelling of an option. takes_value decides whether the word after the option is consumed as
// its value and whether a value glued to it is an error.
struct option_def {
  std::string_view name;  // with its dashes
  option_kind kind;
  bool takes_value;
};

// The order of the rows shows in two places: an ambiguous leading part lists its candidates in
// this order, and of two names equally near to a misspelt one the earlier is suggested. Lookup by
// exact name does not depend on it.
constexpr option_def long_options[] = {
    {"--judge", option_kind::judge, true},
    {"--head", option_kind::head, true},
    {"--tail", option_kind::tail, true},
    {"--handles", option_kind::handles, true},
    {"--min-keep", option_kind::min_keep, true},
    {"--level", option_kind::agressividade, true},
    // The front-end protocol's own word for the level.
    {"--agressividade", option_kind::agressividade, true},
    {"--window-sec", option_kind::window_sec, true},
    {"--cut-soft-focus", option_kind::cut_soft_focus, false},
    {"--store", option_kind::store, true},
    {"--no-store", option_kind::no_store, false},
    {"--prune", option_kind::prune, false},
    {"--output", option_kind::output, true},
    {"--format", option_kind::format, true},
    {"--name", option_kind::name, true},
    {"--replace", option_kind::replace, false},
    {"--timeline", option_kind::timeline, true},
    {"--json", option_kind::json, false},
    {"--quiet", option_kind::quiet, false},
    {"--debug", option_kind::debug, false},
    {"--cluster", option_kind::cluster, true},
    {"--work", option_kind::work, true},
    {"--shard-size", option_kind::shard_size, true},
    {"--max-tasks", option_kind::max_tasks, true},
    {"--status", option_kind::status, true},
    {"--wait", option_kind::wait, false},
    {"--task", option_kind::task, true},
    {"--shard", option_kind::shard, true},
    {"--scratch", option_kind::scratch, true},
    {"--checkpoint-sec", option_kind::checkpoint_sec, true},
    {"--gather", option_kind::gather, true},
    // The measuring child --task starts under itself; not for users.
    {"--task-worker", option_kind::worker, false},
    {"--help", option_kind::help, false},
    {"--version", option_kind::version, false},
};

// The options of the steps over many machines.
bool is_cluster_option(option_kind k) {
  // A new option of these steps belongs in this list too. Were --work left out, "--w" would have
  // two candidates among the other options, --window-sec and --work, and would be refused as
  // ambiguous instead of meaning --window-sec.
  switch (k) {
    case option_kind::cluster:
    case option_kind::work:
    case option_kind::shard_size:
    case option_kind::max_tasks:
    case option_kind::status:
    case option_kind::wait:
    case option_kind::task:
    case option_kind::shard:
    case option_kind::scratch:
    case option_kind::checkpoint_sec:
    case option_kind::gather:
    case option_kind::worker:
      return true;
    default:
      return false;
  }
}

constexpr option_def short_options[] = {
    {"-o", option_kind::output, true},
    {"-q", option_kind::quiet, false},
    {"-h", option_kind::help, false},
    {"-V", option_kind::version, false},
};

// Where an option's text begins, and the widest line of the help.
constexpr std::size_t help_indent = 21;
constexpr std::size_t help_width = 72;

// `words` after `text`, a space apart, on into a next line of the option's
// text where a word would pass the help's width.
void append_wrapped(std::string& text, const std::vector<std::string>& words) {
  // Characters already on the last line. With no line break in the text rfind gives npos, which
  // wraps to 0 when 1 is added, so the whole text counts as one line.
  std::size_t column = text.size() - (text.rfind('\n') + 1);
  for (const std::string& word : words) {
    // The 1 is the space before the word, and a line may be exactly 72 wide. The help's line for
    // --format stands at 60 characters, so a word of 11 still fits there and one of 12 starts the
    // next line. A word is not split, even one longer than a line.
    if (column + 1 + word.size() > help_width) {
      text += "\n" + std::string(help_indent, ' ');
      column = help_indent;
    } else {
      text += ' ';
      ++column;
    }
    text += word;
    column += word.size();
  }
}

// The list of formats and the defaults, as the table of formats has them.
std::string help_text() {
  std::vector<std::string> names, defaults;
  for (const format_row& row : all_formats()) {
    // The comma belongs to the word, so that wrapping cannot part the two and put a comma at the
    // start of a line.
    names.push_back(std::string(row.name) + ",");
    if (row.by_default) defaults.push_back(std::string(row.name) + ",");
  }
  // The last name ends the list and drops its comma. This needs at least one row in the table of
  // formats, as back() of an empty vector is undefined.
  names.back().pop_back();
  if (defaults.size() == names.size())
    defaults = {"all,"};
  else if (defaults.empty())
    defaults = {"none,"};
  // Turns the last comma into the bracket that closes "(default with -o:", so "all," becomes
  // "all)".
  defaults.back().back() = ')';
  std::string text(help_head);
  append_wrapped(text, names);
  text += "\n" + std::string(help_indent, ' ') + "(default with -o:";
  append_wrapped(text, defaults);
  return text + "\n" + std::string(help_tail);
}

// Starts from a fresh command, so the options read before the fault do not travel with the
// refusal. The reason goes in without a full stop or line break; both lines of the message are
// finished here.
select_command refuse(const std::string& reason) {
  select_command c;
  c.what = select_command::action::refuse;
  c.text = std::string(program_name) + ": " + reason + "\nTry '" +
           std::string(program_name) + " --help' for more information.\n";
  return c;
}

// Words people reach for that no edit distance brings near the option
// meant: the level in other words and other languages.
struct other_word {
  // What was typed, and the long option to offer for it. These words are not accepted as options;
  // suggestion alone reads them.
  std::string_view name;
  std::string_view meant;
};

constexpr other_word other_words[] = {
    {"--aggressiveness", "--level"}, {"--aggressivity", "--level"},
    {"--agressiveness", "--level"},  {"--agressivity", "--level"},
    {"--aggression", "--level"},     {"--strictness", "--level"},
    {"--strict", "--level"},         {"--severity", "--level"},
    {"--threshold", "--level"},      {"--agresividad", "--level"},
    {"--agressivite", "--level"},    {"--nivel", "--level"},
    {"--niveau", "--level"},
};

// The nearest long option to a name that matched none, when it is near
// enough to be a slip of the keyboard or a word for the same thing.
std::string suggestion(std::string_view name) {
  std::string_view best;
  // The comparison below is strict, so at most two edits count: "--jugde" is two replacements from
  // "--judge" and gets the hint. Each better match lowers the bar for the rest.
  std::size_t best_distance = 3;  // more edits than this is another word
  // An option's own name wins a tie: a slip of the keyboard is likelier.
  for (const option_def& o : long_options) {
    const std::size_t d = edit_distance(name, o.name);
    if (d < best_distance) {
      best = o.name;
      best_distance = d;
    }
  }
  // Measured like the option names, so a misspelt synonym works too: "--sevrity" is one edit from
  // "--severity" and suggests --level.
  for (const other_word& w : other_words) {
    const std::size_t d = edit_distance(name, w.name);
    if (d < best_distance) {
      best = w.meant;
      best_distance = d;
    }
  }
  // An empty result adds nothing to the message the caller is building, so it needs no test there.
  if (best.empty()) return "";
  return "; did you mean '" + std::string(best) + "'?";
}

// Any whole number: beyond the range of a long long it sticks at the
// nearest end, which the clamp to 1..10 then takes as clipcull does.
bool parse_level(std::string_view text, long long* out) {
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, *out);
  // On overflow from_chars leaves the output alone but still moves past all the digits, so p ==
  // end tells a number that is merely too large from one with letters after it.
  // 99999999999999999999 becomes LLONG_MAX, and the same with a minus sign LLONG_MIN.
  if (ec == std::errc::result_out_of_range && p == end) {
    *out = text[0] == '-' ? LLONG_MIN : LLONG_MAX;
    return true;
  }
  // The whole text must be used up: "7x", "7.5" and an empty text fail, and so does "+7", as
  // from_chars takes no plus sign.
  return ec == std::errc() && p == end && !text.empty();
}

// Strictly above 0. from_chars also reads "inf" and "nan", which the finite test turns away, and
// it expects a point as the decimal mark whatever the locale. On failure the output may already
// hold a number, as with "1.5s", so callers must drop it.
bool parse_seconds(std::string_view text, double* out) {
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, *out);
  return ec == std::errc() && p == end && !text.empty() &&
         std::isfinite(*out) && *out > 0;
}

// Seconds of a trim or a length: 0 is a length too.
bool parse_length(std::string_view text, double* out) {
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, *out);
  return ec == std::errc() && p == end && !text.empty() &&
         std::isfinite(*out) && *out >= 0;
}

// A whole number of pixels a timeline may be wide or high.
bool parse_pixels(std::string_view text, int* out) {
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, *out);
  return ec == std::errc() && p == end && !text.empty() && *out >= 16 &&
         *out <= 16384;
}

// "29.97", "25", "30000/1001": the rate, as the exports know it.
frame_rate parse_rate(std::string_view text) {
  // Built by appends: GCC 12 warns falsely of an overlap in "'" + text.
  std::string shown(1, '\'');
  shown.append(text).append(1, '\'');
  const char* end = text.data() + text.size();
  frame_rate r;
  const std::size_t slash = text.find('/');
  if (slash != std::string_view::npos) {
    const auto [p, ec] =
        std::from_chars(text.data(), text.data() + slash, r.num);
    const auto [q, ec2] = std::from_chars(text.data() + slash + 1, end, r.den);
    // Each side of the slash must be used up to its last character and be above 0, so "/1001",
    // "30000/" and "25/0" are all refused. A number too large for its field comes back as an error
    // code and is refused too.
    if (ec != std::errc() || p != text.data() + slash || ec2 != std::errc() ||
        q != end || r.num <= 0 || r.den <= 0)
      throw std::invalid_argument(shown + " is no frame rate");
    // Brings equal rates to one fraction before they are looked up: 50/2 has a divisor of 25...
    // and becomes 2/1 only if both sides share it, so here gcd(50, 2) = 2 gives 25/1, while
    // 30000/1001 stays as it is.
    const long long g = std::gcd(r.num, r.den);
    r = {r.num / g, r.den / g};
  } else {
    double fps = 0;
    const auto [p, ec] = std::from_chars(text.data(), end, fps);
    // Written as !(fps > 0), the test also holds for a value that compares false with everything.
    if (ec != std::errc() || p != end || text.empty() || !std::isfinite(fps) ||
        !(fps > 0))
      throw std::invalid_argument(shown + " is no frame rate");
    r = rate_of(fps);
    // rate_of reads 29.97 as 30000/1001 and 25 as 25; a rate it only comes
    // near (26.777) is not one a timeline runs at, whichever fraction.
    if (std::fabs(value_of(r) - fps) > fps * 0.001)
      throw std::invalid_argument(
          std::string(text) +
          " fps is a rate no editor's timeline runs at; "
          "give one of " +
          timeline_rates_text());
  }
  // Fractions and decimals both end here, so a well-formed fraction such as 26777/1000 is held to
  // the same list of rates as a decimal.
  if (!timeline_rate(r))
    throw std::invalid_argument(std::string(text) +
                                " fps is a rate no editor's timeline runs at; "
                                "give one of " +
                                timeline_rates_text());
  return r;
}

}  // namespace

// Fills in what the text names and leaves the rest of the request at its defaults: "25" sets no
// size and "1920x1080" no rate. Throws std::invalid_argument with a message fit for the user.
timeline_request parse_timeline(std::string_view text) {
  timeline_request t;
  auto size = [&](std::string_view part) {
    // Splits at the first x. In "1920x1080x2" the height would be "1080x2", which parse_pixels
    // refuses because of what follows the digits.
    const std::size_t x = part.find('x');
    if (x == std::string_view::npos ||
        !parse_pixels(part.substr(0, x), &t.width) ||
        !parse_pixels(part.substr(x + 1), &t.height))
      throw std::invalid_argument(std::string(1, '\'').append(part).append(
          "' is no size: WIDTHxHEIGHT, each 16 to 16384 pixels"));
  };
  const std::size_t at = text.find('@');
  if (at != std::string_view::npos) {
    std::string_view a = text.substr(0, at), b = text.substr(at + 1);
    // The two halves may come in either order; the one with an x is the size, so "25@1920x1080" is
    // swapped. With no x in either half the swap still happens and the size check throws. An empty
    // half fails in its own parser.
    if (a.find('x') == std::string_view::npos) std::swap(a, b);
    size(a);
    t.rate = parse_rate(b);
  } else if (text.find('x') != std::string_view::npos) {
    size(text);
  } else {
    t.rate = parse_rate(text);
  }
  return t;
}

// Counts the insertions, deletions and replacements that turn one word into the other, keeping a
// single row of the usual table. After round i, row[j] is the distance from the first i characters
// of a to the first j of b. For "ab" and "b" the row goes from 0 1 to 1 1 to 2 1, and the answer
// is 1.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // The value up and to the left of the cell being filled. It has to be saved before row[0] is
    // overwritten, and again for each column, because the row holds old values to the right of j
    // and new ones to the left.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                         diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// args starts at the first real argument: a program name in front would be taken as a PATH. Where
// an option is given twice with different values, the later one generally stands.
select_command parse_select_arguments(const std::vector<std::string>& args,
                                      std::string_view engine_version) {
  select_command c;
  select_options& o = c.opts;
  // Kept apart from the text, since "--format=" gives an empty list that must still reach
  // parse_formats rather than fall back to the defaults.
  bool formats_given = false;
  bool timeline_given = false;
  std::string formats_text;
  // Help and version are noted and answered after the walk, so a bad option anywhere on the line
  // is refused even beside --help.
  bool help = false;
  bool version = false;
  bool only_paths = false;
  // Held back instead of set as the step at once, so that --cluster is found to clash with
  // --status, --task or --gather whichever comes first.
  bool submit = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    // A lone "-" and an empty word are too short to be options and count as paths, like everything
    // after "--".
    if (only_paths || word.size() < 2 || word[0] != '-') {
      o.paths.push_back(word);
      continue;
    }
    if (word == "--") {
      only_paths = true;
      continue;
    }
    const option_def* def = nullptr;
    std::string_view name = word;
    std::string value;
    bool has_value = false;
    if (word.starts_with("--")) {
      // The first equals sign splits, so "--name=a=b" gives the value "a=b". "--name=" gives an
      // empty value, which still counts as given and keeps the next word from being taken.
      const std::size_t eq = word.find('=');
      if (eq != std::string::npos) {
        name = std::string_view(word).substr(0, eq);
        value = word.substr(eq + 1);
        has_value = true;
      }
      // The exact name, else the only one it starts. The options of a run
      // over many machines came later: a leading part that named one of
      // the others alone before them ("--w" for --window-sec) still does.
      std::vector<const option_def*> matches;
      bool exact = false;
      for (const option_def& s : long_options) {
        // An exact name must beat the longer ones it begins: "--shard" also starts --shard-size,
        // which stands earlier in the table and is already in the list. Assigning a new list drops
        // it.
        if (s.name == name) {
          matches = {&s};
          exact = true;
          break;
        }
        if (s.name.starts_with(name)) matches.push_back(&s);
      }
      if (!exact && matches.size() > 1) {
        std::vector<const option_def*> earlier;
        for (const option_def* m : matches)
          if (!is_cluster_option(m->kind)) earlier.push_back(m);
        // "--w" fits --window-sec, --work and --wait, and the one option left after filtering
        // wins. "--h" still has --head, --handles and --help, and "--tas" has none left, so both
        // keep their full list and are refused as ambiguous.
        if (earlier.size() == 1) matches = earlier;
      }
      if (matches.empty())
        return refuse("unknown option '" + std::string(name) + "'" +
                      suggestion(name));
      if (matches.size() > 1) {
        std::string names;
        for (const option_def* m : matches)
          names += (names.empty() ? "'" : ", '") + std::string(m->name) + "'";
        return refuse("ambiguous option '" + std::string(name) +
                      "'; could be " + names);
      }
      def = matches[0];
    } else {
      // Short options are two characters and cannot be bundled. "-oDIR" carries its value, while
      // "-qh" is refused because -q takes none. An equals sign is not skipped: "-o=DIR" names the
      // folder "=DIR".
      name = std::string_view(word).substr(0, 2);
      for (const option_def& s : short_options)
        if (s.name == name) def = &s;
      if (def == nullptr)
        return refuse("unknown option '" + std::string(name) + "'");
      if (word.size() > 2) {
        if (!def->takes_value)
          return refuse("option '" + std::string(name) + "' takes no value");
        value = word.substr(2);
        has_value = true;
      }
    }
    // The full name from the table, so that messages about "--lev" speak of --level.
    const std::string shown(def->name);
    if (def->takes_value && !has_value) {
      if (i + 1 == args.size())
        return refuse("option '" + shown + "' needs a value");
      // Takes the next word as it stands, even one with a dash, which is what lets "--level -3"
      // work. Stepping i keeps the walk from reading that word again as an option or a path.
      value = args[++i];
    } else if (!def->takes_value && has_value) {
      return refuse("option '" + shown + "' takes no value");
    }
    switch (def->kind) {
      case option_kind::judge:
        if (value == "footage") {
          o.judge = select_options::judge_kind::footage;
        } else if (value == "clipcull") {
          o.judge = select_options::judge_kind::clipcull;
        } else {
          return refuse("--judge needs 'footage' or 'clipcull', not '" + value +
                        "'");
        }
        break;
      case option_kind::head:
      case option_kind::tail:
      case option_kind::handles:
      case option_kind::min_keep: {
        // The four lengths share one check and differ in the field they fill. A failed parse may
        // have written to that field, but the refusal returned next does not carry these options.
        double* target = def->kind == option_kind::head      ? &o.head_sec
                         : def->kind == option_kind::tail    ? &o.tail_sec
                         : def->kind == option_kind::handles ? &o.handles_sec
                                                             : &o.min_keep_sec;
        if (!parse_length(value, target))
          return refuse(shown + " needs a number of seconds, 0 or more, not '" +
                        value + "'");
        break;
      }
      case option_kind::agressividade:
        // Stored as typed, without the clamp: 42 stays 42 here.
        if (!parse_level(value, &o.agressividade))
          return refuse(shown + " needs a whole number, not '" + value + "'");
        break;
      case option_kind::window_sec:
        if (!parse_seconds(value, &o.window_sec))
          return refuse(
              "--window-sec needs a number of seconds above 0, not '" + value +
              "'");
        break;
      case option_kind::cut_soft_focus:
        o.cut_soft_focus = true;
        break;
      case option_kind::store:
        if (value.empty()) return refuse("--store needs a file name");
        // SQLite's name for a database in memory alone, gone at the exit.
        if (value == ":memory:")
          return refuse(
              "--store ':memory:' would keep nothing; give a file name "
              "('./:memory:' for a file of that name) or --no-store");
        o.store_path = value;
        break;
      case option_kind::no_store:
        o.no_store = true;
        break;
      case option_kind::prune:
        o.prune = true;
        break;
      case option_kind::output:
        if (value.empty()) return refuse(shown + " needs a folder name");
        o.output_dir = value;
        break;
      case option_kind::format:
        // Only kept for now. parse_formats reads it after the rules between options, so a repeated
        // --format is judged by its last list alone.
        formats_text = value;
        formats_given = true;
        break;
      case option_kind::name:
        // The name must stay a single file name: a slash would make it a path, and "." and ".."
        // are folders.
        if (value.empty() || value.find('/') != std::string::npos ||
            value == "." || value == "..")
          return refuse("--name needs a file name without '/', not '" + value +
                        "'");
        o.name = value;
        break;
      case option_kind::replace:
        o.replace = true;
        break;
      case option_kind::timeline:
        try {
          // Replaces the whole request, so "--timeline 1920x1080 --timeline 25" ends with a rate
          // and no size.
          o.timeline = parse_timeline(value);
        } catch (const std::invalid_argument& e) {
          return refuse(std::string("--timeline: ") + e.what());
        }
        timeline_given = true;
        break;
      case option_kind::json:
        o.json = true;
        break;
      case option_kind::quiet:
        o.quiet = true;
        break;
      case option_kind::debug:
        o.debug = true;
        break;
      case option_kind::cluster:
        if (value != "slurm" && value != "none")
          return refuse(
              "--cluster knows 'slurm' and 'none' (the plan "
              "alone, for --task and --gather run by other "
              "means), not '" +
              value + "'");
        o.slurm = value == "slurm";
        submit = true;
        break;
      case option_kind::work:
        if (value.empty()) return refuse("--work needs a folder name");
        o.work = value;
        break;
      case option_kind::shard_size:
      case option_kind::max_tasks:
      case option_kind::shard: {
        long long n = 0;
        const bool from_zero = def->kind == option_kind::shard;
        // Zero is a shard's number but not a count. Refusing 0 for the two counts lets the rules
        // after the walk read a value above 0 as "given", and a shard of 0 or more likewise.
        if (!parse_level(value, &n) || n < (from_zero ? 0 : 1))
          return refuse(shown + " needs a whole number" +
                        (from_zero ? " from 0" : " above 0") + ", not '" +
                        value + "'");
        (def->kind == option_kind::shard_size  ? o.shard_size
         : def->kind == option_kind::max_tasks ? o.max_tasks
                                               : o.shard) = n;
        break;
      }
      case option_kind::status:
      case option_kind::task:
      case option_kind::gather: {
        if (value.empty()) return refuse(shown + " needs a work folder");
        const select_options::step s =
            def->kind == option_kind::status ? select_options::step::status
            : def->kind == option_kind::task ? select_options::step::task
                                             : select_options::step::gather;
        // Repeating the same step is allowed and the later folder is used; a different one is
        // refused.
        if (o.what != select_options::step::run && o.what != s)
          return refuse("--status, --task and --gather exclude each other");
        o.what = s;
        o.work = value;
        break;
      }
      case option_kind::wait:
        o.wait = true;
        break;
      case option_kind::scratch:
        if (value.empty()) return refuse("--scratch needs a folder name");
        o.scratch = value;
        break;
      case option_kind::checkpoint_sec:
        if (!parse_seconds(value, &o.checkpoint_sec))
          return refuse(
              "--checkpoint-sec needs a number of seconds above 0, not '" +
              value + "'");
        break;
      case option_kind::worker:
        o.worker = true;
        break;
      case option_kind::help:
        help = true;
        break;
      case option_kind::version:
        version = true;
        break;
    }
  }
  // Comes before the rules between options, so "--wait --help" prints the help although --wait
  // alone would be refused. Help wins over version when both are given.
  if (help) {
    c.what = select_command::action::help;
    c.text = help_text();
    return c;
  }
  if (version) {
    c.what = select_command::action::version;
    c.text = std::string(program_name) + " " CLIPCULL_VERSION "\nengine " +
             std::string(engine_version) + "\n";
    return c;
  }
  using step = select_options::step;
  if (submit && o.what != step::run)
    return refuse("--cluster excludes --status, --task and --gather");
  // After these checks a submitting run goes on through the general rules below, so it needs a
  // PATH like a plain run does.
  if (submit) {
    o.what = step::submit;
    if (o.work.empty()) return refuse("--cluster needs --work W");
    if (o.output_dir.empty()) return refuse("--cluster needs -o DIR");
    if (o.json)
      return refuse("--cluster prints its job ids as text, not --json");
    if (!o.store_path.empty() || o.no_store || o.prune)
      return refuse(
          "--cluster measures into stores of its own, one per "
          "task; --store, --no-store and --prune are for one machine");
  } else if (!o.work.empty() && o.what == step::run) {
    return refuse("--work needs --cluster");
  }
  if ((o.shard_size > 0 || o.max_tasks > 0) && o.what != step::submit)
    return refuse("--shard-size and --max-tasks need --cluster");
  if (o.wait && o.what != step::status)
    return refuse("--wait needs --status W");
  // Refuses when exactly one of the two is present. "--shard 0" alone makes the left side true and
  // the right false, and the message then names the missing --task; --task alone gives the
  // reverse.
  if ((o.shard >= 0) != (o.what == step::task))
    return refuse(o.shard >= 0 ? "--shard needs --task W"
                               : "--task needs --shard I");
  if ((!o.scratch.empty() || o.worker) && o.what != step::task)
    return refuse("--scratch needs --task W");
  if (o.checkpoint_sec > 0 && o.what != step::task && o.what != step::submit)
    return refuse("--checkpoint-sec needs --cluster or --task W");
  // These steps end here with their own return, because the rule further down that asks for a PATH
  // would refuse them.
  if (o.what == step::status || o.what == step::task ||
      o.what == step::gather) {
    // Everything else of the run is in the work folder's plan.
    if (!o.paths.empty())
      return refuse(
          "--status, --task and --gather take no PATH: the plan "
          "in the work folder lists the clips");
    if (!o.output_dir.empty() || formats_given || !o.name.empty() ||
        !o.store_path.empty() || o.no_store || o.replace || o.prune)
      return refuse(
          "--status, --task and --gather take their options from "
          "the plan in the work folder");
    return c;
  }
  if (o.no_store && !o.store_path.empty())
    return refuse("--store and --no-store exclude each other");
  if (formats_given && o.output_dir.empty())
    return refuse("--format needs -o DIR to write into");
  if (!o.name.empty() && o.output_dir.empty())
    return refuse("--name needs -o DIR to write into");
  if (o.replace && o.output_dir.empty())
    return refuse("--replace needs -o DIR to write into");
  if (timeline_given && o.output_dir.empty())
    return refuse("--timeline needs -o DIR to write into");
  if (formats_given) {
    // Reached with an output folder certain, so a bad list is reported after the more basic fault
    // of having nowhere to write.
    try {
      o.formats = parse_formats(formats_text);
    } catch (const std::invalid_argument& e) {
      return refuse(std::string("--format: ") + e.what());
    }
  }
  // Without -o the list of formats is not filled in from the defaults, as nothing is to be
  // exported.
  if (!o.output_dir.empty() && !formats_given) o.formats = default_formats();
  if (o.prune && o.no_store)
    return refuse("--prune and --no-store exclude each other");
  // Pruning alone is a full command. With -o there must be clips to export, so that case falls to
  // the refusal below.
  if (o.paths.empty() && o.prune && o.output_dir.empty()) return c;
  if (o.paths.empty()) return refuse("no clip or folder given");
  return c;
}
