// Crop, straightening, crop aspect, Upright and its guides.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <develop/schema.hpp>
#include <engine/commands/develop/develop.hpp>
#include <geom/crop.hpp>
#include <geom/orientation.hpp>
#include <limits>
#include <pipeline/upright.hpp>
#include <raster/image.hpp>

#include "develop_handlers.hpp"

namespace vm::engine::cmd::develop {

namespace {

// Handles the commands that crop, straighten, set the crop's aspect and correct perspective on the
// active photo. The crop handlers mostly take an `Editing` from `editing`, change its settings
// copy and pass it to `finish`, which stores it. Dragging and straightening can be called with
// JSON or with a typed struct, and both ways meet in `drag_handle` and `straighten_to`. Crop
// rectangles are fractions of the picture as its orientation shows it, so ratios are worked out in
// pixels through W and H. Upright and its guides write the geometry settings directly and leave
// the crop alone.
constexpr double kMaxAngle = 45.0;
// An aspect is stored as two whole numbers in hundredths, so 8.5 × 11 becomes 850 and 1100 and two
// decimals survive.
constexpr double kAspectScale = 100.0;
constexpr double kMinRatio = 0.05;
constexpr double kMaxRatio = 20.0;
// Sides are held against this limit as doubles before the cast, because converting a double that
// is out of range to an integer is undefined.
constexpr double kPairMax = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
constexpr double kAngleHundredths = 100.0;
// Handles given as numbers run from 0 to 8.
constexpr std::uint64_t kHandleCount = 9;
constexpr std::size_t kRectNumbers = 4;
constexpr std::size_t kMaxGuides = 4;
// Upright and straightening analyse the middle size tier of the decoded source.
constexpr std::uint8_t kAnalysisTier = 1;
constexpr std::string_view kCropLabel = "Crop";
constexpr std::string_view kAspectLabel = "Crop Aspect";

// The photo's size as its orientation shows it, each side at least 1.
std::pair<double, double> oriented_size(const catalog::Photo& p, const dev::DevelopSettings& d) {
    // A side recorded as 0 would make each pixel size and ratio derived from it zero or undefined,
    // so 1 stands in for it.
    const double w = std::max<double>(p.width, 1.0);
    const double h = std::max<double>(p.height, 1.0);
    return geom::swaps_axes(d.orientation) ? std::pair{h, w} : std::pair{w, h};
}

// Takes two opposite corners as x, y, x, y in any order and gives the rectangle with its smaller
// values first: 0.8, 0.9, 0.2, 0.1 becomes 0.2, 0.1, 0.8, 0.9.
geom::Rect ordered(double a0, double a1, double a2, double a3) {
    return {std::min(a0, a2), std::min(a1, a3), std::max(a0, a2), std::max(a1, a3)};
}

// The crop's pixel width and height.
std::pair<double, double> pixel_size(const geom::Rect& r, double W, double H) {
    // Equal fractions are not a square: 0.5 by 0.5 of a 6000 × 4000 picture is 3000 × 2000 pixels,
    // a ratio of 1.5.
    return {(r.x1 - r.x0) * W, (r.y1 - r.y0) * H};
}

// The largest crop of width-to-height `ratio` at `angle`, centred.
geom::CropGeometry fit(double ratio, double W, double H, double angle) {
    return geom::crop::crop_fit_angle(ratio, W, H, angle);
}

// The lower bound of 1 keeps a very thin crop from giving a side of 0, which would leave the pair
// without a usable ratio.
std::uint32_t pair_side(double v) {
    return static_cast<std::uint32_t>(std::clamp(std::round(v), 1.0, kPairMax));
}

// Reads a number only if it fills the whole text, so "16mm", " 16" and an empty text give nothing.
// `from_chars` ignores the locale, so the decimal sign is always a point. It also accepts "inf"
// and "nan", which `aspect_tuple` turns down later.
std::optional<double> read_decimal(std::string_view text) {
    double v = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

// A missing key, a wrong count and a coordinate that is not finite all give an empty result, and
// the caller words the refusal.
std::optional<geom::Point> point_param(const json::Value& params, std::string_view key) {
    const json::Value* v = params.find(key);
    if (!v) return std::nullopt;
    auto n = numbers(*v);
    if (!n || n->size() != 2 || !std::isfinite((*n)[0]) || !std::isfinite((*n)[1])) return std::nullopt;
    return geom::Point{(*n)[0], (*n)[1]};
}

// Checks the active photo and gives it with a copy of its settings.
struct Editing {
    std::shared_ptr<const catalog::Photo> photo;
    // Changes stay in this copy until `finish` stores it, so a handler may return an error halfway
    // without touching the photo.
    dev::DevelopSettings settings;
    // The size as shown, already exchanged for a quarter turn; it belongs with the fractions in
    // the crop rectangle.
    double W = 1.0;
    double H = 1.0;
};
Expected<Editing> editing(const Session& s, std::string_view command) {
    auto photo = active_photo(s, command);
    if (!photo) return base::unexpected(photo.error());
    Editing e{*photo, settings_of(**photo)};
    std::tie(e.W, e.H) = oriented_size(**photo, e.settings);
    return e;
}

// Moves the settings out of `e`, so this has to be the last use of them in a handler.
CommandResult finish(Session& s, Editing& e, std::string_view label) {
    if (auto r = s.set_develop(e.photo->id, std::move(e.settings), label); !r)
        return base::unexpected(r.error());
    return json::Value();
}

}  // namespace

// Turns a width and height into the stored pair, 16 and 9 into 1600 and 900, or gives the text of
// the refusal without a command name. The limits themselves pass, so 1 to 20 is accepted. A height
// of 0 makes the ratio infinite or NaN and is refused by the first test.
base::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> aspect_tuple(double w, double h) {
    const double ratio = w / h;
    if (!std::isfinite(ratio) || !std::isfinite(w) || !std::isfinite(h) || w <= 0.0 || h <= 0.0 ||
        ratio < kMinRatio || ratio > kMaxRatio)
        return base::unexpected(
            std::string("aspect needs two positive numbers with a ratio between 1:20 and 20:1"));
    const double p = std::round(kAspectScale * w);
    const double q = std::round(kAspectScale * h);
    // A good ratio can still have unusable sides: 0.004 by 0.004 passes the test above but rounds
    // to 0 and 0.
    if (p > kPairMax || q > kPairMax || p < 1.0 || q < 1.0)
        return base::unexpected(std::string("aspect numbers are out of range"));
    return std::pair{static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(q)};
}

// `rect` and `angle` are each optional, and one left out keeps its present value. Since the work
// is done on a copy, a bad `rect` leaves the photo unchanged.
CommandResult crop_set(Session& s, const json::Value& params) {
    constexpr std::string_view name = "crop.set";
    auto e = editing(s, name);
    if (!e) return base::unexpected(e.error());
    geom::CropGeometry& g = e->settings.crop.geometry;
    if (const json::Value* rect = params.find("rect"); rect && rect->is_array()) {
        std::vector<double> n;
        for (const auto& v : rect->as_array())
            if (v.is_number()) n.push_back(v.number_as_f64());
        // Counted after entries that are not numbers have been dropped.
        if (n.size() != kRectNumbers) return base::unexpected(bad(name, "rect needs 4 numbers"));
        g.rect = ordered(n[0], n[1], n[2], n[3]);
    }
    if (const json::Value* a = params.find("angle"); a && a->is_number())
        g.angle = std::clamp(a->number_as_f64(), -kMaxAngle, kMaxAngle);
    // Runs after both assignments, so the new rectangle is judged together with the new angle and
    // the picture's size.
    g = geom::CropGeometry::constrained(g, e->W, e->H);
    return finish(s, *e, kCropLabel);
}

namespace {

constexpr std::string_view kDragName = "crop.drag";
constexpr std::string_view kStraightenName = "crop.straighten";

bool finite_point(geom::Point p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

// Writes the [x, y] form that `point_param` reads.
json::Value crop_pair_form(geom::Point p) {
    json::Value a = json::Value::array();
    a.push_back(p.x);
    a.push_back(p.y);
    return a;
}

// The drag on the active photo; the points and the start are checked here, as the JSON form reads
// a number that is not finite as none.
CommandResult drag_handle(Session& s, const CropDrag& call) {
    auto e = editing(s, kDragName);
    if (!e) return base::unexpected(e.error());
    if (!finite_point(call.from)) return base::unexpected(bad(kDragName, "`from` needs [x, y]"));
    if (!finite_point(call.to)) return base::unexpected(bad(kDragName, "`to` needs [x, y]"));
    // A given start replaces only the rectangle; the angle still comes from the photo. Passing the
    // same start for successive moves measures them all from one rectangle instead of from the
    // previous result.
    geom::CropGeometry start = e->settings.crop.geometry;
    if (call.start) {
        const geom::Rect& r = *call.start;
        if (!std::isfinite(r.x0) || !std::isfinite(r.y0) || !std::isfinite(r.x1) || !std::isfinite(r.y1))
            return base::unexpected(bad(kDragName, "`start` needs 4 numbers"));
        start.rect = ordered(r.x0, r.y0, r.x1, r.y1);
    }
    const auto [cw, ch] = pixel_size(start.rect, e->W, e->H);
    // The lock holds the starting rectangle's own pixel ratio, not the stored aspect pair; that
    // pair only decides whether there is a lock. A start of zero height gives 0, which the next
    // test treats as no lock.
    const double r = ch == 0.0 ? 0.0 : cw / ch;
    std::optional<double> locked;
    if (e->settings.crop.aspect && std::isfinite(r) && r > 0.0) locked = r;
    e->settings.crop.geometry =
        geom::crop_drag::drag_crop(start, call.handle, locked, call.from, call.to, e->W, e->H);
    return finish(s, *e, kCropLabel);
}

// Sets the angle and keeps the crop rectangle if it still fits in the picture at that angle.
// Otherwise the crop becomes the largest centred one with the same pixel ratio, so both its
// position and its size may change.
CommandResult straighten_to(Session& s, Straighten call) {
    auto e = editing(s, kStraightenName);
    if (!e) return base::unexpected(e.error());
    // The JSON form holds a number that is not finite as null, which is no angle.
    if (!std::isfinite(call.angle)) return base::unexpected(bad(kStraightenName, "missing number `angle`"));
    geom::CropGeometry g = e->settings.crop.geometry;
    g.angle = std::clamp(call.angle, -kMaxAngle, kMaxAngle);
    if (!geom::CropGeometry::is_within_image(g, e->W, e->H)) {
        // Taken from the rectangle before `fit` replaces it, as its ratio is what has to survive.
        const auto [cw, ch] = pixel_size(g.rect, e->W, e->H);
        g = fit(cw / ch, e->W, e->H, g.angle);
    }
    e->settings.crop.geometry = g;
    return finish(s, *e, "Straighten");
}

}  // namespace

CommandResult crop_drag(Session& s, const json::Value& params) {
    constexpr std::string_view name = kDragName;
    // The active photo is checked before the parameters, as the call does.
    if (auto photo = active_photo(s, name); !photo) return base::unexpected(photo.error());
    CropDrag call;
    std::optional<geom::CropHandle> handle;
    if (const json::Value* h = params.find("handle")) {
        // The range is tested before the cast, so a number of 9 or more never becomes a handle; it
        // leaves `handle` empty and is refused below, like an unknown name.
        if (h->kind() == json::Kind::U64 && h->as_u64() < kHandleCount)
            handle = static_cast<geom::CropHandle>(h->as_u64());
        else if (h->is_string())
            handle = geom::crop_handle_from_name(h->as_string());
    }
    if (!handle) return base::unexpected(bad(name, "unknown handle"));
    call.handle = *handle;
    auto from = point_param(params, "from");
    if (!from) return base::unexpected(bad(name, "`from` needs [x, y]"));
    call.from = *from;
    auto to = point_param(params, "to");
    if (!to) return base::unexpected(bad(name, "`to` needs [x, y]"));
    call.to = *to;
    // A null start means the same as none: the drag begins at the photo's present crop.
    if (const json::Value* st = params.find("start"); st && !st->is_null()) {
        auto n = numbers(*st);
        if (!n || n->size() != kRectNumbers ||
            !std::all_of(n->begin(), n->end(), [](double v) { return std::isfinite(v); }))
            return base::unexpected(bad(name, "`start` needs 4 numbers"));
        call.start = geom::Rect{(*n)[0], (*n)[1], (*n)[2], (*n)[3]};
    }
    return drag_handle(s, call);
}

// Builds the same fields the JSON overload reads and gives `run_typed` both that form and a
// callback that works on the struct itself. The callback holds `call` by reference, so it must not
// be kept beyond this function.
CommandResult crop_drag(Session& s, const CropDrag& call) {
    json::Value form = json::Value::object();
    // Sent as an unsigned number, the kind the JSON overload accepts as a handle index.
    form.set("handle", static_cast<std::uint64_t>(call.handle));
    form.set("from", crop_pair_form(call.from));
    form.set("to", crop_pair_form(call.to));
    if (call.start) {
        json::Value start = json::Value::array();
        for (const double v : {call.start->x0, call.start->y0, call.start->x1, call.start->y1})
            start.push_back(v);
        form.set("start", std::move(start));
    }
    return run_typed(s, kDragName, std::move(form),
                     [&call](Session& session) { return drag_handle(session, call); });
}

CommandResult crop_straighten(Session& s, const json::Value& params) {
    // An error in the angle is held back until the photo has been checked, so a missing photo is
    // reported first. With a good angle, `straighten_to` makes that check.
    auto angle = f64_req(params, "angle", kStraightenName);
    if (!angle) {
        // The active photo is checked before the parameters, as the call does.
        if (auto photo = active_photo(s, kStraightenName); !photo) return base::unexpected(photo.error());
        return base::unexpected(angle.error());
    }
    return straighten_to(s, Straighten{*angle});
}

CommandResult crop_straighten(Session& s, Straighten call) {
    json::Value form = json::Value::object();
    form.set("angle", call.angle);
    return run_typed(s, kStraightenName, std::move(form),
                     [call](Session& session) { return straighten_to(session, call); });
}

// Measures how far the picture is from level and applies the angle by running the straighten
// command, so the rule for refitting the crop is kept in one place.
CommandResult crop_auto_straighten(Session& s, const json::Value&) {
    constexpr std::string_view name = "crop.autoStraighten";
    auto photo = active_photo(s, name);
    if (!photo) return base::unexpected(photo.error());
    const catalog::PhotoId id = (*photo)->id;
    auto src = s.source_now(id, kAnalysisTier);
    if (!src) return base::unexpected(bad(name, src.error()));
    const auto found = pipeline::upright::level_degrees(**src, s.source_info(id), settings_of(**photo));
    json::Value out = json::Value::object();
    // Finding no lines is a normal outcome: the reply says nothing changed and why, and the
    // settings are not touched.
    if (!found) {
        out.set("changed", false);
        out.set("reason", "no dominant horizontal or vertical lines");
        return out;
    }
    const double angle = std::clamp(*found, -kMaxAngle, kMaxAngle);
    json::Value straighten = json::Value::object();
    // The command gets the angle in hundredths of a degree, 1.23 for a measured 1.2345, while the
    // reply below carries the unrounded value.
    straighten.set("angle", std::round(angle * kAngleHundredths) / kAngleHundredths);
    if (auto r = s.execute("crop.straighten", std::move(straighten)); !r) return base::unexpected(r.error());
    out.set("angle", angle);
    out.set("changed", true);
    return out;
}

// Accepts "current", "toggle", "free", "original", a text such as "16x9" or an array of two
// numbers. Locking the current shape and unlocking leave the crop rectangle as it is; the other
// forms refit it to the new ratio.
CommandResult crop_aspect(Session& s, const json::Value& params) {
    constexpr std::string_view name = "crop.aspect";
    auto e = editing(s, name);
    if (!e) return base::unexpected(e.error());
    dev::Crop& crop = e->settings.crop;
    const auto [cw, ch] = pixel_size(crop.geometry.rect, e->W, e->H);
    const auto text = str_param(params, "aspect");
    // A toggle with no lock set acts like "current": a crop of 3000 × 2000 pixels is stored as
    // 300000 and 200000.
    if (text == "current" || (text == "toggle" && !crop.aspect)) {
        crop.aspect = std::pair{pair_side(kAspectScale * cw), pair_side(kAspectScale * ch)};
        return finish(s, *e, "Lock Crop Aspect");
    }
    const json::Value* v = params.find("aspect");
    if (!v || (!v->is_string() && !v->is_array())) return base::unexpected(bad(name, "missing aspect"));
    std::optional<std::pair<std::uint32_t, std::uint32_t>> pair;
    // A toggle that arrives here had a lock, as the one without returned above. The empty pair
    // removes the lock and also skips the refit below.
    if (text == "free" || text == "toggle") {
        pair.reset();
    } else if (text == "original") {
        // Capped before the cast, so even a huge side stays within the stored type.
        pair = std::pair{static_cast<std::uint32_t>(std::min(kAspectScale * e->W, kPairMax)),
                         static_cast<std::uint32_t>(std::min(kAspectScale * e->H, kPairMax))};
    } else {
        double w = 0.0;
        double h = 0.0;
        if (text) {
            // Split at the first small "x", and both parts must be complete numbers, so "8.5x11"
            // works and "8.5 x 11" does not.
            const auto x = text->find('x');
            if (x == std::string::npos) return base::unexpected(bad(name, "use WxH"));
            auto a = read_decimal(std::string_view(*text).substr(0, x));
            auto b = read_decimal(std::string_view(*text).substr(x + 1));
            if (!a || !b) return base::unexpected(bad(name, "bad number"));
            w = *a;
            h = *b;
        } else {
            auto n = numbers(*v);
            if (!n || n->size() != 2) return base::unexpected(bad(name, "use [w, h] with two numbers"));
            w = (*n)[0];
            h = (*n)[1];
        }
        auto t = aspect_tuple(w, h);
        if (!t) return base::unexpected(bad(name, t.error()));
        pair = *t;
    }
    crop.aspect = pair;
    if (pair) {
        const double big = std::max(pair->first, pair->second);
        const double small = std::min(pair->first, pair->second);
        // The ratio follows the picture's direction, whichever way round the pair was given: 4x5
        // gives 1.25 on a landscape or square picture and 0.8 on a portrait one. The stored pair
        // keeps the order given.
        const double r = e->H <= e->W ? big / small : small / big;
        crop.geometry = geom::crop::crop_fit_angle(r, e->W, e->H, crop.geometry.angle);
    }
    return finish(s, *e, kAspectLabel);
}

// Exchanges the sides of the lock, if there is one, and refits the crop to the inverse of its
// pixel ratio, with or without a lock. A crop of 3000 × 2000 becomes the largest centred one at
// 2:3, so its former size and position are not kept.
CommandResult crop_rotate_aspect(Session& s, const json::Value&) {
    auto e = editing(s, "crop.rotateAspect");
    if (!e) return base::unexpected(e.error());
    dev::Crop& crop = e->settings.crop;
    if (crop.aspect) crop.aspect = std::pair{crop.aspect->second, crop.aspect->first};
    const auto [cw, ch] = pixel_size(crop.geometry.rect, e->W, e->H);
    crop.geometry = fit(ch / cw, e->W, e->H, crop.geometry.angle);
    return finish(s, *e, "Rotate Crop");
}

CommandResult crop_reset(Session& s, const json::Value&) {
    auto e = editing(s, "crop.reset");
    if (!e) return base::unexpected(e.error());
    // The default crop replaces rectangle, angle and aspect lock together.
    e->settings.crop = dev::Crop{};
    return finish(s, *e, "Reset Crop");
}

// Stores an Upright mode with the perspective correction that belongs to it, Auto if no mode is
// given. The reply names the mode and lists the matrix, or gives null where there is none.
CommandResult upright(Session& s, const json::Value& params) {
    constexpr std::string_view name = "geometry.upright";
    dev::Upright mode = dev::Upright::Auto;
    if (const json::Value* v = params.find("mode")) {
        auto m = json::from_value<dev::Upright>(*v, json::Road::Tree);
        if (!m) return base::unexpected(bad(name, m.error().to_string()));
        mode = *m;
    }
    auto photo = active_photo(s, name);
    if (!photo) return base::unexpected(photo.error());
    const catalog::PhotoId id = (*photo)->id;
    dev::DevelopSettings next = settings_of(**photo);
    std::optional<geom::Homography> correction;
    // Off and Guided need no analysis here, so they skip the decoding and cannot fail on a source
    // that does not load.
    if (mode != dev::Upright::Off && mode != dev::Upright::Guided) {
        auto src = s.source_now(id, kAnalysisTier);
        if (!src) return base::unexpected(bad(name, src.error()));
        correction = pipeline::upright::auto_transform(**src, s.source_info(id), next, mode);
    }
    next.geometry.upright = mode;
    // Assigned even when empty, so a matrix from an earlier mode does not linger under the new
    // one.
    next.geometry.upright_transform = correction;
    if (auto r = s.set_develop(id, std::move(next), "Upright"); !r) return base::unexpected(r.error());
    json::Value out = json::Value::object();
    out.set("mode", json::Enum<dev::Upright>::name(mode));
    if (correction) {
        json::Array nine;
        for (double v : correction->h) nine.emplace_back(v);
        out.set("transform", std::move(nine));
    } else {
        out.set("transform", json::Value());
    }
    return out;
}

// Replaces the guides, or appends to them with `add`, and switches to Guided. A line that does not
// hold four finite numbers is skipped and not refused, so a call without usable lines and without
// `add` clears the guides.
CommandResult guides(Session& s, const json::Value& params) {
    std::vector<dev::Guide> given;
    if (const json::Value* g = params.find("guides"); g && g->is_array()) {
        for (const auto& line : g->as_array()) {
            if (!line.is_array()) continue;
            std::vector<double> n;
            for (const auto& v : line.as_array())
                if (v.is_number()) n.push_back(v.number_as_f64());
            if (n.size() != kRectNumbers ||
                !std::all_of(n.begin(), n.end(), [](double v) { return std::isfinite(v); }))
                continue;
            // The four numbers are the two end points of the line, as x, y, x, y.
            given.push_back({geom::Point{n[0], n[1]}, geom::Point{n[2], n[3]}});
        }
    }
    const bool add = bool_param(params, "add").value_or(false);
    auto photo = active_photo(s, "geometry.guides");
    if (!photo) return base::unexpected(photo.error());
    dev::DevelopSettings next = settings_of(**photo);
    std::vector<dev::Guide> all = add ? next.geometry.guides : std::vector<dev::Guide>{};
    all.insert(all.end(), given.begin(), given.end());
    // The newest guides win: three present and two added make five, and the oldest is dropped. The
    // size test is needed because with fewer than four the end of the erased range would lie
    // before its beginning.
    if (all.size() > kMaxGuides) all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(kMaxGuides));
    next.geometry.guides = std::move(all);
    next.geometry.upright = dev::Upright::Guided;
    // The stored matrix was made for another mode or other guides, so it is dropped together with
    // the change.
    next.geometry.upright_transform.reset();
    if (auto r = s.set_develop((*photo)->id, std::move(next), "Guided Upright"); !r)
        return base::unexpected(r.error());
    return json::Value();
}

}  // namespace vm::engine::cmd::develop
