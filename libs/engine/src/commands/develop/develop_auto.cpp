// White balance, the white-balance selector, automatic tone and black-and-white mix, and treatment.

#include <algorithm>
#include <cmath>
#include <develop/schema.hpp>
#include <geom/orientation.hpp>
#include <pipeline/auto_settings.hpp>
#include <raster/image.hpp>

#include "develop_handlers.hpp"

namespace vm::engine::cmd::develop {

namespace {

// Handles the commands that set white balance, automatic tone, the black-and-white mix and the
// colour treatment of the active photo. A handler finds the photo, takes its settings into a local
// `next`, changes a few fields there and stores the whole through `set_develop` under a label.
// Work that has to look at the picture goes through the smallest decoded tier and the `pipeline`
// analysis functions. An error on the way returns before `set_develop`, so the photo's settings
// stay as they were.
constexpr std::string_view kWbLabel = "White Balance";
constexpr double kTempMin = 2000.0;
constexpr double kTempMax = 50000.0;
constexpr double kTintMin = -150.0;
constexpr double kTintMax = 150.0;
// Relative white balance maps a preset's kelvin onto the scale whose daylight is 6500.
constexpr double kRelativeDaylight = 6500.0;
// The kelvin in the preset table that lands on 6500 of the relative scale, so Daylight at 5500
// becomes exactly 6500.
constexpr double kPresetDaylight = 5500.0;
// The selector samples a square of (2 × kPickReach + 1) pixels a side; its mean fills a small image.
constexpr std::int64_t kPickReach = 2;
// The reach counts the pixels on either side of the centre one, so a reach of 2 gives a side of 5
// and 25 samples.
constexpr std::uint64_t kPickSide = 2 * kPickReach + 1;
constexpr std::uint64_t kNeutralImageSide = 4;

// `temp` is absolute kelvin; `wb` rescales it for photos on the relative scale, while `tint` is
// used unchanged on both.
struct PresetWb {
    dev::WbMode mode;
    double temp;
    double tint;
};
constexpr PresetWb kPresetWb[] = {
    {dev::WbMode::Daylight, 5500.0, 10.0},    {dev::WbMode::Cloudy, 6500.0, 10.0},
    {dev::WbMode::Shade, 7500.0, 10.0},       {dev::WbMode::Tungsten, 2850.0, 0.0},
    {dev::WbMode::Fluorescent, 3800.0, 21.0}, {dev::WbMode::Flash, 5500.0, 0.0},
};

// The decoded source at the smallest tier; the loader's text as the command's refusal.
Expected<std::shared_ptr<const raster::Image<raster::RgbF>>> small_source(Session& s, catalog::PhotoId id,
                                                                          std::string_view command) {
    auto src = s.source_now(id, 0);
    if (!src) return base::unexpected(bad(command, src.error()));
    return *src;
}

// The active photo with its smallest decoded picture, for the commands that measure the picture.
struct ActiveSource {
    std::shared_ptr<const catalog::Photo> photo;
    std::shared_ptr<const raster::Image<raster::RgbF>> picture;
};

// The photo is looked up before its picture is decoded, so a missing active photo is reported
// without any decoding. Both shared pointers are handed on, which keeps photo and pixels alive
// while the handler works through references into them.
Expected<ActiveSource> active_source(Session& s, std::string_view command) {
    auto photo = active_photo(s, command);
    if (!photo) return base::unexpected(photo.error());
    auto src = small_source(s, (*photo)->id, command);
    if (!src) return base::unexpected(src.error());
    return ActiveSource{std::move(*photo), std::move(*src)};
}

// White balance in absolute kelvin: raw files developed from their data, and demo photos.
bool kelvin_wb(const catalog::Photo& p) {
    // A photo whose source is not a file counts as absolute. For files, a raw that has only its
    // preview falls on the relative side together with the other kinds.
    if (!p.source.is_file()) return true;
    return p.kind == catalog::MediaKind::Raw && !p.preview_only;
}

// The stored pixel that shows at (x, y) of the picture turned by `o` (mirror, half turn, then a
// clockwise quarter turn).
std::pair<std::uint64_t, std::uint64_t> stored_pixel(geom::Orientation o, std::uint64_t w, std::uint64_t h,
                                                     std::uint64_t x, std::uint64_t y) {
    // The steps are undone in the reverse of the order in which they are applied: quarter turn,
    // half turn, mirror. `w` and `h` are the stored sizes, and (x, y) must lie inside the turned
    // picture, as the unsigned subtractions would wrap below zero otherwise.
    const auto steps = geom::pixel_steps(o);
    // The pair is built from the old x and y before either is assigned. For a stored 4 × 3
    // picture, the shown corner (0, 0) gives (0, 2): the bottom left pixel, which a clockwise turn
    // brings to the top left.
    if (steps.turn) std::tie(x, y) = std::pair{y, h - 1 - x};
    if (steps.reverse) std::tie(x, y) = std::pair{w - 1 - x, h - 1 - y};
    if (steps.mirror) x = w - 1 - x;
    return {x, y};
}

json::Value wb_reply(double temp, double tint) {
    json::Value out = json::Value::object();
    out.set("temp", temp);
    out.set("tint", tint);
    return out;
}

}  // namespace

// Values are settled in layers, each overriding the one before: the as-shot pair, then the
// measured pair for Auto or the table row for a preset, then `temp` and `tint` from the
// parameters. With no `mode` the mode is Custom, which has no table row, so a number left out
// keeps its as-shot value and not the one now in the settings.
CommandResult wb(Session& s, const json::Value& params) {
    constexpr std::string_view name = "develop.wb";
    dev::WbMode mode = dev::WbMode::Custom;
    if (const json::Value* v = params.find("mode")) {
        auto m = json::from_value<dev::WbMode>(*v, json::Road::Tree);
        if (!m) return base::unexpected(bad(name, m.error().to_string()));
        mode = *m;
    }
    auto photo = active_photo(s, name);
    if (!photo) return base::unexpected(photo.error());
    const catalog::PhotoId id = (*photo)->id;
    const auto info = s.source_info(id);
    double temp = info.as_shot_temp;
    double tint = info.as_shot_tint;
    if (mode == dev::WbMode::Auto) {
        // Auto alone needs pixels, so the other modes work without decoding the source.
        auto src = small_source(s, id, name);
        if (!src) return base::unexpected(src.error());
        std::tie(temp, tint) = pipeline::auto_wb(**src, info);
    }
    for (const PresetWb& p : kPresetWb) {
        if (p.mode != mode) continue;
        const bool absolute = kelvin_wb(**photo) && !(*photo)->relative_wb();
        // On the relative scale Tungsten becomes 6500 × 2850 / 5500, about 3368; on the absolute
        // scale it stays 2850.
        temp = absolute ? p.temp : kRelativeDaylight * p.temp / kPresetDaylight;
        tint = p.tint;
    }
    // A given number wins even over a preset or Auto, and the chosen mode is still the one stored.
    // A value of another type is passed over without an error.
    if (const json::Value* t = params.find("temp"); t && t->is_number()) temp = t->number_as_f64();
    if (const json::Value* t = params.find("tint"); t && t->is_number()) tint = t->number_as_f64();
    dev::DevelopSettings next = settings_of(**photo);
    next.wb.mode = mode;
    next.wb.temp = std::clamp(temp, kTempMin, kTempMax);
    next.wb.tint = std::clamp(tint, kTintMin, kTintMax);
    if (auto r = s.set_develop(id, std::move(next), kWbLabel); !r) return base::unexpected(r.error());
    return wb_reply(temp, tint);
}

// `x` and `y` are fractions of the whole picture as its orientation shows it, with 0 at the left
// and top; the crop plays no part. The mean colour around that point is measured by the same
// `auto_wb` that serves Auto, and the result is stored as Custom.
CommandResult wb_pick(Session& s, const json::Value& params) {
    constexpr std::string_view name = "develop.wbPick";
    auto x = f64_req(params, "x", name);
    if (!x) return base::unexpected(x.error());
    auto y = f64_req(params, "y", name);
    if (!y) return base::unexpected(y.error());
    auto held = active_source(s, name);
    if (!held) return base::unexpected(held.error());
    const auto& photo = held->photo;
    const catalog::PhotoId id = photo->id;
    const auto& src = held->picture;
    const raster::Image<raster::RgbF>& image = *src;
    // Must come before the sampling: with a side of 0, `clamp_to` would get an upper bound of -1
    // below its lower bound of 0, which `std::clamp` does not allow.
    if (image.width == 0 || image.height == 0) return base::unexpected(bad(name, "the photo has no pixels"));
    const auto info = s.source_info(id);
    dev::DevelopSettings next = settings_of(*photo);
    // W and H are the sides as shown. A quarter turn exchanges them, so the clamping below has to
    // use these and not the stored sizes.
    const bool swaps = geom::swaps_axes(next.orientation);
    const std::uint64_t W = swaps ? image.height : image.width;
    const std::uint64_t H = swaps ? image.width : image.height;
    auto cell = [](double f, std::uint64_t n) {
        // NaN passes through `std::clamp` unchanged and has no valid integer conversion, so it is
        // read as 0 first.
        const double c = std::isnan(f) ? 0.0 : std::clamp(f, 0.0, 1.0);
        return static_cast<std::int64_t>(c * static_cast<double>(n));
    };
    // A fraction of 1.0 gives the side itself, one past the last pixel; `clamp_to` brings it back.
    const std::int64_t col = cell(*x, W);
    const std::int64_t row = cell(*y, H);
    auto clamp_to = [](std::int64_t v, std::uint64_t n) {
        return static_cast<std::uint64_t>(std::clamp<std::int64_t>(v, 0, static_cast<std::int64_t>(n) - 1));
    };
    constexpr float kShare = 1.0F / static_cast<float>(kPickSide * kPickSide);
    raster::RgbF mean;
    for (std::int64_t dy = -kPickReach; dy <= kPickReach; ++dy) {
        for (std::int64_t dx = -kPickReach; dx <= kPickReach; ++dx) {
            // Each coordinate is clamped rather than skipped, so edge pixels repeat and there are
            // 25 samples everywhere, as `kShare` requires. With W = 100 and col = 100 the columns
            // read are 98, 99, 99, 99, 99.
            const auto [sx, sy] = stored_pixel(next.orientation, image.width, image.height,
                                               clamp_to(col + dx, W), clamp_to(row + dy, H));
            const raster::RgbF p = image.get(sx, sy);
            mean.r += p.r * kShare;
            mean.g += p.g * kShare;
            mean.b += p.b * kShare;
        }
    }
    // `auto_wb` takes an image, so the mean is spread over a small uniform one, where no other
    // colour can sway the estimate.
    raster::Image<raster::RgbF> neutral(kNeutralImageSide, kNeutralImageSide);
    std::fill(neutral.pixels.begin(), neutral.pixels.end(), mean);
    const auto [temp, tint] = pipeline::auto_wb(neutral, info);
    next.wb.mode = dev::WbMode::Custom;
    next.wb.temp = temp;
    next.wb.tint = tint;
    if (auto r = s.set_develop(id, std::move(next), kWbLabel); !r) return base::unexpected(r.error());
    return wb_reply(temp, tint);
}

CommandResult auto_tone(Session& s, const json::Value&) {
    constexpr std::string_view name = "develop.auto";
    auto held = active_source(s, name);
    if (!held) return base::unexpected(held.error());
    const auto& photo = held->photo;
    const catalog::PhotoId id = photo->id;
    const auto& src = held->picture;
    dev::DevelopSettings next = settings_of(*photo);
    // The present settings are an input to the measurement, so `next` is changed only afterwards.
    // Apart from the eight values assigned below, it keeps what the photo had.
    const pipeline::AutoTone t = pipeline::auto_tone(*src, s.source_info(id), next);
    next.light.exposure = t.exposure;
    next.light.contrast = t.contrast;
    next.light.highlights = t.highlights;
    next.light.shadows = t.shadows;
    next.light.whites = t.whites;
    next.light.blacks = t.blacks;
    next.color.vibrance = t.vibrance;
    next.color.saturation = t.saturation;
    if (auto r = s.set_develop(id, std::move(next), "Auto"); !r) return base::unexpected(r.error());
    auto reply = json::parse(pipeline::auto_tone_to_json(t), json::ParseMode::Buffered);
    // The change is stored by this point, so a reply that does not parse becomes null and not an
    // error.
    return reply ? std::move(*reply) : json::Value();
}

CommandResult auto_bw_mix(Session& s, const json::Value&) {
    constexpr std::string_view name = "develop.autoBwMix";
    auto held = active_source(s, name);
    if (!held) return base::unexpected(held.error());
    const auto& photo = held->photo;
    const catalog::PhotoId id = photo->id;
    const auto& src = held->picture;
    dev::DevelopSettings next = settings_of(*photo);
    // Measured while `next` still holds the photo's former treatment; the switch to black and
    // white follows.
    const auto mix = pipeline::auto_bw_mix(*src, s.source_info(id), next);
    next.treatment = dev::Treatment::Bw;
    // Pairs the bands with `mix` by position, so the order here has to follow that of
    // `auto_bw_mix`. The pointers lead into `next` and are of use only until it is moved into
    // `set_develop`.
    double* bands[] = {&next.bw_mix.red,  &next.bw_mix.orange, &next.bw_mix.yellow, &next.bw_mix.green,
                       &next.bw_mix.aqua, &next.bw_mix.blue,   &next.bw_mix.purple, &next.bw_mix.magenta};
    // Catches a difference in the number of bands at compile time, but not a difference in their
    // order.
    static_assert(std::size(bands) == std::tuple_size_v<decltype(mix)>);
    json::Array listed;
    for (std::size_t i = 0; i < mix.size(); ++i) {
        *bands[i] = mix[i];
        listed.emplace_back(mix[i]);
    }
    if (auto r = s.set_develop(id, std::move(next), "Auto B&W Mix"); !r) return base::unexpected(r.error());
    json::Value out = json::Value::object();
    out.set("mix", std::move(listed));
    return out;
}

CommandResult treatment(Session& s, const json::Value& params) {
    auto photo = active_photo(s, "develop.treatment");
    if (!photo) return base::unexpected(photo.error());
    dev::DevelopSettings next = settings_of(**photo);
    // Without a `bw` value the command toggles: a black-and-white photo turns to colour, any other
    // to black and white. The mix is left alone, so it is still there when the photo is switched
    // back.
    const bool bw = bool_param(params, "bw").value_or(next.treatment != dev::Treatment::Bw);
    next.treatment = bw ? dev::Treatment::Bw : dev::Treatment::Color;
    if (auto r = s.set_develop((*photo)->id, std::move(next), "Treatment"); !r)
        return base::unexpected(r.error());
    return json::Value();
}

}  // namespace vm::engine::cmd::develop
