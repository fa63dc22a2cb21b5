#ifndef CLIPCULL_READ_FRAME_SIZE_LIMIT_H_
#define CLIPCULL_READ_FRAME_SIZE_LIMIT_H_

struct AVFormatContext;

// The most pixels a frame of a clip may have: 8192x8192, twice 8K UHD.
// Decoding allocates whatever a header declares, so a few kilobytes that
// declare more would cost gigabytes before the first frame.
constexpr long long max_frame_pixels = 8192LL * 8192LL;

// Refuses a clip whose frame size, as its container or the first headers
// of its bitstream declare it, is above the limit: throws clip_failure
// "Resolucao acima do limite: WxH (maximo N pixels)". A size given only in
// frame data further on is for the decoder to meet. Reads packets off
// `ctx`, which is then spent.
void check_frame_sizes(AVFormatContext* ctx);

#endif  // CLIPCULL_READ_FRAME_SIZE_LIMIT_H_
