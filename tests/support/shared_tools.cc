/*
 * Finds the external reader tools beside the source tree and builds the shell prefix that runs
 * Python with them. A test calls shared_tools first and passes the folder to otio_python only when
 * it is not empty.
 */
#include "shared_tools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "fixtures.h"

namespace {

std::string tools_root() {
  return std::string(CLIPCULL_SOURCE_DIR) + "/../shared/tools";
}

bool under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

// Single quotes for the shell.
std::string quoted(const std::string& s) {
  std::string q = "'";
  // A quote closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
  for (const char c : s)
    q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

std::string shared_tools(const std::string& part) {
  std::error_code ec;
  // With ec, a failed lookup counts as absent instead of throwing.
  if (std::filesystem::exists(tools_root() + "/" + part, ec))
    return tools_root();
  // ADD_FAILURE does not return, so the caller still gets the empty string.
  if (under_ci())
    ADD_FAILURE() << shared_tools_missing(part, "CI=true needs them");
  return "";
}

std::string shared_tools_missing(const std::string& part,
                                 const std::string& what) {
  return what + ": no " + part + " in " + tools_root() +
         " (the readers in ../shared/tools beside the clone; see "
         "docs/CONTRIBUTING.md)";
}

std::string otio_python(const std::string& tools) {
  const std::string s = tools + "/otio";
  const std::string py = s + "/otio-install/python";
  const std::string libs = scratch_path("otio-libs");
  std::filesystem::create_directories(libs);
  for (const char* name : {"libopentime", "libopentimelineio"}) {
    const std::string link = libs + "/" + name + ".so.19";
    std::error_code ec;
    // create_symlink throws when the name exists, so a link from an earlier call goes first; ec
    // ignores that there may be none. A relative target would resolve from the link's folder.
    std::filesystem::remove(link, ec);
    std::filesystem::create_symlink(
        py + "/opentimelineio/" + name + ".so.0.19.0", link);
  }
  return "LD_LIBRARY_PATH=" + quoted(libs) +
         " PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=" + quoted(py) + ":" +
         quoted(s + "/otio-cmx3600-adapter/src") + ":" +
         quoted(s + "/otio-fcp-adapter/src") + " /usr/bin/python3";
}
