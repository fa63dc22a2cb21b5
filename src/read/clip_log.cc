#include "read/clip_log.h"

#include <iterator>
#include <string>
#include <utility>

#include "base/mutex.h"
#include "read/engine_context.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace {

clip_log_state& state() { return the_engine_context().clip_log; }

// Called under the state's mutex, which guards every log.
void add_message(decode_log& log, std::string line) {
  if (log.messages.size() < decode_log_messages_kept)
    log.messages.push_back(std::move(line));
  else
    ++log.messages_dropped;
}

// The context in s.contexts that `avcl` speaks for, or null: avcl
// itself, a frame thread's copy of a codec context filed (by its
// `opaque`), or an object whose class names its parent context, such as a
// demuxer's private part.
const void* filed_owner(const clip_log_state& s, const void* avcl)
    REQUIRES(s.mu) {
  const void* at = avcl;
  // A parent chain is one or two links long; the bound only guards a loop.
  for (int depth = 0; at != nullptr && depth < 8; ++depth) {
    if (s.contexts.count(at) != 0) return at;
    const AVClass* c = *static_cast<const AVClass* const*>(at);
    if (c == nullptr) return nullptr;
    if (c == avcodec_get_class()) {
      // Only looked up, never followed: the capture's contexts may hold
      // anything in `opaque`.
      const void* user = static_cast<const AVCodecContext*>(at)->opaque;
      if (user != nullptr && s.contexts.count(user) != 0) return user;
    }
    if (c->parent_log_context_offset == 0) return nullptr;
    at = *reinterpret_cast<void* const*>(static_cast<const char*>(at) +
                                         c->parent_log_context_offset);
  }
  return nullptr;
}

// A line begun for the current clip ends with it.
void drop_current_partials(clip_log_state& s) REQUIRES(s.mu) {
  for (auto i = s.partial.begin(); i != s.partial.end();)
    i = i->second.owner == nullptr ? s.partial.erase(i) : std::next(i);
}

}  // namespace

clip_log_scope::clip_log_scope(decode_log& log) {
  clip_log_state& s = state();
  mutex_lock lock(s.mu);
  previous_ = s.log;
  s.log = &log;
  drop_current_partials(s);
}

clip_log_scope::~clip_log_scope() {
  clip_log_state& s = state();
  mutex_lock lock(s.mu);
  s.log = previous_;
  drop_current_partials(s);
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
  const void* owner = filed_owner(s, avcl);
  decode_log* log = owner != nullptr ? s.contexts.at(owner) : s.log;
  if (log == nullptr) return;
  log_partial& p = s.partial[avcl];
  p.owner = owner;
  if (p.text.empty() && avcl != nullptr) {
    const AVClass* c = *static_cast<AVClass**>(avcl);
    if (c != nullptr && c->item_name != nullptr) {
      p.text = c->item_name(avcl);
      p.text += ": ";
    }
  }
  p.text += text;
  // One message a line; a line end inside the text starts another.
  std::size_t end;
  while ((end = p.text.find('\n')) != std::string::npos) {
    std::string line = p.text.substr(0, end);
    p.text.erase(0, end + 1);
    if (!line.empty()) add_message(*log, std::move(line));
  }
  if (p.text.empty()) s.partial.erase(avcl);
}

void file_log_context(const void* context) {
  if (context == nullptr) return;
  clip_log_state& s = state();
  mutex_lock lock(s.mu);
  s.contexts[context] = s.log;
}

void forget_log_context(const void* context) {
  if (context == nullptr) return;
  clip_log_state& s = state();
  mutex_lock lock(s.mu);
  s.contexts.erase(context);
  for (auto i = s.partial.begin(); i != s.partial.end();)
    i = i->first == context || i->second.owner == context ? s.partial.erase(i)
                                                          : std::next(i);
}

void note_decode_path(const std::string& line) {
  clip_log_state& s = state();
  mutex_lock lock(s.mu);
  if (s.log != nullptr) s.log->paths.push_back(line);
}
