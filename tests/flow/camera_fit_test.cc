#include "flow/camera_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr int w = 320;
constexpr int h = 180;

// A grey image with detail everywhere, and a field made by a function of
// the pixel.
std::vector<unsigned char> textured() {
  std::vector<unsigned char> g(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      g[y * w + x] = static_cast<unsigned char>(
          128 + 60 * std::sin(x / 3.0) * std::cos(y / 4.0) +
          40 * std::sin((x + 2 * y) / 5.0));
  return g;
}

using flow_at = std::function<std::pair<double, double>(int x, int y)>;

std::vector<float> field_of(const flow_at& f) {
  std::vector<float> v(2 * w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto [u, vv] = f(x, y);
      v[2 * (y * w + x)] = static_cast<float>(u);
      v[2 * (y * w + x) + 1] = static_cast<float>(vv);
    }
  return v;
}

similarity_fit fit(const std::vector<float>& field,
                   const std::vector<unsigned char>& gray) {
  return fit_camera_motion(field.data(), w, h, 2 * w, gray.data(), w);
}

// The flow of a similarity about the centre, as the fit states it.
flow_at similarity(double dx, double dy, double rotation, double scale) {
  return [=](int x, int y) {
    const double X = x - (w - 1) / 2.0, Y = y - (h - 1) / 2.0;
    // Counter-clockwise on screen is clockwise in y-down coordinates.
    const double c = scale * std::cos(-rotation),
                 s = scale * std::sin(-rotation);
    return std::pair{c * X - s * Y - X + dx, s * X + c * Y - Y + dy};
  };
}

// A box of `share` of each side, centred, moving by (u, v); the rest by
// `rest`.
flow_at subject(double share, std::pair<double, double> moving,
                const flow_at& rest) {
  return [=](int x, int y) {
    const double mx = w * (1 - share) / 2, my = h * (1 - share) / 2;
    if (x >= mx && x < w - mx && y >= my && y < h - my) return moving;
    return rest(x, y);
  };
}

}  // namespace

TEST(CameraFit, FindsTheCamerasMotionWhateverElseMoves) {
  const std::vector<unsigned char> gray = textured();
  struct {
    const char* name;
    flow_at field;
    double dx, dy, rotation, scale;
    double least_share, most_share;
  } cases[] = {
      {"still", similarity(0, 0, 0, 1), 0, 0, 0, 1, 1, 1},
      {"pan", similarity(-3.5, 1.25, 0, 1), -3.5, 1.25, 0, 1, 1, 1},
      {"zoom and roll", similarity(0.5, -0.5, 0.004, 1.012), 0.5, -0.5, 0.004,
       1.012, 1, 1},
      {"a whip", similarity(24, 0, 0, 1), 24, 0, 0, 1, 1, 1},
      // A box of 87 % of each side (75 % of the frame) moving over a still
      // background, and over one that pans: the background's motion, with
      // the share that says most of the frame moves otherwise.
      {"subject over still", subject(0.87, {3, -1}, similarity(0, 0, 0, 1)), 0,
       0, 0, 1, 0.1, 0.4},
      {"subject over a pan", subject(0.87, {3, -1}, similarity(-1.5, 0, 0, 1)),
       -1.5, 0, 0, 1, 0.1, 0.4},
      // Hands that fill the lower two thirds, edges and all, in front of a
      // camera that holds still.
      {"subject filling the edges",
       [](int, int y) {
         return y >= h / 3 ? std::pair{-2.0, 1.5} : std::pair{0.0, 0.0};
       },
       0, 0, 0, 1, 0.25, 0.4},
      // A small subject is outvoted wherever it is.
      {"small subject", subject(0.3, {-4, 2}, similarity(1, 1, 0, 1)), 1, 1, 0,
       1, 0.85, 0.95},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const similarity_fit f = fit(field_of(c.field), gray);
    EXPECT_NEAR(f.dx, c.dx, 0.01);
    EXPECT_NEAR(f.dy, c.dy, 0.01);
    EXPECT_NEAR(f.rotation, c.rotation, 1e-4);
    EXPECT_NEAR(f.scale, c.scale, 1e-4);
    EXPECT_GE(f.inlier_share, c.least_share);
    EXPECT_LE(f.inlier_share, c.most_share);
    EXPECT_LT(f.residual, 0.01);
  }
}

TEST(CameraFit, ReadsNoMotionWhereThePictureHasNone) {
  // The left half flat, its flow left at 0 as the flow leaves it; the
  // textured right half pans. A NaN in the field is left out too.
  std::vector<unsigned char> gray = textured();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w / 2; ++x) gray[y * w + x] = 90;
  std::vector<float> field = field_of([](int x, int) {
    return x < w / 2 ? std::pair{0.0, 0.0} : std::pair{2.0, -1.0};
  });
  field[2 * (100 * w + 250)] = std::numeric_limits<float>::quiet_NaN();
  similarity_fit f = fit(field, gray);
  EXPECT_NEAR(f.dx, 2, 0.01);
  EXPECT_NEAR(f.dy, -1, 0.01);
  EXPECT_NEAR(f.inlier_share, 1, 1e-9);
  // A picture flat everywhere: its field is all there is.
  const std::vector<unsigned char> flat(w * h, 30);
  f = fit(field_of(similarity(0, 0, 0, 1)), flat);
  EXPECT_EQ(f.dx, 0);
  EXPECT_EQ(f.scale, 1);
  // Too small to sample: nothing measured.
  f = fit_camera_motion(field.data(), 6, 6, 2 * w, gray.data(), w);
  EXPECT_EQ(f.inlier_share, 0);
}

TEST(CameraFit, ToneSeesGrainApartFromEdgesAndContrast) {
  std::vector<unsigned char> g(w * h);
  const auto tone = [&] { return tone_of(g.data(), w, h, w); };
  // A flat picture, then a ramp and a hard edge: no grain.
  std::fill(g.begin(), g.end(), 77);
  grey_tone t = tone();
  EXPECT_EQ(t.mean, 77);
  EXPECT_EQ(t.contrast, 0);
  EXPECT_EQ(t.noise, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      g[y * w + x] = static_cast<unsigned char>(x < 100 ? 20 + x / 2 : 220);
  t = tone();
  EXPECT_GT(t.contrast, 50);
  EXPECT_EQ(t.noise, 0);
  // Gaussian grain of a known deviation over a mid grey.
  std::mt19937 rng(7);
  for (const double sigma : {2.0, 5.0}) {
    SCOPED_TRACE(sigma);
    std::normal_distribution<double> grain(0, sigma);
    for (auto& p : g)
      p = static_cast<unsigned char>(std::lround(100 + grain(rng)));
    t = tone();
    EXPECT_NEAR(t.mean, 100, 0.1);
    EXPECT_NEAR(t.contrast, sigma, 0.05 * sigma + 0.1);
    EXPECT_NEAR(t.noise, sigma, 0.1 * sigma);
  }
}
