// The measure store's blob reader: any bytes, as a whole blob and again
// sealed with a digest that fits, so that the reader's checks on the counts
// and values are reached and not only its digest. A blob it accepts must
// write back to the very same bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "store/hash.h"
#include "store/measure_blob.h"

namespace {

std::string sealed(std::string_view body) {
  std::string out(body);
  const hash128 h = hash_bytes(body);
  for (std::uint64_t v : {h.lo, h.hi})
    for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

void check_blob(const std::string& blob) {
  const std::optional<clip_measures> m = decode_measures(blob);
  if (!m) return;
  FUZZ_CHECK(!blob_predates_format(blob));
  FUZZ_CHECK(m->pts_sec.size() == static_cast<std::size_t>(m->decoded_frames));
  FUZZ_CHECK(m->pairs.size() + 1 == m->pts_sec.size());
  FUZZ_CHECK(m->motion.empty() || m->motion.size() == m->pairs.size());
  FUZZ_CHECK(m->tone.empty() || m->tone.size() == m->pts_sec.size());
  FUZZ_CHECK(encode_measures(*m) == blob);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_blob(std::string(bytes));
  check_blob(sealed(bytes));
  return 0;
}
