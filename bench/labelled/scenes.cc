#include "scenes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace {

constexpr double PI = 3.14159265358979323846;
// The first and last half second are where a person's head and tail trims
// fall: neither kept nor cut by the truth.
constexpr double TRIM_SEC = 0.5;
// Eases of pans, tilts and zooms, s.
constexpr double EASE_SEC = 0.3;

// 0 before a, 1 after b, a raised cosine between.
double ramp(double t, double a, double b) {
  if (t <= a) return 0;
  if (t >= b) return 1;
  return 0.5 - 0.5 * std::cos(PI * (t - a) / (b - a));
}

// The integral of ramp from minus infinity to t.
double ramp_integral(double t, double a, double b) {
  const double l = b - a;
  if (t <= a) return 0;
  if (t >= b) return l / 2 + (t - b);
  return (t - a) / 2 - l / (2 * PI) * std::sin(PI * (t - a) / l);
}

// A move at unit speed between t0 and t1, eased in and out: its distance.
double eased_travel(double t, double t0, double t1) {
  return ramp_integral(t, t0, t0 + EASE_SEC) -
         ramp_integral(t, t1 - EASE_SEC, t1);
}

constexpr double SHAKE_RAMP_SEC = 0.1;
constexpr double JOLT_TAU_SEC = 0.1;
// Half of the neutral band round each cut edge, s, by kind.
double edge_band_sec(event_kind k) {
  switch (k) {
    case event_kind::shake:
      return SHAKE_RAMP_SEC;
    case event_kind::jolt:
      return 0.04;
    case event_kind::whip:
      return 0.05;
    case event_kind::drift:
      return 0.3;
    default:
      return 0;
  }
}

// A jolt lasts until its bump has decayed under 0.3 px.
double jolt_span_sec(double amplitude_px) {
  return std::max(0.15, JOLT_TAU_SEC * std::log(amplitude_px / 0.3));
}

// Shakes smaller than this (px of the working image) go unnoticed.
constexpr double SHAKE_NOTICED_PX = 1.0;

double blur_at(const scene& s, double t) {
  if (s.kind == event_kind::soft) return s.size;
  if (s.kind == event_kind::focus_pull)
    return s.size * ramp(t, s.t0_sec, s.t0_sec + 0.4) *
           (1 - ramp(t, s.t1_sec - 0.4, s.t1_sec));
  return 0;
}

struct scene_maker {
  std::vector<scene> out;
  int n = 0;
  // Rates and sizes in turn, so that every kind meets several.
  void add(std::string name, std::string source, event_kind k, double size,
           double freq, double event_sec, double gain = 1) {
    static const int rates[][2] = {
        {25, 1}, {30000, 1001}, {50, 1}, {60000, 1001}};
    static const int sizes[][2] = {{1280, 720}, {1920, 1080}, {1280, 720}};
    scene s;
    s.name = name;
    s.group = name;
    s.source = std::move(source);
    s.rate_num = rates[n % 4][0];
    s.rate_den = rates[n % 4][1];
    s.width = sizes[n % 3][0];
    s.height = sizes[n % 3][1];
    s.kind = k;
    s.size = size;
    s.freq_hz = freq;
    s.gain = gain;
    s.grain = gain < 1 ? 2.5 : 1.5;
    s.t0_sec = 2.5;
    s.t1_sec = 2.5 + event_sec;
    s.duration_sec = std::min(10.0, s.t1_sec + 2.5);
    s.seed = 1000 + n;
    ++n;
    out.push_back(s);
  }
};

}  // namespace

std::string kind_name(event_kind k) {
  switch (k) {
    case event_kind::steady:
      return "steady";
    case event_kind::shake:
      return "shake";
    case event_kind::jolt:
      return "jolt";
    case event_kind::whip:
      return "whip";
    case event_kind::pan:
      return "pan";
    case event_kind::tilt:
      return "tilt";
    case event_kind::zoom:
      return "zoom";
    case event_kind::drift:
      return "drift";
    case event_kind::focus_pull:
      return "focus_pull";
    case event_kind::soft:
      return "soft";
    case event_kind::subject:
      return "subject";
    case event_kind::exposure:
      return "exposure";
  }
  return "?";
}

bool real_footage(const scene& s) {
  return s.source == "vtest" || s.source == "tree";
}

std::vector<scene> all_scenes() {
  scene_maker m;
  using k = event_kind;
  // Keep: still shots, real footage with people walking, subjects, low light.
  m.add("steady_texture", "texture", k::steady, 0, 0, 2);
  m.add("steady_building", "building.jpg", k::steady, 0, 0, 2);
  m.add("steady_aero", "aero1.jpg", k::steady, 0, 0, 1);
  m.add("steady_leuven", "leuvenA.jpg", k::steady, 0, 0, 2);
  m.add("real_vtest_a", "vtest", k::steady, 0, 0, 3);
  m.add("real_vtest_b", "vtest", k::steady, 0, 0, 2);
  m.add("subject_20", "building.jpg", k::subject, 0.20, 0, 4);
  m.add("subject_45", "texture", k::subject, 0.45, 0, 4);
  m.add("subject_75", "leuvenA.jpg", k::subject, 0.75, 0, 4);
  m.add("subject_60", "graf1.png", k::subject, 0.60, 0, 4);
  m.add("dark_1stop", "building.jpg", k::steady, 0, 0, 2, 0.5);
  m.add("dark_2stop", "leuvenA.jpg", k::steady, 0, 0, 2, 0.25);
  m.add("dark_1stop_texture", "texture", k::steady, 0, 0, 2, 0.5);
  // Deliberate moves, kept.
  const double pans[] = {9, 15, 24, 40, 80};
  for (double v : pans)
    m.add("pan_" + std::to_string(static_cast<int>(v)), "texture", k::pan, v, 0,
          4);
  m.add("tilt_12", "texture", k::tilt, 12, 0, 4);
  m.add("tilt_30", "texture", k::tilt, 30, 0, 4);
  m.add("zoom_5", "texture", k::zoom, 0.05, 0, 4);
  m.add("zoom_15", "texture", k::zoom, 0.15, 0, 3);
  // Shake: amplitude (px) by frequency (Hz).
  const double shakes[][2] = {{0.5, 4}, {1, 4}, {1, 8}, {2, 2}, {2, 6},
                              {4, 3},   {4, 8}, {8, 2}, {8, 5}, {3, 5}};
  const char* shake_sources[] = {"texture", "building.jpg", "aero1.jpg",
                                 "vtest", "leuvenA.jpg"};
  int i = 0;
  for (const auto& sh : shakes) {
    char name[64];
    std::snprintf(name, sizeof name, "shake_%gpx_%ghz", sh[0], sh[1]);
    m.add(name, shake_sources[i++ % 5], k::shake, sh[0], sh[1], 2);
  }
  m.add("shake_dark_3px_4hz", "building.jpg", k::shake, 3, 4, 2, 0.5);
  // Jolts: one bump that decays, by amplitude.
  const double jolts[] = {3, 5, 6, 8, 10, 12};
  i = 0;
  for (double a : jolts)
    m.add("jolt_" + std::to_string(static_cast<int>(a)) + "px",
          shake_sources[i++ % 5], k::jolt, a, 0, jolt_span_sec(a));
  // Whips: distance (px) over their duration.
  const double whips[][2] = {{250, 0.3}, {300, 0.4}, {200, 0.25}, {320, 0.5}};
  for (const auto& w : whips) {
    char name[64];
    std::snprintf(name, sizeof name, "whip_%gpx_%gs", w[0], w[1]);
    m.add(name, "texture", k::whip, w[0], 0, w[1]);
  }
  // Drift: out and back over three seconds in a shot meant to be still.
  const double drifts[] = {6, 9, 12};
  for (double a : drifts)
    m.add("drift_" + std::to_string(static_cast<int>(a)) + "px",
          a == 9 ? "building.jpg" : "texture", k::drift, a, 0, 3);
  // Focus: pulls through soft and back, and clips soft throughout.
  m.add("focus_pull_1.5", "building.jpg", k::focus_pull, 1.5, 0, 2);
  m.add("focus_pull_3", "texture", k::focus_pull, 3, 0, 2);
  m.add("focus_pull_2_dark", "leuvenA.jpg", k::focus_pull, 2, 0, 2, 0.5);
  m.add("soft_1.5", "aero1.jpg", k::soft, 1.5, 0, 2);
  m.add("soft_2.5", "texture", k::soft, 2.5, 0, 2);
  // The light falls mid-shot: the clip's own sharp frames are brighter.
  m.add("exposure_drop_1stop", "building.jpg", k::exposure, 0.5, 0, 3);
  m.add("exposure_drop_2stop", "texture", k::exposure, 0.25, 0, 3);
  m.add("exposure_drop_1stop_vtest", "vtest", k::exposure, 0.5, 0, 3);
  // Short and sparse: a 3 s shot, and one whose frames are 0.4 s apart
  // (a time-lapse), both to be kept whole but for their trims.
  m.add("short_3s", "leuvenA.jpg", k::steady, 0, 0, 1);
  m.out.back().duration_sec = 3;
  m.out.back().t0_sec = 1;
  m.out.back().t1_sec = 2;
  m.add("sparse_2.5fps", "building.jpg", k::steady, 0, 0, 3);
  m.out.back().rate_num = 5;
  m.out.back().rate_den = 2;
  // Leaves in the wind before a fixed camera.
  m.add("real_tree", "tree", k::steady, 0, 0, 3);
  // One path at four rates, for the cuts' rate invariance.
  const int rates[][2] = {{25, 1}, {30000, 1001}, {50, 1}, {60000, 1001}};
  const char* rate_names[] = {"25", "29.97", "50", "59.94"};
  for (int r = 0; r < 4; ++r) {
    for (int g = 0; g < 3; ++g) {
      const char* group = g == 0   ? "rate_shake"
                          : g == 1 ? "rate_jolt"
                                   : "rate_whip";
      if (g == 0) m.add("", "texture", k::shake, 2, 4, 2);
      if (g == 1) m.add("", "building.jpg", k::jolt, 6, 0, jolt_span_sec(6));
      if (g == 2) m.add("", "texture", k::whip, 250, 0, 0.3);
      scene& s = m.out.back();
      s.group = group;
      s.name = std::string(group) + "@" + rate_names[r];
      s.rate_num = rates[r][0];
      s.rate_den = rates[r][1];
      s.width = 1280;
      s.height = 720;
      s.seed = 7000 + g;
    }
  }
  split_scenes(m.out);
  return m.out;
}

camera_state camera_at(const scene& s, double t) {
  camera_state c{0, 0, 0, 1, blur_at(s, t), 1};
  const double a = s.size;
  const double u = t - s.t0_sec;
  switch (s.kind) {
    case event_kind::shake: {
      const double r = SHAKE_RAMP_SEC;
      const double env = ramp(t, s.t0_sec - r, s.t0_sec + r) *
                         (1 - ramp(t, s.t1_sec - r, s.t1_sec + r));
      const double w = 2 * PI * s.freq_hz;
      c.x_px = a * env * std::sin(w * u);
      c.y_px = 0.6 * a * env * std::sin(1.37 * w * u + 1.0);
      c.roll_rad = 0.5 * a / 320 * env * std::sin(0.83 * w * u + 2.0);
      break;
    }
    case event_kind::jolt:
      if (u > 0) {
        const double e = std::exp(-u / JOLT_TAU_SEC);
        c.x_px = a * e * std::sin(2 * PI * 5 * u);
        c.y_px = 0.5 * a * e * std::sin(2 * PI * 4 * u);
      }
      break;
    case event_kind::whip: {
      const double p = std::clamp(u / (s.t1_sec - s.t0_sec), 0.0, 1.0);
      const double step = p * p * (3 - 2 * p);
      c.x_px = a * step;
      c.y_px = 0.05 * a * step;
      break;
    }
    case event_kind::pan:
      c.x_px = a * eased_travel(t, s.t0_sec, s.t1_sec);
      break;
    case event_kind::tilt:
      c.y_px = a * eased_travel(t, s.t0_sec, s.t1_sec);
      break;
    case event_kind::zoom:
      c.zoom = std::exp(a * eased_travel(t, s.t0_sec, s.t1_sec));
      break;
    case event_kind::exposure:
      c.gain = 1 + (a - 1) * ramp(t, s.t0_sec, s.t0_sec + 0.3);
      break;
    case event_kind::drift: {
      const double p = std::clamp(u / (s.t1_sec - s.t0_sec), 0.0, 1.0);
      c.x_px = a * 0.5 * (1 - std::cos(2 * PI * p));
      c.y_px = 0.4 * a * std::sin(2 * PI * p);
      break;
    }
    default:
      break;
  }
  return c;
}

void subject_at(const scene& s, double t, double& x_px, double& y_px) {
  x_px = y_px = 0;
  if (s.kind != event_kind::subject || t <= s.t0_sec || t >= s.t1_sec) return;
  const double room = (1 - std::sqrt(s.size)) / 2 * 320;
  const double m = std::min(60.0, 0.9 * room);
  const double u = t - s.t0_sec;
  // Whole periods in the event, so the subject rests where it began.
  x_px = m * std::sin(2 * PI * u / 2.0);
  y_px = 0.3 * m * std::sin(2 * PI * u / 1.0);
}

bool cut_event_of(const scene& s, double& start_sec, double& end_sec,
                  std::string& reason) {
  start_sec = s.t0_sec;
  end_sec = s.t1_sec;
  switch (s.kind) {
    case event_kind::shake:
      reason = "shake";
      return s.size >= SHAKE_NOTICED_PX;
    case event_kind::jolt:
      reason = "jolt";
      return true;
    case event_kind::whip:
      reason = "whip";
      return true;
    case event_kind::drift:
      reason = "drift";
      return true;
    default:
      return false;
  }
}

std::vector<frame_truth> truth_of(const scene& s) {
  std::vector<frame_truth> out;
  double e0 = 0, e1 = 0;
  std::string reason;
  const bool cut = cut_event_of(s, e0, e1, reason);
  const double band = edge_band_sec(s.kind);
  std::string base_kind = real_footage(s) ? "real" : "steady";
  if (s.gain < 1) base_kind = "low_light";
  for (int i = 0;; ++i) {
    const double t = static_cast<double>(i) * s.rate_den / s.rate_num;
    if (t >= s.duration_sec - 1e-9) break;
    const camera_state c = camera_at(s, t);
    frame_truth f{i,         t,  "keep", "",     0,
                  base_kind, -1, c.x_px, c.y_px, c.blur_px};
    switch (s.kind) {
      case event_kind::pan:
      case event_kind::tilt:
      case event_kind::zoom:
      case event_kind::subject:
        f.kind = kind_name(s.kind);
        break;
      default:
        break;
    }
    // A stop or more under: sharp still, but darker and grainier.
    if (s.gain * c.gain < 0.99) f.kind = "low_light";
    if (c.blur_px >= 1.0)
      f.soft = 1;
    else if (c.blur_px > 0.4)
      f.soft = -1;
    if (f.soft != 0) {
      f.label = "neutral";
      f.reason = "soft";
      f.kind = s.kind == event_kind::soft ? "soft" : "focus_pull";
    }
    if (t >= e0 && t < e1) f.event = 0;
    if (s.kind == event_kind::shake && !cut && t >= e0 - band &&
        t < e1 + band) {
      f.label = "neutral";
      f.reason = "slight_shake";
      f.kind = "shake";
    } else if (cut && t >= e0 - band && t < e1 + band) {
      f.kind = reason;
      const bool inner = t >= e0 + band && t < e1 - band;
      f.label = inner ? "cut" : "neutral";
      f.reason = inner ? reason : "edge";
    }
    if (t < TRIM_SEC || t >= s.duration_sec - TRIM_SEC) {
      f.label = "neutral";
      f.reason = "trim";
    }
    out.push_back(f);
  }
  return out;
}

namespace {

std::uint32_t fnv1a(const std::string& text) {
  std::uint32_t h = 2166136261u;
  for (unsigned char ch : text) {
    h ^= ch;
    h *= 16777619u;
  }
  return h;
}

}  // namespace

void split_scenes(std::vector<scene>& scenes) {
  // kind -> its groups, each once.
  std::map<std::string, std::vector<std::string>> groups;
  // Real footage and low light apart from the other still shots, so each
  // half has some of them.
  auto kind_of = [](const scene& s) {
    if (s.group != s.name) return std::string("rate");
    std::string k = kind_name(s.kind);
    if (real_footage(s)) k += " real";
    if (s.gain < 1) k += " low_light";
    return k;
  };
  for (const scene& s : scenes) {
    std::vector<std::string>& g = groups[kind_of(s)];
    if (std::find(g.begin(), g.end(), s.group) == g.end()) g.push_back(s.group);
  }
  std::map<std::string, std::string> side;
  for (auto& [kind, g] : groups) {
    std::sort(g.begin(), g.end(),
              [](const std::string& a, const std::string& b) {
                const std::uint32_t ha = fnv1a(a), hb = fnv1a(b);
                return ha != hb ? ha < hb : a < b;
              });
    for (std::size_t i = 0; i < g.size(); ++i)
      side[g[i]] = i % 2 == 0 ? "held" : "tune";
  }
  for (scene& s : scenes) s.split = side[s.group];
}

std::string recipe_of(const scene& s) {
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "v1 %s %s %d/%d %dx%d %.6g %s %.6g %.6g %.6g %.6g %.6g %.6g %u",
                s.name.c_str(), s.source.c_str(), s.rate_num, s.rate_den,
                s.width, s.height, s.duration_sec, kind_name(s.kind).c_str(),
                s.t0_sec, s.t1_sec, s.size, s.freq_hz, s.gain, s.grain, s.seed);
  return buf;
}
