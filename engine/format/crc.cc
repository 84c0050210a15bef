#include "engine/format/crc.h"

#include <array>
#include <cstring>

#include "engine/format/format.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define HALDRUN_CRC_FOLDING 1
#endif

namespace haldrun::crc {

namespace {

// Table k holds the register's change for a byte followed by k zero bytes,
// so eight bytes are taken with eight independent loads.
using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables make_tables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t x = i;
    for (int bit = 0; bit < 8; ++bit) x = (x & 1) ? (x >> 1) ^ kCrcPolynomial : x >> 1;
    t[0][i] = x;
  }
  for (size_t k = 1; k < 8; ++k)
    for (size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr Tables kTables = make_tables();

uint64_t load_le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

uint32_t extend_by_tables(uint32_t crc, const uint8_t* data, size_t size) {
  const auto& t = kTables;
  for (; size >= 8; data += 8, size -= 8) {
    uint64_t v = load_le64(data) ^ crc;
    crc = t[7][v & 0xFF] ^ t[6][(v >> 8) & 0xFF] ^ t[5][(v >> 16) & 0xFF] ^ t[4][(v >> 24) & 0xFF] ^
          t[3][(v >> 32) & 0xFF] ^ t[2][(v >> 40) & 0xFF] ^ t[1][(v >> 48) & 0xFF] ^ t[0][v >> 56];
  }
  for (; size > 0; ++data, --size) crc = (crc >> 8) ^ t[0][(crc ^ *data) & 0xFF];
  return crc;
}

#ifdef HALDRUN_CRC_FOLDING

bool folding_available() {
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  return (ecx & bit_PCLMUL) && (ecx & bit_SSE4_1);
}

namespace {

// The constants of the reflected polynomial: x^(k) mod P for the fold
// distances of sixteen blocks (2048 bits), four blocks (512 bits), one block
// (128), 64 bits, and the Barrett pair P and floor(x^64 / P). A distance D
// takes x^(D + 32) and x^(D - 32), reflected and shifted left by one.
alignas(16) constexpr uint64_t kFold16[2] = {0x011542778a, 0x01322d1430};
alignas(16) constexpr uint64_t kFold4[2] = {0x0154442bd4, 0x01c6e41596};
alignas(16) constexpr uint64_t kFold1[2] = {0x01751997d0, 0x00ccaa009e};
alignas(16) constexpr uint64_t kFold64[2] = {0x0163cd6124, 0};
alignas(16) constexpr uint64_t kBarrett[2] = {0x01db710641, 0x01f7011641};

__attribute__((target("pclmul,sse4.1"))) __m128i fold(__m128i x, __m128i k, __m128i next) {
  __m128i low = _mm_clmulepi64_si128(x, k, 0x00);
  __m128i high = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

__m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The 16-byte blocks left (size a multiple of 16) folded into x1, then
// 128 bits to 64, and Barrett's reduction to the 32 of the register.
__attribute__((target("pclmul,sse4.1"))) uint32_t finish(__m128i x1, const uint8_t* p, size_t size) {
  const __m128i k1 = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold1));
  for (; size >= 16; p += 16, size -= 16) x1 = fold(x1, k1, load(p));
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k1, 0x10));
  const __m128i k64 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFold64));
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k64, 0x00), _mm_srli_si128(x1, 4));
  const __m128i barrett = _mm_load_si128(reinterpret_cast<const __m128i*>(kBarrett));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
  return uint32_t(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

// size >= 64 and a multiple of 16.
__attribute__((target("pclmul,sse4.1"))) uint32_t fold_blocks(uint32_t crc, const uint8_t* p, size_t size) {
  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(crc)));
  __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
  p += 64;
  size -= 64;
  const __m128i k4 = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold4));
  for (; size >= 64; p += 64, size -= 64) {
    x1 = fold(x1, k4, load(p));
    x2 = fold(x2, k4, load(p + 16));
    x3 = fold(x3, k4, load(p + 32));
    x4 = fold(x4, k4, load(p + 48));
  }
  const __m128i k1 = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold1));
  return finish(fold(fold(fold(x1, k1, x2), k1, x3), k1, x4), p, size);
}

}  // namespace

uint32_t extend_folded(uint32_t crc, const uint8_t* data, size_t size) {
  if (size >= 64) {
    size_t blocks = size & ~size_t(15);
    crc = fold_blocks(crc, data, blocks);
    data += blocks;
    size -= blocks;
  }
  return extend_by_tables(crc, data, size);
}

bool wide_folding_available() {
  unsigned eax, ebx, ecx, edx;
  if (!folding_available() || !__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_OSXSAVE)) return false;
  unsigned saved, saved_high;
  __asm__("xgetbv" : "=a"(saved), "=d"(saved_high) : "c"(0));
  constexpr unsigned kSseAvxAvx512 = 0xE6;  // XCR0: the SSE, AVX, opmask and both halves of the ZMM state
  if ((saved & kSseAvxAvx512) != kSseAvxAvx512) return false;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return (ebx & bit_AVX512F) && (ecx & bit_VPCLMULQDQ);
}

namespace {

#define HALDRUN_CRC_WIDE __attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1")))

HALDRUN_CRC_WIDE __m512i fold_wide(__m512i x, __m512i k, __m512i next) {
  __m512i low = _mm512_clmulepi64_epi128(x, k, 0x00);
  __m512i high = _mm512_clmulepi64_epi128(x, k, 0x11);
  return _mm512_ternarylogic_epi64(low, high, next, 0x96);  // the three XORed
}

HALDRUN_CRC_WIDE __m512i load_wide(const uint8_t* p) { return _mm512_loadu_si512(p); }

HALDRUN_CRC_WIDE __m512i broadcast(const uint64_t* k) {
  return _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(k)));
}

// size >= 256 and a multiple of 16: four registers of four blocks each,
// folded 256 bytes at a time, then into one register, then its four
// blocks into one.
HALDRUN_CRC_WIDE uint32_t fold_wide_blocks(uint32_t crc, const uint8_t* p, size_t size) {
  __m512i first = _mm512_inserti32x4(_mm512_setzero_si512(), _mm_cvtsi32_si128(int(crc)), 0);
  __m512i z0 = _mm512_xor_si512(load_wide(p), first);
  __m512i z1 = load_wide(p + 64), z2 = load_wide(p + 128), z3 = load_wide(p + 192);
  p += 256;
  size -= 256;
  const __m512i k16 = broadcast(kFold16);
  for (; size >= 256; p += 256, size -= 256) {
    z0 = fold_wide(z0, k16, load_wide(p));
    z1 = fold_wide(z1, k16, load_wide(p + 64));
    z2 = fold_wide(z2, k16, load_wide(p + 128));
    z3 = fold_wide(z3, k16, load_wide(p + 192));
  }
  const __m512i k4 = broadcast(kFold4);
  z0 = fold_wide(fold_wide(fold_wide(z0, k4, z1), k4, z2), k4, z3);
  const __m128i k1 = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold1));
  __m128i x = fold(fold(fold(_mm512_extracti32x4_epi32(z0, 0), k1, _mm512_extracti32x4_epi32(z0, 1)), k1,
                        _mm512_extracti32x4_epi32(z0, 2)),
                   k1, _mm512_extracti32x4_epi32(z0, 3));
  return finish(x, p, size);
}

}  // namespace

uint32_t extend_wide(uint32_t crc, const uint8_t* data, size_t size) {
  if (size < 256) return extend_folded(crc, data, size);
  size_t blocks = size & ~size_t(15);
  return extend_by_tables(fold_wide_blocks(crc, data, blocks), data + blocks, size - blocks);
}

#else

bool folding_available() { return false; }
uint32_t extend_folded(uint32_t crc, const uint8_t* data, size_t size) { return extend_by_tables(crc, data, size); }
bool wide_folding_available() { return false; }
uint32_t extend_wide(uint32_t crc, const uint8_t* data, size_t size) { return extend_by_tables(crc, data, size); }

#endif

namespace {

// a times b modulo the polynomial, both reflected (x^0 in the top bit).
uint32_t multiply(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t bit = 1u << 31; bit != 0; bit >>= 1) {
    if (a & bit) product ^= b;
    b = (b & 1) ? (b >> 1) ^ kCrcPolynomial : b >> 1;
  }
  return product;
}

// x^(8 * bytes) modulo the polynomial, by squaring.
uint32_t shift_of(uint64_t bytes) {
  uint32_t result = 1u << 31;                     // x^0
  uint32_t power = multiply(1u << 30, 1u << 30);  // x^2
  power = multiply(power, power);                 // x^4
  power = multiply(power, power);                 // x^8: one byte
  for (; bytes != 0; bytes >>= 1, power = multiply(power, power))
    if (bytes & 1) result = multiply(result, power);
  return result;
}

}  // namespace

uint32_t combine(uint32_t first, uint32_t second, uint64_t second_size) {
  return multiply(shift_of(second_size), first) ^ second;
}

}  // namespace haldrun::crc

namespace haldrun {

namespace {
using Extend = uint32_t (*)(uint32_t, const uint8_t*, size_t);
const Extend kExtend = crc::wide_folding_available() ? crc::extend_wide
                       : crc::folding_available()    ? crc::extend_folded
                                                     : crc::extend_by_tables;
}  // namespace

uint32_t crc_extend(uint32_t crc, const void* data, size_t size) {
  if (size == 0) return crc;
  return kExtend(crc, static_cast<const uint8_t*>(data), size);
}

}  // namespace haldrun
