#pragma once
// SipHash-1-3: one compression round per 8-byte block, three in the
// finalisation, a 64-bit answer. Fed in pieces, it gives the same value as
// over the whole input at once. Used where a fast keyed hash of a long stream
// is wanted and the value never leaves the program run.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tolvar::base {

class SipHasher13 {
 public:
  // The 128-bit key as two little-endian halves.
  explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);

  void write(std::span<const std::uint8_t> bytes);
  void write(std::string_view bytes);
  void write_u8(std::uint8_t v);
  // The value's 8 bytes, little-endian.
  void write_u64_le(std::uint64_t v);

  // The hash of everything written so far; the hasher can go on being fed.
  std::uint64_t finish() const;

 private:
  std::uint64_t v_[4];
  std::uint64_t tail_ = 0;  // the bytes of the unfinished block, little-endian
  std::size_t ntail_ = 0;
  std::uint64_t length_ = 0;
};

// SipHash-1-3 of one whole input.
std::uint64_t siphash13(std::span<const std::uint8_t> bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

}  // namespace tolvar::base
