#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
#include "process.h"

namespace {

TEST(Cli, MissingClipGivesItsErrorAndTheBatchCloses) {
  const process_result r = run_clipcull({}, "a.mp4\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      lines_of(r.out),
      (std::vector<std::string>{
          R"(PROGRESS:{"idx": 0, "total": 1, "pct": 0.0, "file": "a.mp4", "eta_sec": null})",
          R"(ERROR:{"file_path": "a.mp4", "msg": "Nao foi possivel ler a.mp4", "path_diag": "a.mp4"})",
          R"(FILE_DONE:{"file_path": "a.mp4", "approved": 0, "rejected_sec": 0.0, "duracao_total": 0.0})",
          R"(PROGRESS:{"idx": 1, "total": 1, "pct": 100.0, "file": "", "eta_sec": 0})",
      }));
}

// The records of a run, their time estimates left out.
std::vector<std::string> records_of(const std::string& out) {
  std::vector<std::string> lines;
  for (const std::string& line : lines_of(out))
    lines.push_back(without_eta(line));
  return lines;
}

// The capture's libraries come in a module of their own: clipcull reads a
// clip our reader proves without it, and a clip that needs the capture
// without its module ends the run, not the clip, with the reason.
TEST(Cli, LoadsTheCapturesModuleOnlyForAClipThatNeedsIt) {
  namespace fs = std::filesystem;
  const std::string proven = make_clip("module_proven.mp4");
  const std::string capture_only = run_ffmpeg(
      {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-frames:v", "25",
       "-c:v", "mpeg2video"},
      "module_capture.mpg");
  const std::string input = proven + "\n" + capture_only + "\n";

  const process_result built = run_clipcull({}, input);
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(built.out.find("ERROR"), std::string::npos) << built.out;
  // The proven clip's records, and the next clip's start.
  const std::vector<std::string> all = records_of(built.out);
  std::vector<std::string> want;
  for (const std::string& line : all) {
    want.push_back(line);
    if (line.find(R"("eta_sec": null)") != std::string::npos &&
        want.size() > 1)
      break;
  }
  ASSERT_LT(want.size(), all.size()) << built.out;

  // The program alone, neither its module beside it nor ../libexec/clipcull.
  const fs::path alone = fs::path(scratch_dir()) / "module_alone" / "bin";
  fs::create_directories(alone);
  const fs::path program = alone / "clipcull";
  fs::copy_file(CLIPCULL_BINARY, program,
                fs::copy_options::overwrite_existing);
  process_setup setup;
  setup.binary = program.c_str();
  setup.input = input;
  const process_result r = run_process(setup);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(records_of(r.out), want);
  EXPECT_EQ(r.err.rfind("clipcull: cannot load the OpenCV parts: ", 0), 0u)
      << r.err;

  // Started through a link in another folder, it finds the module beside
  // the file the link names.
  const fs::path linked = fs::path(scratch_dir()) / "module_link";
  fs::create_directories(linked);
  const fs::path link = linked / "clipcull";
  fs::remove(link);
  fs::create_symlink(CLIPCULL_BINARY, link);
  setup.binary = link.c_str();
  const process_result by_link = run_process(setup);
  EXPECT_EQ(by_link.status, 0) << by_link.err;
  EXPECT_EQ(records_of(by_link.out), all);
}

TEST(Cli, EmptyInputIsRefusedWithStatusOne) {
  const process_result r = run_clipcull({}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "ERROR:{\"msg\": \"Nenhum arquivo recebido.\"}\n");
}

TEST(Cli, BadCommandLineWritesUsageToStandardErrorOnly) {
  const process_result r = run_clipcull({"--agressividade", "4.0"}, "a.mp4\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("usage: clipcull [-h]")) << r.err;
  EXPECT_NE(r.err.find("4.0"), std::string::npos) << r.err;
}

TEST(Cli, HelpGoesToStandardOutput) {
  const process_result r = run_clipcull({"stray", "-h"}, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("usage: clipcull [-h]")) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST(Cli, TerminalInputEndsAtTheFirstCtrlDAndIsAnnouncedOnce) {
  int typist = -1, terminal = -1;
  ASSERT_EQ(openpty(&typist, &terminal, nullptr, nullptr, nullptr), 0);
  termios mode;
  ASSERT_EQ(tcgetattr(terminal, &mode), 0);
  mode.c_lflag &= ~ECHO;  // nobody reads the typist's side
  ASSERT_EQ(tcsetattr(terminal, TCSANOW, &mode), 0);
  // One path and one Ctrl-D, typed ahead; a second end of input never comes.
  const std::string typed = std::string("a.mp4\n") + char(mode.c_cc[VEOF]);
  ASSERT_EQ(write(typist, typed.data(), typed.size()),
            static_cast<ssize_t>(typed.size()));
  const process_result r = run_process({.stdin_fd = terminal, .guard_sec = 30});
  close(terminal);
  close(typist);
  EXPECT_FALSE(r.hung) << "still reading after the first end of input";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "clipcull: clip paths are read from standard input, one per line, "
            "until end of input (Ctrl-D)\n");
  EXPECT_EQ(lines_of(r.out).size(), 4u) << r.out;
}

TEST(Cli, PipedInputIsNotAnnounced) {
  EXPECT_EQ(run_clipcull({}, "a.mp4\n").err, "");
}

}  // namespace
