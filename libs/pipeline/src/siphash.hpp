#pragma once
// SipHash-1-3 with both keys zero over a byte stream, and the stream of the stage keys: a text is its
// UTF-8 bytes and 0xFF, an unsigned value 8 bytes little-endian, a group of n doubles n then each
// double's bit pattern, all little-endian.

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace vm::pipeline {

class SipHasher13 {
  public:
    void bytes(const void* data, std::size_t n) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < n; ++i) {
            tail_ |= static_cast<std::uint64_t>(p[i]) << (8 * ntail_);
            ++len_;
            if (++ntail_ == 8) {
                block(tail_);
                tail_ = 0;
                ntail_ = 0;
            }
        }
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
    std::uint64_t finish() const {
        SipHasher13 h = *this;
        const std::uint64_t b = (static_cast<std::uint64_t>(h.len_ & 0xFF) << 56) | h.tail_;
        h.block(b);
        h.v2_ ^= 0xFF;
        for (int i = 0; i < 3; ++i) h.round();
        return h.v0_ ^ h.v1_ ^ h.v2_ ^ h.v3_;
    }

  private:
    void round() {
        v0_ += v1_;
        v1_ = std::rotl(v1_, 13);
        v1_ ^= v0_;
        v0_ = std::rotl(v0_, 32);
        v2_ += v3_;
        v3_ = std::rotl(v3_, 16);
        v3_ ^= v2_;
        v0_ += v3_;
        v3_ = std::rotl(v3_, 21);
        v3_ ^= v0_;
        v2_ += v1_;
        v1_ = std::rotl(v1_, 17);
        v1_ ^= v2_;
        v2_ = std::rotl(v2_, 32);
    }
    void block(std::uint64_t m) {
        v3_ ^= m;
        round();
        v0_ ^= m;
    }
    // Keys k0 = k1 = 0.
    std::uint64_t v0_ = 0x736f6d6570736575ULL;
    std::uint64_t v1_ = 0x646f72616e646f6dULL;
    std::uint64_t v2_ = 0x6c7967656e657261ULL;
    std::uint64_t v3_ = 0x7465646279746573ULL;
    std::uint64_t tail_ = 0;
    std::size_t ntail_ = 0;
    std::uint64_t len_ = 0;
};

}  // namespace vm::pipeline
