#include <gtest/gtest.h>

#include <limits>
#include <ui/views/compare/views.hpp>
#include <ui/views/detail/filmstrip.hpp>
#include <ui/views/second/second.hpp>

namespace vm::ui::views::compare {
namespace {

TEST(SurveyLayout, ColumnsTable) {
    struct Case {
        std::size_t n;
        float w, h;
        std::size_t want;
    };
    const Case cases[] = {
        {3, 1200, 600, 2},                                          // c=1: 300, c=2: 450, c=3: 400
        {1, 1200, 600, 1},  {2, 1200, 600, 2},  {4, 600, 1200, 1},  // tall: one column
        {12, 1600, 900, 4}, {48, 1600, 900, 8}, {5, 0, 0, 1},       // nothing scores above 0
        {2, 100, 100, 1},  // c=1: min(100, 75) = 75; c=2: min(50, 150) = 50
    };
    for (const auto& c : cases)
        EXPECT_EQ(views::compare::survey_columns(c.n, c.w, c.h), c.want)
            << c.n << " in " << c.w << "x" << c.h;
}

TEST(PhotoTile, RenderRequestSizes) {
    using Size = std::pair<std::uint64_t, std::uint64_t>;
    // A 6000 × 4000 photo fitted in a 500 × 400 tile at 2 px per point: area 500 × 374, image 500 × 333.3.
    EXPECT_EQ(views::compare::tile_request(500, 500.0f / 1.5f, 500, 374, 2, 0, 1.5), (Size{1000, 666}));
    // Zoomed far in: at most four times the area's long side, then the 2048 cap.
    EXPECT_EQ(views::compare::tile_request(40000, 26666, 500, 374, 1, 0, 1.5), (Size{2000, 1333}));
    EXPECT_EQ(views::compare::tile_request(40000, 26666, 500, 374, 2, 0, 1.5), (Size{2048, 1365}));
    EXPECT_EQ(views::compare::tile_request(40000, 26666, 1000, 800, 2, 8192, 1.5), (Size{2560, 1706}));
    // Portrait, and sides raised to 8.
    EXPECT_EQ(views::compare::tile_request(200, 400, 500, 500, 1, 0, 0.5), (Size{200, 400}));
    EXPECT_EQ(views::compare::tile_request(0, 0, 500, 500, 1, 0, 1.0), (Size{8, 8}));
}

TEST(Filmstrip, StemsTable) {
    const std::pair<const char*, const char*> cases[] = {
        {"abcdefghijklmn.jpg", "abcdefghijklmn"},   // 14 characters: whole
        {"abcdefghijklmno.jpg", "abcdefghijklm…"},  // 15: 13 and an ellipsis
        {"no_extension", "no_extension"},          {".hidden", ""}, {"a.b.c.dng", "a.b.c"},
        {"ééééééééééééééé.jpg", "ééééééééééééé…"},  // characters, not bytes
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(views::detail::film_stem(name), want) << name;
}

TEST(SecondWindow, RenderSizes) {
    using Size = std::pair<std::uint64_t, std::uint64_t>;
    EXPECT_EQ(views::second::render_size(30, 20, 1, 0), (Size{64, 64}));  // at least 64 × 64
    EXPECT_EQ(views::second::render_size(3000, 1000, 2, 8192),
              (Size{4096, 2000}));  // the cap is at most 4096
    EXPECT_EQ(views::second::render_size(3000, 1000, 2, 0), (Size{2048, 2000}));
    EXPECT_EQ(views::second::render_size(960, 640, 1, 1024), (Size{960, 640}));
    EXPECT_EQ(views::second::render_size(960, 640, 1, 16), (Size{64, 64}));  // a cap below 64 counts as 64
    EXPECT_EQ(views::second::render_size(-5, std::numeric_limits<float>::quiet_NaN(), 1, 0), (Size{64, 64}));
}

}  // namespace
}  // namespace vm::ui::views::compare
