#include "select/walk.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_hidden(const fs::path& p) {
  const std::string name = p.filename().string();
  return !name.empty() && name[0] == '.';
}

// Adds the video files under `dir` to `found`, folder by folder: a
// subfolder that cannot be read is named in `problems` and the walk goes on
// round it, whatever order the folder lists its entries in. Links to
// folders are not followed, so no loop is walked for ever.
void walk_folder(const fs::path& dir, std::vector<std::string>& found,
                 std::vector<std::string>& problems) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    problems.push_back(dir.string() + ": cannot be read (" + ec.message() +
                       ")");
    return;
  }
  std::vector<fs::path> folders;
  for (const fs::directory_iterator end; it != end;) {
    const fs::directory_entry& entry = *it;
    if (!is_hidden(entry.path())) {
      if (entry.is_directory(ec) && !entry.is_symlink(ec)) {
        folders.push_back(entry.path());
      } else if (has_video_extension(entry.path().filename().string())) {
        if (entry.is_regular_file(ec)) {
          found.push_back(entry.path().string());
        } else if (entry.is_symlink(ec) && !fs::exists(entry.status(ec))) {
          // A link named as a clip whose clip is gone (or a loop of
          // links): said, as a clip that cannot be read would be.
          problems.push_back(entry.path().string() +
                             ": a link to a file that is not there");
        }
      }
    }
    it.increment(ec);
    if (ec) {
      problems.push_back(dir.string() + ": cannot be read to its end (" +
                         ec.message() + ")");
      break;
    }
  }
  for (const fs::path& folder : folders) walk_folder(folder, found, problems);
}

std::vector<std::string> videos_under(const fs::path& dir,
                                      std::vector<std::string>& problems) {
  std::vector<std::string> found;
  walk_folder(dir, found, problems);
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

bool has_video_extension(std::string_view name) {
  static const std::set<std::string, std::less<>> extensions = {
      ".3gp", ".avi",  ".dv",  ".flv", ".m2ts", ".m4v", ".mkv",  ".mov",
      ".mp4", ".mpeg", ".mpg", ".mts", ".mxf",  ".ts",  ".webm", ".wmv"};
  const std::size_t dot = name.rfind('.');
  // A leading dot alone starts no extension: ".mp4" is refused, while "a.b.MP4" is looked up as
  // ".mp4".
  if (dot == std::string_view::npos || dot == 0) return false;
  return extensions.count(lower_ascii(name.substr(dot))) > 0;
}

walk_result collect_clips(const std::vector<std::string>& paths) {
  walk_result out;
  std::set<std::string> seen;
  auto add = [&](const fs::path& p) {
    std::error_code ec;
    fs::path full = fs::absolute(p, ec);
    if (ec) full = p;
    // Works on the text alone: with /v as the current folder, "x/../a.mp4" and "a.mp4" both become
    // "/v/a.mp4", but two links to one file stay two clips.
    std::string key = full.lexically_normal().string();
    if (seen.insert(key).second) out.clips.push_back(std::move(key));
  };
  for (const std::string& arg : paths) {
    std::error_code ec;
    if (fs::is_directory(arg, ec)) {
      const std::vector<std::string> found = videos_under(arg, out.problems);
      if (found.empty()) out.empty_folders.push_back(arg);
      for (const std::string& f : found) add(f);
    } else {
      add(arg);
    }
  }
  return out;
}
