#ifndef CLIPCULL_MEASURE_PROCESS_H_
#define CLIPCULL_MEASURE_PROCESS_H_

// Everything decoding sets for the whole process, in one place: the
// allocator's thresholds and heaps, FFmpeg's log level and callback
// (clip_log_callback), and the variable
// through which the capture takes its open options. Each program that
// decodes calls it once, on its main thread before it starts threads of
// its own (clipcull at start, clipcull-select when it loads the engine, the
// test and benchmark programs before main); later calls do nothing.
void set_up_decoding_process();

#endif  // CLIPCULL_MEASURE_PROCESS_H_
