#pragma once
// Two buffers of values (pixels, samples) compared value by value with their own ==, as the buffers'
// == compares them. A failure names the first index where they differ, the two values there and each
// buffer's length, never the whole buffers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace vm::test_support {

// Use as EXPECT_TRUE(same_values(got, want)).
template <class Got, class Want>
::testing::AssertionResult same_values(const Got& got, const Want& want) {
    const auto [g, w] = std::mismatch(std::begin(got), std::end(got), std::begin(want), std::end(want));
    if (g == std::end(got) && w == std::end(want)) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "the values differ from index " << std::distance(std::begin(got), g) << " (" << std::size(got)
            << " values, against " << std::size(want) << ")";
    if (g != std::end(got) && w != std::end(want))
        failure << ": " << ::testing::PrintToString(*g) << ", against " << ::testing::PrintToString(*w);
    return failure;
}

}  // namespace vm::test_support
