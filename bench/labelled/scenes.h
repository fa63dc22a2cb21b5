#ifndef CLIPCULL_BENCH_LABELLED_SCENES_H_
#define CLIPCULL_BENCH_LABELLED_SCENES_H_

// The labelled clips: a virtual camera over a picture, every frame's camera
// offset, focus and exposure known, and from them the label a person would
// give each frame. Camera motion is in pixels of the 320x180 working image
// (a share of the frame width, whatever the clip's size) and in seconds,
// never in frames.
#include <cstdint>
#include <string>
#include <vector>

enum class event_kind {
  steady,
  shake,
  jolt,
  whip,
  pan,
  tilt,
  zoom,
  drift,
  focus_pull,
  soft,  // soft from start to end
  subject,
  exposure,  // the exposure falls at the event's start and stays down
};

struct scene {
  std::string name;   // the clip's file name without extension
  std::string group;  // shared by the renderings of one path at several rates
  std::string split;  // "tune" or "held", by group: see split_scenes
  // "texture", a video of opencv-doc ("vtest", "tree") or a picture of it
  std::string source;
  int rate_num, rate_den;
  int width, height;
  double duration_sec;
  event_kind kind;
  double t0_sec, t1_sec;  // the event, in steady footage on both sides
  // shake and jolt: amplitude, px; whip: distance, px; pan and tilt: speed,
  // px/s; zoom: rate, 1/s; drift: farthest excursion, px; focus and soft:
  // blur sigma, px; subject: share of the frame's area it covers; exposure:
  // the gain it falls to.
  double size;
  double freq_hz;      // shake only
  double gain = 1;     // exposure: 0.5 is a stop under
  double grain = 1.5;  // sensor noise, sigma in grey levels
  std::uint32_t seed = 1;
};

// A frame's truth.
struct frame_truth {
  int frame;
  double time_sec;
  std::string label;   // keep, cut or neutral
  std::string reason;  // cut: shake, jolt, whip, drift; neutral: why
  int soft;            // 1 soft, 0 sharp, -1 neither (a focus ramp)
  std::string kind;    // what the frame shows: steady, pan, subject...
  int event;           // 0 inside the clip's event, -1 outside
  double cam_x_px, cam_y_px, blur_px;
};

// The camera at a time: offset of the view's centre, roll, zoom factor and
// focus blur, all in working-image units, and the exposure's gain on the
// scene's own.
struct camera_state {
  double x_px, y_px, roll_rad, zoom, blur_px, gain;
};

std::vector<scene> all_scenes();
// Whether the scene films a video of a fixed camera rather than a picture.
bool real_footage(const scene& s);
camera_state camera_at(const scene& s, double t_sec);
// The subject's offset from the frame's centre, px, at a time.
void subject_at(const scene& s, double t_sec, double& x_px, double& y_px);
std::vector<frame_truth> truth_of(const scene& s);
// The event's nominal span as a person would place its cut, seconds; empty
// (t0 == t1 == 0) when the event is nothing to cut.
bool cut_event_of(const scene& s, double& start_sec, double& end_sec,
                  std::string& reason);
std::string kind_name(event_kind k);
// Halves the scenes into "tune" (where a judge or the baseline may be
// tuned) and "held" (where they are scored), kind by kind so both halves
// hold every kind: the groups of one kind (the rate groups are a kind of
// their own; real footage and low light count apart) ordered by an FNV-1a hash
// of the group's name, alternately held and tune, held first. The renderings of
// one path at several rates share a group and so a side.
void split_scenes(std::vector<scene>& scenes);
// Everything the clip is made from, for the cache's key.
std::string recipe_of(const scene& s);

#endif  // CLIPCULL_BENCH_LABELLED_SCENES_H_
