#ifndef CLIPCULL_STORE_HASH_H_
#define CLIPCULL_STORE_HASH_H_

#include <cstdint>
#include <string_view>

// A 128-bit digest from two independent 64-bit lanes. Not cryptographic:
// it tells apart files and blobs that differ by accident, not by design.
struct hash128 {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  friend bool operator==(const hash128&, const hash128&) = default;
};

// Feeds bytes in any number of pieces; the digest depends only on the bytes
// and their order, never on where the pieces were cut.
class hasher {
 public:
  void update(std::string_view bytes);
  hash128 digest() const;

 private:
  void mix_word(std::uint64_t w);
  std::uint64_t a_ = 0x243f6a8885a308d3u;  // lanes start apart, so that an
  std::uint64_t b_ = 0x13198a2e03707344u;  // empty input is no zero digest
  std::uint64_t length_ = 0;               // bytes fed so far
  unsigned char tail_[8] = {};             // bytes of an unfinished word
  unsigned tail_size_ = 0;
};

hash128 hash_bytes(std::string_view bytes);

#endif  // CLIPCULL_STORE_HASH_H_
