#include <develop/builtin_looks.hpp>
#include <json/value.hpp>

namespace vm::develop::presets {

namespace {

struct Look {
    std::string_view group;
    std::string_view slug;
    std::string_view name;
    std::string_view patch;  // JSON text of the settings patch
};

// Group, slug, name and settings patch of every look, in list order.
constexpr Look
    kLooks[] =
        {
            {"Color", "warm-glow", "Warm Glow",
             R"({"wb":{"mode":"custom","temp":7200.0,"tint":8.0},"light":{"contrast":8.0,"shadows":12.0},"color":{"vibrance":18.0}})"},
            {"Color", "cool-morning", "Cool Morning",
             R"({"wb":{"mode":"custom","temp":5600.0,"tint":-4.0},"light":{"highlights":-20.0},"color":{"vibrance":10.0},"grading":{"shadows":{"hue":215.0,"sat":12.0,"lum":0.0}}})"},
            {"Color", "teal-orange", "Teal & Orange",
             R"({"grading":{"shadows":{"hue":195.0,"sat":28.0,"lum":0.0},"highlights":{"hue":35.0,"sat":22.0,"lum":0.0},"balance":10.0},"color":{"vibrance":12.0},"light":{"contrast":14.0}})"},
            {"Color", "vivid-pop", "Vivid Pop",
             R"({"color":{"vibrance":40.0,"saturation":8.0},"light":{"contrast":18.0,"whites":10.0,"blacks":-10.0},"effects":{"clarity":12.0}})"},
            {"Color", "soft-pastel", "Soft Pastel",
             R"({"light":{"contrast":-25.0,"highlights":-30.0,"shadows":35.0,"blacks":20.0},"color":{"saturation":-18.0,"vibrance":10.0},"curve":{"shadows":25.0}})"},
            {"Film", "faded-matte", "Faded Matte",
             R"({"curve":{"shadows":40.0,"highlights":-15.0},"light":{"contrast":-10.0},"color":{"saturation":-12.0},"grain":{"amount":18.0,"size":25.0,"roughness":50.0}})"},
            {"Film", "warm-film", "Warm Film",
             R"({"wb":{"mode":"custom","temp":6900.0,"tint":5.0},"curve":{"shadows":22.0},"grading":{"highlights":{"hue":45.0,"sat":15.0,"lum":0.0}},"grain":{"amount":22.0,"size":30.0,"roughness":55.0},"vignette":{"amount":-12.0}})"},
            {"Film", "muted-film", "Muted Film",
             R"({"color":{"saturation":-25.0,"vibrance":5.0},"light":{"contrast":10.0},"curve":{"shadows":18.0},"grain":{"amount":15.0}})"},
            {"B&W", "bw-high-contrast", "High Contrast B&W",
             R"({"treatment":"bw","light":{"contrast":45.0,"whites":20.0,"blacks":-25.0},"effects":{"clarity":20.0},"bw_mix":{"blue":-30.0,"red":15.0}})"},
            {"B&W", "bw-soft", "Soft B&W",
             R"({"treatment":"bw","light":{"contrast":-15.0,"shadows":25.0},"curve":{"shadows":15.0}})"},
            {"B&W", "bw-selenium", "Selenium Tone",
             R"({"treatment":"bw","light":{"contrast":20.0},"grading":{"shadows":{"hue":285.0,"sat":18.0,"lum":0.0},"highlights":{"hue":40.0,"sat":10.0,"lum":0.0}}})"},
            {"Landscape", "crisp-landscape", "Crisp Landscape",
             R"({"light":{"highlights":-45.0,"shadows":30.0,"contrast":12.0},"effects":{"clarity":22.0,"dehaze":12.0,"texture":15.0},"color":{"vibrance":25.0}})"},
            {"Landscape", "golden-hour", "Golden Hour",
             R"({"wb":{"mode":"custom","temp":7600.0,"tint":12.0},"light":{"highlights":-35.0,"shadows":20.0},"grading":{"highlights":{"hue":38.0,"sat":25.0,"lum":5.0}},"vignette":{"amount":-15.0}})"},
            {"Landscape", "blue-hour", "Blue Hour Boost",
             R"({"wb":{"mode":"custom","temp":5200.0,"tint":6.0},"light":{"shadows":25.0,"exposure":0.2},"mixer":{"blue":{"hue":0.0,"sat":25.0,"lum":0.0},"purple":{"hue":0.0,"sat":15.0,"lum":0.0}}})"},
            {"Portrait", "soft-skin", "Soft Skin",
             R"({"effects":{"texture":-25.0,"clarity":-10.0},"light":{"contrast":-5.0,"shadows":15.0},"mixer":{"orange":{"hue":0.0,"sat":-8.0,"lum":10.0}}})"},
            {"Portrait", "bright-airy", "Bright & Airy",
             R"({"light":{"exposure":0.45,"contrast":-15.0,"highlights":-40.0,"shadows":40.0,"whites":15.0},"color":{"vibrance":8.0,"saturation":-8.0}})"},
            {"Style", "moody", "Moody",
             R"({"light":{"exposure":-0.3,"contrast":20.0,"highlights":-30.0,"blacks":-15.0},"color":{"saturation":-20.0},"grading":{"shadows":{"hue":200.0,"sat":15.0,"lum":-5.0}},"vignette":{"amount":-30.0}})"},
            {"Style", "cinematic", "Cinematic",
             R"({"curve":{"shadows":20.0,"highlights":-10.0},"grading":{"shadows":{"hue":190.0,"sat":25.0,"lum":0.0},"highlights":{"hue":30.0,"sat":18.0,"lum":0.0}},"light":{"contrast":15.0},"vignette":{"amount":-20.0}})"},
            {"Portrait", "moody-portrait", "Moody Portrait",
             R"({"light":{"exposure":-0.25,"contrast":20.0,"highlights":-30.0,"blacks":-12.0},"color":{"saturation":-15.0},"vignette":{"amount":-25.0,"midpoint":40.0},"mixer":{"orange":{"sat":6.0}}})"},
            {"Portrait", "golden-glow", "Golden Glow",
             R"({"grading":{"highlights":{"hue":40.0,"sat":18.0,"lum":0.0},"midtones":{"hue":35.0,"sat":8.0,"lum":0.0}},"light":{"shadows":15.0},"effects":{"clarity":-8.0}})"},
            {"Portrait", "clean-studio", "Clean Studio",
             R"({"light":{"contrast":10.0,"whites":15.0,"blacks":-8.0},"effects":{"texture":-10.0},"color":{"vibrance":5.0}})"},
            {"Landscape", "crisp-vista", "Crisp Vista",
             R"({"effects":{"dehaze":15.0,"clarity":18.0,"texture":12.0},"light":{"contrast":12.0,"highlights":-25.0,"shadows":18.0},"color":{"vibrance":20.0}})"},
            {"Landscape", "deep-sky", "Deep Sky",
             R"({"mixer":{"blue":{"lum":-25.0,"sat":15.0},"aqua":{"lum":-10.0}},"light":{"highlights":-30.0},"effects":{"dehaze":10.0}})"},
            {"Landscape", "lush-greens", "Lush Greens", R"({"mixer":{"green":{"hue":12.0,"sat":18.0,"lum":8.0},"yellow":{"hue":10.0,"sat":10.0}},"color":{"vibrance":12.0},"effects":{"clarity":8.0}})"},
            {"Landscape", "desert-warmth", "Desert Warmth",
             R"({"mixer":{"orange":{"sat":15.0,"lum":5.0},"yellow":{"hue":-8.0,"sat":10.0},"blue":{"sat":-10.0}},"grading":{"highlights":{"hue":38.0,"sat":12.0,"lum":0.0}},"light":{"contrast":10.0}})"},
            {"Landscape", "misty-morning", "Misty Morning",
             R"({"effects":{"dehaze":-18.0,"clarity":-12.0},"light":{"contrast":-18.0,"highlights":-10.0},"grading":{"shadows":{"hue":210.0,"sat":10.0,"lum":0.0}},"color":{"saturation":-10.0}})"},
            {"Urban", "gritty-street", "Gritty Street",
             R"({"effects":{"clarity":35.0,"texture":20.0},"light":{"contrast":25.0,"blacks":-15.0},"color":{"saturation":-30.0},"vignette":{"amount":-18.0}})"},
            {"Urban", "neon-night", "Neon Night",
             R"({"mixer":{"magenta":{"sat":20.0},"purple":{"sat":18.0},"blue":{"sat":12.0},"aqua":{"sat":15.0}},"light":{"contrast":18.0,"blacks":-12.0},"color":{"vibrance":15.0},"grading":{"shadows":{"hue":250.0,"sat":15.0,"lum":0.0}}})"},
            {"Urban", "concrete-cool", "Concrete Cool",
             R"({"grading":{"shadows":{"hue":205.0,"sat":14.0,"lum":0.0},"highlights":{"hue":200.0,"sat":6.0,"lum":0.0}},"color":{"saturation":-20.0},"light":{"contrast":12.0},"effects":{"clarity":15.0}})"},
            {"Urban", "faded-urban", "Faded Urban",
             R"({"curve":{"shadows":30.0},"color":{"saturation":-22.0},"light":{"contrast":-8.0},"grain":{"amount":12.0,"size":25.0,"roughness":45.0}})"},
            {"Food", "fresh-bright", "Fresh & Bright",
             R"({"light":{"exposure":0.25,"shadows":20.0,"whites":10.0},"color":{"vibrance":22.0},"effects":{"texture":15.0}})"},
            {"Food", "warm-table", "Warm Table",
             R"({"grading":{"midtones":{"hue":32.0,"sat":10.0,"lum":0.0}},"mixer":{"orange":{"sat":10.0},"red":{"sat":8.0}},"light":{"contrast":8.0}})"},
            {"Food", "dark-moody-food", "Dark & Moody",
             R"({"light":{"exposure":-0.3,"contrast":22.0,"highlights":-20.0,"blacks":-15.0},"effects":{"texture":18.0},"vignette":{"amount":-22.0}})"},
            {"Seasons", "autumn-gold", "Autumn Gold",
             R"({"mixer":{"green":{"hue":-30.0,"sat":-10.0},"yellow":{"hue":-15.0,"sat":15.0},"orange":{"sat":18.0}},"grading":{"highlights":{"hue":40.0,"sat":10.0,"lum":0.0}}})"},
            {"Seasons", "winter-blue", "Winter Blue",
             R"({"grading":{"shadows":{"hue":215.0,"sat":18.0,"lum":0.0},"highlights":{"hue":205.0,"sat":8.0,"lum":0.0}},"color":{"saturation":-12.0},"light":{"whites":12.0}})"},
            {"Seasons", "spring-fresh", "Spring Fresh",
             R"({"mixer":{"green":{"hue":10.0,"sat":12.0,"lum":10.0},"magenta":{"sat":10.0}},"light":{"shadows":15.0},"color":{"vibrance":15.0}})"},
            {"Seasons", "summer-haze", "Summer Haze",
             R"({"effects":{"dehaze":-12.0},"curve":{"shadows":18.0},"grading":{"highlights":{"hue":45.0,"sat":14.0,"lum":0.0}},"light":{"contrast":-10.0}})"},
            {"Vintage", "instant-70s", "Instant ’70s",
             R"({"curve":{"shadows":28.0,"highlights":-18.0},"grading":{"shadows":{"hue":170.0,"sat":14.0,"lum":0.0},"highlights":{"hue":45.0,"sat":18.0,"lum":0.0}},"color":{"saturation":-10.0},"vignette":{"amount":-15.0},"grain":{"amount":20.0,"size":30.0,"roughness":55.0}})"},
            {"Vintage", "cross-process", "Cross Process",
             R"({"grading":{"shadows":{"hue":230.0,"sat":25.0,"lum":0.0},"highlights":{"hue":60.0,"sat":25.0,"lum":0.0}},"light":{"contrast":22.0},"color":{"saturation":10.0}})"},
            {"Vintage", "bleach-bypass", "Bleach Bypass",
             R"({"color":{"saturation":-40.0},"light":{"contrast":35.0,"highlights":-15.0},"effects":{"clarity":15.0}})"},
            {"B&W", "bw-sepia", "Sepia Tone",
             R"({"treatment":"bw","grading":{"shadows":{"hue":32.0,"sat":22.0,"lum":0.0},"highlights":{"hue":42.0,"sat":18.0,"lum":0.0}},"curve":{"shadows":10.0}})"},
};
static_assert(std::size(kLooks) == kBuiltinLookCount);

bool ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

Preset p(std::string_view group, std::string_view slug, std::string_view name, json::Value settings) {
    Preset out;
    out.id = std::string(kBuiltinIdPrefix) + std::string(slug);
    out.name = std::string(name);
    out.group = std::string(group);
    out.settings = std::move(settings);
    out.favorite = false;
    out.builtin = true;
    return out;
}

std::vector<Preset> builtin() {
    std::vector<Preset> out;
    out.reserve(kBuiltinLookCount);
    for (const Look& look : kLooks) {
        auto patch = json::parse(look.patch);
        // The patches are fixed text checked by the tests; a look whose text did not read would be empty.
        out.push_back(p(look.group, look.slug, look.name, patch ? std::move(*patch) : json::Value::object()));
    }
    return out;
}

std::string slug(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (const char raw : name) {
        const char c = (raw >= 'A' && raw <= 'Z') ? static_cast<char>(raw - 'A' + 'a') : raw;
        if (ascii_alnum(c)) {
            out.push_back(c);
        } else if (!out.empty() && out.back() != '-') {
            out.push_back('-');  // every byte of a non-ASCII character separates; the run gives one "-"
        }
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    if (out.empty()) out = "preset";
    return out;
}

}  // namespace vm::develop::presets
