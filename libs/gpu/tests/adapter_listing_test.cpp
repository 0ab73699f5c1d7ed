#include <gtest/gtest.h>

#include <gpu/adapter_listing.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::gpu::adapters {
namespace {

struct Case {
    std::string_view what;
    std::string_view answer;
    std::optional<int> instance_error;
    std::vector<std::pair<std::string, int>> adapters;
    bool complete;
};

// The listing's answers: its devices in order, names with spaces, an instance it could not make, and the
// answers of a listing that did not end (a driver that crashed while listing), which are failures.
const Case kCases[] = {
    {"two devices",
     "device 4 llvmpipe (LLVM 15.0.6, 256 bits)\ndevice 2 AMD Radeon RX\nend\n",
     std::nullopt,
     {{"llvmpipe (LLVM 15.0.6, 256 bits)", 4}, {"AMD Radeon RX", 2}},
     true},
    {"no device", "end\n", std::nullopt, {}, true},
    {"no instance", "instance -9\nend\n", -9, {}, true},
    {"nothing", "", std::nullopt, {}, false},
    {"cut before its end", "device 1 Intel Graphics\n", std::nullopt, {{"Intel Graphics", 1}}, false},
    {"cut in a line", "device 1 Intel Gra", std::nullopt, {}, false},
    {"a line it does not write", "device x name\ndevice 3\nend\n", std::nullopt, {}, true},
};

TEST(AdapterListing, AnswersReadBack) {
    for (const Case& c : kCases) {
        const Listing l = parse(c.answer);
        EXPECT_EQ(l.instance_error, c.instance_error) << c.what;
        std::vector<std::pair<std::string, int>> got;
        for (const Listed& a : l.adapters) got.emplace_back(a.name, a.type);
        EXPECT_EQ(got, c.adapters) << c.what;
        EXPECT_EQ(!l.failure.has_value(), c.complete) << c.what;
    }
}

TEST(AdapterListing, ABinaryThatNeverOffersTheListingListsHere) {
    EXPECT_FALSE(list_apart().has_value());
}

}  // namespace
}  // namespace vm::gpu::adapters
