#pragma once
// The keyed 128-bit content hash: SipHash-1-3 with 128-bit output under one fixed key.
//
// It names rendered previews, render keys, cache files and smart-preview files and records the content of
// photo files. It is a fingerprint, stable across runs and machines, not a security measure. Changing the
// key orphans every file named by a hash and every stored content hash.
//
// Feeding is incremental and split-independent: the result depends only on the concatenation of all bytes
// fed. `str` prefixes the text with its byte length (u64, little-endian), so a sequence of `str` and `u64`
// calls encodes its parts unambiguously; callers build keys that way and never concatenate texts.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vm::preview {

// An unsigned 128-bit value; text form is 32 lowercase hexadecimal digits, most significant first.
struct Hash128 {
    std::uint64_t hi = 0;
    std::uint64_t lo = 0;

    friend bool operator==(const Hash128&, const Hash128&) = default;
    friend auto operator<=>(const Hash128&, const Hash128&) = default;

    std::string text() const;
    // Exactly 32 hexadecimal digits (either case); none for any other length or character.
    static std::optional<Hash128> parse(std::string_view text);
};

class Hasher128 {
  public:
    // The most hashers `update_each` takes in one call.
    static constexpr std::size_t kLanes = 8;

    Hasher128();

    // Length in bytes as u64 little-endian, then the bytes.
    Hasher128& str(std::string_view text);
    // Eight little-endian bytes.
    Hasher128& u64(std::uint64_t value);
    // The bytes as they are, without a length.
    Hasher128& update(std::span<const std::uint8_t> bytes);
    Hasher128& update(std::string_view bytes);
    // The hash of everything fed so far; the state is left unchanged.
    Hash128 finish() const;

    // Feeds hashers[i] the bytes of bytes[i], with the results of update() on each, for up to kLanes
    // hashers. Where the processor rotates 64-bit vector lanes (AVX-512VL), the hashers whose bytes fed so
    // far are whole words take their common length side by side, one hasher per lane.
    static void update_each(std::span<Hasher128* const> hashers,
                            std::span<const std::span<const std::uint8_t>> bytes);

  private:
    std::uint64_t v_[4];
    std::uint64_t pending_ = 0;  // up to seven bytes, little-endian
    std::uint64_t length_ = 0;   // total bytes fed
};

namespace hash {
Hash128 hash_bytes(std::span<const std::uint8_t> bytes);
}  // namespace hash

}  // namespace vm::preview

template <>
struct std::hash<vm::preview::Hash128> {
    std::size_t operator()(const vm::preview::Hash128& h) const noexcept {
        return static_cast<std::size_t>(h.lo ^ (h.hi * 0x9e3779b97f4a7c15ULL));
    }
};
