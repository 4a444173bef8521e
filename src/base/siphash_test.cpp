#include "base/siphash.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tolvar::base {
namespace {

std::vector<std::uint8_t> counting_bytes(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i);
  return out;
}

struct Vector {
  std::size_t length;  // the message is the bytes 00 01 02 … of this length
  std::uint64_t k0;
  std::uint64_t k1;
  std::uint64_t expected;
};

// The key 00 01 … 0f of the reference test vectors, as two little-endian halves.
constexpr std::uint64_t kRefK0 = 0x0706050403020100ULL;
constexpr std::uint64_t kRefK1 = 0x0f0e0d0c0b0a0908ULL;
// The key CPython 3.11 hashes bytes with under PYTHONHASHSEED=1.
constexpr std::uint64_t kSeed1K0 = 0xaed66ce184be2329ULL;
constexpr std::uint64_t kSeed1K1 = 0xebe9bbf1f1499052ULL;

// The empty message under the reference key is the published SipHash-1-3
// vector; the others are CPython 3.11's siphash13 (its bytes hash, which uses
// the key 0 under PYTHONHASHSEED=0), over every tail length and block edge.
constexpr Vector kVectors[] = {
    {0, kRefK0, kRefK1, 0xabac0158050fc4dcULL},
    {1, 0, 0, 0x68a914128e01e473ULL},
    {2, 0, 0, 0x010bac45c41e3669ULL},
    {3, 0, 0, 0x4d4c9a4a8ef6e0adULL},
    {4, 0, 0, 0x7cc43f98813e4dbdULL},
    {5, 0, 0, 0x5abe2169dff36275ULL},
    {6, 0, 0, 0xe3c25f87624f1cdbULL},
    {7, 0, 0, 0x2f098ab0c751325aULL},
    {8, 0, 0, 0xead411e67ebe2eeaULL},
    {9, 0, 0, 0x75927f9d95124362ULL},
    {15, 0, 0, 0xf30eb725bb91c9eaULL},
    {16, 0, 0, 0x8972188433a5c5b7ULL},
    {17, 0, 0, 0x4883c49a2c009c1dULL},
    {63, 0, 0, 0x385d3e39e5f37359ULL},
    {64, 0, 0, 0x75e05fd5bbc870c6ULL},
    {15, kSeed1K0, kSeed1K1, 0xfa87985f39e97a53ULL},
};

TEST(SipHash13, MatchesTheKnownVectors) {
  for (const auto& v : kVectors) {
    EXPECT_EQ(siphash13(counting_bytes(v.length), v.k0, v.k1), v.expected) << "length " << v.length;
  }
  // CPython's hash(b"abc") under PYTHONHASHSEED=0, as a signed value.
  const std::string abc = "abc";
  SipHasher13 h;
  h.write(abc);
  EXPECT_EQ(static_cast<std::int64_t>(h.finish()), -4594863902769663758LL);
}

TEST(SipHash13, FeedingInPiecesEqualsFeedingAtOnce) {
  const auto message = counting_bytes(40);
  const std::uint64_t whole = siphash13(message);
  for (std::size_t a = 0; a <= message.size(); ++a) {
    for (std::size_t b = a; b <= message.size(); b += 3) {
      SipHasher13 h;
      h.write(std::span(message).subspan(0, a));
      h.write(std::span(message).subspan(a, b - a));
      h.write(std::span(message).subspan(b));
      ASSERT_EQ(h.finish(), whole) << a << " " << b;
    }
  }
  // finish leaves the hasher as it was.
  SipHasher13 h;
  h.write(std::span(message).subspan(0, 9));
  EXPECT_EQ(h.finish(), siphash13(std::span(message).subspan(0, 9)));
  h.write(std::span(message).subspan(9));
  EXPECT_EQ(h.finish(), whole);

  SipHasher13 numbers;
  numbers.write_u64_le(0x0706050403020100ULL);
  numbers.write_u8(8);
  EXPECT_EQ(numbers.finish(), siphash13(counting_bytes(9)));
}

}  // namespace
}  // namespace tolvar::base
