#ifndef CLIPCULL_READ_STREAM_TIMES_H_
#define CLIPCULL_READ_STREAM_TIMES_H_

#include <vector>

#include "read/clip_file.h"
#include "model/clip_measures.h"

struct AVStream;

// The clock of the video stream the capture reads (the first one), as the
// container declares it after the probe the capture runs too.
struct stream_times {
  rational time_base;
  rational r_frame_rate;
  rational avg_frame_rate;
  // With packets asked for: the presentation timestamps of the stream's
  // packets that carry a picture, in presentation order, so that entry i is
  // the time of decoded frame i. Where a packet gives no pts its dts stands
  // in; where it gives neither the list stays in decoding order with
  // no_pts there, as no order can be known.
  std::vector<long long> packet_pts;
};

// The rates `st` declares (0/1 for one that is none), no packets: what
// read_stream_times gives of a stream opened and probed as it opens one.
stream_times declared_rates(const AVStream* st);

// Reads the stream's rates and, when `packets` is set, demuxes the whole
// clip (no decode) for its packets' timestamps. `how` is what the capture is
// opened with; a clip that does not open gives 0/1 rates and no packets.
stream_times read_stream_times(const clip_open& how, bool packets);

// Gives decoded measures the stream's clock: its rates, and for every frame
// the capture decoded (no_pts in `m.pts`) the time of the packet that holds
// it in presentation order, by one demux pass taken only then.
// Where `opened` holds the rates of the clip's open (declared_rates of a
// reader that opened `how` as the capture does) and every frame has its own
// time, no second open is needed: the rates are those.
void add_stream_clock(const clip_open& how, clip_measures& m,
                      const stream_times* opened = nullptr);

#endif  // CLIPCULL_READ_STREAM_TIMES_H_
