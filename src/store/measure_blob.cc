/*
 * Turns a clip's measures into one self-checking byte string and back. Encoding first checks that
 * the lists agree in length, then appends the fields in a fixed order and closes with a digest of
 * all that precedes it. Decoding checks that digest first, then reads the same fields in the same
 * order, holding each count against the bytes left and the values against their ranges. Encoder
 * and decoder share no field table, so a change to one needs the same change in the other and a
 * new format version.
 */
#include "store/measure_blob.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "store/hash.h"

namespace {

constexpr std::string_view magic = "CCMS";
// 3: the sound's bit depth; 4: the camera's motion per pair and the tone
// per frame.
constexpr std::uint32_t format_version = 4;
// The record sizes must equal what the encoder writes for one element: the decoder divides the
// bytes left by them to bound a count before it allocates.
constexpr std::size_t pair_record_bytes = 4 + 4 + 8 + 2 * level_count;
constexpr std::size_t motion_record_bytes = 6 * 4;
constexpr std::size_t tone_record_bytes = 3 * 4;
constexpr std::size_t digest_bytes = 16;
// The most pixels a pair counts: the analysis works on 320x180 images.
constexpr std::uint16_t most_consistent = 57600;

class writer {
 public:
  void bytes(std::string_view b) { out_.append(b); }
  void u16(std::uint16_t v) { le(v, 2); }
  void u32(std::uint32_t v) { le(v, 4); }
  void u64(std::uint64_t v) { le(v, 8); }
  // The float's bits are stored as they are, so a decoded value is bit for bit the encoded one,
  // with no rounding through text.
  void f32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }
  void f64(double v) { u64(std::bit_cast<std::uint64_t>(v)); }
  std::string& text() { return out_; }

 private:
  // Puts out the lowest n bytes of v, least significant first: 0x0104 with n = 2 gives the bytes
  // 04 01.
  void le(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
      out_ += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  std::string out_;
};

// Reads fixed-size values off the front of a blob; once a read runs past
// the end, every later read fails too and yields zero.
class reader {
 public:
  explicit reader(std::string_view in) : in_(in) {}
  bool ok() const { return ok_; }
  std::size_t left() const { return in_.size(); }
  std::string_view bytes(std::size_t n) {
    // A read that is too long takes nothing and clears ok_ for good, so a caller may do several
    // reads and check ok() once after them.
    if (!ok_ || n > in_.size()) {
      ok_ = false;
      return {};
    }
    std::string_view b = in_.substr(0, n);
    in_.remove_prefix(n);
    return b;
  }
  std::uint16_t u16() { return static_cast<std::uint16_t>(le(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(le(4)); }
  std::uint64_t u64() { return le(8); }
  float f32() { return std::bit_cast<float>(u32()); }
  double f64() { return std::bit_cast<double>(u64()); }

 private:
  // Starts from the last byte, the most significant: 04 01 gives 0x01, then 0x0104. After a failed
  // read the view is empty, the loop does not run and the value is zero.
  std::uint64_t le(std::size_t n) {
    const std::string_view b = bytes(n);
    std::uint64_t v = 0;
    for (std::size_t i = b.size(); i-- > 0;)
      v = (v << 8) | static_cast<unsigned char>(b[i]);
    return v;
  }
  std::string_view in_;
  bool ok_ = true;
};

// What the measure gives of a pair's camera motion and a frame's tone:
// finite values, shares and spreads never negative, grey levels in range.
bool usable(const camera_motion& c) {
  return std::isfinite(c.dx) && std::isfinite(c.dy) &&
         std::isfinite(c.rotation) && std::isfinite(c.scale) && c.scale >= 0 &&
         c.inlier_share >= 0 && c.inlier_share <= 1 &&
         std::isfinite(c.residual) && c.residual >= 0;
}

bool usable(const frame_tone& t) {
  // A NaN fails every one of these comparisons, so no separate finite check is needed here.
  return t.mean >= 0 && t.mean <= 255 && t.contrast >= 0 && t.contrast <= 255 &&
         t.noise >= 0 && t.noise <= 4080;
}

// The digest at the end of `blob` holds for the rest of it.
bool digest_holds(std::string_view blob) {
  // Without this check the subtraction below would wrap for a blob shorter than a digest.
  if (blob.size() < digest_bytes) return false;
  const std::string_view body = blob.substr(0, blob.size() - digest_bytes);
  reader digest(blob.substr(body.size()));
  const hash128 h = hash_bytes(body);
  // The left side of && is evaluated first, so lo is read before hi, in the order put_digest
  // writes them.
  return digest.u64() == h.lo && digest.u64() == h.hi;
}

// Covers only what the writer holds at the time of the call, so it must come after the last field.
void put_digest(writer& w) {
  const hash128 h = hash_bytes(w.text());
  w.u64(h.lo);
  w.u64(h.hi);
}

}  // namespace

std::string encode_measures(const clip_measures& m) {
  const auto frames = static_cast<std::size_t>(m.decoded_frames);
  // Written as !(fps > 0) so that NaN is refused too. The test for at least one frame stands
  // before frames - 1 is used, which would wrap at zero.
  if (!(m.fps > 0) || m.decoded_frames < 1 || m.pts_sec.size() != frames ||
      m.pairs.size() != frames - 1 ||
      (!m.pts.empty() && m.pts.size() != frames) ||
      (!m.motion.empty() && m.motion.size() != m.pairs.size()) ||
      (!m.tone.empty() && m.tone.size() != frames))
    throw std::invalid_argument("measures without their frames and pairs");
  writer w;
  w.bytes(magic);
  w.u32(format_version);
  w.f64(m.fps);
  w.u64(static_cast<std::uint64_t>(m.total_frames));
  w.u64(static_cast<std::uint64_t>(m.decoded_frames));
  w.u32(static_cast<std::uint32_t>(m.width));
  w.u32(static_cast<std::uint32_t>(m.height));
  w.u32(static_cast<std::uint32_t>(m.timecode.size()));
  w.bytes(m.timecode);
  w.u64(m.pts_sec.size());
  w.u64(m.pairs.size());
  for (double t : m.pts_sec) w.f64(t);
  for (const pair_measure& p : m.pairs) {
    w.f32(p.med_x);
    w.f32(p.med_y);
    w.f64(p.lap_var);
    for (std::uint16_t c : p.consistent) w.u16(c);
  }
  for (const rational& q : {m.time_base, m.r_frame_rate, m.avg_frame_rate}) {
    w.u64(static_cast<std::uint64_t>(q.num));
    w.u64(static_cast<std::uint64_t>(q.den));
  }
  w.u64(m.pts.size());
  for (long long t : m.pts) w.u64(static_cast<std::uint64_t>(t));
  w.u32(m.audio.present ? 1 : 0);
  w.u32(static_cast<std::uint32_t>(m.audio.channels));
  w.u32(static_cast<std::uint32_t>(m.audio.sample_rate));
  w.u32(static_cast<std::uint32_t>(m.audio.bits));
  w.u64(m.pictures.size());
  for (const picture& p : m.pictures) {
    w.u64(static_cast<std::uint64_t>(p.frame));
    w.u64(p.jpeg.size());
    w.bytes(p.jpeg);
  }
  w.u64(m.motion.size());
  for (const camera_motion& c : m.motion) {
    for (float v :
         {c.dx, c.dy, c.rotation, c.scale, c.inlier_share, c.residual})
      w.f32(v);
  }
  w.u64(m.tone.size());
  for (const frame_tone& t : m.tone) {
    for (float v : {t.mean, t.contrast, t.noise}) w.f32(v);
  }
  put_digest(w);
  return std::move(w.text());
}

std::optional<clip_measures> decode_measures(std::string_view blob) {
  // The digest first: a damaged blob is refused before any count is read.
  if (!digest_holds(blob)) return std::nullopt;
  // The digest is left out of the reader, so left() counts the bytes of fields alone and must end
  // at zero.
  reader r(blob.substr(0, blob.size() - digest_bytes));
  if (r.bytes(magic.size()) != magic || r.u32() != format_version)
    return std::nullopt;
  clip_measures m;
  m.fps = r.f64();
  // The cast brings back the sign of a negative total; of the totals, only zero is refused below.
  m.total_frames = static_cast<long long>(r.u64());
  m.decoded_frames = static_cast<long long>(r.u64());
  m.width = static_cast<int>(r.u32());
  m.height = static_cast<int>(r.u32());
  // A length past the end yields an empty timecode and clears ok(), which is tested before the
  // counts are used.
  const std::uint32_t timecode_size = r.u32();
  m.timecode = std::string(r.bytes(timecode_size));
  const std::uint64_t frames = r.u64();
  const std::uint64_t pairs = r.u64();
  if (!r.ok() || !(m.fps > 0) || !std::isfinite(m.fps) || m.total_frames == 0 ||
      m.decoded_frames < 1 || m.width <= 0 || m.height <= 0)
    return std::nullopt;
  // Every count is checked against the bytes left before anything is
  // allocated for it, by division so that no product can wrap.
  if (frames != static_cast<std::uint64_t>(m.decoded_frames) ||
      pairs != frames - 1 || frames > r.left() / 8)
    return std::nullopt;
  m.pts_sec.resize(frames);
  for (double& t : m.pts_sec) t = r.f64();
  if (pairs > r.left() / pair_record_bytes) return std::nullopt;
  m.pairs.resize(pairs);
  for (pair_measure& p : m.pairs) {
    p.med_x = r.f32();
    p.med_y = r.f32();
    p.lap_var = r.f64();
    for (std::uint16_t& c : p.consistent) {
      c = r.u16();
      if (c > most_consistent) return std::nullopt;
    }
  }
  for (rational* q : {&m.time_base, &m.r_frame_rate, &m.avg_frame_rate}) {
    q->num = static_cast<long long>(r.u64());
    q->den = static_cast<long long>(r.u64());
    // A read past the end gives a zero denominator, so it is refused here as well.
    if (q->num < 0 || q->den <= 0) return std::nullopt;
  }
  const std::uint64_t timestamps = r.u64();
  if (!r.ok() || (timestamps != 0 && timestamps != frames) ||
      timestamps > r.left() / 8)
    return std::nullopt;
  m.pts.resize(timestamps);
  for (long long& t : m.pts) t = static_cast<long long>(r.u64());
  // These four reads are not checked on their own: past the end they give zeros, which pass the
  // range test, and the ok() test after the picture count refuses the blob.
  const std::uint32_t has_audio = r.u32();
  m.audio.channels = static_cast<int>(r.u32());
  m.audio.sample_rate = static_cast<int>(r.u32());
  m.audio.bits = static_cast<int>(r.u32());
  if (has_audio > 1 || m.audio.channels < 0 || m.audio.sample_rate < 0 ||
      m.audio.bits < 0)
    return std::nullopt;
  m.audio.present = has_audio == 1;
  const std::uint64_t pictures = r.u64();
  // A picture takes at least its two counts.
  if (!r.ok() || pictures > r.left() / 16) return std::nullopt;
  m.pictures.resize(pictures);
  // Starting at -1 lets frame 0 be the first picture, while a negative, repeated or out-of-order
  // frame is refused.
  long long last_frame = -1;
  for (picture& p : m.pictures) {
    p.frame = static_cast<long long>(r.u64());
    const std::uint64_t size = r.u64();
    if (!r.ok() || size > r.left() || p.frame <= last_frame ||
        p.frame >= m.decoded_frames)
      return std::nullopt;
    p.jpeg = std::string(r.bytes(size));
    last_frame = p.frame;
  }
  const std::uint64_t motions = r.u64();
  // With 60 bytes left, at most 60 / 24 = 2 motion records can follow, so a count of 3 is refused
  // before the resize.
  if (!r.ok() || (motions != 0 && motions != pairs) ||
      motions > r.left() / motion_record_bytes)
    return std::nullopt;
  m.motion.resize(motions);
  for (camera_motion& c : m.motion) {
    for (float* v :
         {&c.dx, &c.dy, &c.rotation, &c.scale, &c.inlier_share, &c.residual})
      *v = r.f32();
    if (!usable(c)) return std::nullopt;
  }
  const std::uint64_t tones = r.u64();
  if (!r.ok() || (tones != 0 && tones != frames) ||
      tones > r.left() / tone_record_bytes)
    return std::nullopt;
  m.tone.resize(tones);
  for (frame_tone& t : m.tone) {
    for (float* v : {&t.mean, &t.contrast, &t.noise}) *v = r.f32();
    if (!usable(t)) return std::nullopt;
  }
  // Bytes left over after the last field are refused even though the digest covers them.
  if (!r.ok() || r.left() != 0) return std::nullopt;
  return m;
}

bool blob_predates_format(std::string_view blob) {
  if (!digest_holds(blob)) return false;
  // Unlike in decode_measures, the digest is still in view here, which does no harm as only the
  // magic and the version are read.
  reader r(blob);
  if (r.bytes(magic.size()) != magic) return false;
  const std::uint32_t version = r.u32();
  // With format_version at 4, versions 1 to 3 give true; 0, 4 and later ones give false.
  return r.ok() && version >= 1 && version < format_version;
}
