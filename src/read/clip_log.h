#ifndef CLIPCULL_READ_CLIP_LOG_H_
#define CLIPCULL_READ_CLIP_LOG_H_

#include <cstdarg>
#include <string>

#include "model/clip_measures.h"

// The log of the clip being opened or decoded: while a clip_log_scope
// lives, the decode-path lines and, once keep_decoder_messages() was
// called, FFmpeg's own messages go into its log. One FFmpeg context the
// clip's own reader opened (file_log_context) keeps to the clip it was
// opened for, on whatever thread it speaks, even once another clip is
// current: the clip opened ahead of its turn has its decoder threads still
// decoding while the clip before is measured. What comes from any other
// context (the capture opens its own) is filed under the clip current when
// it comes, so a clip's decoders are let go once its last frame is read,
// before the clip after it opens (stop_reading).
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

// Files what FFmpeg says through `context`, an AVFormatContext or an
// AVCodecContext (and its frame threads' copies, which carry its `opaque`:
// set it to the context itself), under the log of the clip current now,
// until forget_log_context(context). Called on the context's allocation,
// before it opens; the log must outlive the context.
void file_log_context(const void* context);
void forget_log_context(const void* context);

// Adds a decode-path line to the current clip's log, if there is one.
void note_decode_path(const std::string& line);

#endif  // CLIPCULL_READ_CLIP_LOG_H_
