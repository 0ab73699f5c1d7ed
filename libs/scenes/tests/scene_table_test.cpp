// The scene table and the scenes built from it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <scenes/scene.hpp>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace vm::scenes {
namespace {

// The table names twenty-four different photos: no title twice, no two rows painting the same picture
// (the same kind from the same seed), every kind of scene at least once, and no keyword twice in a row.
TEST(SceneTable, EachRowIsAPhotoOfItsOwn) {
    const auto defs = scene_defs();
    std::set<std::string_view> titles;
    std::set<std::pair<std::uint8_t, std::uint32_t>> pictures;
    std::set<std::uint8_t> kinds;
    for (const Def& d : defs) {
        SCOPED_TRACE(std::string(d.title));
        EXPECT_TRUE(titles.insert(d.title).second) << "a title twice";
        EXPECT_TRUE(pictures.insert({d.kind, d.seed}).second) << "the picture of another row";
        kinds.insert(d.kind);
        const std::set<std::string_view> words(d.keywords.begin(), d.keywords.end());
        EXPECT_EQ(words.size(), d.keywords.size()) << "a keyword twice";
    }
    EXPECT_EQ(kinds.size(), kSceneKinds);
}

// The demo library is the table in order (a scene's id is its row's position plus one), each scene in a
// 3:2 frame, upright for a portrait row, and the same list on every call.
TEST(SceneTable, TheDemoLibraryIsTheTableInOrder) {
    const auto scenes = demo_library();
    const auto defs = scene_defs();
    ASSERT_EQ(scenes.size(), defs.size());
    for (std::size_t n = 0; n < scenes.size(); ++n) {
        SCOPED_TRACE("scene " + std::to_string(n + 1));
        const Scene& s = scenes[n];
        EXPECT_EQ(s.id, n + 1);
        EXPECT_EQ(s.title, defs[n].title);
        const auto [long_edge, short_edge] = std::minmax(s.width, s.height, std::greater<>());
        EXPECT_EQ(long_edge * 2, short_edge * 3);
        EXPECT_EQ(s.height > s.width, defs[n].portrait);
    }
    EXPECT_EQ(scenes, demo_library());
}

// The demo photos sort by capture time without ties: each was taken at its own minute in 2026. The
// flower close-ups are taken with the macro lens.
TEST(SceneTable, EachPhotoHasItsOwnCaptureTimeAndFittingGear) {
    std::set<std::string> times;
    for (const Scene& s : demo_library()) {
        SCOPED_TRACE(s.title);
        unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        ASSERT_EQ(std::sscanf(s.captured.c_str(), "%4u-%2u-%2uT%2u:%2u:%2u", &year, &month, &day, &hour,
                              &minute, &second),
                  6);
        EXPECT_EQ(s.captured.size(), std::string_view("2026-01-01T00:00:00").size());
        EXPECT_EQ(year, 2026u);
        EXPECT_TRUE(month >= 1 && month <= 12 && day >= 1 && day <= 28 && hour < 24 && minute < 60);
        EXPECT_EQ(second, 0u);
        times.insert(s.captured);
        EXPECT_EQ(s.kind == static_cast<std::uint8_t>(SceneKind::Bloom), s.lens.ends_with("Macro"));
        EXPECT_TRUE(s.camera.starts_with("Synthetic ")) << s.camera;
        EXPECT_GT(s.iso, 0u);
        EXPECT_GT(s.aperture, 0.0f);
    }
    EXPECT_EQ(times.size(), demo_library().size());
}

TEST(SceneTable, FitKeepsTheAspectAndNeverGoesBelowOnePixel) {
    const auto scenes = demo_library();
    const Scene& landscape = scenes[0];
    const Scene& portrait = scenes[6];
    struct Case {
        const Scene* scene;
        std::size_t edge, w, h;
    };
    const Case cases[] = {
        {&landscape, 1600, 1600, 1067}, {&portrait, 1600, 1067, 1600}, {&landscape, 0, 1, 1},
        {&portrait, 0, 1, 1},           {&landscape, 1, 1, 1},         {&landscape, 3, 3, 2},  // 2 halves up
        {&landscape, 256, 256, 171},    {&portrait, 800, 533, 800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.edge));
        EXPECT_EQ(c.scene->fit(c.edge), (std::pair{c.w, c.h}));
    }
    const auto one = landscape.render_fit(0);
    EXPECT_EQ(one.width, 1u);
    EXPECT_EQ(one.height, 1u);
}

}  // namespace
}  // namespace vm::scenes
