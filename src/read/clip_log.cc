#include "read/clip_log.h"

#include <string>
#include <utility>

#include "base/mutex.h"
#include "read/engine_context.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

clip_log_state& state() { return the_engine_context().clip_log; }

void add_message(clip_log_state& s, std::string line) REQUIRES(s.mu) {
  if (s.log == nullptr) return;
  if (s.log->messages.size() < decode_log_messages_kept)
    s.log->messages.push_back(std::move(line));
  else
    ++s.log->messages_dropped;
}

}  // namespace

clip_log_scope::clip_log_scope(decode_log& log) {
  clip_log_state& s = state();
  mutex_lock lock(s.mu);
  previous_ = s.log;
  s.log = &log;
  s.partial.clear();
}

clip_log_scope::~clip_log_scope() {
  clip_log_state& s = state();
  mutex_lock lock(s.mu);
  s.log = previous_;
  s.partial.clear();
}

void keep_decoder_messages() { state().keep = true; }

void clip_log_callback(void* avcl, int level, const char* fmt, va_list vl) {
  if (!state().keep) return av_log_default_callback(avcl, level, fmt, vl);
  if (level > av_log_get_level()) return;
  char text[1024];
  int print_prefix = 0;  // the context's name is added below, once a line
  va_list copy;
  va_copy(copy, vl);
  av_log_format_line2(avcl, level, fmt, copy, text, sizeof text, &print_prefix);
  va_end(copy);
  clip_log_state& s = state();
  mutex_lock lock(s.mu);
  if (s.log == nullptr) return;
  if (s.partial.empty() && avcl != nullptr) {
    const AVClass* c = *static_cast<AVClass**>(avcl);
    if (c != nullptr && c->item_name != nullptr) {
      s.partial = c->item_name(avcl);
      s.partial += ": ";
    }
  }
  s.partial += text;
  // One message a line; a line end inside the text starts another.
  std::size_t end;
  while ((end = s.partial.find('\n')) != std::string::npos) {
    std::string line = s.partial.substr(0, end);
    s.partial.erase(0, end + 1);
    if (!line.empty()) add_message(s, std::move(line));
  }
}

void note_decode_path(const std::string& line) {
  clip_log_state& s = state();
  mutex_lock lock(s.mu);
  if (s.log != nullptr) s.log->paths.push_back(line);
}
