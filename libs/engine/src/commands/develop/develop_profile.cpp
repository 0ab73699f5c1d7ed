// The creative profile of a photo, the favourite profiles and the point curve.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <engine/commands/develop/develop.hpp>

#include "develop_handlers.hpp"
#include "session/preferences.hpp"

namespace vm::engine::cmd::develop {

namespace {

// Sets the profile and the point curve of the active photo and edits the list of favourite
// profiles. Both photo edits take the same path: copy the settings, change the copy and hand it to
// set_develop, so an error before that call leaves the photo as it was. The two curve overloads
// meet in set_curve, one reading JSON and the other taking typed points. Each holds its points to
// 0..1 first, because set_curve stores what it gets.
constexpr double kAmountMax = 200.0;

// Both profile commands start here, so an id the session does not know is refused before a photo
// or the favourites are read.
Expected<std::string> profile_id(const Session& s, const json::Value& params, std::string_view command) {
    auto id = str_param(params, "id");
    if (!id) return base::unexpected(bad(command, "missing id"));
    if (!s.known_profile(*id))
        return base::unexpected(bad(command, fmt::format("unknown profile `{}`", *id)));
    return std::move(*id);
}

}  // namespace

CommandResult profile(Session& s, const json::Value& params) {
    constexpr std::string_view name = "develop.profile";
    auto id = profile_id(s, params, name);
    if (!id) return base::unexpected(id.error());
    auto photo = active_photo(s, name);
    if (!photo) return base::unexpected(photo.error());
    dev::DevelopSettings next = settings_of(**photo);
    next.profile.id = *id;
    // Without a numeric amount the photo keeps the amount it had, even when the profile itself
    // changes.
    if (const json::Value* a = params.find("amount"); a && a->is_number())
        next.profile.amount = a->number_as_f64();
    // The limit also covers an amount kept from the photo: 250 becomes 200 and -10 becomes 0.
    next.profile.amount = std::clamp(next.profile.amount, 0.0, kAmountMax);
    // Runs before note_profile_used, so a profile that could not be set is not noted as used.
    if (auto r = s.set_develop((*photo)->id, std::move(next), "Profile"); !r)
        return base::unexpected(r.error());
    // The photo has its profile; a recent list the library could not save is named in the answer.
    if (auto noted = s.note_profile_used(*id); !noted) {
        json::Value out = json::Value::object();
        json::Value warnings = json::Value::array();
        warnings.push_back(noted.error().to_string());
        out.set("warnings", std::move(warnings));
        return out;
    }
    return json::Value();
}

CommandResult profile_favorite(Session& s, const json::Value& params) {
    auto id = profile_id(s, params, "profile.favorite");
    if (!id) return base::unexpected(id.error());
    std::vector<std::string> list = s.profile_favorites();
    const bool now = std::find(list.begin(), list.end(), *id) != list.end();
    // Without a JSON boolean the present state is reversed.
    const bool want = bool_param(params, "favorite").value_or(!now);
    // Adding only when absent keeps the list free of a second entry, while the erase below removes
    // every entry equal to the id.
    if (want && !now) list.push_back(*id);
    if (!want) std::erase(list, *id);
    Preferences{s}.set_profile_favorites(std::move(list));
    // Favourite profiles are written by the same call as the presets, and also when the list did
    // not change.
    if (auto saved = s.save_presets(); !saved) return base::unexpected(saved.error());
    json::Value out = json::Value::object();
    // Tells a caller that toggled which state came out.
    out.set("favorite", want);
    return out;
}

namespace {

constexpr std::string_view kCurveName = "develop.curve";

// The channel's points replaced on the active photo, as given (held to 0..1 already).
CommandResult set_curve(Session& s, const std::string& channel, std::vector<geom::Point> points) {
    auto photo = active_photo(s, kCurveName);
    if (!photo) return base::unexpected(photo.error());
    dev::DevelopSettings next = settings_of(**photo);
    // Points into `next`, so the points must be stored before `next` is moved into set_develop. It
    // stays null for an unknown channel; "master" and "rgb" name the same curve.
    std::vector<geom::Point>* target = nullptr;
    if (channel == "master" || channel == "rgb") target = &next.curve.master;
    if (channel == "red") target = &next.curve.red;
    if (channel == "green") target = &next.curve.green;
    if (channel == "blue") target = &next.curve.blue;
    if (!target) return base::unexpected(bad(kCurveName, fmt::format("unknown channel `{}`", channel)));
    *target = std::move(points);
    if (auto r = s.set_develop((*photo)->id, std::move(next), "Tone Curve"); !r)
        return base::unexpected(r.error());
    return json::Value();
}

// (-0.2, 1.4) becomes (0, 1). A NaN would pass through the clamp, so the typed overload filters
// such points out beforehand.
geom::Point held_to_unit(double x, double y) {
    return {std::clamp(x, 0.0, 1.0), std::clamp(y, 0.0, 1.0)};
}

}  // namespace

CommandResult curve(Session& s, const json::Value& params) {
    const std::string channel = str_param(params, "channel").value_or("master");
    const json::Value* list = params.find("points");
    if (!list || !list->is_array()) return base::unexpected(bad(kCurveName, "missing points"));
    std::vector<geom::Point> points;
    for (const auto& e : list->as_array()) {
        // An entry that is not an array is left out without failing the command. If no entry is
        // usable, the channel gets an empty list.
        if (!e.is_array()) continue;
        std::vector<double> n;
        for (const auto& v : e.as_array())
            if (v.is_number()) n.push_back(v.number_as_f64());
        // Only numbers were collected, so [null, 0.5] has one value left and is dropped, while
        // [0.2, 0.5, 0.9] gives (0.2, 0.5) and its third value is ignored.
        if (n.size() < 2) continue;
        points.push_back(held_to_unit(n[0], n[1]));
    }
    return set_curve(s, channel, std::move(points));
}

CommandResult curve(Session& s, const CurvePoints& call) {
    // The JSON equivalent of the typed call, passed to run_typed along with the lambda that does
    // the work. Both must describe the same edit, so a change to one belongs in the other.
    json::Value form = json::Value::object();
    form.set("channel", call.channel);
    json::Value list = json::Value::array();
    for (const geom::Point& p : call.points) {
        json::Value pair = json::Value::array();
        pair.push_back(p.x);
        pair.push_back(p.y);
        list.push_back(std::move(pair));
    }
    form.set("points", std::move(list));
    return run_typed(s, kCurveName, std::move(form), [&call](Session& session) {
        // A coordinate that is not finite is null in the JSON form, which leaves its point out.
        std::vector<geom::Point> points;
        points.reserve(call.points.size());
        for (const geom::Point& p : call.points)
            if (std::isfinite(p.x) && std::isfinite(p.y)) points.push_back(held_to_unit(p.x, p.y));
        return set_curve(session, call.channel, std::move(points));
    });
}

}  // namespace vm::engine::cmd::develop
