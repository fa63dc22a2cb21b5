#ifndef CLIPCULL_TESTS_SHARED_TOOLS_H_
#define CLIPCULL_TESTS_SHARED_TOOLS_H_

#include <string>

// The readers that check the exports, kept beside the clone in
// ../shared/tools: OpenTimelineIO with its CMX 3600 and FCP 7 XML adapters
// (otio/) and Apple's FCPXML DTDs (fcpxml/). CI declares them: with CI=true
// in the environment a test that needs them and finds none fails. Elsewhere
// it skips what needs them, with shared_tools_missing as the reason.

// The folder, or empty where `part` (a path inside it) is not there; then,
// under CI, the running test fails.
std::string shared_tools(const std::string& part = "otio");

// That `what` (a check, a reader) does not run for want of `part`, and how
// to get it.
std::string shared_tools_missing(
    const std::string& part = "otio",
    const std::string& what = "OpenTimelineIO's readers do not run");

// The start of a shell command that runs /usr/bin/python3 with
// OpenTimelineIO and its CMX 3600 and FCP 7 XML adapters importable, from
// the folder shared_tools gave. The libraries' version links are made again
// in the test's scratch folder, for a copy of the tools that stored them as
// text.
std::string otio_python(const std::string& tools);

#endif  // CLIPCULL_TESTS_SHARED_TOOLS_H_
