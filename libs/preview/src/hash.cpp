/*
 * Computes keyed 128-bit SipHash-1-3 values piece by piece and converts them to and from 32
 * hexadecimal digits. A hasher carries its state words, pending bytes and total length through the
 * updates, and finishing reads them. Several hashers can be fed in one call: where the processor
 * allows it, their whole words are absorbed in parallel and the tails take the ordinary path, so
 * the hashes equal those of separate updates.
 */
#include "preview/hash.hpp"

#include <algorithm>
#include <base/siphash.hpp>
#include <limits>
#include <stdexcept>

namespace vm::preview {
namespace {

// The program's fixed key. Every hash written to disk depends on it: never change it.
constexpr base::SipKey kKey{0x5e1d0a7c3b9f2468ULL, 0xa4c2e6f0137b9d85ULL};

constexpr char kHexDigits[] = "0123456789abcdef";

constexpr std::size_t kWordBytes = 8;

#if defined(__x86_64__) && defined(__GNUC__)
#define VM_HASH_LANES 1
// One 64-bit word per hasher: eight SipHash states side by side, word k of every state in one vector.
using Lanes = std::uint64_t __attribute__((vector_size(Hasher128::kLanes * sizeof(std::uint64_t))));

#define VM_HASH_ROTL(x, n) (((x) << (n)) | ((x) >> (64 - (n))))

// Absorbs `words` message words of each of the eight streams into the eight states, one compression
// round per word (SipHash-1-3), exactly as sip_absorb<1> does for each state alone.
__attribute__((target("avx512f,avx512vl"))) void absorb_lanes(std::uint64_t (*states)[4],
                                                              const std::uint8_t* const* streams,
                                                              std::size_t words) {
    // Transposes the states: each vector holds the same state word of the eight streams, so one
    // vector operation advances them together.
    Lanes v0, v1, v2, v3;
    for (std::size_t j = 0; j < Hasher128::kLanes; ++j) {
        v0[j] = states[j][0];
        v1[j] = states[j][1];
        v2[j] = states[j][2];
        v3[j] = states[j][3];
    }
    for (std::size_t i = 0; i < words; ++i) {
        Lanes m;
        for (std::size_t j = 0; j < Hasher128::kLanes; ++j)
            m[j] = base::sip_load_le64(streams[j] + kWordBytes * i);
        // The word enters v3 before the round and v0 after it. The order of the steps between is
        // part of SipHash, and changing it changes the hashes.
        v3 ^= m;
        v0 += v1;
        v1 = VM_HASH_ROTL(v1, 13);
        v1 ^= v0;
        v0 = VM_HASH_ROTL(v0, 32);
        v2 += v3;
        v3 = VM_HASH_ROTL(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = VM_HASH_ROTL(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = VM_HASH_ROTL(v1, 17);
        v1 ^= v2;
        v2 = VM_HASH_ROTL(v2, 32);
        v0 ^= m;
    }
    for (std::size_t j = 0; j < Hasher128::kLanes; ++j) {
        states[j][0] = v0[j];
        states[j][1] = v1[j];
        states[j][2] = v2[j];
        states[j][3] = v3[j];
    }
}

#undef VM_HASH_ROTL

// absorb_lanes is compiled for AVX-512 and may run only when this is true; on other processors its
// instructions would fault. The static keeps the answer after the first call.
bool has_lanes() {
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
    return has;
}
#endif

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string Hash128::text() const {
    std::string out(32, '0');
    // Digit i counts from the low end and is written from the right: a `lo` of 0x2a puts 'a' at 31
    // and '2' at 30. `hi` fills the first 16 places.
    for (int i = 0; i < 16; ++i) {
        out[15 - i] = kHexDigits[(hi >> (4 * i)) & 0xf];
        out[31 - i] = kHexDigits[(lo >> (4 * i)) & 0xf];
    }
    return out;
}

std::optional<Hash128> Hash128::parse(std::string_view text) {
    if (text.size() != 32) return std::nullopt;
    Hash128 h;
    for (std::size_t i = 0; i < 32; ++i) {
        const int d = hex_value(text[i]);
        if (d < 0) return std::nullopt;
        // Sixteen shifts of four bits fill each word. Capitals are accepted too, so text() may
        // spell the same value differently from the input.
        std::uint64_t& word = i < 16 ? h.hi : h.lo;
        word = (word << 4) | static_cast<std::uint64_t>(d);
    }
    return h;
}

Hasher128::Hasher128() {
    base::sip_init128(v_, kKey);
}

Hasher128& Hasher128::str(std::string_view text) {
    // The length goes first, so that "ab" then "c" and "a" then "bc" feed different bytes.
    u64(text.size());
    return update(text);
}

Hasher128& Hasher128::u64(std::uint64_t value) {
    std::uint8_t bytes[8];
    // Low byte first by shifting, so the hash does not depend on the machine's byte order.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return update(std::span<const std::uint8_t>(bytes, 8));
}

Hasher128& Hasher128::update(std::span<const std::uint8_t> bytes) {
    base::sip_feed<1>(v_, pending_, length_, bytes);
    return *this;
}

Hasher128& Hasher128::update(std::string_view bytes) {
    return update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void Hasher128::update_each(std::span<Hasher128* const> hashers,
                            std::span<const std::span<const std::uint8_t>> bytes) {
    // The hashers must also be distinct objects, as each lane works on a copy of its hasher's
    // state and writes it back.
    if (hashers.size() != bytes.size() || hashers.size() > kLanes)
        throw std::invalid_argument("Hasher128::update_each: one span per hasher, at most kLanes");
    std::size_t done[kLanes] = {};
#ifdef VM_HASH_LANES
    // The hashers that can go side by side: no pending bytes and at least one whole word to take.
    std::size_t side[kLanes];
    std::size_t count = 0;
    std::size_t common = std::numeric_limits<std::size_t>::max();
    for (std::size_t i = 0; i < hashers.size(); ++i)
        if (hashers[i]->length_ % kWordBytes == 0 && bytes[i].size() >= kWordBytes) {
            side[count++] = i;
            common = std::min(common, bytes[i].size());
        }
    if (count >= 2 && has_lanes()) {
        // Lanes advance together, so the shortest stream sets the count: with 20 and 50 bytes, two
        // words are taken from each, leaving 4 and 34 bytes for the plain update.
        const std::size_t words = common / kWordBytes;
        std::uint64_t states[kLanes][4];
        const std::uint8_t* streams[kLanes];
        for (std::size_t j = 0; j < kLanes; ++j) {
            // Lanes without a hasher repeat the first one's bytes; their states are dropped.
            const std::size_t i = side[j < count ? j : 0];
            std::copy(std::begin(hashers[i]->v_), std::end(hashers[i]->v_), states[j]);
            streams[j] = bytes[i].data();
        }
        absorb_lanes(states, streams, words);
        for (std::size_t j = 0; j < count; ++j) {
            Hasher128& h = *hashers[side[j]];
            std::copy(std::begin(states[j]), std::end(states[j]), h.v_);
            // Later updates and finish() depend on the length, so bytes absorbed in lanes must be
            // added to it.
            h.length_ += words * kWordBytes;
            done[side[j]] = words * kWordBytes;
        }
    }
#endif
    for (std::size_t i = 0; i < hashers.size(); ++i) hashers[i]->update(bytes[i].subspan(done[i]));
}

// Leaves the hasher unchanged, so more bytes can be added afterwards and a longer hash finished.
Hash128 Hasher128::finish() const {
    const base::SipOut out = base::sip_finish128<1, 3>(v_, pending_, length_);
    return Hash128{.hi = out.second, .lo = out.first};
}

namespace hash {
Hash128 hash_bytes(std::span<const std::uint8_t> bytes) {
    return Hasher128().update(bytes).finish();
}
}  // namespace hash

}  // namespace vm::preview
