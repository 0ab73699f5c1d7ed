#include "preview/hash.hpp"

#include <base/siphash.hpp>

namespace vm::preview {
namespace {

// The program's fixed key. Every hash written to disk depends on it: never change it.
constexpr base::SipKey kKey{0x5e1d0a7c3b9f2468ULL, 0xa4c2e6f0137b9d85ULL};

constexpr char kHexDigits[] = "0123456789abcdef";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string Hash128::text() const {
    std::string out(32, '0');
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
        std::uint64_t& word = i < 16 ? h.hi : h.lo;
        word = (word << 4) | static_cast<std::uint64_t>(d);
    }
    return h;
}

Hasher128::Hasher128() {
    base::sip_init128(v_, kKey);
}

Hasher128& Hasher128::str(std::string_view text) {
    u64(text.size());
    return update(text);
}

Hasher128& Hasher128::u64(std::uint64_t value) {
    std::uint8_t bytes[8];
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
