// Bounds-checked reading of numbers from a byte buffer in a chosen byte order.
//
// ByteReader is a view of bytes (it owns nothing) with a byte order and a cursor. Every read is
// checked against the view:
// - the positional reads (`u16_at`, `span_at`, `sub`, ...) return a value or none and leave the
//   reader unchanged;
// - the cursor reads (`u16`, `bytes`, `skip`, `seek`, ...) return the value and advance; a read that
//   does not fit returns 0 (or an empty span), leaves the cursor where it was and sets a sticky
//   error that stays set until the reader is discarded. A caller reads a whole record and tests
//   `ok()` once.
// Nothing here indexes memory outside the view, whatever the file says.
//
// BitReader reads bits most significant first on top of a byte view; past the end it feeds zero
// bits and counts them, so a decoder can tell how far it ran past its data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace vm::base {

enum class Endian : std::uint8_t { Little, Big };

class ByteReader {
  public:
    using Bytes = std::span<const std::uint8_t>;

    ByteReader() = default;
    explicit ByteReader(Bytes data, Endian order = Endian::Little) noexcept : data_(data), order_(order) {}

    Bytes data() const noexcept { return data_; }
    std::uint64_t size() const noexcept { return data_.size(); }
    Endian order() const noexcept { return order_; }
    void set_order(Endian order) noexcept { order_ = order; }

    // True when [pos, pos + n) lies inside the view (no overflow possible).
    bool fits(std::uint64_t pos, std::uint64_t n) const noexcept {
        return pos <= data_.size() && data_.size() - pos >= n;
    }

    // ---- positional reads: a value or none ----
    std::optional<std::uint8_t> u8_at(std::uint64_t pos) const noexcept {
        if (!fits(pos, 1)) return std::nullopt;
        return data_[static_cast<std::size_t>(pos)];
    }
    std::optional<std::uint16_t> u16_at(std::uint64_t pos) const noexcept {
        if (!fits(pos, 2)) return std::nullopt;
        return static_cast<std::uint16_t>(load(pos, 2));
    }
    std::optional<std::uint32_t> u32_at(std::uint64_t pos) const noexcept {
        if (!fits(pos, 4)) return std::nullopt;
        return static_cast<std::uint32_t>(load(pos, 4));
    }
    std::optional<std::uint64_t> u64_at(std::uint64_t pos) const noexcept {
        if (!fits(pos, 8)) return std::nullopt;
        return load(pos, 8);
    }
    // A word of `n` bytes (1 to 8) at pos.
    std::optional<std::uint64_t> uint_at(std::uint64_t pos, unsigned n) const noexcept {
        if (n == 0 || n > 8 || !fits(pos, n)) return std::nullopt;
        return load(pos, n);
    }
    std::optional<Bytes> span_at(std::uint64_t pos, std::uint64_t n) const noexcept {
        if (!fits(pos, n)) return std::nullopt;
        return data_.subspan(static_cast<std::size_t>(pos), static_cast<std::size_t>(n));
    }
    // The bytes from pos to the end of the view; none when pos lies past the end.
    std::optional<Bytes> tail_at(std::uint64_t pos) const noexcept {
        if (pos > data_.size()) return std::nullopt;
        return data_.subspan(static_cast<std::size_t>(pos));
    }
    // A reader over [pos, pos + n) with the same byte order and its cursor at 0.
    std::optional<ByteReader> sub(std::uint64_t pos, std::uint64_t n) const noexcept {
        auto s = span_at(pos, n);
        if (!s) return std::nullopt;
        return ByteReader(*s, order_);
    }
    // The view from pos, cut at pos + n or at the end of the view, whichever comes first.
    std::optional<ByteReader> sub_clamped(std::uint64_t pos, std::uint64_t n) const noexcept {
        if (pos > data_.size()) return std::nullopt;
        const std::uint64_t room = data_.size() - pos;
        return ByteReader(
            data_.subspan(static_cast<std::size_t>(pos), static_cast<std::size_t>(n < room ? n : room)),
            order_);
    }
    // True when the view holds `prefix` at pos.
    bool matches_at(std::uint64_t pos, const void* prefix, std::size_t n) const noexcept {
        return fits(pos, n) && std::memcmp(data_.data() + pos, prefix, n) == 0;
    }

    // ---- cursor reads: the value, or 0 with the sticky error set ----
    std::uint64_t pos() const noexcept { return pos_; }
    std::uint64_t remaining() const noexcept { return data_.size() - pos_; }
    bool ok() const noexcept { return !failed_; }
    bool failed() const noexcept { return failed_; }

    bool seek(std::uint64_t pos) noexcept {
        if (pos > data_.size()) return fail();
        pos_ = pos;
        return true;
    }
    bool skip(std::uint64_t n) noexcept {
        if (!fits(pos_, n)) return fail();
        pos_ += n;
        return true;
    }
    std::uint8_t u8() noexcept { return static_cast<std::uint8_t>(next(1)); }
    std::uint16_t u16() noexcept { return static_cast<std::uint16_t>(next(2)); }
    std::uint32_t u32() noexcept { return static_cast<std::uint32_t>(next(4)); }
    std::uint64_t u64() noexcept { return next(8); }
    std::uint64_t uint(unsigned n) noexcept { return n == 0 || n > 8 ? (fail(), 0) : next(n); }
    Bytes bytes(std::uint64_t n) noexcept {
        if (!fits(pos_, n)) {
            fail();
            return {};
        }
        Bytes b = data_.subspan(static_cast<std::size_t>(pos_), static_cast<std::size_t>(n));
        pos_ += n;
        return b;
    }

  private:
    bool fail() noexcept {
        failed_ = true;
        return false;
    }
    std::uint64_t load(std::uint64_t pos, unsigned n) const noexcept {
        const std::uint8_t* p = data_.data() + pos;
        std::uint64_t v = 0;
        if (order_ == Endian::Little)
            for (unsigned i = n; i-- > 0;) v = (v << 8) | p[i];
        else
            for (unsigned i = 0; i < n; ++i) v = (v << 8) | p[i];
        return v;
    }
    std::uint64_t next(unsigned n) noexcept {
        if (!fits(pos_, n)) {
            fail();
            return 0;
        }
        const std::uint64_t v = load(pos_, n);
        pos_ += n;
        return v;
    }

    Bytes data_{};
    Endian order_ = Endian::Little;
    std::uint64_t pos_ = 0;
    bool failed_ = false;
};

// Most-significant-bit-first bit reader over a byte view. The buffer holds up to 64 bits,
// left-aligned; past the end of the view zero bytes are fed and counted in `fill_bits()`.
class BitReader {
  public:
    using Bytes = std::span<const std::uint8_t>;

    BitReader() = default;
    explicit BitReader(Bytes data) noexcept : data_(data) {}

    // Makes at least n (at most 57) bits valid.
    void need(unsigned n) noexcept {
        while (count_ < n) {
            std::uint64_t byte = 0;
            if (pos_ < data_.size())
                byte = data_[pos_++];
            else
                fill_bits_ += 8;
            bits_ |= byte << (56 - count_);
            count_ += 8;
        }
    }
    // The next n bits (0 to 32) without consuming them.
    std::uint32_t peek(unsigned n) noexcept {
        if (n == 0) return 0;
        need(n);
        return static_cast<std::uint32_t>(bits_ >> (64 - n));
    }
    void consume(unsigned n) noexcept {
        bits_ = n >= 64 ? 0 : bits_ << n;
        count_ -= n;
    }
    std::uint32_t get(unsigned n) noexcept {
        const std::uint32_t v = peek(n);
        if (n) consume(n);
        return v;
    }
    // Zero bits fed past the end of the view so far.
    std::uint64_t fill_bits() const noexcept { return fill_bits_; }
    // True once a bit fed past the end has been consumed.
    bool overrun() const noexcept { return fill_bits_ > count_; }
    std::uint64_t byte_pos() const noexcept { return pos_; }

  private:
    Bytes data_{};
    std::size_t pos_ = 0;
    std::uint64_t bits_ = 0;
    unsigned count_ = 0;
    std::uint64_t fill_bits_ = 0;
};

}  // namespace vm::base
