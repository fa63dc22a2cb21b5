#ifndef CLIPCULL_READ_DECODER_THREADS_H_
#define CLIPCULL_READ_DECODER_THREADS_H_

// What a clip's stream says of the cost of its decode, known before its
// decoder opens.
struct stream_load {
  bool h264_8bit = false;     // the decode the cost figures were taken of
  double samples = 0;         // luma and chroma samples a frame
  double bits_per_frame = 0;  // the stream's rate over its frame rate; 0
                              // where the container gives either as none
};

// The frame threads for a measure's decode on `cpus` CPUs: the decoder's
// share of them by what a frame costs to decode against what its pair
// costs to measure (`pair_ms`, milliseconds of one core), at least 1 and at
// most `cpus`; `otherwise` where the stream is not one whose cost is known.
// Frame threads wait for their references most of the time, and each
// costs the workers some CPU (a context copied a frame, wakes): a decoder
// with every CPU's worth of them measured 8 % slower at 720p60 on 15 CPUs
// and 8 % slower at 720p on 2, where one thread does better than two.
int decoder_threads(const stream_load& load, int cpus, double pair_ms,
                    int otherwise);

// decoder_threads for this process: its usable CPUs, what a pair costs
// with the flow it runs, and the capture's count otherwise.
int measure_decoder_threads(const stream_load& load);

// The workers that reduce and measure beside a decoder of `frame_threads`
// threads on `cpus` CPUs: the CPUs its share leaves, so that no thread
// waits for a CPU while all run (on 15 CPUs, 4 workers beside 11 frame
// threads at 1080p took 0.97x the time of 15 workers, 3 workers 1.04x, 5
// 0.99x; 7 beside 8 at 720p60, 0.99x), but at least two (one beside 14
// at 2160p took 1.08x); every CPU where the decoder has them all.
int measure_workers(int cpus, int frame_threads);

#endif  // CLIPCULL_READ_DECODER_THREADS_H_
