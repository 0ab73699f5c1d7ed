// "photo.autoTagTracklog": GPS positions from a GPX track log, matched by capture time.

#include <fmt/format.h>

#include <base/utf8.hpp>
#include <catalog/dates.hpp>
#include <cmath>
#include <engine/read_capped.hpp>
#include <engine/session/session.hpp>
#include <meta/datetime.hpp>
#include <meta/gpx.hpp>

#include "manage_handlers.hpp"

namespace vm::engine::cmd::manage {

namespace {

using catalog::Op;
constexpr std::string_view kName = "photo.autoTagTracklog";
// In seconds, so ten minutes; it stands when `maxGap` is missing or not a number.
constexpr double kDefaultGap = 600.0;
constexpr double kMaxOffsetHours = 18.0;
constexpr double kMinutesPerHour = 60.0;
constexpr double kSecondsPerMinute = 60.0;
constexpr double kDegreeScale = 1e7;  // 7 decimals
constexpr double kMillisPerSecond = 1000.0;
// The GPX reader caps points, not bytes: a file longer than the largest point count at a generous
// size per point is refused before it is read.
constexpr std::uint64_t kMaxGpxBytes = std::uint64_t{512} << 20;

// For example 48.123456789 becomes 48.1234568. As positions are stored in this rounded form, a
// second run over the same log can compare them for equality and find nothing to change.
double round7(double v) {
    return std::round(v * kDegreeScale) / kDegreeScale;
}

// The track log of the "gpx" text, read where it stands in the parameters, or of the file at "path".
Expected<meta::Tracklog> track_of(const json::Value& p) {
    // Owns the file's bytes while `text` only views them, so it must outlive the parse.
    std::string read;
    std::string_view text;
    // The file read, named in what is wrong with its track log.
    std::string from;
    // Inline text wins over a path when both are given; a `gpx` that is not a string is passed
    // over and the path is tried.
    if (const json::Value* gpx = p.find("gpx"); gpx && gpx->is_string()) {
        text = gpx->as_string();
    } else if (auto path = str_param(p, "path")) {
        from = fmt::format("{}: ", *path);
        auto bytes = read_capped(*path, kMaxGpxBytes);
        if (!bytes)
            return base::unexpected(bad(kName, fmt::format("can't read {}: {}", *path, bytes.error())));
        read = std::move(*bytes);
        text = read;
    } else {
        return base::unexpected(bad(kName, "missing `path` (a .gpx file) or `gpx` (its text)"));
    }
    auto log = meta::parse_gpx(text);
    if (!log) return base::unexpected(bad(kName, from + log.error().message()));
    // The reply later reads the first and last points, which an empty log would not have.
    if (log->points.empty())
        return base::unexpected(bad(kName, from + "the track log has no timed track points"));
    return std::move(*log);
}

// The offset in minutes, none for UTC.
Expected<std::optional<std::int64_t>> offset_of(const json::Value& p) {
    // Two layers of result: an error is an offset that can't be used, while a success holding none
    // (missing, null or blank) means capture times are taken as UTC.
    const json::Value* v = p.find("offset");
    if (!v || v->is_null()) return std::nullopt;
    if (v->is_number()) {
        const double hours = v->number_as_f64();
        // Written as a negation so that NaN, which fails every such comparison, is refused too.
        if (!(std::fabs(hours) <= kMaxOffsetHours))
            return base::unexpected(bad(kName, "offset is at most ±18 hours"));
        // Fractions of an hour are kept to the minute: 5.5 gives 330 and -3.5 gives -210.
        return static_cast<std::int64_t>(std::round(hours * kMinutesPerHour));
    }
    if (v->is_string()) {
        if (base::trim(v->as_string()).empty()) return std::nullopt;
        auto minutes = meta::DateTime::parse_offset(v->as_string());
        if (!minutes)
            return base::unexpected(
                bad(kName, fmt::format("can't read offset `{}` (e.g. +02:00 or -5)", v->as_string())));
        return std::optional<std::int64_t>(*minutes);
    }
    return base::unexpected(bad(kName, "offset is `+HH:MM` or a number of hours"));
}

bool is_true(const json::Value& p, std::string_view key) {
    const json::Value* v = p.find(key);
    return v && v->is_bool() && v->as_bool();
}

// Rounds down rather than towards zero, so a time before 1970 does not move forward: -0.5 becomes
// second -1, not 0.
std::string utc_text(double t) {
    return catalog::dates::civil(static_cast<std::int64_t>(std::floor(t))) + "Z";
}

}  // namespace

CommandResult auto_tag_tracklog(Session& s, const json::Value& p) {
    auto log = track_of(p);
    if (!log) return base::unexpected(log.error());
    auto offset = offset_of(p);
    if (!offset) return base::unexpected(offset.error());
    double gap = kDefaultGap;
    if (const json::Value* g = p.find("maxGap"); g && g->is_number()) {
        gap = g->number_as_f64();
        // The negated test refuses NaN as well as negative gaps; zero is allowed.
        if (!(gap >= 0.0)) return base::unexpected(bad(kName, "maxGap must be ≥ 0 seconds"));
    }
    const bool replace = is_true(p, "replace");
    const bool dry_run = is_true(p, "dryRun");

    std::uint64_t interpolated = 0, no_time = 0, outside = 0, has_gps = 0, assumed_utc = 0;
    const std::vector<catalog::PhotoId> targets = s.targets(p);
    json::Array photos;
    photos.reserve(targets.size());
    std::vector<Op> ops;
    for (auto id : targets) {
        auto photo = s.catalog().photo(id);
        // A target the catalog does not hold is passed over without entering any of the skipped
        // counts.
        if (!photo) continue;
        if (photo->meta.gps && !replace) {
            ++has_gps;
            continue;
        }
        // A capture time that can't be parsed counts as no time, just like a missing one.
        auto when = photo->captured ? meta::DateTime::parse_iso(*photo->captured) : std::nullopt;
        if (!when) {
            ++no_time;
            continue;
        }
        auto seconds = static_cast<double>(when->unix_seconds());
        // An offset recorded with the photo wins; the given one serves only times without any. A
        // local 12:00 with an offset of 120 minutes loses 7200 seconds and becomes 10:00 UTC. With
        // neither, the time is counted as assumed UTC, even if it then falls outside the track.
        if (!when->offset_minutes) {
            if (*offset)
                seconds -= static_cast<double>(**offset) * kSecondsPerMinute;
            else
                ++assumed_utc;
        }
        seconds += when->millis / kMillisPerSecond;
        auto fix = log->locate(seconds, gap);
        if (!fix) {
            ++outside;
            continue;
        }
        const std::pair<double, double> gps{round7(fix->lat), round7(fix->lon)};
        // Members appended in key order make the sorted object without moving any.
        json::Object entry;
        entry.reserve(3);
        entry.append("gps", json::Value(json::Array{json::Value(gps.first), json::Value(gps.second)}));
        entry.append("id", id.value);
        entry.append("match", fix->nearest ? "nearest" : "interpolated");
        photos.emplace_back(std::move(entry));
        if (!fix->nearest) ++interpolated;
        // A photo already at this position is still listed and counted as tagged, but needs no
        // change. A dry run stops here too, so its reply has the same matches with nothing
        // written.
        if (!dry_run && photo->meta.gps != gps) {
            // The operation carries the whole metadata, so the other fields are copied along with
            // the new position.
            catalog::Meta changed = photo->meta;
            changed.gps = gps;
            ops.push_back(Op{Op::SetMeta{id, std::move(changed)}});
        }
    }
    // All changes go in one batch under one commit, and none is made when nothing changed. A
    // failed commit is answered with its error alone, without the counts.
    if (!ops.empty()) {
        if (auto r = s.commit("Auto-Tag from Tracklog", Op{Op::Batch{std::move(ops)}}); !r)
            return base::unexpected(r.error());
    }
    // Taken before the photos are moved into the reply.
    const std::size_t tagged = photos.size();
    json::Value skipped = json::Value::object();
    skipped.set("noTime", no_time);
    skipped.set("outside", outside);
    skipped.set("hasGps", has_gps);
    json::Value out = json::Value::object();
    out.set("tagged", tagged);
    out.set("interpolated", interpolated);
    // A tagged photo is either interpolated or nearest, so 10 tagged with 7 interpolated leaves 3.
    out.set("nearest", tagged - interpolated);
    out.set("skipped", std::move(skipped));
    out.set("assumedUtc", assumed_utc);
    out.set("points", log->points.size());
    out.set("start", utc_text(log->points.front().time));
    out.set("end", utc_text(log->points.back().time));
    out.set("photos", json::Value(std::move(photos)));
    return out;
}

}  // namespace vm::engine::cmd::manage
