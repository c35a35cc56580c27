/*
 * Computes a keyed 64-bit SipHash of a string, eight bytes at a time. The key lives as long as the
 * process, so digests can be compared only within one run and must not be stored or sent.
 */
#include "ContentHash.h"

#include <random>

namespace mirror {

namespace {

struct SipKey {
    uint64_t k0 = 0;
    uint64_t k1 = 0;
};

SipKey DrawKey() {
    std::random_device device;
    SipKey key;
    key.k0 = (uint64_t(device()) << 32) ^ device();
    key.k1 = (uint64_t(device()) << 32) ^ device();
    return key;
}

// bits must lie between 1 and 63, as a shift by 64 is undefined.
uint64_t Rotate(uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

void Round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
    v0 += v1;
    v1 = Rotate(v1, 13);
    v1 ^= v0;
    v0 = Rotate(v0, 32);
    v2 += v3;
    v3 = Rotate(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = Rotate(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = Rotate(v1, 17);
    v1 ^= v2;
    v2 = Rotate(v2, 32);
}

} // namespace

uint64_t ContentHash(const std::string& content) {
    // Drawn once, on the first call; a new key per call would give equal contents different
    // digests.
    static const SipKey key = DrawKey();
    uint64_t v0 = key.k0 ^ 0x736f6d6570736575ull;
    uint64_t v1 = key.k1 ^ 0x646f72616e646f6dull;
    uint64_t v2 = key.k0 ^ 0x6c7967656e657261ull;
    uint64_t v3 = key.k1 ^ 0x7465646279746573ull;
    const size_t size = content.size();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(content.data());
    // Builds the word from its lowest byte up, so the byte order of the machine does not matter.
    auto word = [&](size_t at, size_t count) {
        uint64_t m = 0;
        for (size_t i = 0; i < count; ++i)
            m |= uint64_t(bytes[at + i]) << (8 * i);
        return m;
    };
    size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        uint64_t m = word(at, 8);
        v3 ^= m;
        Round(v0, v1, v2, v3);
        Round(v0, v1, v2, v3);
        v0 ^= m;
    }
    // At most 7 bytes remain, which leaves the top byte free for the length: 11 bytes make one
    // full word, then 3 bytes with 11 on top.
    uint64_t last = word(at, size - at) | (uint64_t(size & 0xff) << 56);
    v3 ^= last;
    Round(v0, v1, v2, v3);
    Round(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xff;
    for (int i = 0; i < 4; ++i)
        Round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

} // namespace mirror
