/*
 * Runs the program as a child process with given arguments and standard input, and holds its exit
 * status and its two output streams to the expected text.
 */
#include <gtest/gtest.h>

#include "process.h"

namespace {

// An unreadable clip leaves the status at 0: the failure is told by the ERROR line, and FILE_DONE
// and the closing PROGRESS of 1 of 1 still follow.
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

TEST(Cli, EmptyInputIsRefusedWithStatusOne) {
  const process_result r = run_clipcull({}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "ERROR:{\"msg\": \"Nenhum arquivo recebido.\"}\n");
}

TEST(Cli, BadCommandLineWritesUsageToStandardErrorOnly) {
  // A clip is on standard input, so the status 2 cannot come from empty input, which gives 1.
  const process_result r = run_clipcull({"--agressividade", "4.0"}, "a.mp4\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("usage: clipcull [-h]")) << r.err;
  EXPECT_NE(r.err.find("4.0"), std::string::npos) << r.err;
}

TEST(Cli, HelpGoesToStandardOutput) {
  // The unknown word comes first, and the help still wins over it.
  const process_result r = run_clipcull({"stray", "-h"}, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("usage: clipcull [-h]")) << r.out;
  EXPECT_EQ(r.err, "");
}

}  // namespace
