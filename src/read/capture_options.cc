#include "read/capture_options.h"

#include <stdlib.h>

#include <stdexcept>

#include "read/engine_context.h"

namespace {

// The FFmpeg back end takes its open options from this variable at every
// open. Other threads (the decoders', the JPEG encoder's) read the
// environment at any moment, and adding or removing a variable may move
// the whole table under them, while giving one a new value swaps a single
// pointer and frees nothing: so the variable is made once, by
// set_up_decoding_process before any thread, and from then on only its
// value changes. Each open sets it, which also keeps the user's own
// options out of every open.
constexpr const char* capture_options_name = "OPENCV_FFMPEG_CAPTURE_OPTIONS";

}  // namespace

void make_capture_options_variable() { ::setenv(capture_options_name, "", 1); }

capture_options_scope::capture_options_scope(const std::string& options)
    : hold_(the_engine_context().capture_open) {
  if (::setenv(capture_options_name, options.c_str(), 1) != 0)
    throw std::runtime_error("Nao foi possivel configurar a leitura de video");
}

capture_options_scope::~capture_options_scope() {
  ::setenv(capture_options_name, "", 1);
}
