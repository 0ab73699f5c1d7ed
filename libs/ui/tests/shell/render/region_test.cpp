#include <gtest/gtest.h>

#include <limits>
#include <ui/shell/render/region.hpp>

namespace vm::ui::region {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(RegionPlan, Table) {
    struct Row {
        std::uint32_t limit;
        PlanInput in;
        Plan plan;
    };
    const Row rows[] = {
        {0, {6000, 2048, 1500, 1500, 1, true}, {1536, std::nullopt}},  // fit: 1500 is not above 1.25 × 1536
        {0, {6000, 2048, 3000, 1500, 1, true}, {1536, 3000}},          // zoomed to 200 %
        {4000, {6000, 2048, 3000, 1500, 1, true}, {1536, 3000}},
        {0, {6000, 8192, 4000, 4000, 1, true}, {2560, 4000}},  // the 2560 cap, the window gives the detail
        {3000, {6000, 8192, 4000, 4000, 1, true}, {3000, std::nullopt}},
        {0, {6000, 8192, 4000, 4000, 1, false}, {4032, std::nullopt}},  // no region: no 2560 cap
        {0, {6000, 8192, 4000, 4000, 0.6f, false}, {2432, std::nullopt}},
        {0, {6000, 2048, 1500, kInf, 0.6f, false}, {64, std::nullopt}},    // a view not finite counts as 8
        {0, {6000, 2048, kNaN, 1500, kNaN, false}, {1536, std::nullopt}},  // shown falls back to the view
        {0, {3, 100, 1, 1, 1, true}, {8, std::nullopt}},                   // never below 8
        {100000, {6000, 100000, 9000, 9000, 1, false}, {6000, std::nullopt}},  // nor above the source
    };
    for (const Row& r : rows) {
        EXPECT_EQ(plan(r.limit, r.in), r.plan) << r.limit << " " << r.in.source << " " << r.in.shown << " "
                                               << r.in.view << " " << r.in.allow_region;
    }
}

TEST(RegionWindow, Table) {
    struct Row {
        std::uint64_t w, h;
        float l, t, r, b;
        std::uint64_t max;
        std::optional<Window> window;
    };
    const Row rows[] = {
        {6000, 4000, 1000, 1000, 2000, 1800, 6144, Window{256, 256, 2304, 2304}},  // a margin of two blocks
        {6000, 4000, 1000, 1000, 2000, 1800, 1024, Window{768, 768, 1024, 1024}},  // the cap centres it
        {6000, 4000, -50, -50, 100, 100, 6144, Window{0, 0, 768, 768}},
        {6000, 4000, 5900, 3900, 7000, 5000, 6144, Window{5376, 3328, 624, 672}},
        {1, 1, 0, 0, 1, 1, 256, Window{0, 0, 1, 1}},       // a margin of 0 still adds one block
        {6000, 4000, -10, 0, 0, 100, 6144, std::nullopt},  // right of the rectangle at 0
        {6000, 4000, 6000, 0, 6100, 100, 6144, std::nullopt},
        {6000, 4000, 0, 0, kNaN, 100, 6144, std::nullopt},
        {0, 4000, 0, 0, 10, 10, 6144, std::nullopt},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(window_for(r.w, r.h, r.l, r.t, r.r, r.b, r.max), r.window)
            << r.w << "x" << r.h << " " << r.l;
    }
}

}  // namespace
}  // namespace vm::ui::region
