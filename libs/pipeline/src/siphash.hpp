#pragma once
// SipHash-1-3 with both keys zero over a byte stream, and the stream of the stage keys: a text is its
// UTF-8 bytes and 0xFF, an unsigned value 8 bytes little-endian, a group of n doubles n then each
// double's bit pattern, all little-endian.

#include <base/siphash.hpp>
#include <bit>
#include <cstdint>
#include <span>
#include <string_view>

namespace vm::pipeline {

class SipHasher13 {
  public:
    SipHasher13() { base::sip_init64(v_, {0, 0}); }
    void bytes(const void* data, std::size_t n) {
        base::sip_feed<1>(v_, pending_, length_, std::span(static_cast<const std::uint8_t*>(data), n));
    }
    void u64(std::uint64_t v) {
        std::uint8_t b[8];
        for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
        bytes(b, 8);
    }
    void text(std::string_view s) {
        bytes(s.data(), s.size());
        const std::uint8_t end = 0xFF;
        bytes(&end, 1);
    }
    void doubles(std::span<const double> v) {
        u64(v.size());
        for (const double d : v) u64(std::bit_cast<std::uint64_t>(d));
    }
    std::uint64_t finish() const { return base::sip_finish64<1, 3>(v_, pending_, length_); }

  private:
    std::uint64_t v_[4];
    std::uint64_t pending_ = 0;
    std::uint64_t length_ = 0;
};

}  // namespace vm::pipeline
