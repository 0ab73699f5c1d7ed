#pragma once
// Damaged copies of test files: every one decodes, or is refused with a message, both in full and
// header-only; none crashes. Prints how many were refused.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <raw/probe.hpp>
#include <vector>

#include "makers/nps_encode.hpp"

namespace vm::raw::test {

inline void expect_damage_handled(const std::vector<std::vector<std::uint8_t>>& files) {
    std::size_t refused = 0, total = 0;
    for (std::size_t i = 0; i < files.size(); ++i)
        for (const auto& m : nps::mutations(files[i], 150, static_cast<std::uint32_t>(i + 1))) {
            ++total;
            for (const bool header_only : {false, true}) {
                auto img = decode_with(m, header_only);
                if (!img) {
                    refused += header_only ? 0 : 1;
                    EXPECT_FALSE(img.error().message().empty());
                }
            }
        }
    std::printf("[ note     ] %zu of %zu damaged files refused\n", refused, total);
}

}  // namespace vm::raw::test
