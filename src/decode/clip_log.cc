#include "decode/clip_log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace {

// `current` and everything in the log it points to, whichever thread
// writes: FFmpeg's decoders log from threads of their own.
std::mutex mu;
decode_log* current = nullptr;
// A message FFmpeg gave in pieces, until its line end.
std::string partial;
std::atomic<bool> keep{false};

void add_message(std::string line) {
  if (current == nullptr) return;
  if (current->messages.size() < decode_log_messages_kept)
    current->messages.push_back(std::move(line));
  else
    ++current->messages_dropped;
}

}  // namespace

clip_log_scope::clip_log_scope(decode_log& log) {
  std::lock_guard<std::mutex> lock(mu);
  previous_ = current;
  current = &log;
  partial.clear();
}

clip_log_scope::~clip_log_scope() {
  std::lock_guard<std::mutex> lock(mu);
  current = previous_;
  partial.clear();
}

void keep_decoder_messages() { keep = true; }

void clip_log_callback(void* avcl, int level, const char* fmt, va_list vl) {
  if (!keep) return av_log_default_callback(avcl, level, fmt, vl);
  if (level > av_log_get_level()) return;
  char text[1024];
  int print_prefix = 0;  // the context's name is added below, once a line
  va_list copy;
  va_copy(copy, vl);
  av_log_format_line2(avcl, level, fmt, copy, text, sizeof text, &print_prefix);
  va_end(copy);
  std::lock_guard<std::mutex> lock(mu);
  if (current == nullptr) return;
  if (partial.empty() && avcl != nullptr) {
    const AVClass* c = *static_cast<AVClass**>(avcl);
    if (c != nullptr && c->item_name != nullptr) {
      partial = c->item_name(avcl);
      partial += ": ";
    }
  }
  partial += text;
  // One message a line; a line end inside the text starts another.
  std::size_t end;
  while ((end = partial.find('\n')) != std::string::npos) {
    std::string line = partial.substr(0, end);
    partial.erase(0, end + 1);
    if (!line.empty()) add_message(std::move(line));
  }
}

void note_decode_path(const std::string& line) {
  std::lock_guard<std::mutex> lock(mu);
  if (current != nullptr) current->paths.push_back(line);
}
