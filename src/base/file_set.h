#ifndef CLIPCULL_BASE_FILE_SET_H_
#define CLIPCULL_BASE_FILE_SET_H_

#include <string>
#include <utility>
#include <vector>

#include "base/stop_signals.h"

// The files of one export set, as its manifest lists them: a hidden file
// ".NAME.clipset" beside them, replaced whole by the set's last step. A
// run removes or replaces only what a manifest lists; a file that no
// manifest lists is nobody's set's.
struct set_manifest {
  std::string name;
  // Each file's format word ("edl") and its name within the folder.
  std::vector<std::pair<std::string, std::string>> files;
};

// The manifest's own file name for set `name`.
std::string manifest_file_name(const std::string& name);

// `dir` and a file name in it, one slash between them however `dir` ends.
std::string path_in(const std::string& dir, const std::string& file);

// Every set's manifest in `dir`, by name; one that cannot be read as a
// manifest is left out. Empty where the folder cannot be read.
std::vector<set_manifest> read_manifests(const std::string& dir);

// The lock of a folder's sets, held from a set's choice of name until its
// last file is in place: another run into the same folder waits, so two
// sets are never mixed and two runs never take one name. A hidden file
// (".clipcull.lock"), removed by its holder; a waiter that got the lock of
// a file removed meanwhile takes the new one. Throws std::runtime_error
// when the lock cannot be made.
class folder_lock {
 public:
  explicit folder_lock(const std::string& dir);
  ~folder_lock();
  folder_lock(const folder_lock&) = delete;
  folder_lock& operator=(const folder_lock&) = delete;

 private:
  std::string path_;
  int fd_ = -1;
  int slot_ = -1;
};

// What a dead run left in a folder, put right under its lock: a set change
// that had begun placing its files is completed (its files were all
// written before it began), and temporaries of processes that no longer
// run are removed. One line per thing done, for the user.
std::vector<std::string> tidy_folder(const std::string& dir);

// While it lives, SIGINT and SIGTERM remove every temporary file of the
// run before they end the process as they would have; during a set's
// change they wait for its end.
class signal_cleanup {
 public:
  signal_cleanup();

 private:
  stop_signal_handler handler_;
};

// A new file in `dir` under a short hidden name of this process's
// (".clipcull-PID-N.tmp", whatever the final name's length), removed on
// destruction unless a set change took it. Errors are the system's word
// for what went wrong: the result names the file already.
class temp_file {
 public:
  explicit temp_file(const std::string& dir);
  temp_file(const temp_file&) = delete;
  temp_file& operator=(const temp_file&) = delete;
  ~temp_file();

  // Its name within the folder.
  const std::string& name() const { return name_; }
  void write(const std::string& bytes);
  // Makes sure every byte is on the disk: a full disk may show only at the
  // flush or the close.
  void finish();
  // Leaves the file to a set change, which renames it into place.
  void release();

 private:
  std::string dir_;
  std::string name_;
  int fd_ = -1;
  int slot_ = -1;
};

// One set's change in its folder: finished temporaries renamed over their
// final names, files of the earlier set removed, and the new manifest.
struct set_change {
  std::string name;
  std::vector<std::pair<std::string, std::string>> puts;  // temp, final
  std::vector<std::string> drops;
  set_manifest manifest;
};

// What of a change could not be done once it had begun: the final names
// not placed and the files not removed, each with the system's word.
struct set_change_trouble {
  std::vector<std::pair<std::string, std::string>> not_placed;
  std::vector<std::pair<std::string, std::string>> not_dropped;
  std::string manifest_error;  // empty when the manifest was written
};

// Makes the change as one step: a journal of it is written first, then
// applied with SIGINT and SIGTERM held back, so that a signal leaves the
// earlier set or the new one and a run killed outright leaves a journal
// that the next run into the folder completes. The temporaries must be
// finished. Throws std::runtime_error when the journal cannot be written,
// before anything changed.
set_change_trouble change_set(const std::string& dir, const set_change& change,
                              std::vector<temp_file*> temps);

#endif  // CLIPCULL_BASE_FILE_SET_H_
