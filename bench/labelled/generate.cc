// Makes the labelled clips: a virtual camera over a generated texture, the
// pictures and the walking people of opencv-doc's samples, every frame
// warped, blurred and exposed as the scene says, encoded by ffmpeg (H.264,
// yuv420p), with its truth beside it.
//
//   labelled_generate --list                 the clips' names, one a line
//   labelled_generate OUT [NAME...]          makes those clips (all without
//                                            names) and OUT/index.csv
//
// A clip whose recipe is unchanged (OUT/NAME.key) is not made again. Every
// clip is seeded: the same recipe gives the same frames.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "scenes.h"

namespace fs = std::filesystem;

namespace {

const char* const SAMPLES = "/usr/share/doc/opencv-doc/examples/data/";
// Canvas pixels per working pixel of the generated texture: 1280 across
// the frame, so that 720p is drawn one to one.
constexpr double TEXTURE_SCALE = 4;

// Coloured detail at every scale, with edges: blobs of noise at six octaves
// and a few hundred shapes.
cv::Mat make_texture(int w, int h, std::uint32_t seed) {
  cv::RNG rng(seed);
  cv::Mat acc(h, w, CV_32FC3, cv::Scalar::all(0));
  double weight = 1;
  for (int o = 0; o < 6; ++o) {
    const int cw = std::max(2, w >> (8 - o)), ch = std::max(2, h >> (8 - o));
    cv::Mat small(ch, cw, CV_32FC3);
    rng.fill(small, cv::RNG::UNIFORM, cv::Scalar::all(-1), cv::Scalar::all(1));
    cv::Mat big;
    cv::resize(small, big, cv::Size(w, h), 0, 0, cv::INTER_CUBIC);
    acc += big * weight;
    weight *= 0.7;
  }
  cv::Mat out;
  acc.convertTo(out, CV_8UC3, 40, 128);
  for (int i = 0; i < 600; ++i) {
    const cv::Scalar colour(rng.uniform(0, 256), rng.uniform(0, 256),
                            rng.uniform(0, 256));
    const cv::Point p(rng.uniform(0, w), rng.uniform(0, h));
    const int r = rng.uniform(4, 60);
    switch (i % 3) {
      case 0:
        cv::circle(out, p, r, colour, rng.uniform(-1, 6), cv::LINE_AA);
        break;
      case 1:
        cv::rectangle(out, p, p + cv::Point(r, rng.uniform(4, 60)), colour,
                      rng.uniform(-1, 6), cv::LINE_AA);
        break;
      default:
        cv::line(out, p,
                 p + cv::Point(rng.uniform(-120, 120), rng.uniform(-120, 120)),
                 colour, rng.uniform(1, 5), cv::LINE_AA);
    }
  }
  return out;
}

cv::Mat read_picture(const std::string& name) {
  cv::Mat m = cv::imread(std::string(SAMPLES) + name, cv::IMREAD_COLOR);
  if (m.empty())
    throw std::runtime_error("cannot read " + std::string(SAMPLES) + name +
                             " (scripts/install-deps.sh --bench installs "
                             "opencv-doc)");
  return m;
}

// The frames of real footage from a fixed camera (the walking people at
// 10 fps, the tree in the wind at 15), enough for the given seconds.
std::vector<cv::Mat> read_footage(const std::string& name, double seconds,
                                  double& fps) {
  const std::string path = std::string(SAMPLES) + name + ".avi";
  cv::VideoCapture cap(path, cv::CAP_FFMPEG);
  if (!cap.isOpened()) throw std::runtime_error("cannot open " + path);
  fps = cap.get(cv::CAP_PROP_FPS);
  std::vector<cv::Mat> out;
  cv::Mat f;
  while (static_cast<double>(out.size()) < seconds * fps + 2 && cap.read(f))
    out.push_back(f.clone());
  if (out.empty()) throw std::runtime_error("no frames in " + path);
  return out;
}

// Where the view rests, canvas px: moves that travel start left or top.
cv::Point2d rest_centre(const scene& s, const cv::Mat& canvas, double k) {
  cv::Point2d c(canvas.cols / 2.0, canvas.rows / 2.0);
  if (s.kind == event_kind::pan || s.kind == event_kind::whip)
    c.x = (160 + 60) * k;
  if (s.kind == event_kind::tilt) c.y = (90 + 60) * k;
  return c;
}

void make_clip(const scene& s, const fs::path& out_dir) {
  const fs::path mp4 = out_dir / (s.name + ".mp4");
  const fs::path key = out_dir / (s.name + ".key");
  const fs::path truth_path = out_dir / (s.name + ".truth.csv");
  const std::string recipe = recipe_of(s);
  {
    std::ifstream k(key);
    std::string old;
    std::getline(k, old);
    if (old == recipe && fs::exists(mp4) && fs::exists(truth_path)) return;
  }
  const std::vector<frame_truth> truth = truth_of(s);

  // The canvas and its scale (canvas px per working px).
  cv::Mat canvas;
  double k = TEXTURE_SCALE;
  std::vector<cv::Mat> footage;
  double footage_fps = 0;
  if (s.source == "texture") {
    canvas = make_texture(static_cast<int>(780 * k), static_cast<int>(420 * k),
                          s.seed);
  } else if (real_footage(s)) {
    footage = read_footage(s.source, s.duration_sec, footage_fps);
    canvas = footage.at(0);
    // The tree's 320 columns are the working image's, one to one.
    k = canvas.cols * (s.source == "tree" ? 1.0 : 0.8) / 320;
  } else {
    canvas = read_picture(s.source);
    k = canvas.cols * 0.62 / 320;
  }
  const cv::Point2d rest = rest_centre(s, canvas, k);
  const int w = s.width, h = s.height;
  const double out_per_working = w / 320.0;

  cv::Mat subject;
  if (s.kind == event_kind::subject) {
    const double side = std::sqrt(s.size);
    cv::resize(read_picture("fruits.jpg"), subject,
               cv::Size(static_cast<int>(std::lround(w * side)),
                        static_cast<int>(std::lround(h * side))),
               0, 0, cv::INTER_AREA);
  }

  // Grain: a few noise fields, one drawn at random for each frame.
  cv::RNG rng(s.seed * 7919u + 17u);
  std::vector<cv::Mat> grain(6);
  for (cv::Mat& g : grain) {
    g.create(h, w, CV_16SC3);
    rng.fill(g, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(s.grain));
  }

  const fs::path tmp = out_dir / (s.name + ".tmp.mp4");
  std::ostringstream cmd;
  cmd << "ffmpeg -nostdin -hide_banner -loglevel error -y -f rawvideo "
         "-pix_fmt bgr24 -s "
      << w << "x" << h << " -framerate " << s.rate_num << "/" << s.rate_den
      << " -i - -c:v libx264 -preset veryfast -crf 18 -threads 2 "
         "-pix_fmt yuv420p '"
      << tmp.string() << "'";
  FILE* pipe = popen(cmd.str().c_str(), "w");
  if (!pipe) throw std::runtime_error("cannot start ffmpeg");

  cv::Mat frame, work16;
  for (const frame_truth& f : truth) {
    const camera_state c = camera_at(s, f.time_sec);
    const cv::Mat& src =
        footage.empty()
            ? canvas
            : footage[std::min(
                  footage.size() - 1,
                  static_cast<std::size_t>(f.time_sec * footage_fps))];
    // Output pixel to canvas pixel: the view's centre moved by the camera,
    // rolled and zoomed about it.
    const double a = k / out_per_working / c.zoom;
    const double cr = std::cos(c.roll_rad) * a, sr = std::sin(c.roll_rad) * a;
    const double cx = rest.x + c.x_px * k, cy = rest.y + c.y_px * k;
    const cv::Matx23d m(cr, -sr, cx - cr * w / 2 + sr * h / 2,  //
                        sr, cr, cy - sr * w / 2 - cr * h / 2);
    cv::warpAffine(src, frame, m, cv::Size(w, h),
                   cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REFLECT);
    if (!subject.empty()) {
      double sx = 0, sy = 0;
      subject_at(s, f.time_sec, sx, sy);
      const cv::Matx23d t(
          1, 0, w / 2.0 - subject.cols / 2.0 + sx * out_per_working, 0, 1,
          h / 2.0 - subject.rows / 2.0 + sy * out_per_working);
      cv::warpAffine(subject, frame, t, frame.size(), cv::INTER_LINEAR,
                     cv::BORDER_TRANSPARENT);
    }
    if (c.blur_px > 0.05)
      cv::GaussianBlur(frame, frame, cv::Size(0, 0),
                       c.blur_px * out_per_working);
    frame.convertTo(work16, CV_16SC3, s.gain * c.gain);
    work16 += grain[rng.uniform(0, static_cast<int>(grain.size()))];
    work16.convertTo(frame, CV_8UC3);
    if (std::fwrite(frame.data, 1, frame.total() * 3, pipe) !=
        frame.total() * 3) {
      pclose(pipe);
      throw std::runtime_error("ffmpeg stopped taking frames for " + s.name);
    }
  }
  if (pclose(pipe) != 0) throw std::runtime_error("ffmpeg failed on " + s.name);
  fs::rename(tmp, mp4);

  std::ofstream t(truth_path);
  t << "frame,time_sec,label,reason,soft,kind,event,cam_x_px,cam_y_px,blur_"
       "px\n";
  char buf[256];
  for (const frame_truth& f : truth) {
    std::snprintf(buf, sizeof buf, "%d,%.6f,%s,%s,%d,%s,%d,%.4f,%.4f,%.4f\n",
                  f.frame, f.time_sec, f.label.c_str(), f.reason.c_str(),
                  f.soft, f.kind.c_str(), f.event, f.cam_x_px, f.cam_y_px,
                  f.blur_px);
    t << buf;
  }
  if (!t.flush())
    throw std::runtime_error("cannot write " + truth_path.string());
  std::ofstream(key) << recipe << "\n";
}

// Several makers may run at once: each writes its own and renames it over.
void write_index(const std::vector<scene>& scenes, const fs::path& out_dir) {
  const fs::path tmp =
      out_dir / (".index.csv." + std::to_string(static_cast<long>(getpid())));
  std::ofstream o(tmp);
  o << "clip,group,split,kind,source,rate,width,height,duration_sec,"
       "size,freq_hz,gain,event_start_sec,event_end_sec,event_reason\n";
  for (const scene& s : scenes) {
    double e0 = 0, e1 = 0;
    std::string reason;
    const bool cut = cut_event_of(s, e0, e1, reason);
    char buf[512];
    std::snprintf(
        buf, sizeof buf,
        "%s,%s,%s,%s,%s,%d/%d,%d,%d,%.6g,%.6g,%.6g,%.6g,%.6f,%.6f,%s\n",
        s.name.c_str(), s.group.c_str(), s.split.c_str(),
        kind_name(s.kind).c_str(), s.source.c_str(), s.rate_num, s.rate_den,
        s.width, s.height, s.duration_sec, s.size, s.freq_hz, s.gain,
        cut ? e0 : 0.0, cut ? e1 : 0.0, cut ? reason.c_str() : "");
    o << buf;
  }
  if (!o.flush()) throw std::runtime_error("cannot write " + tmp.string());
  o.close();
  fs::rename(tmp, out_dir / "index.csv");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<scene> scenes = all_scenes();
    if (argc == 2 && std::string(argv[1]) == "--list") {
      for (const scene& s : scenes) std::printf("%s\n", s.name.c_str());
      return 0;
    }
    if (argc < 2) {
      std::fprintf(stderr, "usage: labelled_generate --list | OUT [NAME...]\n");
      return 2;
    }
    const fs::path out_dir = argv[1];
    fs::create_directories(out_dir);
    std::map<std::string, const scene*> by_name;
    for (const scene& s : scenes) by_name[s.name] = &s;
    if (argc == 2) {
      for (const scene& s : scenes) make_clip(s, out_dir);
    } else {
      for (int i = 2; i < argc; ++i) {
        auto it = by_name.find(argv[i]);
        if (it == by_name.end())
          throw std::runtime_error(std::string("no scene ") + argv[i]);
        make_clip(*it->second, out_dir);
      }
    }
    write_index(scenes, out_dir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "labelled_generate: %s\n", e.what());
    return 1;
  }
  return 0;
}
