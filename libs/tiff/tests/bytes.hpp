// Hand-built TIFF bytes for tests: a little writer of numbers and classic directory entries.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <tiff/tiff.hpp>
#include <vector>

namespace vm::tiff::testing {

struct Buf {
    ByteOrder order = ByteOrder::Little;
    std::vector<std::uint8_t> b;

    explicit Buf(ByteOrder o = ByteOrder::Little) : order(o) {}
    Buf& u8(std::uint8_t v) {
        b.push_back(v);
        return *this;
    }
    Buf& u16(std::uint16_t v) {
        put_u16(order, b, v);
        return *this;
    }
    Buf& u32(std::uint32_t v) {
        put_u32(order, b, v);
        return *this;
    }
    Buf& u64(std::uint64_t v) {
        put_u64(order, b, v);
        return *this;
    }
    Buf& str(std::string_view s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Buf& raw(std::initializer_list<std::uint8_t> v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    Buf& zeros(std::size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
    // Classic header with the first IFD offset.
    Buf& header(std::uint32_t first, std::uint16_t magic = 42) {
        str(order == ByteOrder::Little ? "II" : "MM");
        u16(magic);
        return u32(first);
    }
    // One classic entry whose value field holds `field` (a number or an offset).
    Buf& entry(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t field) {
        return u16(tag).u16(type).u32(count).u32(field);
    }
    // One classic entry whose value field holds up to four bytes as given.
    Buf& entry_bytes(std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                     std::initializer_list<std::uint8_t> v) {
        u16(tag).u16(type).u32(count);
        raw(v);
        return zeros(4 - v.size());
    }
    // Overwrite a 32-bit number at pos.
    void patch32(std::size_t pos, std::uint32_t v) {
        std::vector<std::uint8_t> t;
        put_u32(order, t, v);
        for (std::size_t i = 0; i < 4; ++i) b[pos + i] = t[i];
    }
    std::size_t size() const { return b.size(); }
    Bytes bytes() const { return Bytes(b.data(), b.size()); }
};

}  // namespace vm::tiff::testing
