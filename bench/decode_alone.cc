// The floor under clipcull's measure: libavcodec decoding every frame of
// each clip named on the command line to nothing, one clip after the other
// in one process, through the reader the measure decodes with and with the
// frame threads it would give the decoder (read/decoder_threads.h). No
// conversion, no grey image, no flow: what is left of clipcull's time over
// this is everything that is not decoding.
//
// Prints "PATH THREADS FRAMES" a clip; a clip the reader does not read
// directly prints why and counts no frames.
#include <cstdio>
#include <exception>

#include "measure/process.h"
#include "read/clip_file.h"
#include "read/decoder_threads.h"
#include "read/direct_decode.h"

int main(int argc, char** argv) {
  set_up_decoding_process();  // the same heaps and log as clipcull's
  for (int i = 1; i < argc; ++i) {
    long long frames = 0;
    int threads = 0;
    try {
      const clip_file file(argv[i]);
      direct_reader reader(file.how_to_open(), measure_decoder_threads);
      if (!reader.unsupported().empty()) {
        std::fprintf(stderr, "%s: not read directly: %s\n", argv[i],
                     reader.unsupported().c_str());
      } else {
        threads = reader.frame_threads();
        decoded_frame f;
        while (reader.read(f) == read_status::frame) ++frames;
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", argv[i], e.what());
    }
    std::printf("%s %d %lld\n", argv[i], threads, frames);
  }
  return 0;
}
