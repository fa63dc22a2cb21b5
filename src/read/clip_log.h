#ifndef CLIPCULL_READ_CLIP_LOG_H_
#define CLIPCULL_READ_CLIP_LOG_H_

#include <cstdarg>
#include <string>

#include "model/clip_measures.h"

// The log of the clip being opened or decoded: while a clip_log_scope
// lives, the decode-path lines and, once keep_decoder_messages() was
// called, FFmpeg's own messages go into its log. FFmpeg logs on its
// decoders' threads too, so there is one such log for the whole process:
// the clip opened ahead of its turn has it while it opens, the clip being
// measured the rest of the time. A message is filed under the clip current
// when it comes, so a clip's decoders are let go once its last frame is
// read, before the clip after it opens (stop_reading): nothing they say
// lands in the next clip's log.
class clip_log_scope {
 public:
  explicit clip_log_scope(decode_log& log);
  ~clip_log_scope();
  clip_log_scope(const clip_log_scope&) = delete;
  clip_log_scope& operator=(const clip_log_scope&) = delete;

 private:
  decode_log* previous_;
};

// From now on FFmpeg's messages go into the current clip's log, and are
// dropped while there is none (the report's pictures), instead of going to
// standard error as FFmpeg writes them. For clipcull-select, whose terminal
// holds a progress bar; clipcull never calls it.
void keep_decoder_messages();

// FFmpeg's log callback, as set_up_decoding_process installs it: FFmpeg's
// own default until keep_decoder_messages().
void clip_log_callback(void* avcl, int level, const char* fmt, va_list vl);

// Adds a decode-path line to the current clip's log, if there is one.
void note_decode_path(const std::string& line);

#endif  // CLIPCULL_READ_CLIP_LOG_H_
