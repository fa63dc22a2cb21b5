/*
 * Computes a 128-bit digest of a byte stream in words of eight bytes. update feeds full words to
 * mix_word and keeps up to seven leftover bytes for the next call; digest mixes those and the
 * length into copies of the two lanes, so feeding may go on afterwards.
 */
#include "store/hash.h"

#include <cstring>

namespace {

constexpr std::uint64_t prime1 = 0x9e3779b185ebca87u;
constexpr std::uint64_t prime2 = 0xc2b2ae3d27d4eb4fu;
constexpr std::uint64_t prime3 = 0x165667b19e3779f9u;

// r must lie between 1 and 63, since a shift by 64 is undefined.
std::uint64_t rotl(std::uint64_t x, int r) {
  return (x << r) | (x >> (64 - r));
}

// Every input bit reaches every output bit.
std::uint64_t avalanche(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdu;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53u;
  x ^= x >> 33;
  return x;
}

std::uint64_t load_le64(const unsigned char* p) {
  std::uint64_t w = 0;
  for (int i = 7; i >= 0; --i) w = (w << 8) | p[i];
  return w;
}

}  // namespace

void hasher::mix_word(std::uint64_t w) {
  a_ = rotl(a_ ^ (w * prime2), 31) * prime1;
  // Needs the a_ just computed above, so the two lines cannot be swapped.
  b_ = rotl(b_ + (w ^ prime3), 27) * prime2 + a_;
}

void hasher::update(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  length_ += n;
  // Tops up the word left by the last call: 3 bytes and then 10 use 5 here, mix one word and leave
  // 5 for the tail.
  while (n > 0 && tail_size_ > 0) {
    tail_[tail_size_++] = *p++;
    --n;
    if (tail_size_ == 8) {
      mix_word(load_le64(tail_));
      tail_size_ = 0;
    }
  }
  for (; n >= 8; n -= 8, p += 8) mix_word(load_le64(p));
  std::memcpy(tail_, p, n);
  tail_size_ += static_cast<unsigned>(n);
}

hash128 hasher::digest() const {
  std::uint64_t a = a_;
  std::uint64_t b = b_;
  // The unfinished word is padded by its length, so "a" and "a\0" differ.
  std::uint64_t last = tail_size_;
  // The count, at most 7, fills the lowest byte and the data goes above it: "a" gives 0x6101,
  // "a\0" gives 0x6102.
  for (unsigned i = 0; i < tail_size_; ++i)
    last |= static_cast<std::uint64_t>(tail_[i]) << (8 * (i + 1));
  a = rotl(a ^ (last * prime2), 31) * prime1 ^ length_;
  b = rotl(b + (last ^ prime3), 27) * prime2 + a + length_ * prime3;
  hash128 h;
  h.lo = avalanche(a + rotl(b, 17));
  h.hi = avalanche(b ^ rotl(a, 41));
  return h;
}

hash128 hash_bytes(std::string_view bytes) {
  hasher h;
  h.update(bytes);
  return h.digest();
}
