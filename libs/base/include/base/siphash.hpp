#pragma once
// SipHash with 64-bit or 128-bit output, generic in its round counts so the reference vectors (2-4) check
// the same code that serves the program (1-3). A hash's state is four words, the pending bytes that do not
// fill a word (up to seven, little-endian) and the count of bytes fed.
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

namespace vm::base {

struct SipKey {
    std::uint64_t k0;
    std::uint64_t k1;
};

inline void sip_round(std::uint64_t (&v)[4]) {
    v[0] += v[1];
    v[1] = std::rotl(v[1], 13);
    v[1] ^= v[0];
    v[0] = std::rotl(v[0], 32);
    v[2] += v[3];
    v[3] = std::rotl(v[3], 16);
    v[3] ^= v[2];
    v[0] += v[3];
    v[3] = std::rotl(v[3], 21);
    v[3] ^= v[0];
    v[2] += v[1];
    v[1] = std::rotl(v[1], 17);
    v[1] ^= v[2];
    v[2] = std::rotl(v[2], 32);
}

inline void sip_init64(std::uint64_t (&v)[4], SipKey key) {
    v[0] = key.k0 ^ 0x736f6d6570736575ULL;
    v[1] = key.k1 ^ 0x646f72616e646f6dULL;
    v[2] = key.k0 ^ 0x6c7967656e657261ULL;
    v[3] = key.k1 ^ 0x7465646279746573ULL;
}

inline void sip_init128(std::uint64_t (&v)[4], SipKey key) {
    sip_init64(v, key);
    v[1] ^= 0xee;  // marks the 128-bit output mode
}

template <int C>
inline void sip_absorb(std::uint64_t (&v)[4], std::uint64_t m) {
    v[3] ^= m;
    for (int i = 0; i < C; ++i) sip_round(v);
    v[0] ^= m;
}

inline std::uint64_t sip_load_le64(const std::uint8_t* p) {
    std::uint64_t m;
    std::memcpy(&m, p, 8);
    if constexpr (std::endian::native == std::endian::big) m = std::byteswap(m);
    return m;
}

// Feeds bytes into the state, keeping up to seven pending bytes (little-endian in `pending`).
template <int C>
inline void sip_feed(std::uint64_t (&v)[4], std::uint64_t& pending, std::uint64_t& length,
                     std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    unsigned have = static_cast<unsigned>(length & 7);
    length += bytes.size();
    if (have != 0) {
        while (have < 8 && i < bytes.size()) {
            pending |= std::uint64_t{bytes[i++]} << (8 * have);
            ++have;
        }
        if (have < 8) return;
        sip_absorb<C>(v, pending);
        pending = 0;
    }
    for (; i + 8 <= bytes.size(); i += 8) sip_absorb<C>(v, sip_load_le64(bytes.data() + i));
    for (unsigned s = 0; i < bytes.size(); ++i, ++s) pending |= std::uint64_t{bytes[i]} << (8 * s);
}

struct SipOut {
    std::uint64_t first;
    std::uint64_t second;
};

template <int C, int D>
inline std::uint64_t sip_finish64(const std::uint64_t (&state)[4], std::uint64_t pending,
                                  std::uint64_t length) {
    std::uint64_t v[4] = {state[0], state[1], state[2], state[3]};
    sip_absorb<C>(v, pending | (length << 56));
    v[2] ^= 0xff;
    for (int i = 0; i < D; ++i) sip_round(v);
    return v[0] ^ v[1] ^ v[2] ^ v[3];
}

template <int C, int D>
inline SipOut sip_finish128(const std::uint64_t (&state)[4], std::uint64_t pending, std::uint64_t length) {
    std::uint64_t v[4] = {state[0], state[1], state[2], state[3]};
    sip_absorb<C>(v, pending | (length << 56));
    v[2] ^= 0xee;
    for (int i = 0; i < D; ++i) sip_round(v);
    const std::uint64_t first = v[0] ^ v[1] ^ v[2] ^ v[3];
    v[1] ^= 0xdd;
    for (int i = 0; i < D; ++i) sip_round(v);
    return {first, v[0] ^ v[1] ^ v[2] ^ v[3]};
}

}  // namespace vm::base
