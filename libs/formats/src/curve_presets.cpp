/*
 * Reads, writes, cleans and compares tone-curve presets, each a name with four point lists
 * (master, red, green, blue) and a builtin flag. An empty list stands for a straight curve, and
 * `normalize` brings point lists to that form when they are taken from a curve, put onto one or
 * compared. `parse_file` goes from JSON text through `read_preset` and `read_points`, which check
 * types but keep the numbers as read, so cleaning waits until `apply` or `matches`. `to_file` goes
 * the other way through `to_value`. No state is kept between calls.
 */
#include <fmt/format.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <cmath>
#include <develop/sections.hpp>
#include <formats/curve_presets.hpp>
#include <json/value.hpp>

namespace vm::formats::curves {
namespace {

constexpr double kNearX = 1e-6;     // points closer than this in x are one point
constexpr double kDiagonal = 1e-9;  // a point this close to x = y lies on the diagonal
constexpr double kMatch = 1e-6;     // coordinates this close match
constexpr std::size_t kArrayFormFields = 6;
constexpr std::string_view kFormat = "velmora.curvePresets";
constexpr std::uint64_t kFileVersion = 1;
constexpr std::string_view kNotAFile = "not a curve preset file";

using Error = std::string;
template <class T>
using Result = base::expected<T, Error>;

CurvePoints points_of(std::initializer_list<std::array<double, 2>> pts) {
    return CurvePoints(pts);
}

// Both sides are normalized first, so point order, values outside 0 to 1 and a spelled-out
// diagonal make no difference: {{0, 0}, {1, 1}} equals an empty list.
bool same_list(const CurvePoints& a, const CurvePoints& b) {
    const CurvePoints na = normalize(a), nb = normalize(b);
    if (na.size() != nb.size()) return false;
    for (std::size_t i = 0; i < na.size(); ++i)
        if (!(std::abs(na[i][0] - nb[i][0]) < kMatch && std::abs(na[i][1] - nb[i][1]) < kMatch)) return false;
    return true;
}

// `key` serves the error text. Neither the range nor the number of points is checked: an empty
// array or a single point is accepted and left for `normalize` to settle. One malformed point
// fails the whole list.
Result<CurvePoints> read_points(const json::Value& v, std::string_view key) {
    if (!v.is_array()) return base::unexpected(fmt::format("`{}` must be an array of points", key));
    CurvePoints out;
    for (const json::Value& p : v.as_array()) {
        if (!p.is_array() || p.as_array().size() != 2 || !p.as_array()[0].is_number() ||
            !p.as_array()[1].is_number())
            return base::unexpected(fmt::format("a point of `{}` must be an array of two numbers", key));
        out.push_back({p.as_array()[0].number_as_f64(), p.as_array()[1].number_as_f64()});
    }
    return out;
}

// One preset of a file, object or array form; missing members take their defaults.
Result<CurvePreset> read_preset(const json::Value& v) {
    // The order of these keys is also the layout of the array form, so ["Soft", [[0, 0], [1,
    // 0.9]]] sets the name and the master curve and leaves the rest at their defaults. Reordering
    // them would change how array presets are read.
    static constexpr std::string_view kKeys[kArrayFormFields] = {"name",  "master", "red",
                                                                 "green", "blue",   "builtin"};
    // A null pointer means the member is absent. The pointers borrow from `v`, which lets one set
    // of checks below serve both forms.
    std::array<const json::Value*, kArrayFormFields> members{};
    if (v.is_object()) {
        for (std::size_t i = 0; i < kArrayFormFields; ++i) members[i] = v.find(kKeys[i]);
    } else if (v.is_array()) {
        const auto& a = v.as_array();
        if (a.size() > kArrayFormFields)
            return base::unexpected(fmt::format("a preset array holds at most {} values", kArrayFormFields));
        // A short array leaves the trailing members null. A JSON null inside the array still
        // counts as present, so it fails the type checks below instead of being skipped.
        for (std::size_t i = 0; i < a.size(); ++i) members[i] = &a[i];
    } else {
        return base::unexpected(std::string("a preset must be an object or an array"));
    }
    CurvePreset p;
    if (members[0]) {
        if (!members[0]->is_string()) return base::unexpected(std::string("`name` must be a string"));
        p.name = members[0]->as_string();
    }
    // Must stay in the order of `kKeys` from index 1, because the loop pairs list `i` with member
    // `i + 1`.
    CurvePoints* lists[] = {&p.master, &p.red, &p.green, &p.blue};
    for (std::size_t i = 0; i < 4; ++i) {
        if (!members[i + 1]) continue;
        auto pts = read_points(*members[i + 1], kKeys[i + 1]);
        if (!pts) return base::unexpected(pts.error());
        *lists[i] = std::move(*pts);
    }
    if (members[5]) {
        if (!members[5]->is_bool()) return base::unexpected(std::string("`builtin` must be a boolean"));
        p.builtin = members[5]->as_bool();
    }
    return p;
}

json::Value points_value(const CurvePoints& points) {
    json::Array out;
    out.reserve(points.size());
    for (const auto& [x, y] : points) {
        json::Value point = json::Value::array();
        point.push_back(x);
        point.push_back(y);
        out.push_back(std::move(point));
    }
    return out;
}

}  // namespace

// Drops points that are not finite, clamps the rest into the unit square, sorts them by x and
// thins out equal x values. For example, {{0, 0}, {0.5, 0.7}, {0.5, 0.2}, {1.4, 1}} becomes {{0,
// 0}, {0.5, 0.7}, {1, 1}}. Fewer than two usable points give an empty list.
CurvePoints normalize(const CurvePoints& points) {
    CurvePoints kept;
    for (const auto& [x, y] : points)
        if (std::isfinite(x) && std::isfinite(y))
            kept.push_back({std::clamp(x, 0.0, 1.0), std::clamp(y, 0.0, 1.0)});
    if (kept.size() < 2) return {};
    // The sort has to be stable: points with the same x keep their given order, and the thinning
    // below keeps the first of them.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a[0] < b[0]; });
    CurvePoints out;
    // Each point is measured against the last one kept, not its neighbour in the input. With x
    // values 0, 0.6e-6 and 1.2e-6 the second is dropped and the third stays.
    for (const auto& p : kept)
        if (out.empty() || std::abs(p[0] - out.back()[0]) >= kNearX) out.push_back(p);
    // Checked a second time because thinning can merge the points into one, as when they all share
    // an x.
    if (out.size() < 2) return {};
    // A curve whose points all lie on x = y is reduced to the empty list, however many points it
    // has, so straight curves have a single representation.
    if (std::all_of(out.begin(), out.end(), [](const auto& p) { return std::abs(p[0] - p[1]) < kDiagonal; }))
        return {};
    return out;
}

CurvePoints from_points(const std::vector<geom::Point>& points) {
    CurvePoints pairs;
    pairs.reserve(points.size());
    for (const geom::Point& p : points) pairs.push_back({p.x, p.y});
    return normalize(pairs);
}

// A straight or unusable curve comes out as an empty vector, not as two end points.
std::vector<geom::Point> to_points(const CurvePoints& points) {
    std::vector<geom::Point> out;
    for (const auto& [x, y] : normalize(points)) out.push_back({x, y});
    return out;
}

// An empty list in a channel leaves that channel straight. The names are repeated in
// `is_builtin_name`, so a preset added or renamed here needs the same change there.
std::vector<CurvePreset> builtin_presets() {
    return {
        {"Linear", {}, {}, {}, {}, true},
        {"Medium Contrast",
         points_of({{0, 0}, {0.25, 0.2}, {0.5, 0.5}, {0.75, 0.8}, {1, 1}}),
         {},
         {},
         {},
         true},
        {"Strong Contrast",
         points_of({{0, 0}, {0.25, 0.14}, {0.5, 0.5}, {0.75, 0.86}, {1, 1}}),
         {},
         {},
         {},
         true},
    };
}

// Letter case is ignored but spaces are not: "linear" matches, " Linear" does not.
bool is_builtin_name(std::string_view name) {
    for (std::string_view b : {"Linear", "Medium Contrast", "Strong Contrast"})
        if (base::eq_ignore_ascii_case(name, b)) return true;
    return false;
}

CurvePreset from_curve(std::string name, const vm::develop::ToneCurve& curve) {
    return {std::move(name),          from_points(curve.master), from_points(curve.red),
            from_points(curve.green), from_points(curve.blue),   false};
}

// Replaces the four lists, so an empty list in the preset clears that channel instead of leaving
// its earlier points in place.
void apply(const CurvePreset& preset, vm::develop::ToneCurve& curve) {
    curve.master = to_points(preset.master);
    curve.red = to_points(preset.red);
    curve.green = to_points(preset.green);
    curve.blue = to_points(preset.blue);
}

// Compares the curves alone; the preset's name and builtin flag play no part. The raw pairs need
// no cleaning here because `same_list` does it.
bool matches(const CurvePreset& preset, const vm::develop::ToneCurve& curve) {
    const auto pairs = [](const std::vector<geom::Point>& pts) {
        CurvePoints out;
        for (const geom::Point& p : pts) out.push_back({p.x, p.y});
        return out;
    };
    return same_list(preset.master, pairs(curve.master)) && same_list(preset.red, pairs(curve.red)) &&
           same_list(preset.green, pairs(curve.green)) && same_list(preset.blue, pairs(curve.blue));
}

// Points are written as held, without normalizing. `builtin` appears only when true, which keeps
// it out of what `to_file` writes.
json::Value to_value(const CurvePreset& preset) {
    json::Value v = json::Value::object();
    v.set("blue", points_value(preset.blue));
    if (preset.builtin) v.set("builtin", true);
    v.set("green", points_value(preset.green));
    v.set("master", points_value(preset.master));
    v.set("name", preset.name);
    v.set("red", points_value(preset.red));
    return v;
}

// Accepts an array of presets, an object with a `presets` array, or an object that is itself one
// preset. The `format` and `version` members are not consulted. One malformed preset fails the
// whole file.
base::expected<std::vector<CurvePreset>, std::string> parse_file(std::string_view bytes) {
    auto doc = json::parse(bytes, json::ParseMode::Tree);
    if (!doc) return base::unexpected(fmt::format("{}: {}", kNotAFile, doc.error().to_string()));
    // `list` points into `doc` or at `single`, so both have to outlive the loop that reads it.
    const json::Value* list = nullptr;
    json::Value single;
    if (doc->is_array()) {
        list = &*doc;
    } else if (doc->is_object()) {
        if (const json::Value* presets = doc->find("presets")) {
            if (!presets->is_array())
                return base::unexpected(fmt::format("{}: `presets` must be an array", kNotAFile));
            list = presets;
        } else {
            // Wrapping the lone preset in an array lets the same loop handle it. `doc` is moved
            // from here and must not be read again.
            single = json::Value::array();
            single.push_back(std::move(*doc));
            list = &single;
        }
    } else {
        return base::unexpected(std::string(kNotAFile));
    }
    std::vector<CurvePreset> out;
    for (const json::Value& v : list->as_array()) {
        auto p = read_preset(v);
        if (!p) return base::unexpected(fmt::format("{}: {}", kNotAFile, p.error()));
        // Presets with a blank name are skipped, though only after passing the checks. An object
        // such as {} is therefore read as a nameless preset and ends in the "no curve presets"
        // error.
        if (!base::trim(p->name).empty()) out.push_back(std::move(*p));
    }
    if (out.empty()) return base::unexpected(std::string("no curve presets in the file"));
    return out;
}

std::string to_file(const std::vector<CurvePreset>& presets) {
    json::Array list;
    // Taken by value so the flag can be cleared without changing the caller's preset; a builtin
    // one is thus exported as an ordinary preset.
    for (CurvePreset p : presets) {
        p.builtin = false;
        list.push_back(to_value(p));
    }
    json::Value file = json::Value::object();
    file.set("format", kFormat);
    file.set("presets", std::move(list));
    file.set("version", kFileVersion);
    return json::to_pretty_string(file);
}

}  // namespace vm::formats::curves
