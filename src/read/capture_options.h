#ifndef CLIPCULL_READ_CAPTURE_OPTIONS_H_
#define CLIPCULL_READ_CAPTURE_OPTIONS_H_

#include <string>

#include "base/mutex.h"

// OpenCV's FFmpeg capture takes its open options from one environment
// variable, read at every open: this is that channel, and nothing else in
// the program touches the environment.

// Makes the variable, empty, whatever it held: from then on an open only
// gives it new values, which other threads may read at any moment. For
// set_up_decoding_process.
void make_capture_options_variable();

// Holds the variable for one open at a time (the engine context's
// capture_open), with that clip's options ("key;value|key;value"), and
// empties it after: the options name this one clip's demuxer, and left
// behind they would steer a later capture opened by another way. Throws "Nao
// foi possivel configurar a leitura de video" when the variable cannot be set.
class capture_options_scope {
 public:
  explicit capture_options_scope(const std::string& options);
  ~capture_options_scope();
  capture_options_scope(const capture_options_scope&) = delete;
  capture_options_scope& operator=(const capture_options_scope&) = delete;

 private:
  mutex_lock hold_;
};

#endif  // CLIPCULL_READ_CAPTURE_OPTIONS_H_
