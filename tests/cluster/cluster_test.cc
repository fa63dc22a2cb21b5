// clipcull-select over many machines: a real Slurm of one controller and
// two nodes on 127.0.0.1, and the steps run by hand as another scheduler
// would run them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "process.h"
#include "select_process.h"

// POSIX leaves this declaration to the program. start_daemon hands it to posix_spawnp, so
// slurmctld and slurmd inherit the SLURM_CONF that start() sets.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Every file of an export folder, hidden manifests too, by name; the
// report's line of the run's wall time left out, which no two runs share.
std::map<std::string, std::string> exports_of(const std::string& dir) {
  // Keyed by name, so the order in which the folder is listed does not matter to a comparison.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string bytes = read_bytes(e.path().string());
    if (e.path().extension() == ".html")
      bytes = std::regex_replace(
          bytes, std::regex("<div><dt>Run took</dt><dd>[^<]*</dd></div>"), "");
    files[e.path().filename().string()] = bytes;
  }
  return files;
}

void expect_same_exports(const std::string& one, const std::string& many) {
  const auto a = exports_of(one), b = exports_of(many);
  // Two empty folders would compare equal, and a run that exported nothing would pass.
  ASSERT_FALSE(a.empty());
  for (const auto& [name, bytes] : a) {
    SCOPED_TRACE(name);
    ASSERT_EQ(b.count(name), 1u);
    // A plain truth check keeps a mismatch from printing both files whole into the test log.
    EXPECT_TRUE(bytes == b.at(name)) << "differs from the one-machine run";
  }
  // The loop walks the one-machine files alone; the sizes catch a file that is in the other folder
  // and not in this one.
  EXPECT_EQ(a.size(), b.size());
}

// A folder of small clips and one file that is no video, which fails.
// Each clip of another hue: the store knows a clip by its content, and
// copies would be measured once, in no time.
std::string clip_folder(int count, const clip_options& o) {
  const std::string dir = scratch_path("clips");
  fs::create_directories(dir);
  for (int i = 0; i < count; ++i) {
    std::string name = "c";
    name += std::to_string(i);
    name += ".mp4";
    clip_options distinct = o;
    // Steps of 25 degrees first repeat a hue at clip 72 (72 * 25 = 5 * 360), far above the 12
    // clips of the largest folder here.
    distinct.filter = "hue=h=" + std::to_string(i * 25);
    fs::rename(make_clip(name, distinct), dir + "/" + name);
  }
  // This file comes on top of `count`: clip_folder(5) gives the 6 clips that the status lines
  // below speak of. The temporary stream closes at the end of the statement, so the bytes are
  // written before the folder is used.
  std::ofstream(dir + "/broken.mp4") << std::string(4000, 'x');
  return dir;
}

// The one-machine run's exports, for a run over many to be held to.
process_result one_machine(const std::string& clips, const std::string& out,
                           const std::string& kept_as) {
  // Status 1 is the normal result here, since the broken clip fails; the callers compare later
  // runs with it.
  const process_result r =
      run_select({clips, "-o", out, "--name", "N", "--no-store", "-q"});
  // The run exports to the same `out` that the cluster run will use and is moved aside afterwards.
  // A path written into an export is then the same in both, and `out` is free again.
  fs::rename(out, kept_as);
  return r;
}

// A file that cannot be opened gives an empty string. The polling loops rely on this while a state
// file does not exist yet, and the /proc readers when a process has just ended. Reading to the end
// of the stream also suits /proc files, whose reported size is 0.
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A free TCP port on 127.0.0.1 at the time of asking.
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed address asks for port 0, which has the kernel choose a free one; getsockname then
  // tells which. The socket is closed before returning so that a daemon can bind the port itself.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Where `program` is on PATH (or in an sbin folder); empty when nowhere.
std::string on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  // The sbin folders come last, so a program found on PATH itself is preferred.
  dirs += ":/usr/sbin:/sbin";
  std::size_t at = 0;
  while (at <= dirs.size()) {
    const std::size_t colon = dirs.find(':', at);
    // At the last folder `colon` is npos, and the huge count is cut down to the rest of the
    // string. An empty entry, as in "/bin::/usr/bin", is passed over.
    const std::string dir = dirs.substr(at, colon - at);
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0)
      return dir + "/" + program;
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  return "";
}

// Starts `argv` with both output streams into `log`; its pid.
pid_t start_daemon(const std::vector<std::string>& argv,
                   const std::string& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                   O_RDONLY, 0);
  // Appending keeps the earlier output when a lost node's slurmd is started again on the same log.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  // The actions run in the order they were added, so standard output is already the log when it is
  // duplicated.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<char*> words;
  for (const std::string& w : argv)
    words.push_back(const_cast<char*>(w.c_str()));
  // posix_spawnp finds the end of the arguments by this null pointer. The others point into
  // `argv`, which outlives the call.
  words.push_back(nullptr);
  pid_t pid = -1;
  const int rc =
      posix_spawnp(&pid, words[0], &actions, nullptr, words.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A failed start is told as -1, which stop() passes over.
  return rc == 0 ? pid : -1;
}

// A command's standard output and status, run to its end.
process_result run_tool(const std::vector<std::string>& argv) {
  process_setup s;
  // Kept in a variable because the setup holds a bare pointer to its characters until run_process
  // is done.
  const std::string program = on_path(argv[0]);
  s.binary = program.c_str();
  s.args.assign(argv.begin() + 1, argv.end());
  s.guard_sec = 30;
  return run_process(s);
}

// munged, slurmctld and two slurmd on 127.0.0.1, with a configuration and
// every file of their own in one folder; stopped by pid.
class local_slurm {
 public:
  // Empty when the cluster is up; else why it cannot be, and whether that
  // is a reason to skip (the machine cannot run the daemons) or a fault.
  std::string start(bool* skip) {
    *skip = true;
    // `skip` is true during these checks of the machine, so a return here skips the tests; once it
    // is false, a returned reason makes them fail.
    if (geteuid() != 0) return "the daemons run as root here; not root";
    for (const char* p : {"munged", "slurmctld", "slurmd", "sbatch", "sinfo"})
      if (on_path(p).empty())
        return std::string(p) +
               " is not installed (scripts/install-deps.sh installs "
               "slurm-wlm and munge)";
    *skip = false;
    // Short: the munge socket's path must fit a socket address.
    dir_ = "/tmp/clipcull-slurm-XXXXXX";
    // mkdtemp writes the chosen name over the X's in `dir_`, and every later path is built from
    // that.
    if (mkdtemp(dir_.data()) == nullptr) return "cannot make a folder";
    fs::create_directories(dir_ + "/munge");
    // Set before the key is written, so the key is closed to other users even in the moment before
    // its own mode is narrowed.
    fs::permissions(dir_ + "/munge", fs::perms::owner_all);
    const std::string key = dir_ + "/munge/key";
    {
      std::ifstream random("/dev/urandom", std::ios::binary);
      std::string bytes(1024, '\0');
      random.read(bytes.data(), 1024);
      std::ofstream(key, std::ios::binary) << bytes;
    }
    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
    const std::string socket = dir_ + "/munge/socket";
    // The daemons run in the foreground (-F here, -D for Slurm's), so the pid kept is the daemon's
    // own and stop() can signal it and wait for it.
    pids_.push_back(
        start_daemon({"munged", "-F", "-f", "--key-file", key, "--socket",
                      socket, "--pid-file", dir_ + "/munge/pid", "--log-file",
                      dir_ + "/munge/log", "--seed-file", dir_ + "/munge/seed"},
                     dir_ + "/munged.out"));
    // The Slurm daemons authenticate through this socket, so it has to exist before they start.
    if (!wait_for([&] { return fs::exists(socket); }))
      return "munged did not start: " + read_text(dir_ + "/munged.out");
    conf_ = dir_ + "/slurm.conf";
    const int ctld = free_port();
    std::ofstream c(conf_);
    // Both nodes share one host, so %n, which Slurm replaces by the node's name, keeps their spool
    // folders, pid files and logs apart. ReturnToService=2 lets a node marked down take jobs again
    // once it registers, which bring_back() needs. SlurmdTimeout=20 bounds how long a lost node
    // goes unnoticed.
    c << "ClusterName=clipcull\n"
      << "SlurmctldHost=localhost(127.0.0.1)\n"
      << "SlurmctldPort=" << ctld << "\n"
      << "SlurmUser=root\nSlurmdUser=root\n"
      << "AuthType=auth/munge\nCredType=cred/munge\n"
      // A requeued task waits out the credential's life: seconds here.
      << "AuthInfo=socket=" << socket << ",cred_expire=10\n"
      << "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
      << "SelectType=select/cons_tres\nSelectTypeParameters=CR_CPU\n"
      << "StateSaveLocation=" << dir_ << "/state\n"
      << "SlurmdSpoolDir=" << dir_ << "/spool/%n\n"
      << "SlurmctldPidFile=" << dir_ << "/slurmctld.pid\n"
      << "SlurmdPidFile=" << dir_ << "/slurmd-%n.pid\n"
      << "SlurmctldLogFile=" << dir_ << "/slurmctld.log\n"
      << "SlurmdLogFile=" << dir_ << "/slurmd-%n.log\n"
      << "AccountingStorageType=accounting_storage/none\n"
      << "JobAcctGatherType=jobacct_gather/none\nJobCompType=jobcomp/none\n"
      << "MailProg=/bin/true\nReturnToService=2\nSlurmdTimeout=20\n"
      << "SchedulerParameters=sched_interval=1\n";
    // The two nodes have the same address, so the port is what tells one slurmd from the other.
    for (const char* n : {"n1", "n2"})
      c << "NodeName=" << n << " NodeHostname=localhost NodeAddr=127.0.0.1"
        << " Port=" << free_port() << " CPUs=2 RealMemory=4000\n";
    c << "PartitionName=test Nodes=n1,n2 Default=YES MaxTime=INFINITE "
         "State=UP\n";
    // Closed here so that the whole configuration is on disk before slurmctld reads it.
    c.close();
    fs::create_directories(dir_ + "/state");
    fs::create_directories(dir_ + "/spool");
    // Set in the test process itself, so that sinfo, scontrol and the clipcull-select runs started
    // later inherit it and reach this cluster rather than one the machine may have.
    setenv("SLURM_CONF", conf_.c_str(), 1);
    pids_.push_back(start_daemon({"slurmctld", "-D", "-i", "-f", conf_},
                                 dir_ + "/slurmctld.out"));
    // The nodes are started after the controller answers, since they register with it.
    if (!wait_for([] {
          return run_tool({"scontrol", "ping"}).out.find("UP") !=
                 std::string::npos;
        }))
      return "slurmctld did not come up: " + read_text(dir_ + "/slurmctld.out");
    for (const char* n : {"n1", "n2"}) start_node(n);
    if (!both_nodes_idle())
      return "the nodes did not come up: " + read_text(dir_ + "/slurmd-n1.out");
    return "";
  }

  // A node lost as a machine is: its slurmd and every process of its jobs
  // killed at once. `doomed` are processes of its jobs, each killed with
  // its ancestors up to its job's slurmstepd.
  void lose_node(const std::string& node, const std::vector<pid_t>& doomed) {
    // An unknown name throws here, before anything is killed. The slurmd goes first, so it is no
    // longer there when its jobs' processes die.
    const pid_t d = slurmd_.at(node);
    kill(d, SIGKILL);
    int ws;
    // Once waited for, the pid may be given to another process, so it is also taken out of
    // `pids_`; stop() would otherwise signal a stranger.
    waitpid(d, &ws, 0);
    pids_.erase(std::find(pids_.begin(), pids_.end(), d));
    for (pid_t p : doomed) {
      // The climb ends at process 1 and at the test itself, so neither is killed when no
      // slurmstepd is met on the way.
      while (p > 1 && p != getpid()) {
        const std::string stat =
            read_text("/proc/" + std::to_string(p) + "/stat");
        // The program name stands in parentheses and may hold spaces or a ')' of its own, so the
        // fields are counted from the last one. In "81 (sh) S 80 ..." the parent's pid starts four
        // characters after it. A process already gone gives empty text and ends the climb.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) break;
        const bool stepd = stat.find("(slurmstepd") != std::string::npos;
        // Taken from the text read before the kill, as the entry in /proc may be gone after it.
        const pid_t parent = std::atoi(stat.c_str() + close + 4);
        kill(p, SIGKILL);
        // The slurmstepd is the top of the job; going on would kill ancestors that are not part of
        // it.
        if (stepd) break;
        p = parent;
      }
    }
  }

  // The node started again; true once both nodes take jobs.
  bool bring_back(const std::string& node) {
    start_node(node);
    return both_nodes_idle();
  }

  // The node's name in the environment of one of its jobs' processes.
  static std::string node_of(pid_t pid) {
    // Entries are separated by null characters: from "A=1", then "SLURMD_NODENAME=n2", the result
    // is "n2". The process must still be running, so callers ask before they kill it; otherwise
    // the result is empty.
    std::string env = read_text("/proc/" + std::to_string(pid) + "/environ");
    const std::string key = "SLURMD_NODENAME=";
    std::size_t at = 0;
    while (at < env.size()) {
      const std::size_t end = env.find('\0', at);
      const std::string entry = env.substr(at, end - at);
      // Compared at the entry's start, so a variable that merely holds this text in its value does
      // not match.
      if (entry.starts_with(key)) return entry.substr(key.size());
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return "";
  }

  void stop() {
    // Stopped in the reverse of the order started: the nodes, then the controller, then munged,
    // which the others authenticate through.
    for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) {
      // To kill(), -1 means every process the caller may signal, and 0 its own group, so a failed
      // start must not get that far.
      if (*it <= 0) continue;
      kill(*it, SIGTERM);
      int ws;
      bool gone = false;
      // Up to 100 waits of 50 ms, about 5 s for an orderly end before SIGKILL.
      for (int i = 0; i < 100 && !gone; ++i) {
        gone = waitpid(*it, &ws, WNOHANG) == *it;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (!gone) {
        kill(*it, SIGKILL);
        waitpid(*it, &ws, 0);
      }
    }
    pids_.clear();
    // The file it names is removed below, so programs started afterwards must not be pointed at
    // it.
    unsetenv("SLURM_CONF");
    if (!dir_.empty()) {
      // With an error code the removal does not throw when a file cannot be deleted. `dir_` is
      // empty when start() gave up in its first checks.
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }

 private:
  void start_node(const std::string& n) {
    const pid_t pid = start_daemon({"slurmd", "-D", "-N", n, "-f", conf_},
                                   dir_ + "/slurmd-" + n + ".out");
    // Recorded twice: in `pids_` for stop(), and by name for lose_node(). A restart replaces the
    // dead pid under the name.
    pids_.push_back(pid);
    slurmd_[n] = pid;
  }
  static bool both_nodes_idle() {
    return wait_for([] {
      // %D prints the number of nodes in the idle state, so "2" means that both have registered
      // and neither is busy or down.
      return run_tool({"sinfo", "-h", "-t", "idle", "-o", "%D"}).out == "2\n";
    });
  }
  template <typename F>
  static bool wait_for(F ready) {
    // 300 waits of 100 ms: some 30 s, and longer by whatever the calls of `ready` take.
    for (int i = 0; i < 300; ++i) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  std::string dir_, conf_;
  // In the order started, munged first; a lost node's pid is taken out.
  std::vector<pid_t> pids_;
  std::map<std::string, pid_t> slurmd_;
};

// One cluster serves all the tests of the suite, because starting the daemons is slow. The start's
// result is kept in statics, and SetUp turns it into a skip or a failure before each test's body.
class SlurmCluster : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    cluster_ = new local_slurm;
    problem_ = cluster_->start(&skip_);
  }
  static void TearDownTestSuite() {
    cluster_->stop();
    delete cluster_;
    cluster_ = nullptr;
  }
  void SetUp() override {
    if (skip_) GTEST_SKIP() << problem_;
    ASSERT_EQ(problem_, "");
  }
  // Static because SetUpTestSuite runs before any object of the fixture exists.
  static local_slurm* cluster_;
  static std::string problem_;
  static bool skip_;
};

local_slurm* SlurmCluster::cluster_ = nullptr;
std::string SlurmCluster::problem_;
bool SlurmCluster::skip_ = false;

// The run's two commands: the submit, then the status until the end.
process_result submit_and_wait(const std::vector<std::string>& args,
                               const std::string& work) {
  const process_result s = run_select(args);
  // EXPECT and not ASSERT, which cannot be used in a function that returns a value. The status is
  // therefore asked even after a failed submit.
  EXPECT_EQ(s.status, 0) << s.err;
  EXPECT_NE(s.out.find("measuring array"), std::string::npos) << s.out;
  return run_select({"--status", work, "--wait"});
}

// The same six clips are run as one shard, as three shards of two and as six shards of one, the
// last being more shards than its --max-tasks of 4. The exports must not depend on the split.
TEST_F(SlurmCluster, OneShardOrManyExportAsOneMachineByteForByte) {
  const std::string clips =
      clip_folder(5, {.frames = 30, .width = 160, .height = 90});
  const std::string out = scratch_path("out");
  const process_result one = one_machine(clips, out, scratch_path("one"));
  ASSERT_EQ(one.status, 1) << "the broken clip fails: " << one.err;
  struct {
    const char* shard_size;
    const char* max_tasks;
  } rows[] = {{"100", "1"}, {"2", "3"}, {"1", "4"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string("--shard-size ") + row.shard_size);
    // A work folder for each row, so that no row finds the shards of the one before.
    const std::string work =
        scratch_path(std::string("work-") + row.shard_size);
    const process_result status = submit_and_wait(
        {clips, "--cluster", "slurm", "--work", work, "-o", out, "--name", "N",
         "--shard-size", row.shard_size, "--max-tasks", row.max_tasks},
        work);
    EXPECT_EQ(status.status, one.status) << status.out << status.err;
    EXPECT_NE(status.out.find("6 clips done (1 failed), 0 left of 6"),
              std::string::npos)
        << status.out;
    expect_same_exports(scratch_path("one"), out);
    // Emptied so that the next row cannot pass on the files this one exported.
    fs::remove_all(out);
  }
}

// The pids of the measuring children of the tasks of `work`.
std::vector<pid_t> workers_of(const std::string& work) {
  // Looks through the numbered folders of /proc. The work folder's path in the command line tells
  // this run's children from those of another; a process that ends during the scan reads as empty
  // and does not match.
  std::vector<pid_t> pids;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd = read_text(e.path().string() + "/cmdline");
    for (char& ch : cmd)
      if (ch == '\0') ch = ' ';
    if (cmd.find("--task-worker") != std::string::npos &&
        cmd.find(work) != std::string::npos)
      pids.push_back(std::stoi(name));
  }
  return pids;
}

TEST_F(SlurmCluster, ATaskKilledMidShardIsRetriedElsewhereAndResumes) {
  // Long enough to be killed between two checkpoints: some 0.2 s a clip.
  const std::string clips = clip_folder(8, {.frames = 150});
  // Eight clips and the broken one make nine, so --shard-size 9 puts them in one shard. That is
  // why the state file is 000000 and the log task-0.
  const std::string out = scratch_path("out");
  const process_result one = one_machine(clips, out, scratch_path("one"));
  const std::string work = scratch_path("work");
  const process_result s = run_select(
      {clips, "--cluster", "slurm", "--work", work, "-o", out, "--name", "N",
       "--shard-size", "9", "--checkpoint-sec", "0.01"});
  ASSERT_EQ(s.status, 0) << s.err;
  // Killed once its checkpoint holds a measured clip.
  const std::string state = work + "/shards/000000.state";
  std::vector<pid_t> killed;
  // Polls for about 30 s at 10 ms a turn. The leading newline ties "measured" to the start of a
  // line in the state file. The loop ends as soon as one kill succeeds.
  for (int i = 0; i < 3000 && killed.empty(); ++i) {
    if (read_text(state).find("\nmeasured ") != std::string::npos)
      for (const pid_t pid : workers_of(work))
        if (kill(pid, SIGKILL) == 0) killed.push_back(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(killed.empty()) << "no measuring was found to kill";
  const process_result status = run_select({"--status", work, "--wait"});
  EXPECT_EQ(status.status, one.status) << status.out << status.err;
  const std::string log = read_text(work + "/logs/task-0.out");
  EXPECT_NE(log.find("was killed by signal 9"), std::string::npos) << log;
  std::smatch m;
  // The matches point into `log`, so it has to stay alive and unchanged while `m` is used. The
  // second group is the node of the first attempt.
  ASSERT_TRUE(std::regex_search(
      log, m,
      std::regex("resuming from its checkpoint: ([0-9]+) clips done "
                 "\\(attempt 1 on (n[12])\\)")))
      << log;
  // At least one clip came from the checkpoint, so the retry did not start from nothing.
  EXPECT_GE(std::stoi(m[1]), 1);
  const std::string last = read_text(state);
  EXPECT_NE(last.find("\nattempt 2\n"), std::string::npos) << last;
  EXPECT_NE(last.find("\ncomplete 1\n"), std::string::npos) << last;
  // The finished state names the node of the last attempt, which must differ from the one where
  // the child was killed.
  EXPECT_EQ(last.find("\nnode " + m[2].str() + "\n"), std::string::npos)
      << "retried on the node it died on: " << last;
  expect_same_exports(scratch_path("one"), out);
}

// Unlike the test above, no part of the task is left to report the failure: the slurmd and the
// job's processes go together, and the retry has to come from Slurm itself. Twelve clips and the
// broken one fill the single shard of 13.
TEST_F(SlurmCluster, ATaskOnALostNodeIsRequeuedElsewhereAndResumes) {
  const std::string clips = clip_folder(12, {.frames = 150});
  const std::string out = scratch_path("out");
  const process_result one = one_machine(clips, out, scratch_path("one"));
  const std::string work = scratch_path("work");
  const process_result s = run_select(
      {clips, "--cluster", "slurm", "--work", work, "-o", out, "--name", "N",
       "--shard-size", "13", "--checkpoint-sec", "0.01"});
  ASSERT_EQ(s.status, 0) << s.err;
  const std::string state = work + "/shards/000000.state";
  std::vector<pid_t> workers;
  for (int i = 0; i < 3000 && workers.empty(); ++i) {
    if (read_text(state).find("\nmeasured ") != std::string::npos)
      workers = workers_of(work);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(workers.empty()) << "no measuring was found";
  // Read while the child still runs, since its environment goes with it.
  const std::string node = local_slurm::node_of(workers[0]);
  ASSERT_FALSE(node.empty());
  cluster_->lose_node(node, workers);
  // Slurm marks the node down after SlurmdTimeout, then requeues the task.
  const process_result status = run_select({"--status", work, "--wait"});
  EXPECT_EQ(status.status, one.status) << status.out << status.err;
  const std::string log = read_text(work + "/logs/task-0.out");
  EXPECT_NE(log.find("resuming from its checkpoint"), std::string::npos) << log;
  const std::string last = read_text(state);
  EXPECT_NE(last.find("\ncomplete 1\n"), std::string::npos) << last;
  EXPECT_EQ(last.find("\nnode " + node + "\n"), std::string::npos) << last;
  expect_same_exports(scratch_path("one"), out);
  // The cluster is shared by the suite, so both nodes must take jobs again before another test
  // uses it.
  ASSERT_TRUE(cluster_->bring_back(node)) << "the lost node did not return";
}

// The steps as another scheduler runs them: the plan alone, then each
// task and the gather by hand.
std::string plan_alone(const std::string& clips, const std::string& work,
                       const std::string& out, const char* shard_size) {
  const process_result r =
      run_select({clips, "--cluster", "none", "--work", work, "-o", out,
                  "--name", "N", "--shard-size", shard_size});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(ClusterSteps, TheGatherExportsWithoutAnEngineAndDecodesNoFailedClip) {
  const std::string clips =
      clip_folder(4, {.frames = 30, .width = 160, .height = 90});
  const std::string out = scratch_path("out");
  const process_result one = one_machine(clips, out, scratch_path("one"));
  const std::string work = scratch_path("work");
  // Four clips and the broken one in shards of two: 2, 2 and 1, so the last shard is not full.
  const std::string said = plan_alone(clips, work, out, "2");
  EXPECT_NE(said.find("planned 5 clips in 3 shards of 2"), std::string::npos)
      << said;
  for (const char* shard : {"0", "1", "2"}) {
    const process_result t = run_select({"--task", work, "--shard", shard});
    // The shard holding the broken clip succeeds as well: a failed clip is a result that the task
    // records, and it turns into status 1 at the gather.
    EXPECT_EQ(t.status, 0) << t.err;
  }
  // This copy has no engine beside it: any decode at the gather fails.
  const std::string alone = scratch_path("alone");
  fs::create_directories(alone);
  const std::string program = copy_into(CLIPCULL_SELECT_BINARY, alone);
  process_setup g;
  g.binary = program.c_str();
  g.args = {"--gather", work};
  const process_result gather = run_process(g);
  EXPECT_EQ(gather.status, one.status) << gather.err;
  // With no engine to decode it again, the reason must come from what the task stored.
  EXPECT_NE(gather.err.find("broken.mp4: not a video"), std::string::npos)
      << gather.err;
  EXPECT_EQ(gather.err.find("engine"), std::string::npos) << gather.err;
  expect_same_exports(scratch_path("one"), out);
}

// Six clips in shards of two, with the middle shard left out. The gather must refuse with 3, which
// differs from the 1 of a complete run with a failed clip, and must leave nothing half exported.
TEST(ClusterSteps, AGatherWithAShardMissingNamesItAndExitsThree) {
  const std::string clips =
      clip_folder(5, {.frames = 30, .width = 160, .height = 90});
  const std::string work = scratch_path("work");
  const std::string out = scratch_path("out");
  plan_alone(clips, work, out, "2");
  for (const char* shard : {"0", "2"})
    EXPECT_EQ(run_select({"--task", work, "--shard", shard}).status, 0);
  const process_result status = run_select({"--status", work});
  EXPECT_EQ(status.status, 0);
  EXPECT_NE(status.out.find("4 clips done (1 failed), 2 left of 6; shards 2 "
                            "of 3 complete"),
            std::string::npos)
      << status.out;
  const process_result gather = run_select({"--gather", work});
  EXPECT_EQ(gather.status, 3);
  // Shards count from 0 and clips from 1, so shard 1 starts at clip 1 * 2 + 1 = 3.
  EXPECT_NE(gather.err.find("shard 1 (clips 3 to 4): never published"),
            std::string::npos)
      << gather.err;
  EXPECT_EQ(gather.err.find("shard 0"), std::string::npos) << gather.err;
  EXPECT_FALSE(fs::exists(out + "/N.csv")) << "exported with a shard missing";
  // The missing shard measured, the same gather exports.
  EXPECT_EQ(run_select({"--task", work, "--shard", "1"}).status, 0);
  EXPECT_EQ(run_select({"--gather", work}).status, 1);  // the broken clip
  EXPECT_TRUE(fs::exists(out + "/N.csv"));
}

TEST(ClusterSteps, ATaskOfAnotherEngineIsRefusedBeforeItMeasures) {
  const std::string clips =
      clip_folder(1, {.frames = 30, .width = 160, .height = 90});
  const std::string work = scratch_path("work");
  plan_alone(clips, work, scratch_path("out"), "5");
  // The plan of a machine whose engine is another build.
  std::string plan = read_text(work + "/plan");
  // The pattern takes in the newlines on both sides, so the replacement puts them back; without
  // them the neighbouring lines of the plan would run together.
  plan = std::regex_replace(plan, std::regex("\nengine [^\n]*\n"),
                            "\nengine measures 2, OpenCV 0.0.0, other\n");
  // Overwrites the plan and closes it at once, so the task below reads the changed engine line.
  std::ofstream(work + "/plan") << plan;
  const process_result t = run_select({"--task", work, "--shard", "0"});
  EXPECT_EQ(t.status, 4);
  EXPECT_NE(t.err.find("refused: this node's engine is"), std::string::npos)
      << t.err;
  // Neither a checkpoint nor a result file may exist, which shows that the refusal came before any
  // work on the shard.
  EXPECT_FALSE(fs::exists(work + "/shards/000000.state"));
  EXPECT_FALSE(fs::exists(work + "/shards/000000.sqlite"));
}

}  // namespace
