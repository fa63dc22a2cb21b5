/*
 * Splits one measuring run over many machines through a shared work folder. The submit step writes
 * the plan and the job script, then queues an array of tasks and a gather that depends on it. Each
 * task measures one shard into a store on local disk and publishes copies of it, with a state, to
 * the work folder. The status step reads those states, and the gather merges the stores and
 * exports once every shard is complete. Steps share nothing in memory: the work folder's files and
 * Slurm's environment variables carry everything, so the plan must be written before any other
 * step runs.
 */
#include "select/cluster.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/module_loading.h"
#include "base/write_fully.h"
#include "model/clip_failure.h"
#include "model/clip_measures.h"
#include "select/listing.h"
#include "select/plan.h"
#include "select/select.h"
#include "select/walk.h"
#include "store/identity.h"
#include "store/store.h"

// Passed to both spawns, so a child sees the same Slurm variables as its parent.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Clips per shard when none is asked: small enough that the last shards
// do not straggle far behind the others and a lost task costs a minute or
// two of measuring, large enough to pay for a task's hand-over of about a
// second; past Slurm's default array size of 1001, larger.
constexpr long long default_shard_size = 25;
// Caps the shard count when no size is asked. 10000 clips need 10 per shard at least, so the
// default of 25 wins and gives 400 shards; 30001 clips give (30001 + 999) / 1000 = 31 per shard,
// hence 968 shards.
constexpr long long max_array_size = 1000;

// How often --status --wait looks again, s.
constexpr int wait_poll_sec = 2;

void say(const std::string& text) {
  std::fputs(("clipcull-select: " + printable_text(text) + "\n").c_str(),
             stderr);
}

// A variable that is set but empty counts as unset, so an empty TMPDIR still leads to /tmp.
std::string env_or(const char* name, const std::string& otherwise) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : otherwise;
}

// What a program run to its end gave: its status (128 + signal when one
// ended it, 127 when it could not be started) and its standard output.
struct program_result {
  int status = 127;
  std::string out;
};

// Runs `argv` found on PATH, never through a shell: each word reaches it
// as it is, whatever it holds. Standard error is ours.
program_result run_program(const std::vector<std::string>& argv) {
  program_result r;
  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of the program; the copy that dup2 makes as its
  // standard output lacks the flag and stays open.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  // With standard input on /dev/null the program cannot wait for, or swallow, input meant for this
  // process.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                   O_RDONLY, 0);
  // These pointers lead into the strings of argv, which must stay unchanged until the spawn
  // returns. The null at the end marks where the list stops.
  std::vector<char*> words;
  for (const std::string& w : argv)
    words.push_back(const_cast<char*>(w.c_str()));
  words.push_back(nullptr);
  pid_t pid = -1;
  const int rc =
      posix_spawnp(&pid, words[0], &actions, nullptr, words.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Our copy of the write end must go before the read: while it is open the pipe never reports its
  // end, and the read would wait for ever.
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    return r;
  }
  // The output is read to its end before the wait. The other way round, a program that fills the
  // pipe would block on its write while we block on its exit.
  try {
    r.out = read_fully(pipe_fds[0], argv[0] + " output");
  } catch (const std::exception&) {
    // The status below says how it went.
  }
  close(pipe_fds[0]);
  int ws = 0;
  while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  // A program killed by signal 9 gives 128 + 9 = 137, as a shell would report it.
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  return r;
}

// Without a line end, find gives npos and the whole text comes back; an empty text gives an empty
// line.
std::string first_line(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// Holds the gather's exit status as one number. The gather writes it when it ends, and its
// presence is what tells a waiting --status to stop.
std::string gather_status_path(const std::string& work) {
  return work + "/gather.status";
}

// Holds two lines, "tasks ID" and "gather ID", written by cluster_submit and read back by
// kept_job.
std::string jobs_path(const std::string& work) { return work + "/jobs"; }

// The one script of every job: the program, the step and the work folder
// come as its arguments, never inside its text, so no path is ever read
// by a shell as anything but one word.
constexpr const char* job_script =
    "#!/bin/sh\n"
    "# One step of a clipcull-select run over many machines, for Slurm:\n"
    "# $1 the program, $2 the step, $3 the work folder, $4 a retry's shard.\n"
    "case \"$2\" in\n"
    "  task) exec \"$1\" --task \"$3\" --shard \"$SLURM_ARRAY_TASK_ID\" ;;\n"
    "  retry) exec \"$1\" --task \"$3\" --shard \"$4\" ;;\n"
    "  gather) exec \"$1\" --gather \"$3\" ;;\n"
    "esac\n"
    "echo \"clipcull-select job: no step '$2'\" >&2\n"
    "exit 2\n";

// The job id sbatch --parsable printed ("1234" or "1234;cluster"); empty
// when it printed none.
std::string job_id_of(const std::string& out) {
  const std::string line = first_line(out);
  // Takes leading digits alone, so "1234;cluster" gives "1234", and a line that starts with a
  // letter gives an empty id, which callers treat as a refusal.
  std::size_t n = 0;
  while (n < line.size() && line[n] >= '0' && line[n] <= '9') ++n;
  return line.substr(0, n);
}

// The plan counts clips from 0 with the end left out; people read them from 1 with the end
// included. A shard from 25 to 50 is "clips 26 to 50", and one from 50 to 51 is "clip 51".
std::string clip_range(const work_plan& plan, long long shard) {
  const long long b = plan.shard_begin(shard), e = plan.shard_end(shard);
  return e - b == 1
             ? "clip " + std::to_string(b + 1)
             : "clips " + std::to_string(b + 1) + " to " + std::to_string(e);
}

std::string node_name() {
  const std::string slurm = env_or("SLURMD_NODENAME", "");
  if (!slurm.empty()) return slurm;
  // The buffer starts as zeros and the call may fill one byte less than its size, so the name ends
  // in a null even when it is cut short.
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  return host;
}

// Copies a file whole, synced. Throws plan_error.
void copy_file_synced(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec)
    throw plan_error("cannot copy " + from + " to " + to + ": " + ec.message());
  // The sync makes sure the bytes are on disk before a caller renames the file into place or
  // builds on it.
  const int fd = open(to.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) {
    // Kept before close, which may set errno itself and hide the real reason.
    const int err = errno;
    if (fd >= 0) close(fd);
    throw plan_error("cannot write " + to + ": " + std::strerror(err));
  }
  close(fd);
}

// A folder of this process on the node's own disk, removed with it.
class local_folder {
 public:
  local_folder(const std::string& scratch, const std::string& what) {
    const std::string base =
        scratch.empty() ? env_or("TMPDIR", "/tmp") : scratch;
    std::error_code ec;
    // An error here is not looked at: if the base folder is still absent, mkdtemp fails next and
    // its reason is the one reported.
    fs::create_directories(base, ec);
    path_ = base + "/clipcull-" + what + "-XXXXXX";
    // Replaces the six X's inside path_ itself with a name nobody uses, so path_ is the real
    // folder from here on and two tasks on one node get different ones.
    if (mkdtemp(path_.data()) == nullptr)
      throw plan_error("cannot make a folder in " + base + ": " +
                       std::strerror(errno));
  }
  ~local_folder() {
    // The error code form does not throw for a file that cannot be removed, which matters because
    // this also runs while an exception is being handled.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // A copy would remove the same folder twice, the first time while the other object still uses
  // it.
  local_folder(const local_folder&) = delete;
  local_folder& operator=(const local_folder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The measuring of one shard, in this process.
int measure_shard(const select_options& o, engine& decoder) {
  const std::string& work = o.work;
  work_plan plan;
  try {
    plan = read_plan(work);
  } catch (const plan_error& e) {
    say(e.what());
    return 2;
  }
  if (o.shard >= plan.shard_count()) {
    say("--shard " + std::to_string(o.shard) + ": the plan in " + work +
        " has " + std::to_string(plan.shard_count()) + " shards, from 0");
    return 2;
  }
  const std::string tag = "shard " + std::to_string(o.shard);
  // The engine must be the plan's before anything is measured: measures
  // of another build would be merged under the plan's version.
  std::string engine_version;
  try {
    engine_version = decoder.version();
  } catch (const std::exception& e) {
    say(tag + ": the engine does not load: " + e.what());
    return 4;
  }
  if (engine_version != plan.engine) {
    say(tag + ": refused: this node's engine is '" + engine_version +
        "', the plan's '" + plan.engine +
        "'; install the same build on every node");
    // Not 2, because another node may have the right build: cluster_task sends a shard that ended
    // with 4 to a second try.
    return 4;
  }
  try {
    shard_state state;
    const bool before = read_shard_state(work, o.shard, &state);
    // A task that Slurm runs again after its shard was finished stops here, leaving the published
    // store and state untouched.
    if (before && state.complete) {
      say(tag + ": already complete");
      return 0;
    }
    if (before && state.engine != plan.engine) {
      say(tag + ": its checkpoint is of another engine; measuring anew");
      state = shard_state{};
    }
    local_folder local(o.scratch, "shard-" + std::to_string(o.shard));
    const std::string local_store = local.path() + "/store.sqlite";
    const std::string published = shard_store_path(work, o.shard);
    // Indexes into plan.clips, over the whole run and not from the shard's start. Failed clips are
    // in it as well, so a resumed attempt does not try them again.
    std::set<long long> done;
    // The state alone is not enough to resume: without the store the measures it names are gone,
    // so the shard starts from nothing.
    if (before && state.engine == plan.engine && fs::exists(published)) {
      copy_file_synced(published, local_store);
      for (const long long i : state.measured) done.insert(i);
      for (const failed_clip& f : state.failed) done.insert(f.clip);
      say(tag + ": resuming from its checkpoint: " +
          std::to_string(done.size()) + " clips done (attempt " +
          std::to_string(state.attempt) + " on " + state.node + ")");
    } else {
      state = shard_state{};
      state.started_sec = wall_clock_sec();
    }
    state.shard = o.shard;
    state.engine = plan.engine;
    // On a resume this adds to the attempts read from the checkpoint; the node named is the latest
    // one. The gather shows both when a shard stopped early.
    state.attempt += 1;
    state.node = node_name();
    state.resumed = static_cast<long long>(done.size());
    // Opened after the checkpoint was copied to this path, so that a resumed attempt starts with
    // the measures already made.
    measure_store store(local_store);

    // The store goes first, whole, by rename; then the state that names
    // its clips, so that a state never names a clip its store lacks.
    auto publish = [&](bool complete) {
      const std::string copy = local.path() + "/publish.sqlite";
      fs::remove(copy);
      store.copy_to(copy);
      // The temporary file sits beside the published one, so the rename stays in one file system
      // and replaces it in one step: a reader finds the old store or the new one, never a part.
      const std::string temp = published + ".part-" + std::to_string(getpid());
      copy_file_synced(copy, temp);
      if (std::rename(temp.c_str(), published.c_str()) != 0) {
        const int err = errno;
        unlink(temp.c_str());
        throw plan_error("cannot publish " + published + ": " +
                         std::strerror(err));
      }
      fs::remove(copy);
      state.complete = complete;
      state.updated_sec = wall_clock_sec();
      write_shard_state(work, state);
    };
    const double checkpoint_sec =
        o.checkpoint_sec > 0 ? o.checkpoint_sec : plan.checkpoint_sec;
    // Publishing before the first clip shows --status and the gather that the shard has begun, on
    // which node and in which attempt, and finds an unwritable work folder before time is spent
    // measuring.
    publish(false);
    double last_publish = wall_clock_sec();
    const long long begin = plan.shard_begin(o.shard);
    const long long end = plan.shard_end(o.shard);
    for (long long i = begin; i < end; ++i) {
      if (done.count(i) != 0) continue;
      const std::string& clip = plan.clips[i];
      // A clip that fails is noted in the state and the loop goes on; one broken file does not end
      // the shard. The short reason comes first, the engine's own words in brackets.
      auto failed = [&](const std::string& error, const std::string& said) {
        state.failed.push_back({i, error, said});
        say(tag + ": " + clip + ": " + error +
            (said.empty() ? "" : " (" + said + ")"));
      };
      held_descriptor held;
      file_identity id;
      try {
        // The identity is taken from the open descriptor, and the engine measures through the same
        // one, so both concern one file even if the path is replaced meanwhile.
        held = open_clip_file(clip);
        id = identify_open_file(held.get(), true);
      } catch (const clip_file_error& e) {
        failed(e.what(), "");
        continue;
      }
      // The store may already hold this clip, for instance when an attempt died after renaming its
      // store but before writing the state. It is then counted as measured without being decoded
      // again.
      if (store.find(id, plan.engine).what != stored_measures::state::found) {
        std::string next;
        // Names the following clip only when this loop will get to it: none at the shard's end,
        // none if a former attempt has done it.
        if (i + 1 < end && done.count(i + 1) == 0) next = plan.clips[i + 1];
        measure_hooks hooks;
        ask_for_kept_measures(hooks);
        clip_measures m;
        try {
          decoder.expect_next(next);
          m = decoder.measure(held.get(), clip, hooks);
        } catch (const std::exception& e) {
          failed(explain_engine_failure(e), e.what());
          continue;
        }
        // Saved before the index joins state.measured, so that a publish never lists a clip whose
        // measures are not in the store.
        store.save(id, plan.engine, clip, m);
      }
      state.measured.push_back(i);
      // Shows the clip's place in the shard, not how many were measured: for a shard from 25 to
      // 50, index 27 prints "3 of 25", also after a resume.
      std::fprintf(stderr, "clipcull-select: %s: %lld of %lld: %s\n",
                   tag.c_str(), i - begin + 1, end - begin,
                   printable_text(clip).c_str());
      // Looked at between clips, so one long clip can stretch the period. Failed clips skip this
      // check; the next publish carries them.
      if (wall_clock_sec() - last_publish >= checkpoint_sec) {
        publish(false);
        last_publish = wall_clock_sec();
      }
    }
    // Done whatever the time since the last one: this alone marks the shard complete, which the
    // gather insists on.
    publish(true);
    say(tag + ": complete: " + std::to_string(state.measured.size()) +
        " measured, " + std::to_string(state.failed.size()) + " failed");
    return 0;
  } catch (const plan_error& e) {
    say(tag + ": " + e.what());
  } catch (const store_error& e) {
    say(tag + ": its store: " + e.what());
  } catch (const fs::filesystem_error& e) {
    say(tag + ": " + e.what());
  }
  return 1;
}

// The job ids the submit kept: "tasks" and "gather".
std::string kept_job(const std::string& work, const std::string& which) {
  FILE* f = std::fopen(jobs_path(work).c_str(), "r");
  if (f == nullptr) return "";
  char key[32] = {}, id[64] = {};
  std::string out;
  while (std::fscanf(f, "%31s %63s", key, id) == 2)
    if (std::string(key) == which) out = id;
  std::fclose(f);
  return out;
}

// How many nodes Slurm knows, up or not.
long long node_count() {
  const program_result r = run_program({"sinfo", "-h", "-N", "-o", "%N"});
  if (r.status != 0) return 0;
  // sinfo -N prints a node once for each partition it is in, so names are put in a set: a node in
  // two partitions counts once. A sinfo that fails gives 0, and the retry then excludes no node.
  std::set<std::string> names;
  std::size_t at = 0;
  while (at < r.out.size()) {
    const std::size_t nl = r.out.find('\n', at);
    // On a last line without a line end, nl - at is a huge count, which substr cuts to what is
    // left.
    const std::string name = r.out.substr(at, nl - at);
    if (!name.empty()) names.insert(name);
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return static_cast<long long>(names.size());
}

// Submits shard `shard` once more as a job of its own, kept off `node`
// where another node exists, and makes the gather wait for it as well as
// for the array. A requeue of the task itself would wait out the
// credential's lifetime (two minutes by default) and cannot leave a node
// out while it runs. True when Slurm took both.
bool retry_elsewhere(const select_options& o, const std::string& node) {
  // Both job ids are needed, as the gather's dependency is written anew from them; without them or
  // the program's path nothing is submitted.
  const std::string tasks = kept_job(o.work, "tasks");
  const std::string gather = kept_job(o.work, "gather");
  const std::string program = own_program_file();
  if (tasks.empty() || gather.empty() || program.empty()) return false;
  const std::string shard = std::to_string(o.shard);
  std::vector<std::string> argv = {
      "sbatch",
      "--parsable",
      "--job-name=" + env_or("SLURM_JOB_NAME", "clipcull") + "-retry",
      "--requeue",
      "--open-mode=append",
      "--output=" + o.work + "/logs/task-" + shard + ".out",
      "--chdir=" + o.work};
  // With a single node, excluding it would leave the retry nowhere to run.
  if (!node.empty() && node_count() > 1) argv.push_back("--exclude=" + node);
  // The order is that of job_script's arguments: after the script come program, step, work folder
  // and shard as $1 to $4. The retry is no array job, so its shard must come as a word.
  for (const std::string& w :
       {o.work + "/job.sh", program, std::string("retry"), o.work, shard})
    argv.push_back(w);
  const std::string retry = job_id_of(run_program(argv).out);
  if (retry.empty()) return false;
  // The array cannot end while this task runs, so the gather has not
  // started yet.
  return run_program({"scontrol", "update", "JobId=" + gather,
                      "Dependency=afterany:" + tasks + ":" + retry})
             .status == 0;
}

}  // namespace

int cluster_task(const select_options& o, engine& decoder) {
  const std::string job = env_or("SLURM_JOB_ID", "");
  // The child inherits SLURM_JOB_ID too, so o.worker is what stops it from starting a child of its
  // own. Outside Slurm there is no one to hand a retry to, and the measuring runs right here.
  if (o.worker || job.empty()) return measure_shard(o, decoder);
  // Under Slurm the measuring runs in a child, so that when it dies (the
  // kernel's out-of-memory killer, a crash in a decoder, a kill) this
  // process is still there to send the shard elsewhere once: Slurm itself
  // retries a task only when its node is lost (--requeue).
  std::string self = own_program_file();
  if (self.empty()) return measure_shard(o, decoder);
  std::vector<std::string> argv = {
      self,           "--task", o.work, "--shard", std::to_string(o.shard),
      "--task-worker"};
  if (o.checkpoint_sec > 0) {
    char buf[40];
    // Seventeen significant digits bring a double back exactly when the child parses it.
    std::snprintf(buf, sizeof buf, "%.17g", o.checkpoint_sec);
    argv.push_back("--checkpoint-sec");
    argv.push_back(buf);
  }
  if (!o.scratch.empty()) {
    argv.push_back("--scratch");
    argv.push_back(o.scratch);
  }
  std::vector<char*> words;
  for (const std::string& w : argv)
    words.push_back(const_cast<char*>(w.c_str()));
  words.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, words.data(),
                  environ) != 0) {
    say("cannot start the measuring of shard " + std::to_string(o.shard) +
        ": " + std::strerror(errno));
    return 1;
  }
  int ws = 0;
  while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  const int status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  // 2 is a plan or shard no node can use: another try would fail alike.
  if (status == 0 || status == 2) return status;
  const std::string how =
      WIFSIGNALED(ws)
          ? std::string("was killed by signal ") + std::to_string(WTERMSIG(ws))
          : "ended with status " + std::to_string(status);
  const std::string tag = "shard " + std::to_string(o.shard);
  // Once: the retry's own job name says it is one.
  if (env_or("SLURM_JOB_NAME", "").ends_with("-retry")) {
    // The measuring child's status is passed on and nothing more is queued, which keeps a shard
    // that fails everywhere from going round for ever.
    say(tag + ": its measuring " + how + " on its second try; left failed");
    return status;
  }
  const std::string node = env_or("SLURMD_NODENAME", "");
  say(tag + ": its measuring " + how + " on " + node +
      "; trying it once more on another node, from its checkpoint");
  if (!retry_elsewhere(o, node))
    say(tag + ": Slurm did not take its retry; run it again with --task " +
        o.work + " --shard " + std::to_string(o.shard));
  // The task still ends as failed when its retry is queued. The gather's dependency is afterany,
  // so a failed task does not keep it from starting.
  return status;
}

int cluster_submit(const select_options& o, engine& decoder,
                   const std::string& default_name) {
  std::error_code ec;
  // Made absolute because the jobs start in another folder and on other machines, where a relative
  // path would lead elsewhere.
  const std::string work = fs::absolute(o.work, ec).lexically_normal();
  // Shard numbers and states mean something only with the plan they were made for; a second plan
  // in the same folder would match old states to other clips.
  if (fs::exists(plan_path(work))) {
    say("--work " + o.work +
        " already holds a plan; give a new work folder for a new run");
    return 2;
  }
  const std::string program = own_program_file();
  if (program.empty()) {
    say("cannot tell where this program is, for the nodes to start it");
    return 1;
  }
  const walk_result walk = collect_clips(o.paths);
  for (const std::string& problem : walk.problems) say(problem);
  for (const std::string& folder : walk.empty_folders)
    say(folder + ": no video files in this folder");
  if (walk.clips.empty()) {
    say("no clips found; nothing submitted");
    return 1;
  }
  work_plan plan;
  try {
    // Every task compares its own engine with this text, and the gather merges under it, so the
    // submitting machine's build decides for the whole run.
    plan.engine = decoder.version();
  } catch (const std::exception& e) {
    say(std::string("the engine does not load: ") + e.what());
    return 1;
  }
  plan.opts = o;
  plan.opts.output_dir = fs::absolute(o.output_dir, ec).lexically_normal();
  // Settled now and kept in the plan, so the gather exports under the name chosen at submit,
  // however much later it runs.
  if (plan.opts.name.empty()) plan.opts.name = default_name;
  plan.clips = walk.clips;
  const long long n = static_cast<long long>(walk.clips.size());
  plan.shard_size = o.shard_size > 0
                        ? o.shard_size
                        : std::max(default_shard_size,
                                   (n + max_array_size - 1) / max_array_size);
  plan.created_sec = wall_clock_sec();
  plan.program = program;
  if (o.checkpoint_sec > 0) plan.checkpoint_sec = o.checkpoint_sec;
  const std::string script = work + "/job.sh";
  // All of this must be in place before sbatch is called: a job may start at once, and it needs
  // the script, the plan and the folder its log goes to.
  try {
    write_plan(work, plan);
    fs::create_directories(work + "/logs");
    write_file_atomically(script, job_script);
    fs::permissions(script, fs::perms::owner_all | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
  } catch (const std::exception& e) {
    say(e.what());
    return 1;
  }
  const long long shards = plan.shard_count();
  // Nothing is queued; the printed commands let any other means run the shards. No jobs file is
  // written either.
  if (!o.slurm) {
    const std::string text =
        "planned " + std::to_string(n) + " clips in " + std::to_string(shards) +
        " shards of " + std::to_string(plan.shard_size) +
        "\nmeasure each: " + program + " --task " + work +
        " --shard I   (I from 0 to " + std::to_string(shards - 1) +
        ")\nthen export: " + program + " --gather " + work + "\n";
    write_fully(STDOUT_FILENO, text, "standard output");
    return 0;
  }
  // 1000 clips at 25 per shard make 40 shards and "--array=0-39"; with at most 10 tasks at once it
  // becomes "--array=0-39%10". The array index is the shard number.
  std::string array = "--array=0-" + std::to_string(shards - 1);
  if (o.max_tasks > 0) array += "%" + std::to_string(o.max_tasks);
  const std::string name = "clipcull-" + plan.opts.name;
  // --requeue: a task whose node is lost goes back to the queue; a task
  // whose measuring dies sends itself back once (cluster_task).
  const program_result tasks = run_program(
      {"sbatch", "--parsable", "--job-name=" + name, array, "--requeue",
       "--open-mode=append", "--output=" + work + "/logs/task-%a.out",
       "--chdir=" + work, script, program, "task", work});
  const std::string tasks_id = job_id_of(tasks.out);
  // Both are checked: without an id the gather could not be made to depend on the array.
  if (tasks.status != 0 || tasks_id.empty()) {
    say(tasks.status == 127 ? "cannot start sbatch: is Slurm installed?"
                            : "sbatch refused the measuring array");
    return 1;
  }
  // afterany starts the gather once every task has ended, well or not. With afterok one failed
  // task would keep it from running, and nobody would be told which shards are missing.
  const program_result gather =
      run_program({"sbatch", "--parsable", "--job-name=" + name + "-gather",
                   "--dependency=afterany:" + tasks_id, "--requeue",
                   "--output=" + work + "/logs/gather.out", "--chdir=" + work,
                   script, program, "gather", work});
  const std::string gather_id = job_id_of(gather.out);
  if (gather.status != 0 || gather_id.empty()) {
    say("sbatch refused the gather; the measuring array " + tasks_id +
        " runs; gather by hand: clipcull-select --gather " + work);
    return 1;
  }
  // Failing to keep the ids does not fail the submit, since both jobs are already queued.
  try {
    write_file_atomically(jobs_path(work),
                          "tasks " + tasks_id + "\ngather " + gather_id + "\n");
  } catch (const plan_error& e) {
    say(e.what());
  }
  const std::string text =
      "submitted " + std::to_string(n) + " clips in " + std::to_string(shards) +
      " shards of " + std::to_string(plan.shard_size) + ": measuring array " +
      tasks_id + ", gather " + gather_id +
      "\nfollow it: clipcull-select --status " + work +
      " --wait\nlogs: " + work + "/logs\n";
  write_fully(STDOUT_FILENO, text, "standard output");
  return 0;
}

namespace {

// Counts are in clips except shards_complete. first_start is the earliest start of any shard, with
// 0 for none yet.
struct progress_count {
  long long done = 0, failed = 0, left = 0, shards_complete = 0;
  double first_start = 0;
  bool gather_ended = false;
  int gather_status = 0;
};

progress_count count_progress(const std::string& work, const work_plan& plan) {
  progress_count p;
  for (long long s = 0; s < plan.shard_count(); ++s) {
    shard_state st;
    // A shard that has published no readable state adds nothing here, so its clips stay among
    // those left.
    if (!read_shard_state(work, s, &st)) continue;
    // A failed clip is done too: of 20 measured and 2 failed, done grows by 22 and failed by 2.
    p.done += static_cast<long long>(st.measured.size() + st.failed.size());
    p.failed += static_cast<long long>(st.failed.size());
    if (st.complete) ++p.shards_complete;
    if (p.first_start == 0 || st.started_sec < p.first_start)
      p.first_start = st.started_sec;
  }
  p.left = static_cast<long long>(plan.clips.size()) - p.done;
  FILE* f = std::fopen(gather_status_path(work).c_str(), "r");
  if (f != nullptr) {
    // Counts as ended only if a number could be read, so an empty file does not pass for status 0.
    p.gather_ended = std::fscanf(f, "%d", &p.gather_status) == 1;
    std::fclose(f);
  }
  return p;
}

std::string progress_text(const work_plan& plan, const progress_count& p) {
  std::string text = std::to_string(p.done) + " clips done (" +
                     std::to_string(p.failed) + " failed), " +
                     std::to_string(p.left) + " left of " +
                     std::to_string(plan.clips.size()) + "; shards " +
                     std::to_string(p.shards_complete) + " of " +
                     std::to_string(plan.shard_count()) + " complete";
  if (p.left > 0) {
    const double spent = wall_clock_sec() - p.first_start;
    if (p.done > 0 && p.first_start > 0 && spent > 0) {
      // The time spent runs from the earliest start over all shards, so work done side by side is
      // already in the rate: 50 clips done in 600 s with 100 left gives 1200 s.
      const double eta =
          spent / static_cast<double>(p.done) * static_cast<double>(p.left);
      text += "; about " + std::to_string(std::llround(eta)) + " s left";
    } else {
      text += "; no estimate before a clip is done";
    }
  }
  if (p.gather_ended)
    text += "; gather ended with status " + std::to_string(p.gather_status);
  else if (p.left == 0)
    text += "; gathering";
  return text + "\n";
}

}  // namespace

// Without --wait it prints once and returns 0, whatever the run's state. With it, the gather's own
// status becomes this command's, so a script can wait for the run and test its outcome; 1 means
// the gather vanished and 2 an unusable plan.
int cluster_status(const select_options& o) {
  try {
    const work_plan plan = read_plan(o.work);
    std::string last;
    int gone_checks = 0;
    for (;;) {
      const progress_count p = count_progress(o.work, plan);
      const std::string text = progress_text(plan, p);
      // While waiting, the same text is not printed again at each poll.
      if (text != last) write_fully(STDOUT_FILENO, text, "standard output");
      last = text;
      if (!o.wait) return 0;
      if (p.gather_ended) return p.gather_status;
      // A gather that is no longer queued nor running and said nothing
      // was cancelled or lost: waiting on would be for ever.
      const std::string job = kept_job(o.work, "gather");
      // With no kept id there is no job to ask about, and the wait goes on until the gather's
      // status file appears.
      if (!job.empty()) {
        const program_result q = run_program({"squeue", "-h", "-j", job});
        const bool gone = q.status != 0 || first_line(q.out).empty();
        // Three checks in a row must find no job, so one squeue that fails for a moment does not
        // end the wait; any check that sees the job sets the count back to 0.
        gone_checks = gone ? gone_checks + 1 : 0;
        // Counted afresh because the gather may have written its status and left the queue after
        // the count above.
        if (gone_checks >= 3 && !count_progress(o.work, plan).gather_ended) {
          say("the gather job " + job +
              " is no longer queued and left no "
              "result; see " +
              o.work +
              "/logs/gather.out, or run "
              "clipcull-select --gather " +
              o.work);
          return 1;
        }
      }
      std::this_thread::sleep_for(std::chrono::seconds(wait_poll_sec));
    }
  } catch (const plan_error& e) {
    say(e.what());
    return 2;
  }
}

// Exports all or nothing: 3 when a shard is missing or incomplete, 2 for an unusable plan, 1 when
// merging fails, otherwise what select_run returns.
int cluster_gather(const select_options& o, engine& decoder, double start) {
  const std::string& work = o.work;
  work_plan plan;
  gathered_run g;
  std::vector<std::string> stores;
  try {
    plan = read_plan(work);
    std::vector<std::string> missing;
    for (long long s = 0; s < plan.shard_count(); ++s) {
      shard_state st;
      const bool found = read_shard_state(work, s, &st);
      // All four must hold. A complete state without its store has nothing to merge, and a store
      // of another engine would mix measures that cannot be compared.
      if (found && st.complete && st.engine == plan.engine &&
          fs::exists(shard_store_path(work, s))) {
        for (const failed_clip& f : st.failed) g.failed[f.clip] = f;
        stores.push_back(shard_store_path(work, s));
        continue;
      }
      const long long all = plan.shard_end(s) - plan.shard_begin(s);
      std::string why =
          !found ? "never published"
          : st.engine != plan.engine
              ? "measured by another engine"
              : "stopped at " +
                    std::to_string(st.measured.size() + st.failed.size()) +
                    " of " + std::to_string(all) + " clips, attempt " +
                    std::to_string(st.attempt) + " on " + st.node;
      missing.push_back("shard " + std::to_string(s) + " (" +
                        clip_range(plan, s) + "): " + why);
    }
    if (!missing.empty()) {
      for (const std::string& m : missing) say("--gather: " + m);
      say("--gather: " + std::to_string(missing.size()) +
          " shards without their measures; nothing exported. Run each "
          "again with --task " +
          work + " --shard I, then --gather");
      // Written on this way out as well, so that a waiting --status ends with 3 instead of polling
      // on.
      write_file_atomically(gather_status_path(work), "3\n");
      return 3;
    }
  } catch (const plan_error& e) {
    say(e.what());
    return 2;
  }
  // Stands unless select_run returns, so an exception caught below leaves 1.
  int status = 1;
  try {
    // The merged store is on this node's disk: SQLite over a network
    // file system is unsafe, and the shards' files are only read.
    local_folder local("", "gather");
    const std::string merged = local.path() + "/store.sqlite";
    {
      // The inner block closes the merged store before select_run is given its path.
      measure_store store(merged);
      for (const std::string& s : stores) store.merge_from(s, plan.engine);
    }
    g.clips = plan.clips;
    g.engine = plan.engine;
    g.started_sec = plan.created_sec;
    // The options are those of the submit, kept in the plan, not those of this command; only the
    // store is replaced, by the merged one.
    select_options run = plan.opts;
    run.store_path = merged;
    std::error_code ec;
    fs::create_directories(run.output_dir, ec);
    status = select_run(run, decoder, start, plan.opts.name, &g);
  } catch (const store_error& e) {
    say("--gather: merging the shards' measures: " + std::string(e.what()));
  } catch (const plan_error& e) {
    say(e.what());
  }
  // The status comes last, after the export, so whoever waits for it finds the exports already
  // written. If it cannot be written, the exit status is still the export's.
  try {
    write_file_atomically(gather_status_path(work),
                          std::to_string(status) + "\n");
  } catch (const plan_error& e) {
    say(e.what());
  }
  return status;
}
