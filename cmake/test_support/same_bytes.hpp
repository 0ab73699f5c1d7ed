#pragma once
// Whole files compared by their bytes. A failure names each side's size and digest and the first offset
// where they differ, never the bytes themselves, which are a photo's worth of unreadable text.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ios>
#include <optional>
#include <string_view>

namespace vm::test_support {

namespace same_bytes_detail {

// FNV-1a, 64 bits: enough to tell two files apart in a message.
inline std::uint64_t digest(std::string_view bytes) {
    constexpr std::uint64_t kOffset = 14'695'981'039'346'656'037ull;
    constexpr std::uint64_t kPrime = 1'099'511'628'211ull;
    std::uint64_t h = kOffset;
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= kPrime;
    }
    return h;
}

// The bytes of a string or a vector of bytes.
template <class Bytes>
std::string_view chars_of(const Bytes& b) {
    return {reinterpret_cast<const char*>(b.data()), b.size() * sizeof(*b.data())};
}

}  // namespace same_bytes_detail

// Use as EXPECT_TRUE(same_bytes(got, want)).
template <class Got, class Want>
::testing::AssertionResult same_bytes(const Got& got, const Want& want) {
    const std::string_view a = same_bytes_detail::chars_of(got);
    const std::string_view b = same_bytes_detail::chars_of(want);
    if (a == b) return ::testing::AssertionSuccess();
    const auto at = static_cast<std::size_t>(
        std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin()).first - a.begin());
    return ::testing::AssertionFailure()
           << "the bytes differ from offset " << at << ": " << a.size() << " bytes, digest " << std::hex
           << same_bytes_detail::digest(a) << ", against " << std::dec << b.size() << " bytes, digest "
           << std::hex << same_bytes_detail::digest(b) << std::dec;
}

// A file read into an optional: none is a failure.
template <class Got, class Want>
::testing::AssertionResult same_bytes(const std::optional<Got>& got, const Want& want) {
    if (!got) {
        return ::testing::AssertionFailure() << "no bytes (the file was not read), against "
                                             << same_bytes_detail::chars_of(want).size() << " bytes";
    }
    return same_bytes(*got, want);
}

}  // namespace vm::test_support
