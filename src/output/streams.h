#ifndef CLIPCULL_OUTPUT_STREAMS_H_
#define CLIPCULL_OUTPUT_STREAMS_H_

// Run once at start: byte-exact standard streams, and a closed pipe that
// shows up as a write error instead of a silent SIGPIPE.
void setup_streams();

#endif  // CLIPCULL_OUTPUT_STREAMS_H_
