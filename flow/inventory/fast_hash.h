// A 64-bit hash of bytes made at memory speed: four independent lanes over
// 32-byte stripes, so that the multiplies overlap. For tables and for
// checking data against damage; it is no defence against a writer who means
// harm (use the digests for that).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace fast_hash_detail {

inline uint64_t Load64(const char* at) {
  uint64_t word;
  std::memcpy(&word, at, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

inline uint64_t Rotl(uint64_t value, int bits) { return (value << bits) | (value >> (64 - bits)); }

inline constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
inline constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
inline constexpr uint64_t kPrime3 = 0x165667B19E3779F9ull;

inline uint64_t MixIn(uint64_t lane, uint64_t word) { return Rotl(lane + word * kPrime2, 31) * kPrime1; }

}  // namespace fast_hash_detail

// The stripes first, then the words after them, then the last bytes; every
// byte and the length count.
inline uint64_t FastHash(std::string_view bytes) {
  using namespace fast_hash_detail;
  uint64_t lanes[4] = {kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1};
  const char* at = bytes.data();
  const char* const end = at + bytes.size();
  for (; end - at >= 32; at += 32)
    for (size_t lane = 0; lane < 4; ++lane) lanes[lane] = MixIn(lanes[lane], Load64(at + 8 * lane));
  uint64_t sum = Rotl(lanes[0], 1) + Rotl(lanes[1], 7) + Rotl(lanes[2], 12) + Rotl(lanes[3], 18);
  for (const uint64_t lane : lanes) sum = (sum ^ MixIn(0, lane)) * kPrime1 + kPrime3;
  sum += bytes.size();
  for (; end - at >= 8; at += 8) sum = Rotl(sum ^ MixIn(0, Load64(at)), 27) * kPrime1 + kPrime3;
  for (; at < end; ++at) sum = Rotl(sum ^ (static_cast<unsigned char>(*at) * kPrime3), 11) * kPrime1;
  sum ^= sum >> 33;
  sum *= kPrime2;
  sum ^= sum >> 29;
  sum *= kPrime3;
  return sum ^ (sum >> 32);
}

// The hash of a wide text's bytes as they lie in memory.
inline uint64_t FastHash(std::wstring_view text) {
  return FastHash(std::string_view(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t)));
}
