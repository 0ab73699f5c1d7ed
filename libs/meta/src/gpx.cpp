// GPX track log reading and position lookup.
#include <fmt/format.h>

#include <algorithm>
#include <base/xml_reference.hpp>
#include <cmath>
#include <meta/datetime.hpp>
#include <meta/gpx.hpp>
#include <meta/xml.hpp>
#include <meta/xmp.hpp>

#include "text.hpp"

namespace vm::meta {

namespace {

struct PendingPoint {
    std::optional<double> lat, lon, ele, time;
};

// The element names the reader acts on, by local name; every other name is Other.
enum class Tag : std::uint8_t { Other, Gpx, Trk, Trkseg, Trkpt, Time, Ele };

std::string_view local_name(std::string_view qname) {
    auto colon = qname.rfind(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

Tag tag_of(std::string_view qname) {
    const std::string_view name = local_name(qname);
    if (name == "gpx") return Tag::Gpx;
    if (name == "trk") return Tag::Trk;
    if (name == "trkseg") return Tag::Trkseg;
    if (name == "trkpt") return Tag::Trkpt;
    if (name == "time") return Tag::Time;
    if (name == "ele") return Tag::Ele;
    return Tag::Other;
}

std::optional<double> decimal(std::string_view text) {
    auto v = detail::parse_decimal(detail::trim(text));
    if (v && !std::isfinite(*v)) return std::nullopt;
    return v;
}

// ISO 8601 date and time (a date alone is refused) as Unix seconds; no zone offset means UTC.
std::optional<double> parse_time(std::string_view text) {
    if (text.find('T') == std::string_view::npos) return std::nullopt;
    auto dt = DateTime::parse_iso(text);
    if (!dt) return std::nullopt;
    return static_cast<double>(dt->unix_seconds()) + static_cast<double>(dt->millis) / 1000.0;
}

base::unexpected<GpxError> fail(GpxError::Kind kind, std::string detail = {}) {
    return base::unexpected(GpxError{kind, std::move(detail)});
}

// Stores a pending point with a valid position: timed points in the log, untimed ones only counted.
std::optional<GpxError> finish_point(Tracklog& log, const PendingPoint& p, std::uint32_t segment) {
    if (!p.lat || !p.lon) return std::nullopt;
    if (!Gps::on_earth(*p.lat, *p.lon)) return std::nullopt;
    if (!p.time) {
        ++log.untimed;
        return std::nullopt;
    }
    if (log.points.size() >= kGpxMaxPoints) return GpxError{GpxError::Kind::TooLarge, {}};
    log.points.push_back(TrackPoint{p.ele, *p.time, *p.lat, *p.lon, segment});
    return std::nullopt;
}

// Brings a longitude difference or a longitude into -180..180 with one turn.
double wrap(double d) {
    if (d > 180.0) return d - 360.0;
    if (d < -180.0) return d + 360.0;
    return d;
}

}  // namespace

std::string GpxError::message() const {
    switch (kind) {
        case Kind::NotGpx:
            return "not a GPX file (no <gpx> element)";
        case Kind::TooLarge:
            return "GPX file too large or too deeply nested";
        case Kind::Malformed:
            return fmt::format("malformed GPX: {}", detail);
    }
    return {};
}

base::expected<Tracklog, GpxError> parse_gpx(std::span<const std::uint8_t> bytes) {
    return parse_gpx(detail::as_view(bytes));
}

base::expected<Tracklog, GpxError> parse_gpx(std::string_view text) {
    xml::Reader reader(text);
    Tracklog log;
    std::vector<Tag> stack;
    std::string buffer;
    std::optional<PendingPoint> pending;
    std::uint32_t segment = 0;
    bool is_gpx = false;

    auto start = [&](const xml::Event& ev) -> std::optional<GpxError> {
        const Tag name = tag_of(ev.name);
        const Tag parent = stack.empty() ? Tag::Other : stack.back();
        if (name == Tag::Gpx && stack.empty()) {
            is_gpx = true;
        } else if (name == Tag::Trk && parent == Tag::Gpx) {
            ++log.tracks;
        } else if (name == Tag::Trkseg && parent == Tag::Trk) {
            if (!log.points.empty() && log.points.back().segment == segment) ++segment;
        } else if (name == Tag::Trkpt && parent == Tag::Trkseg) {
            pending = PendingPoint{};
            xml::for_each_attribute(ev.content, [&](const xml::Attribute& a) {
                if (a.malformed) return;
                std::string_view attr = local_name(a.name);
                if (attr == "lat") pending->lat = decimal(a.value);
                if (attr == "lon") pending->lon = decimal(a.value);
            });
        }
        if (ev.kind == xml::EventKind::Start) {
            if (stack.size() >= kGpxMaxDepth) return GpxError{GpxError::Kind::TooLarge, {}};
            stack.push_back(name);
        } else if (name == Tag::Trkpt && parent == Tag::Trkseg && pending) {
            auto err = finish_point(log, *pending, segment);
            pending.reset();
            return err;
        }
        return std::nullopt;
    };

    auto end = [&]() -> std::optional<GpxError> {
        if (stack.empty()) return std::nullopt;
        const Tag name = stack.back();
        stack.pop_back();
        const Tag parent = stack.empty() ? Tag::Other : stack.back();
        if (name == Tag::Time && parent == Tag::Trkpt && pending) {
            pending->time = parse_time(detail::trim(buffer));
        } else if (name == Tag::Ele && parent == Tag::Trkpt && pending) {
            pending->ele = decimal(buffer);
        } else if (name == Tag::Trkpt && pending) {
            auto err = finish_point(log, *pending, segment);
            pending.reset();
            return err;
        }
        return std::nullopt;
    };

    while (true) {
        auto ev = reader.next();
        if (!ev) return fail(GpxError::Kind::Malformed, std::move(ev.error()));
        std::optional<GpxError> err;
        switch (ev->kind) {
            case xml::EventKind::Start:
            case xml::EventKind::Empty:
                buffer.clear();
                err = start(*ev);
                break;
            case xml::EventKind::End:
                err = end();
                buffer.clear();
                break;
            case xml::EventKind::Text:
            case xml::EventKind::CData:
                if (!detail::is_valid_utf8(ev->content))
                    return fail(GpxError::Kind::Malformed,
                                fmt::format("invalid UTF-8 in text at byte {}", ev->begin));
                buffer += ev->content;
                break;
            case xml::EventKind::EntityRef:
                if (auto c = base::xml_reference(ev->name)) {
                    detail::append_utf8(buffer, *c);
                } else {
                    return fail(GpxError::Kind::Malformed,
                                fmt::format("unknown entity &{}; at byte {}", detail::utf8_lossy(ev->name),
                                            ev->begin));
                }
                break;
            case xml::EventKind::Eof:
                if (!is_gpx) return fail(GpxError::Kind::NotGpx);
                // A log recorded in time order, the usual case, is already sorted.
                if (auto by_time = [](const TrackPoint& a, const TrackPoint& b) { return a.time < b.time; };
                    !std::is_sorted(log.points.begin(), log.points.end(), by_time))
                    std::stable_sort(log.points.begin(), log.points.end(), by_time);
                return log;
            default:
                break;
        }
        if (err) return base::unexpected(std::move(*err));
    }
}

std::optional<TrackFix> Tracklog::locate(double t, double max_gap) const {
    if (!std::isfinite(t) || points.empty()) return std::nullopt;
    auto it = std::lower_bound(points.begin(), points.end(), t,
                               [](const TrackPoint& p, double v) { return p.time < v; });
    std::size_t i = static_cast<std::size_t>(it - points.begin());
    if (i < points.size() && points[i].time == t) {
        const TrackPoint& p = points[i];
        return TrackFix{p.ele, p.lat, p.lon, false};
    }
    if (i > 0 && i < points.size()) {
        const TrackPoint& a = points[i - 1];
        const TrackPoint& b = points[i];
        double span = b.time - a.time;
        if (a.segment == b.segment && span <= max_gap) {
            double f = (t - a.time) / span;
            TrackFix fix;
            fix.lat = a.lat + f * (b.lat - a.lat);
            fix.lon = wrap(a.lon + f * wrap(b.lon - a.lon));
            if (a.ele && b.ele)
                fix.ele = *a.ele + f * (*b.ele - *a.ele);
            else
                fix.ele = a.ele ? a.ele : b.ele;
            fix.nearest = false;
            return fix;
        }
    }
    const TrackPoint* candidate;
    if (i == 0) {
        candidate = &points.front();
    } else if (i >= points.size()) {
        candidate = &points.back();
    } else {
        const TrackPoint& a = points[i - 1];
        const TrackPoint& b = points[i];
        candidate = (t - a.time) <= (b.time - t) ? &a : &b;
    }
    if (!(std::fabs(candidate->time - t) <= max_gap)) return std::nullopt;
    return TrackFix{candidate->ele, candidate->lat, candidate->lon, true};
}

}  // namespace vm::meta
