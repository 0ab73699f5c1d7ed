// Develop changes, auto-sync and automatic versions.

#include <catalog/dates.hpp>
#include <develop/json.hpp>
#include <develop/presets.hpp>
#include <engine/develop_delta.hpp>
#include <engine/session/session.hpp>

#include "settings_results.hpp"

namespace vm::engine {

namespace {

// Limits automatic versions only; those not marked automatic are not counted or erased by
// auto_version.
constexpr std::size_t kAutoVersionsKept = 20;
constexpr double kAutoSyncStrength = 1.0;
// Parts of a change that stay with the photo it was made on, erased before the rest goes to the
// other selected photos.
constexpr std::string_view kNotSyncedKeys[] = {"spots", "red_eye", "version"};
constexpr std::string_view kNeverSyncPrefixes[] = {"History:", "Restore "};

}  // namespace

// Gives the parts of `b` that differ from `a`, or nullopt when there are none. From
// {"x":1,"y":{"z":2}} to {"x":1,"y":{"z":3}} it gives {"y":{"z":3}}. Arrays and plain values are
// taken whole, and a key found only in `a` is not reported.
std::optional<json::Value> json_delta(const json::Value& a, const json::Value& b) {
    if (!a.is_object() || !b.is_object()) {
        if (a == b) return std::nullopt;
        return b;
    }
    json::Value out = json::Value::object();
    static const json::Value kNull;
    for (const auto& [key, value] : b.as_object()) {
        const json::Value* old = a.find(key);
        // A key missing from `a` is compared as null, so a null in `b` under a new key counts as
        // no change.
        if (auto d = json_delta(old ? *old : kNull, value)) out.as_object().append(key, std::move(*d));
    }
    if (out.as_object().empty()) return std::nullopt;
    return out;
}

catalog::SettingsHandle Session::develop_of(catalog::PhotoId id) const {
    auto p = catalog_.photo(id);
    return p ? p->develop : nullptr;
}

std::optional<catalog::Op> Session::develop_op(catalog::PhotoId id, develop::DevelopSettings settings,
                                               std::string_view label) const {
    if (!catalog_.photo(id)) return std::nullopt;
    return develop_op(id, catalog::make_settings(std::move(settings)), label);
}

// Sets the settings and adds the history step in one batch, both sharing one handle. Both ops name
// the same photo, which lets single_photo find it when the step is undone.
std::optional<catalog::Op> Session::develop_op(catalog::PhotoId id, catalog::SettingsHandle shared,
                                               std::string_view label) const {
    if (!catalog_.photo(id)) return std::nullopt;
    std::string now = clock_();
    catalog::Op::Batch b;
    b.ops.emplace_back(catalog::Op::SetDevelop{id, shared, std::string(label), now});
    b.ops.emplace_back(catalog::Op::PushHistory{id, catalog::HistoryStep{std::string(label), shared}});
    return catalog::Op{std::move(b)};
}

Expected<void> Session::set_develop(catalog::PhotoId id, develop::DevelopSettings settings,
                                    std::string_view label) {
    return set_develop(id, catalog::make_settings(std::move(settings)), label);
}

Expected<void> Session::set_develop(catalog::PhotoId id, catalog::SettingsHandle settings,
                                    std::string_view label) {
    // During an interaction the change goes straight into the catalog, without queue or undo step;
    // end_interaction later commits the final state as one change. Changes to other photos take
    // the usual path.
    if (interaction_ && interaction_->photo == id) {
        auto r = catalog_.apply(
            catalog::Op{catalog::Op::SetDevelop{id, std::move(settings), std::string(label), clock_()}});
        if (!r) return base::unexpected(EngineError::catalog(r.error().message()));
        return {};
    }
    // Fetched before the commit, as the change to be synced is the difference from these settings.
    auto before = develop_of(id);
    std::vector<catalog::Op> synced;
    bool never_sync = false;
    for (auto prefix : kNeverSyncPrefixes) never_sync = never_sync || label.starts_with(prefix);
    if (auto_sync_ && active() == id && before && selection_.get().ids.size() > 1 && !never_sync) {
        if (auto d = json_delta(develop::to_json(*before), develop::to_json(*settings))) {
            if (d->is_object())
                for (auto key : kNotSyncedKeys) d->as_object().erase(key);
            // A change that touched only `spots`, for example, is an empty object by now, and
            // nothing is synced.
            if (!d->is_object() || !d->as_object().empty()) synced = auto_sync_ops(id, *d, label);
        }
    }
    auto op = develop_op(id, std::move(settings), label);
    if (!op)
        return base::unexpected(EngineError::catalog(catalog::CatalogError::no_such_photo(id).message()));
    if (synced.empty()) return commit(label, std::move(*op));
    catalog::Op::Batch all;
    all.ops.reserve(synced.size() + 1);
    all.ops.push_back(std::move(*op));
    for (auto& s : synced) all.ops.push_back(std::move(s));
    // One commit for all the photos, so that a single undo takes back the edit together with its
    // synced copies.
    return commit(label, catalog::Op{std::move(all)});
}

std::vector<catalog::Op> Session::auto_sync_ops(catalog::PhotoId id, const json::Value& change,
                                                std::string_view label) {
    std::vector<catalog::Op> out;
    SettingsResults synced;
    for (auto other : selected_targets()) {
        if (other == id) continue;
        auto current = develop_of(other);
        if (!current) continue;
        // The change is applied to the other photo's own settings, so only the delta is carried
        // over and not the full settings of the edited photo.
        const catalog::SettingsHandle& next = synced.of(current, [&](const develop::DevelopSettings& s) {
            return develop::presets::apply_partial(s, change, kAutoSyncStrength);
        });
        // A photo that the change leaves as it was gets no op, and so no empty history step.
        if (*next == *current) continue;
        if (auto op = develop_op(other, next, label)) out.push_back(std::move(*op));
    }
    return out;
}

// The pinned before side wins over the import defaults. Crop and orientation come from the current
// edit in both cases, so that the two sides show the same framing.
develop::DevelopSettings Session::before_settings(const catalog::Photo& photo) const {
    auto pinned = custom_before_.find(photo.id);
    develop::DevelopSettings s =
        pinned != custom_before_.end() && pinned->second ? *pinned->second : photo.import_defaults();
    if (photo.develop) {
        s.crop = photo.develop->crop;
        s.orientation = photo.develop->orientation;
    }
    return s;
}

void Session::auto_version(catalog::PhotoId id) {
    auto photo = catalog_.photo(id);
    if (!photo || !photo->is_edited() || interaction_) return;
    // The newest version already holds these settings, so another would only repeat it.
    if (!photo->versions.empty() && *photo->versions.back().settings == *photo->develop) return;
    std::string now = clock_();
    std::vector<catalog::Version> versions = photo->versions;
    versions.push_back({catalog::dates::display_time(now), now, photo->develop, true});
    std::size_t autos = 0;
    for (const auto& v : versions) autos += v.auto_ ? 1 : 0;
    // One version is added per call, so erasing one restores the limit: with 20 automatic
    // versions, the new one makes 21 and the first automatic one goes. New versions are appended,
    // so the first is the oldest, and find_if is sure to find one here.
    if (autos > kAutoVersionsKept)
        versions.erase(std::find_if(versions.begin(), versions.end(),
                                    [](const catalog::Version& v) { return v.auto_; }));
    (void)apply_system(catalog::Op{catalog::Op::SetVersions{id, std::move(versions)}});
}

}  // namespace vm::engine
