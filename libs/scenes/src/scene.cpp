#include <fmt/format.h>

#include <array>
#include <base/cast.hpp>
#include <cmath>
#include <scenes/paint.hpp>
#include <scenes/scene.hpp>

namespace vm::scenes {

namespace {

using namespace std::string_view_literals;

constexpr std::array kMountainsLakeSunrise{"mountains"sv, "lake"sv, "sunrise"sv};
constexpr std::array kDesertDunes{"desert"sv, "dunes"sv};
constexpr std::array kOceanSunset{"ocean"sv, "sunset"sv};
constexpr std::array kNightAuroraStars{"night"sv, "aurora"sv, "stars"sv};
constexpr std::array kForestFog{"forest"sv, "fog"sv};
constexpr std::array kFieldsLavenderSummer{"fields"sv, "lavender"sv, "summer"sv};
constexpr std::array kFlowerMacroBokeh{"flower"sv, "macro"sv, "bokeh"sv};
constexpr std::array kCanyonRock{"canyon"sv, "rock"sv};
constexpr std::array kBeachTropical{"beach"sv, "tropical"sv};
constexpr std::array kMountainsBlueHour{"mountains"sv, "blue hour"sv};
constexpr std::array kMountainsLake{"mountains"sv, "lake"sv};
constexpr std::array kDesert{"desert"sv};
constexpr std::array kNightAurora{"night"sv, "aurora"sv};
constexpr std::array kFlowerMacro{"flower"sv, "macro"sv};
constexpr std::array kCanyon{"canyon"sv};
constexpr std::array kBeach{"beach"sv};
constexpr std::array kFields{"fields"sv};
constexpr std::array kMountainsSnow{"mountains"sv, "snow"sv};
constexpr std::array kMountains{"mountains"sv};
constexpr std::array kOcean{"ocean"sv};
constexpr std::array kFlower{"flower"sv};

constexpr std::array<Def, 24> kDefs{{
    {"Lake at first light", "Dolomites", kMountainsLakeSunrise, 11, 0, false},
    {"Dune ridges", "Namib", kDesertDunes, 7, 1, false},
    {"Last light over the sea", "Big Sur", kOceanSunset, 3, 2, false},
    {"Aurora over the ridge", "Lofoten", kNightAuroraStars, 21, 3, false},
    {"Morning fog", "Black Forest", kForestFog, 5, 4, false},
    {"Lavender rows", "Valensole", kFieldsLavenderSummer, 9, 5, false},
    {"Cosmos bloom", "Home garden", kFlowerMacroBokeh, 13, 6, true},
    {"Canyon walls", "Utah", kCanyonRock, 17, 7, false},
    {"Lagoon", "Maldives", kBeachTropical, 19, 8, false},
    {"Blue hour peaks", "Patagonia", kMountainsBlueHour, 23, 9, false},
    {"Still water", "Banff", kMountainsLake, 41, 0, false},
    {"Golden horizon", "Algarve", kOceanSunset, 44, 2, false},
    {"Afternoon sand", "Sahara", kDesert, 57, 1, true},
    {"Green curtains", "Yukon", kNightAurora, 60, 3, false},
    {"Pink petals", "Home garden", kFlowerMacro, 71, 6, false},
    {"Valley haze", "Oregon", kForestFog, 73, 4, false},
    {"Red layers", "Arizona", kCanyon, 79, 7, true},
    {"Turquoise shallows", "Bahamas", kBeach, 83, 8, false},
    {"Evening fields", "Provence", kFields, 89, 5, false},
    {"Cold summit", "Alps", kMountainsSnow, 97, 9, false},
    {"Alpenglow", "Zermatt", kMountains, 101, 0, true},
    {"Calm sea", "Crete", kOcean, 107, 2, false},
    {"Violet bloom", "Kew", kFlower, 113, 6, false},
    {"Wind lines", "Death Valley", kDesert, 127, 1, false},
}};

constexpr bool table_is_sound() {
    for (const Def& d : kDefs) {
        if (d.kind >= kSceneKinds || d.keywords.empty() || d.keywords.size() > 3 || d.title.empty())
            return false;
    }
    return true;
}
static_assert(table_is_sound(), "every scene has a kind 0 … 9, a title and one to three keywords");

struct Camera {
    std::string_view camera;
    std::string_view lens;
    float focal_mm;
};
constexpr std::array<Camera, 3> kCameras{{{"Synthetic S1", "24-70mm f/2.8", 35.0f},
                                          {"Synthetic S1", "70-200mm f/4", 135.0f},
                                          {"Synthetic X2", "16-35mm f/4", 18.0f}}};
constexpr Camera kMacro{"Synthetic X2", "90mm f/2.8 Macro", 90.0f};
constexpr std::array<float, 4> kApertures{2.8f, 8.0f, 11.0f, 4.0f};
constexpr std::array<std::uint32_t, 4> kIsos{100, 200, 64, 100};
constexpr std::array<std::string_view, 4> kShutters{"1/250", "1/500", "1/125", "1/1000"};

constexpr std::uint32_t kLong = 6000;
constexpr std::uint32_t kShort = 4000;

Scene build(const Def& def, std::uint32_t n) {
    const auto kind = static_cast<SceneKind>(def.kind);
    const Camera& cam = kind == SceneKind::Bloom ? kMacro : kCameras[n % 3];
    Scene s;
    s.id = n + 1;
    s.title = std::string(def.title);
    s.place = def.place;
    for (std::string_view k : def.keywords) s.keywords.emplace_back(k);
    s.seed = def.seed;
    s.kind = def.kind;
    s.width = def.portrait ? kShort : kLong;
    s.height = def.portrait ? kLong : kShort;
    s.camera = cam.camera;
    s.lens = cam.lens;
    s.focal_mm = cam.focal_mm;
    s.aperture = kApertures[n % 4];
    s.iso = kind == SceneKind::Aurora ? 3200 : kind == SceneKind::BlueHour ? 400 : kIsos[n % 4];
    s.shutter = kind == SceneKind::Aurora     ? "8"
                : kind == SceneKind::BlueHour ? "1/4"
                : kind == SceneKind::Forest   ? "1/60"
                                              : kShutters[n % 4];
    s.captured = fmt::format("2026-{:02}-{:02}T{:02}:{:02}:00", n % 7 + 3, 5 * n % 27 + 1, 3 * n % 15 + 5,
                             17 * n % 60);
    return s;
}

}  // namespace

std::span<const Def> scene_defs() noexcept {
    return kDefs;
}

std::vector<Scene> demo_library() {
    std::vector<Scene> out;
    out.reserve(kDefs.size());
    for (std::uint32_t n = 0; n < kDefs.size(); ++n) out.push_back(build(kDefs[n], n));
    return out;
}

std::pair<std::size_t, std::size_t> Scene::fit(std::size_t long_edge) const noexcept {
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    const float edge = static_cast<float>(long_edge);
    std::size_t w = long_edge;
    std::size_t h = long_edge;
    if (aspect >= 1.0f)
        h = base::saturating_cast<std::size_t>(std::round(edge / aspect));
    else
        w = base::saturating_cast<std::size_t>(std::round(aspect * edge));
    return {w == 0 ? 1 : w, h == 0 ? 1 : h};
}

raster::Image<raster::RgbF> Scene::render_fit(std::size_t long_edge) const {
    const auto [w, h] = fit(long_edge);
    return paint::render(kind, seed, w, h);
}

}  // namespace vm::scenes
