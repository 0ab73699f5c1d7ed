// Face and pet boxes: removing one and giving one a new box, in the catalog only (the sidecar is
// never rewritten for these).

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <engine/commands/library/library.hpp>
#include <engine/session/id_list.hpp>
#include <engine/session/session.hpp>

#include "library_handlers.hpp"
#include "session/change_queue.hpp"

namespace vm::engine::cmd::library {

namespace {

// The smallest box side, as a share of the frame.
constexpr double kMinSide = 0.005;

// Carries a photo and a zero-based place in its list of regions. The index has only been read as a
// whole number at this stage; meta_with_region compares it with the list, so nothing may subscript
// with it before that.
struct RegionTarget {
    catalog::PhotoId photo;
    std::uint64_t index = 0;
};

// The photo ("id", else the active photo) and the region index.
Expected<RegionTarget> region_target(const Session& s, const json::Value& p, std::string_view command) {
    std::optional<catalog::PhotoId> photo = given_photo(p, "id");
    // An explicit id wins over the active photo, so a call without one works on what the user is
    // looking at.
    if (!photo) photo = s.active();
    if (!photo) return base::unexpected(bad(command, "no photo"));
    auto index = whole(p.find("index"));
    if (!index) return base::unexpected(bad(command, "missing or invalid `index`"));
    return RegionTarget{*photo, *index};
}

// The photo's metadata when it holds the region.
Expected<catalog::Meta> meta_with_region(const Session& s, const RegionTarget& t, std::string_view command) {
    auto photo = s.catalog().photo(t.photo);
    if (!photo) return base::unexpected(bad(command, "no such photo"));
    // With three regions, index 2 passes and 3 is refused. This is the bound that the erase and
    // the subscript further down rely on.
    if (t.index >= photo->meta.regions.size()) return base::unexpected(bad(command, "no such region"));
    // Hands out a copy, so the callers can edit it freely; the catalog changes only when that copy
    // is committed as a SetMeta.
    return photo->meta;
}

}  // namespace

CommandResult remove_region(Session& s, const json::Value& p) {
    constexpr std::string_view name = "photo.removeRegion";
    auto t = region_target(s, p, name);
    if (!t) return base::unexpected(t.error());
    auto meta = meta_with_region(s, *t, name);
    if (!meta) return base::unexpected(meta.error());
    // The index is unsigned and iterator offsets are signed, hence the cast.
    const auto at = meta->regions.begin() + static_cast<std::ptrdiff_t>(t->index);
    // The name has to be read before the erase, which invalidates the iterator. A region without a
    // name is reported as null.
    json::Value removed = at->name ? json::Value(*at->name) : json::Value();
    // Later regions move down one place, so an index a caller remembered past this one now means
    // another box.
    meta->regions.erase(at);
    if (auto r = s.commit("Remove Face Box", catalog::Op::SetMeta{t->photo, std::move(*meta)}); !r)
        return base::unexpected(r.error());
    // Reached only once the commit has succeeded; a refused commit returns before the change queue
    // is touched.
    ChangeQueue{s}.keep_sidecars();
    json::Value out = json::Value::object();
    out.set("removed", std::move(removed));
    return out;
}

CommandResult set_region(Session& s, const json::Value& p) {
    constexpr std::string_view name = "photo.setRegion";
    auto t = region_target(s, p, name);
    if (!t) return base::unexpected(t.error());
    const json::Value* rect = p.find("rect");
    if (!rect) return base::unexpected(bad(name, "missing `rect`"));
    // Filled in the order of kKeys, so places 0 and 2 are the x values and 1 and 3 the y values.
    double corner[4] = {};
    constexpr std::string_view kKeys[] = {"x0", "y0", "x1", "y1"};
    for (std::size_t i = 0; i < std::size(kKeys); ++i) {
        const json::Value* v = rect->find(kKeys[i]);
        // NaN has to be stopped here: comparisons with it are false, so the size check below would
        // let it through.
        if (!v || !v->is_number() || !std::isfinite(v->number_as_f64()))
            return base::unexpected(bad(name, fmt::format("`rect.{}` must be a finite number", kKeys[i])));
        corner[i] = v->number_as_f64();
    }
    // The corners may come in either order and may lie outside the frame. For x0 = 0.8 and x1 =
    // -0.1 the sides become left 0 and right 0.8.
    const double left = std::clamp(std::min(corner[0], corner[2]), 0.0, 1.0);
    const double right = std::clamp(std::max(corner[0], corner[2]), 0.0, 1.0);
    const double top = std::clamp(std::min(corner[1], corner[3]), 0.0, 1.0);
    const double bottom = std::clamp(std::max(corner[1], corner[3]), 0.0, 1.0);
    // Measured after clamping, so a box wholly outside the frame is refused too: x from 1.2 to 1.5
    // becomes 1 to 1, a width of 0.
    if (right - left < kMinSide || bottom - top < kMinSide)
        return base::unexpected(bad(name, "the box would be too small"));
    auto meta = meta_with_region(s, *t, name);
    if (!meta) return base::unexpected(meta.error());
    // Replaces the box alone; the region keeps its name and its place in the list.
    meta->regions[t->index].rect = geom::Rect{left, top, right, bottom};
    if (auto r = s.commit("Resize Face Box", catalog::Op::SetMeta{t->photo, std::move(*meta)}); !r)
        return base::unexpected(r.error());
    ChangeQueue{s}.keep_sidecars();
    json::Value box = json::Value::object();
    // Reports the ordered and clamped sides that were stored, which can differ from the corners
    // given.
    box.set("x0", left);
    box.set("y0", top);
    box.set("x1", right);
    box.set("y1", bottom);
    json::Value out = json::Value::object();
    out.set("rect", std::move(box));
    return out;
}

}  // namespace vm::engine::cmd::library
