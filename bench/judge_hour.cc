// Judges an hour of measures (108,000 pairs at 30 fps) at three levels and
// two window lengths, and prints how long each judgement took: the judge
// must stay cheap enough to run at every change of a setting.
#include <chrono>
#include <cstdio>
#include <random>

#include "judge/judge.h"

int main() {
  constexpr int pairs = 108000;
  clip_measures m;
  m.fps = 30;
  m.total_frames = pairs + 1;
  m.decoded_frames = pairs + 1;
  m.width = 1920;
  m.height = 1080;
  // Handheld-like medians around 0 with a spread of 0.4 px, a sharpness
  // around the thresholds, and fewer consistent pixels at stricter levels.
  std::mt19937 gen(1);
  std::normal_distribution<float> px(0.0f, 0.4f);
  for (int i = 0; i < pairs; ++i) {
    pair_measure p{px(gen), px(gen), 60.0 + 25.0 * px(gen), {}};
    for (int l = 0; l < level_count; ++l)
      p.consistent[l] = static_cast<std::uint16_t>(working_pixels - 3000 * l);
    m.pairs.push_back(p);
  }
  m.pts_sec.resize(pairs + 1);
  for (int i = 0; i <= pairs; ++i) m.pts_sec[i] = i / 30.0;

  for (const double window_sec : {1.5, 0.0}) {
    for (const int level : {1, 7, 10}) {
      const auto t0 = std::chrono::steady_clock::now();
      const judgement j = judge_clip(m, get_params(level), window_sec);
      const auto t1 = std::chrono::steady_clock::now();
      std::printf(
          "level %2d, window %.1f s: %7.2f ms; %zu windows, %zu kept, %zu "
          "rejected spans\n",
          level, window_sec,
          std::chrono::duration<double, std::milli>(t1 - t0).count(),
          j.windows.size(), j.kept.size(), j.rejected.size());
    }
  }
}
