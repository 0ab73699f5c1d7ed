// The scene table and the scenes built from it, against the reference values of every row.

#include <gtest/gtest.h>

#include <scenes/scene.hpp>
#include <string>

namespace vm::scenes {
namespace {

struct Expected {
    std::uint32_t width, height;
    const char* camera;
    const char* lens;
    float mm, f;
    const char* shutter;
    std::uint32_t iso;
    const char* captured;
};

constexpr const char* S1 = "Synthetic S1";
constexpr const char* X2 = "Synthetic X2";

// One row per scene, id 1 first.
const Expected kRows[] = {
    {6000, 4000, S1, "24-70mm f/2.8", 35, 2.8f, "1/250", 100, "2026-03-01T05:00:00"},
    {6000, 4000, S1, "70-200mm f/4", 135, 8, "1/500", 200, "2026-04-06T08:17:00"},
    {6000, 4000, X2, "16-35mm f/4", 18, 11, "1/125", 64, "2026-05-11T11:34:00"},
    {6000, 4000, S1, "24-70mm f/2.8", 35, 4, "8", 3200, "2026-06-16T14:51:00"},
    {6000, 4000, S1, "70-200mm f/4", 135, 2.8f, "1/60", 100, "2026-07-21T17:08:00"},
    {6000, 4000, X2, "16-35mm f/4", 18, 8, "1/500", 200, "2026-08-26T05:25:00"},
    {4000, 6000, X2, "90mm f/2.8 Macro", 90, 11, "1/125", 64, "2026-09-04T08:42:00"},
    {6000, 4000, S1, "70-200mm f/4", 135, 4, "1/1000", 100, "2026-03-09T11:59:00"},
    {6000, 4000, X2, "16-35mm f/4", 18, 2.8f, "1/250", 100, "2026-04-14T14:16:00"},
    {6000, 4000, S1, "24-70mm f/2.8", 35, 8, "1/4", 400, "2026-05-19T17:33:00"},
    {6000, 4000, S1, "70-200mm f/4", 135, 11, "1/125", 64, "2026-06-24T05:50:00"},
    {6000, 4000, X2, "16-35mm f/4", 18, 4, "1/1000", 100, "2026-07-02T08:07:00"},
    {4000, 6000, S1, "24-70mm f/2.8", 35, 2.8f, "1/250", 100, "2026-08-07T11:24:00"},
    {6000, 4000, S1, "70-200mm f/4", 135, 8, "8", 3200, "2026-09-12T14:41:00"},
    {6000, 4000, X2, "90mm f/2.8 Macro", 90, 11, "1/125", 64, "2026-03-17T17:58:00"},
    {6000, 4000, S1, "24-70mm f/2.8", 35, 4, "1/60", 100, "2026-04-22T05:15:00"},
    {4000, 6000, S1, "70-200mm f/4", 135, 2.8f, "1/250", 100, "2026-05-27T08:32:00"},
    {6000, 4000, X2, "16-35mm f/4", 18, 8, "1/500", 200, "2026-06-05T11:49:00"},
    {6000, 4000, S1, "24-70mm f/2.8", 35, 11, "1/125", 64, "2026-07-10T14:06:00"},
    {6000, 4000, S1, "70-200mm f/4", 135, 4, "1/4", 400, "2026-08-15T17:23:00"},
    {4000, 6000, X2, "16-35mm f/4", 18, 2.8f, "1/250", 100, "2026-09-20T05:40:00"},
    {6000, 4000, S1, "24-70mm f/2.8", 35, 8, "1/500", 200, "2026-03-25T08:57:00"},
    {6000, 4000, X2, "90mm f/2.8 Macro", 90, 11, "1/125", 64, "2026-04-03T11:14:00"},
    {6000, 4000, X2, "16-35mm f/4", 18, 4, "1/1000", 100, "2026-05-08T14:31:00"},
};

TEST(SceneTable, EveryRowMatchesItsReferenceValues) {
    const auto scenes = demo_library();
    ASSERT_EQ(scenes.size(), std::size(kRows));
    for (std::size_t n = 0; n < scenes.size(); ++n) {
        SCOPED_TRACE("scene " + std::to_string(n + 1));
        const Scene& s = scenes[n];
        const Expected& e = kRows[n];
        EXPECT_EQ(s.id, n + 1);
        EXPECT_EQ(s.width, e.width);
        EXPECT_EQ(s.height, e.height);
        EXPECT_EQ(s.camera, e.camera);
        EXPECT_EQ(s.lens, e.lens);
        EXPECT_EQ(s.focal_mm, e.mm);
        EXPECT_EQ(s.aperture, e.f);
        EXPECT_EQ(s.shutter, e.shutter);
        EXPECT_EQ(s.iso, e.iso);
        EXPECT_EQ(s.captured, e.captured);
        EXPECT_EQ(s.camera.size(), 12u);
        EXPECT_EQ(s.seed, scene_defs()[n].seed);
    }
    EXPECT_EQ(scenes[0].title, "Lake at first light");
    EXPECT_EQ(scenes[3].keywords, (std::vector<std::string>{"night", "aurora", "stars"}));
    EXPECT_EQ(scenes[19].place, "Alps");
    EXPECT_EQ(scenes[23].title, "Wind lines");
    EXPECT_EQ(scenes, demo_library());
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
