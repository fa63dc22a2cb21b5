#include "older_blob.h"

#include <cstdint>

#include "store/hash.h"
#include "store/measure_blob.h"

std::string format_2_blob(clip_measures m) {
  m.motion.clear();
  m.tone.clear();
  std::string blob = encode_measures(m);
  // Today's body ends with the two counts, both 0 here, then the digest.
  std::string body = blob.substr(0, blob.size() - 16 - 16);
  body[4] = 2;
  const hash128 h = hash_bytes(body);
  for (std::uint64_t v : {h.lo, h.hi})
    for (int i = 0; i < 8; ++i)
      body += static_cast<char>((v >> (8 * i)) & 0xFF);
  return body;
}
