// Red-eye corrections and the catchlights of pet eyes.

#include <algorithm>
#include <cmath>

#include "masks_handlers.hpp"

namespace vm::engine::cmd::masks {

namespace {

// Adds, adjusts and deletes the red-eye corrections of the active photo. Each command reads its
// parameters, takes a private copy of the photo's develop settings, changes the `red_eye` list in
// that copy and hands the whole copy to `set_develop`, so a failed check leaves the stored
// settings as they were. An eye is addressed by its position in the list, which `redeye_add`
// returns and which shifts down for later eyes after a deletion.
constexpr double kRadiusMin = 0.0001;
constexpr double kRadiusMax = 0.5;
constexpr double kDefaultRx = 0.02;
constexpr double kDefaultRy = 0.015;
constexpr double kDefaultPercent = 50.0;
constexpr double kRedeyePercentMax = 100.0;
constexpr geom::Point kDefaultCatchlight{-0.35, -0.35};

// Pairs the photo's id with a copy of its settings, so the caller can write back to the same
// photo. A photo without settings starts from the defaults.
Expected<std::pair<catalog::PhotoId, dev::DevelopSettings>> redeye_active_copy(const Session& s,
                                                                               std::string_view command) {
    const auto a = s.active();
    const auto p = a ? s.catalog().photo(*a) : nullptr;
    if (!p) return base::unexpected(bad(command, "no active photo"));
    return std::pair{p->id, p->develop ? *p->develop : dev::DevelopSettings{}};
}

// "index" as a position: the fraction dropped, a negative number giving 0.
Expected<std::size_t> eye_index(const json::Value& params, std::string_view command) {
    auto v = f64_req(params, "index", command);
    if (!v) return base::unexpected(v.error());
    // Written as a negated test so that NaN also ends here, since casting it to an integer is
    // undefined.
    if (!(*v > 0.0)) return std::size_t{0};
    // The cast below is undefined for a value the type cannot hold, so a huge index becomes
    // SIZE_MAX, which the callers' range check then refuses. An index of 2.9 gives 2.
    if (*v >= static_cast<double>(SIZE_MAX)) return SIZE_MAX;
    return static_cast<std::size_t>(*v);
}

}  // namespace

CommandResult redeye_add(Session& s, const json::Value& params) {
    constexpr std::string_view name = "redeye.add";
    const auto center = pair(params, "center");
    if (!center) return base::unexpected(bad(name, "missing center"));
    dev::RedEye eye;
    eye.center = *center;
    // Sizes out of range are pulled in, not refused: an `rx` of 0.9 is stored as 0.5 and one of 0
    // as 0.0001.
    eye.rx = std::clamp(number(params, "rx").value_or(kDefaultRx), kRadiusMin, kRadiusMax);
    eye.ry = std::clamp(number(params, "ry").value_or(kDefaultRy), kRadiusMin, kRadiusMax);
    eye.pupil_size =
        std::clamp(number(params, "pupilSize").value_or(kDefaultPercent), 0.0, kRedeyePercentMax);
    eye.darken = std::clamp(number(params, "darken").value_or(kDefaultPercent), 0.0, kRedeyePercentMax);
    eye.pet = flag(params, "pet").value_or(false);
    auto copy = redeye_active_copy(s, name);
    if (!copy) return base::unexpected(copy.error());
    // Taken before the push, so it is the position the new eye gets.
    const std::size_t index = copy->second.red_eye.size();
    const bool pet = eye.pet;
    copy->second.red_eye.push_back(eye);
    if (auto r = s.set_develop(copy->first, std::move(copy->second), pet ? "Pet Eye" : "Red Eye"); !r)
        return base::unexpected(r.error());
    json::Value out = json::Value::object();
    out.set("index", index);
    return out;
}

CommandResult redeye_catchlight(Session& s, const json::Value& params) {
    constexpr std::string_view name = "redeye.catchlight";
    auto index = eye_index(params, name);
    if (!index) return base::unexpected(index.error());
    auto copy = redeye_active_copy(s, name);
    if (!copy) return base::unexpected(copy.error());
    auto& eyes = copy->second.red_eye;
    if (*index >= eyes.size()) return base::unexpected(bad(name, "no such eye"));
    dev::RedEye& eye = eyes[*index];
    if (!eye.pet) return base::unexpected(bad(name, "catchlights are for pet eyes"));
    // The offset comes from the call, else from the eye's present catchlight, else from the
    // default.
    const geom::Point offset = pair(params, "offset").value_or(eye.catchlight.value_or(kDefaultCatchlight));
    // Only an explicit false removes the catchlight; leaving `on` out sets it.
    if (flag(params, "on") == std::optional(false))
        eye.catchlight.reset();
    else
        eye.catchlight = geom::Point{std::clamp(offset.x, -1.0, 1.0), std::clamp(offset.y, -1.0, 1.0)};
    if (auto r = s.set_develop(copy->first, std::move(copy->second), "Catchlight"); !r)
        return base::unexpected(r.error());
    return json::Value();
}

CommandResult redeye_delete(Session& s, const json::Value& params) {
    constexpr std::string_view name = "redeye.delete";
    auto index = eye_index(params, name);
    if (!index) return base::unexpected(index.error());
    auto copy = redeye_active_copy(s, name);
    if (!copy) return base::unexpected(copy.error());
    auto& eyes = copy->second.red_eye;
    if (*index >= eyes.size()) return base::unexpected(bad(name, "no such eye"));
    eyes.erase(eyes.begin() + static_cast<std::ptrdiff_t>(*index));
    if (auto r = s.set_develop(copy->first, std::move(copy->second), "Delete Red Eye"); !r)
        return base::unexpected(r.error());
    return json::Value();
}

}  // namespace vm::engine::cmd::masks
