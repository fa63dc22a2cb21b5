#include "flow/camera_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// The grid the field is read on, px of the image: the flow is a 15 px
// average, so neighbours closer than this say little more. It reaches to
// within texture_reach of the edges: a still background may be no more
// than a strip there, round a subject that fills the rest.
constexpr int grid_step = 8;
constexpr int texture_reach = 3;
// A sample is textured when its grey image's central differences,
// |I(x+1) - I(x-1)| + |I(y+1) - I(y-1)|, average this many levels over the
// 3x3 points 2 px apart around it.
constexpr int min_texture_sum = 9 * 2;
// Fewer textured samples than this and every sample is used: there is
// nothing better to go on.
constexpr std::size_t min_textured = 24;
// A sample is an inlier of a model when its flow is within
// inlier_px + inlier_relative * (the model's displacement there) of it:
// the flow's error grows with the motion it follows. The same distance is
// the reach of the fit's weights.
constexpr double inlier_px = 1.0;
constexpr double inlier_relative = 0.1;
// The weights reach this share of the inlier distance: short enough that
// a fit between two modes slides to one.
constexpr double weight_reach = 0.6;
// Reweighting rounds; most settle in three or four.
constexpr int refit_rounds = 8;
// A round that moves no point of the frame this far ends the fit.
constexpr double settled_px = 0.01;
// A mode holding this share of the samples leaves no room for another
// that a least-squares seed would find.
constexpr double most_share = 0.9;
// A mode counts when it holds this share of the samples.
constexpr double min_mode_share = 0.1;
// A mode is still when it moves no point of the frame this far. A sample
// is close to a mode within close_share of the inlier distance: a rigid
// motion's samples gather there (a background that does not move gives a
// field of nil motion to a few hundredths of a pixel), where the flow's
// smear of a subject's motion round its edges spreads over the whole
// reach, passing 0 on its way.
constexpr double still_px = 0.5;
constexpr double close_share = 0.25;
// The outer band: this share of the width (height) at each side. A
// sample there weighs for the background the more the nearer it is to the
// edge, 1 on the edge itself down to 0 at the band's inner side.
constexpr double band_share = 0.125;

// The linear form of a similarity about the centre: the flow at (X, Y)
// from the centre is (tx + a X - b Y, ty + b X + a Y), a = s cos - 1,
// b = s sin (y down).
struct model {
  double tx = 0, ty = 0, a = 0, b = 0;
};

// The samples, one array per quantity.
struct samples {
  std::vector<double> x, y;  // from the centre
  std::vector<double> u, v;  // flow
  std::vector<double> edge;  // its weight in the band, 0..1
  std::size_t size() const { return x.size(); }
};

// One mode: its model and how many samples it explains.
struct mode {
  model m;
  std::size_t support = 0;
  // Those within a quarter of the inlier distance: a rigid motion's
  // samples gather close to it, a smear's spread over its reach.
  std::size_t close_support = 0;
  double band_close = 0;  // the close samples' edge weights, summed
  double residual = 0;
};

// Weighted sums of the samples, from which the least-squares similarity
// follows.
struct moments {
  double w = 0, x = 0, y = 0, u = 0, v = 0;
  double xx = 0, along = 0, across = 0;  // x^2+y^2, xu+yv, xv-yu

  void add(double wt, double x_, double y_, double u_, double v_) {
    w += wt;
    x += wt * x_;
    y += wt * y_;
    u += wt * u_;
    v += wt * v_;
    xx += wt * (x_ * x_ + y_ * y_);
    along += wt * (x_ * u_ + y_ * v_);
    across += wt * (x_ * v_ - y_ * u_);
  }

  // The fit; false where the weights are nil. About the samples' weighted
  // centroid the translation and the linear part part ways: a =
  // sum(X'u' + Y'v') / sum(X'^2 + Y'^2), b likewise. Samples within a grid
  // step of one another tell no rotation or scale: a translation alone.
  bool fit(model& out) const {
    if (!(w > 0)) return false;
    const double mx = x / w, my = y / w, mu = u / w, mv = v / w;
    const double spread = xx - w * (mx * mx + my * my);
    model m;
    if (spread > w * grid_step * grid_step) {
      m.a = (along - w * (mx * mu + my * mv)) / spread;
      m.b = (across - w * (mx * mv - my * mu)) / spread;
    }
    m.tx = mu - (m.a * mx - m.b * my);
    m.ty = mv - (m.b * mx + m.a * my);
    out = m;
    return true;
  }
};

// A sample's distance from a model's flow, squared, and the model's reach
// there, squared.
struct miss {
  double d2, tol2;
};

miss miss_of(const samples& s, std::size_t i, const model& m) {
  const double pu = m.tx + m.a * s.x[i] - m.b * s.y[i];
  const double pv = m.ty + m.b * s.x[i] + m.a * s.y[i];
  const double du = s.u[i] - pu, dv = s.v[i] - pv;
  const double tol = inlier_px + inlier_relative * std::sqrt(pu * pu + pv * pv);
  return {du * du + dv * dv, tol * tol};
}

// The most a model moves a point of the frame: at a corner.
double largest_motion(const model& m, double half_w, double half_h) {
  double most = 0;
  for (const double x : {-half_w, half_w}) {
    for (const double y : {-half_h, half_h}) {
      const double pu = m.tx + m.a * x - m.b * y;
      const double pv = m.ty + m.b * x + m.a * y;
      most = std::max(most, std::sqrt(pu * pu + pv * pv));
    }
  }
  return most;
}

// The mode a seed settles into: least squares reweighted by Tukey's
// biweight of each sample's distance over the model's reach there. Beyond
// the reach a sample weighs nothing and close to the model it weighs most,
// so the fit climbs to the nearest mode rather than settle between two
// that one reach spans (a subject's motion smeared into the background
// round it by the flow's window).
mode refine(const samples& s, const model& seed, double half_w, double half_h) {
  mode r;
  r.m = seed;
  // Each round's weights in a pass of their own, which the compiler can
  // run several samples at a time; the sums follow in sample order.
  std::vector<double> weight(s.size());
  for (int round = 0; round < refit_rounds; ++round) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      const miss e = miss_of(s, i, r.m);
      const double q = 1 - e.d2 / (weight_reach * weight_reach * e.tol2);
      weight[i] = q > 0 ? q * q : 0;
    }
    moments sum;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (weight[i] > 0) sum.add(weight[i], s.x[i], s.y[i], s.u[i], s.v[i]);
    }
    model next;
    if (!sum.fit(next)) break;
    const model change{next.tx - r.m.tx, next.ty - r.m.ty, next.a - r.m.a,
                       next.b - r.m.b};
    r.m = next;
    if (largest_motion(change, half_w, half_h) < settled_px) break;
  }
  double sq = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const miss e = miss_of(s, i, r.m);
    if (e.d2 >= e.tol2) continue;
    ++r.support;
    const bool close = e.d2 < close_share * close_share * e.tol2;
    r.close_support += close;
    if (close) r.band_close += s.edge[i];
    sq += e.d2;
  }
  if (r.support > 0)
    r.residual = std::sqrt(sq / static_cast<double>(r.support));
  return r;
}

// The median of `v`, reordered: the mean of the two middle values for an
// even count.
double median_of(std::vector<double>& v) {
  const std::size_t half = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(half),
                   v.end());
  const double upper = v[half];
  if (v.size() % 2 == 1) return upper;
  const double lower = *std::max_element(
      v.begin(), v.begin() + static_cast<std::ptrdiff_t>(half));
  return (lower + upper) / 2;
}

// A translation at the median flow of the samples `m` leaves out (every
// sample where it is null).
model median_seed(const samples& s, const model* m) {
  std::vector<double> u, v;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (m != nullptr) {
      const miss e = miss_of(s, i, *m);
      if (e.d2 < e.tol2) continue;
    }
    u.push_back(s.u[i]);
    v.push_back(s.v[i]);
  }
  model r;
  if (u.empty()) return r;
  r.tx = median_of(u);
  r.ty = median_of(v);
  return r;
}

int texture_at(const unsigned char* gray, std::size_t stride, int x, int y) {
  int sum = 0;
  for (int dy = -2; dy <= 2; dy += 2) {
    const unsigned char* row = gray + static_cast<std::size_t>(y + dy) * stride;
    const unsigned char* up = row - stride;
    const unsigned char* down = row + stride;
    for (int dx = -2; dx <= 2; dx += 2) {
      const int px = x + dx;
      sum += std::abs(row[px + 1] - row[px - 1]) + std::abs(down[px] - up[px]);
    }
  }
  return sum;
}

}  // namespace

similarity_fit fit_camera_motion(const float* field, int width, int height,
                                 std::size_t row_floats,
                                 const unsigned char* gray,
                                 std::size_t gray_stride) {
  similarity_fit out;
  const int lo = texture_reach;
  if (width < 2 * lo + 1 || height < 2 * lo + 1) return out;
  const double cx = (width - 1) / 2.0, cy = (height - 1) / 2.0;
  const double band_x = band_share * width, band_y = band_share * height;
  // The grid centred in the frame, as close to each edge as the other.
  const int cols = (width - 1 - 2 * lo) / grid_step + 1;
  const int rows = (height - 1 - 2 * lo) / grid_step + 1;
  const int x0 = (width - 1 - (cols - 1) * grid_step) / 2;
  const int y0 = (height - 1 - (rows - 1) * grid_step) / 2;
  samples all, textured;
  for (int y = y0; y < height - lo; y += grid_step) {
    const float* row = field + static_cast<std::size_t>(y) * row_floats;
    for (int x = x0; x < width - lo; x += grid_step) {
      const double u = row[2 * x], v = row[2 * x + 1];
      if (!std::isfinite(u) || !std::isfinite(v)) continue;
      const double inward = std::min(std::min(x, width - 1 - x) / band_x,
                                     std::min(y, height - 1 - y) / band_y);
      const double edge = std::max(0.0, 1 - inward);
      const bool rich = texture_at(gray, gray_stride, x, y) >= min_texture_sum;
      for (samples* s : {&all, rich ? &textured : nullptr}) {
        if (s == nullptr) continue;
        s->x.push_back(x - cx);
        s->y.push_back(y - cy);
        s->u.push_back(u);
        s->v.push_back(v);
        s->edge.push_back(edge);
      }
    }
  }
  const samples& s = textured.size() >= min_textured ? textured : all;
  if (s.size() == 0) return out;

  // The modes: the majority's (from the median flow and from a least
  // squares fit of every sample, whichever explains more), the still one,
  // and the largest of what the majority leaves.
  // The seeds that cannot find another mode are skipped: most pairs are
  // one mode, which the median finds.
  const double n = static_cast<double>(s.size());
  std::vector<mode> modes;
  modes.push_back(refine(s, median_seed(s, nullptr), cx, cy));
  if (static_cast<double>(modes[0].support) < most_share * n) {
    moments every;
    for (std::size_t i = 0; i < s.size(); ++i)
      every.add(1, s.x[i], s.y[i], s.u[i], s.v[i]);
    model fitted;
    if (every.fit(fitted)) {
      mode m = refine(s, fitted, cx, cy);
      if (m.support > modes[0].support) modes[0] = m;
    }
  }
  if (largest_motion(modes[0].m, cx, cy) >= still_px)
    modes.push_back(refine(s, model{}, cx, cy));
  if (static_cast<double>(s.size() - modes[0].support) >= min_mode_share * n)
    modes.push_back(refine(s, median_seed(s, &modes[0].m), cx, cy));

  const auto counts = [n](const mode& m) {
    return static_cast<double>(m.support) >= min_mode_share * n;
  };
  const mode* chosen = nullptr;
  for (const mode& m : modes) {
    if (static_cast<double>(m.close_support) < min_mode_share * n ||
        largest_motion(m.m, cx, cy) >= still_px)
      continue;
    if (chosen == nullptr || m.close_support > chosen->close_support)
      chosen = &m;
  }
  if (chosen == nullptr) {
    for (const mode& m : modes) {
      if (!counts(m)) continue;
      if (chosen == nullptr || m.band_close > chosen->band_close ||
          (m.band_close == chosen->band_close &&
           m.close_support > chosen->close_support))
        chosen = &m;
    }
  }
  if (chosen == nullptr) chosen = &modes[0];

  const model& m = chosen->m;
  out.dx = m.tx;
  out.dy = m.ty;
  out.scale = std::sqrt((1 + m.a) * (1 + m.a) + m.b * m.b);
  // b > 0 turns the x axis towards +y, which is down: clockwise on screen.
  out.rotation = -std::atan2(m.b, 1 + m.a);
  out.inlier_share = static_cast<double>(chosen->support) / n;
  out.residual = chosen->residual;
  return out;
}

grey_tone tone_of(const unsigned char* gray, int width, int height,
                  std::size_t stride) {
  grey_tone t;
  if (width < 1 || height < 1) return t;
  // Exact sums: 4K of 255s squared stays far inside 64 bits.
  std::int64_t sum = 0, sum_sq = 0;
  for (int y = 0; y < height; ++y) {
    const unsigned char* row = gray + static_cast<std::size_t>(y) * stride;
    std::int64_t row_sum = 0, row_sq = 0;
    for (int x = 0; x < width; ++x) {
      const int g = row[x];
      row_sum += g;
      row_sq += g * g;
    }
    sum += row_sum;
    sum_sq += row_sq;
  }
  const std::int64_t n = static_cast<std::int64_t>(width) * height;
  t.mean = static_cast<double>(sum) / static_cast<double>(n);
  // n^2 var = n sum(g^2) - sum(g)^2, exact in integers.
  const std::int64_t spread = n * sum_sq - sum * sum;
  t.contrast = std::sqrt(static_cast<double>(spread)) / static_cast<double>(n);

  if (width < 3 || height < 3) return t;
  // |response| is at most 16 * 255; a histogram of it gives the median
  // without sorting.
  constexpr int most = 16 * 255;
  std::vector<std::uint32_t> hist(most + 1, 0);
  std::uint64_t count = 0;
  for (int y = 1; y + 1 < height; y += 2) {
    const unsigned char* up = gray + static_cast<std::size_t>(y - 1) * stride;
    const unsigned char* row = up + stride;
    const unsigned char* down = row + stride;
    for (int x = 1; x + 1 < width; x += 2) {
      // [1 -2 1] down the columns of [1 -2 1] across.
      const int a = up[x - 1] - 2 * up[x] + up[x + 1];
      const int b = row[x - 1] - 2 * row[x] + row[x + 1];
      const int c = down[x - 1] - 2 * down[x] + down[x + 1];
      ++hist[static_cast<std::size_t>(std::abs(a - 2 * b + c))];
      ++count;
    }
  }
  // The median of the integer responses, each read as the middle of a bin
  // one wide, interpolated within its bin: the noise moves smoothly below
  // a level a pixel.
  const double half = static_cast<double>(count) / 2;
  double below = 0;
  double median = 0;
  for (int v = 0; v <= most; ++v) {
    const double in = hist[static_cast<std::size_t>(v)];
    if (below + in >= half && in > 0) {
      median = std::max(0.0, v - 0.5 + (half - below) / in);
      break;
    }
    below += in;
  }
  // The mask's coefficients' squares sum to 36: Gaussian noise of standard
  // deviation s gives responses of standard deviation 6 s, whose absolute
  // median is 0.6745 of that.
  t.noise = median / (6 * 0.6744897501960817);
  return t;
}
