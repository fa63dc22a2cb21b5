#ifndef CLIPCULL_MODEL_CLIP_FAILURE_H_
#define CLIPCULL_MODEL_CLIP_FAILURE_H_

#include <stdexcept>
#include <string>

// Why a clip could not be measured, for a program that must tell its user
// in its own words; the message stays the front-end protocol's text.
enum class failure_kind {
  unreadable,       // "Nao foi possivel ler <path>": not a clip we open
  no_first_frame,   // "Primeiro frame invalido"
  frame_too_large,  // "Resolucao acima do limite: WxH (maximo N pixels)"
};

class clip_failure : public std::runtime_error {
 public:
  clip_failure(failure_kind kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}
  failure_kind kind() const { return kind_; }

 private:
  failure_kind kind_;
};

#endif  // CLIPCULL_MODEL_CLIP_FAILURE_H_
