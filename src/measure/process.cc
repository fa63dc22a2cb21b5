#include "measure/process.h"

#include <malloc.h>
#include <stdlib.h>

#include <mutex>
#include <stdexcept>

#include "read/capture_options.h"
#include "read/clip_log.h"

extern "C" {
#include <libavutil/log.h>
}

void set_up_decoding_process() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Each pair's measurement allocates and frees a few megabytes on its
    // worker's heap. Left to its defaults, the C library gives that memory back
    // to the kernel at nearly every free and faults it in again for the next
    // pair: seconds of system time on a 1080p clip. Blocks under 8 MB come from
    // the heap and up to 16 MB of free memory stays at a heap's top; higher
    // limits gain no time and keep more memory on a batch of short clips.
    // Every decoder brings threads of its own, and while a clip finishes the
    // next one's decoder already runs beside it: by default the C library
    // gives such threads fresh heaps, each keeping its freed frames, which
    // costs hundreds of megabytes within twenty short clips. Two heaps shared
    // by all threads keep the peak near a single decoder's.
    mallopt(M_MMAP_THRESHOLD, 8 << 20);
    mallopt(M_TRIM_THRESHOLD, 16 << 20);
    mallopt(M_ARENA_MAX, 2);
    // As quiet as the capture keeps FFmpeg once it opens: a damaged frame
    // is the clip's business, not the terminal's.
    av_log_set_level(AV_LOG_ERROR);
    // Writes as FFmpeg's own callback does until clipcull-select's engine
    // asks for each clip's messages to be kept with the clip.
    av_log_set_callback(clip_log_callback);
    make_capture_options_variable();
  });
}
