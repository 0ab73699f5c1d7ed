#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <bit>
#include <catalog/places.hpp>
#include <engine/session/filter_chips.hpp>
#include <engine/session/session.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/labels.hpp>
#include <ui/kit/memory.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/kit/widget_text.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/render/render.hpp>
#include <ui/shell/toast.hpp>
#include <ui/views/chips/chips.hpp>
#include <ui/views/filterbar/filterbar.hpp>
#include <ui/views/grid/cell.hpp>
#include <ui/views/grid/context_menu.hpp>
#include <ui/views/grid/folder_header.hpp>
#include <ui/views/grid/grid.hpp>
#include <ui/views/grid/groups.hpp>
#include <unordered_set>

#include "../../kit/widget_paint.hpp"

namespace vm::ui::views::grid {
namespace {

namespace paint = kit::widgets::paint;
using catalog::PhotoId;
using Kind = engine::LibrarySource::Kind;

constexpr float kTitleHeight = 44.0f;
constexpr float kTitleInset = 20.0f;
constexpr float kTitleGap = 36.0f;
constexpr float kTitleSize = 17.0f;
constexpr float kGridCountSize = 12.5f;
constexpr float kContentExtra = 12.0f;
constexpr float kDaySize = 150.0f;
constexpr float kMonthSize = 110.0f;
// The thumbnail textures of photos outside the band around the screen are kept up to the renderer's bound
// of the thumbnails not asked for.
constexpr std::uint64_t kOffScreenThumbBytes = shell::render::kUnaskedThumbBytes;
constexpr std::uint64_t kFollowKey = kit::memory_key("grid-follow-active");
constexpr int kLayers = 3;
constexpr int kCellLayer = 0;
constexpr int kPillLayer = 1;
constexpr int kPinnedLayer = 2;

struct Follow {
    std::optional<std::uint64_t> photo;
    int pass = 0;
};

std::string source_name(engine::Session& s) {
    if (s.source().kind == Kind::LibraryFolder && s.library_folder())
        return catalog::folders::folder_label(*s.library_folder());
    return kit::i18n::source_label(s.source(), s.catalog());
}

// The title bar: the source's name cut from its start, and the count at the right.
void title_bar(std::string_view label, std::string_view count) {
    const kit::Tokens tokens = kit::Tokens::get();
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    dl.AddRectFilled(top, ImVec2(top.x + w, top.y + kTitleHeight), tokens.surface_fill.packed());
    const float mid = top.y + kTitleHeight / 2.0f;
    const ImVec2 cs = paint::text_size(paint::regular(), kGridCountSize, count);
    const float max_label = std::max(0.0f, w - kTitleInset - cs.x - kTitleGap);
    const auto measure = [](std::string_view t) {
        return paint::text_size(paint::semibold(), kTitleSize, t).x;
    };
    const std::string shown = kit::widgets::elide_head(label, measure, max_label);
    const ImVec2 ls = paint::text_size(paint::semibold(), kTitleSize, shown);
    paint::text_at(dl, paint::semibold(), kTitleSize, top.x + kTitleInset, mid, shown, tokens.text_strong);
    paint::text_at(dl, paint::regular(), kGridCountSize, top.x + w - kTitleInset, mid, count,
                   tokens.text_muted, true);
    const kit::Rect title{top.x + kTitleInset, mid - ls.y / 2.0f, top.x + kTitleInset + ls.x,
                          mid + ls.y / 2.0f};
    kit::widgets::add(std::string("grid:title"), title);
    kit::widgets::add(std::string("grid:count"), kit::Rect{top.x + w - kTitleInset - cs.x, mid - cs.y / 2.0f,
                                                           top.x + w - kTitleInset, mid + cs.y / 2.0f});
    ImGui::SetCursorScreenPos(ImVec2(title.min_x, title.min_y));
    ImGui::InvisibleButton("grid-title", ImVec2(std::max(ls.x, 1.0f), std::max(ls.y, 1.0f)));
    if (shown != label && ImGui::IsItemHovered())
        ImGui::SetTooltip("%.*s", static_cast<int>(label.size()), label.data());
    ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + kTitleHeight));
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
}

std::optional<catalog::SortKey> date_key_of(const engine::Session& s) {
    if (s.source().kind == Kind::RecentlyDeleted) return std::nullopt;
    if (s.source().kind == Kind::RecentlyAdded) return catalog::SortKey::ImportDate;
    return s.sort().key;
}

// Brings the cache up to date for this frame's visible list and sizes.
void refresh(GridCache& cache, engine::Session& s, std::uint64_t generation,
             const std::vector<PhotoId>& visible, bool square, float width, float size) {
    const GridCache::RunsKey runs_key{generation, date_key_of(s), grouping(s.sort().group, size)};
    if (cache.runs_key != runs_key) {
        auto runs = std::make_shared<std::vector<catalog::DateRun>>();
        if (runs_key.date_key && runs_key.group != catalog::GroupBy::None) {
            // The session keeps the list's day runs (made with a list made off the frame thread, or read
            // once from every photo) across the changes that leave them as they were.
            if (const auto days = s.day_runs(generation, *runs_key.date_key))
                *runs = catalog::runs_from_days(*days, runs_key.group);
            else
                *runs = catalog::date_runs(s.catalog(), visible, *runs_key.date_key, runs_key.group);
        }
        cache.runs = std::move(runs);
        cache.runs_key = runs_key;
        ++cache.runs_built;
    }
    const GridCache::LayoutKey layout_key{runs_key, std::bit_cast<std::uint32_t>(width),
                                          std::bit_cast<std::uint32_t>(size), square};
    if (cache.layout_key != layout_key) {
        const std::vector<float> aspect = square ? std::vector<float>(visible.size(), 1.0f)
                                                 : cache.aspects.of(visible, s.catalog(), s.library_gen());
        std::vector<Group> groups;
        groups.reserve(cache.runs->size());
        for (const auto& run : *cache.runs) groups.push_back(Group{run.start, run.count});
        cache.layout = std::make_shared<const GridLayout>(layout(aspect, groups, square, width, size));
        cache.layout_key = layout_key;
        ++cache.layouts_built;
    }
    if (cache.stacks_key != generation) {
        cache.stacks = std::make_shared<const catalog::StackIndex>(catalog::stack_index(s.catalog()));
        cache.stacks_key = generation;
        ++cache.stacks_built;
    }
}

// Whether the grid scrolls to the active photo this frame: a new active photo, or a grid not drawn in
// the previous pass.
bool follow_active(std::optional<PhotoId> active) {
    Follow& f = kit::toolkit::memory().get_or_default<Follow>(kFollowKey);
    const int pass = ImGui::GetFrameCount();
    const bool had = f.pass != 0;
    const bool scroll = active && (!had || f.photo != active->value || f.pass + 1 < pass);
    f.photo = active ? std::optional<std::uint64_t>(active->value) : std::nullopt;
    f.pass = pass;
    return scroll;
}

// Whether the anchor was taken in the same view: same source, filter and sort.
bool same_view(const GridCache::Anchor& a, const engine::Session& s) {
    return a.source == s.source() && a.filter == s.filter() && a.sort == s.sort();
}

// The viewport's top that keeps the anchor's photo where it was on screen, after the visible list changed
// under the same view: `scrolled` (the toolkit's offset, with the user's own scrolling since the last
// frame) moved by as much as the photo's cell moved; none when nothing is to be kept (no anchor, another
// view, the photo gone). `max_top` is the toolkit's scroll limit, measured on the content of the last frame.
std::optional<float> anchored_top(const GridCache& cache, const engine::Session& s, std::uint64_t generation,
                                  const std::vector<PhotoId>& visible, float scrolled, float max_top) {
    if (!cache.anchor || cache.anchor->generation == generation || !same_view(*cache.anchor, s))
        return std::nullopt;
    const GridCache::Anchor& a = *cache.anchor;
    const auto it = std::find(visible.begin(), visible.end(), a.photo);
    const auto index = static_cast<std::size_t>(it - visible.begin());
    const GridLayout& lay = *cache.layout;
    if (it == visible.end() || index >= lay.cells.size() || is_empty(lay.cells[index])) return std::nullopt;
    const float limit = std::max(0.0f, max_top + lay.height - a.height);
    return std::clamp(scrolled + (lay.cells[index].min_y - a.y), 0.0f, limit);
}

// Remembers the first photo on screen and its place, for the next frame's anchored_top. The view's parts
// are copied only when they changed, so that an unchanged frame allocates nothing.
void take_anchor(GridCache& cache, const engine::Session& s, std::uint64_t generation,
                 const std::vector<PhotoId>& visible, float top) {
    const GridLayout& lay = *cache.layout;
    std::optional<std::size_t> first;
    for (std::size_t r = first_row_reaching(lay.rows, top); r < lay.rows.size() && !first; ++r)
        for (std::uint32_t i = lay.rows[r].start; i < lay.rows[r].end; ++i)
            if (i < visible.size() && i < lay.cells.size() && lay.cells[i].max_y > top) {
                first = i;
                break;
            }
    if (!first) {
        cache.anchor.reset();
        return;
    }
    if (!cache.anchor) cache.anchor.emplace();
    GridCache::Anchor& a = *cache.anchor;
    if (!(a.source == s.source())) a.source = s.source();
    if (!(a.filter == s.filter())) a.filter = s.filter();
    if (!(a.sort == s.sort())) a.sort = s.sort();
    a.generation = generation;
    a.photo = visible[*first];
    a.y = lay.cells[*first].min_y;
    a.height = lay.height;
}

// The scroll area. The layout is brought up to date inside it, for the width its scroll bar leaves.
void scroll_area(shell::VelmoraApp& app, GridCache& cache, std::uint64_t generation,
                 const std::vector<PhotoId>& visible, bool square, std::optional<std::size_t> target,
                 std::unordered_set<PhotoId>& keep) {
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // The area has no fill of its own: the central panel's list colour shows between the cells, and the
    // rasteriser is spared a second fill of the whole panel every frame.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, 0);
    ImGui::BeginChild("grid-scroll", ImVec2(avail.x, std::max(avail.y, 1.0f)), false);
    ImGui::PopStyleColor();
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    const float content_w = ImGui::GetContentRegionAvail().x;
    engine::Session& session = app.session();
    refresh(cache, session, generation, visible, square, content_w - 2.0f * kOuterMargin,
            app.state().thumbSize);
    const GridLayout& lay = *cache.layout;
    ImGui::Dummy(ImVec2(content_w, lay.height + kContentExtra));
    // Photos added or removed before the first photo on screen would move every cell on screen: the grid
    // scrolls with them in this very frame, so that the photos on screen stay, and their thumbnails
    // arrive, while an import puts each new batch before them.
    const float scrolled = ImGui::GetScrollY();
    float top = scrolled;
    if (const auto kept =
            anchored_top(cache, session, generation, visible, scrolled, ImGui::GetScrollMaxY())) {
        top = *kept;
        // The offset is the toolkit's at once, so that a wheel turned in the next frame starts from it.
        ImGui::GetCurrentWindow()->Scroll.y = top;
    }
    const ImVec2 origin(cursor.x, cursor.y - (top - scrolled));
    const float h = ImGui::GetWindowHeight();
    const float bottom = top + h;
    app.record_grid_scroll(top);
    const auto screen = [&](const kit::Rect& r) {
        return kit::Rect{origin.x + r.min_x, origin.y + r.min_y, origin.x + r.max_x, origin.y + r.max_y};
    };
    if (target && *target < lay.cells.size() && !is_empty(lay.cells[*target])) {
        const kit::Rect& c = lay.cells[*target];
        if (c.min_y < top)
            ImGui::SetScrollY(c.min_y);
        else if (c.max_y > bottom)
            ImGui::SetScrollY(c.max_y - h);
    }
    const float band_top = top - h;
    const float band_bottom = bottom + h;
    const float ppp =
        ImGui::GetIO().DisplayFramebufferScale.x > 0.0f ? ImGui::GetIO().DisplayFramebufferScale.x : 1.0f;
    // Layers: cells below, stack pills above them, the pinned header on top. The toolkit gives the pointer
    // to the first widget that claims it, so the upper layers sense before the cells they cover.
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    dl.ChannelsSplit(kLayers);
    const auto& headers = lay.headers;
    const auto& runs = *cache.runs;
    const auto first_header = std::partition_point(headers.begin(), headers.end(),
                                                   [top](const kit::Rect& r) { return r.max_y < top; });
    // The pinned copy of the header of the group the viewport top lies in, pushed up by the next header.
    const auto k =
        static_cast<std::size_t>(std::partition_point(headers.begin(), headers.end(),
                                                      [top](const kit::Rect& r) { return r.min_y <= top; }) -
                                 headers.begin());
    if (k > 0 && top > headers[k - 1].min_y && k - 1 < runs.size()) {
        const float y = k < headers.size() ? std::min(top, headers[k].min_y - kPinnedHeight) : top;
        dl.ChannelsSetCurrent(kPinnedLayer);
        group_header(app, runs[k - 1], visible,
                     kit::Rect{origin.x, origin.y + y, origin.x + content_w, origin.y + y + kPinnedHeight},
                     true);
        dl.ChannelsSetCurrent(kCellLayer);
    }
    for (std::size_t r = first_row_reaching(lay.rows, band_top);
         r < lay.rows.size() && lay.rows[r].top <= band_bottom; ++r) {
        for (std::uint32_t i = lay.rows[r].start; i < lay.rows[r].end; ++i) {
            if (i >= visible.size() || i >= lay.cells.size()) continue;
            const kit::Rect& c = lay.cells[i];
            if (c.max_y < band_top || c.min_y > band_bottom || c.max_x < 0.0f || c.min_x > content_w)
                continue;
            const PhotoId photo = visible[i];
            keep.insert(photo);
            const kit::Rect on_screen = screen(c);
            // The stack pill lies over its cell: it senses the pointer before the cell does, and paints in
            // the upper layer.
            if (const auto it = cache.stacks->find(photo); it != cache.stacks->end()) {
                dl.ChannelsSetCurrent(kPillLayer);
                stack_badge(app, photo, it->second.stack, it->second.position, on_screen, square);
                dl.ChannelsSetCurrent(kCellLayer);
            }
            cell(app, photo, on_screen, square, c.max_y >= top && c.min_y <= bottom, ppp);
        }
    }
    dl.ChannelsMerge();
    // Group headers.
    for (auto it = first_header; it != headers.end() && it->min_y <= bottom; ++it) {
        const auto k = static_cast<std::size_t>(it - headers.begin());
        if (k < runs.size()) group_header(app, runs[k], visible, screen(*it), false);
    }
    take_anchor(cache, session, generation, visible, top);
    photo_menu(app);
    ImGui::EndChild();
}

}  // namespace

EmptyState empty_state(bool chips, bool default_filter, bool browsed, std::optional<std::size_t> total,
                       std::string_view source) {
    if (chips) {
        if (total && *total != 0)
            return {"No photos match the active filters",
                    kit::i18n::format("{} photos in {} are hidden by the filters above", *total, source)};
        return {"No photos match the active filters", "Remove a filter above, or choose Clear all"};
    }
    if (default_filter) {
        if (browsed)
            return {"No photos in this folder",
                    "Turn on Include subfolders, or pick another folder under Local"};
        return {"No photos", "Import photos with File → Import Photos… (Cmd+Shift+I), or drop them here"};
    }
    return {"No matching photos",
            "A filter is hiding this view's photos: change it, or clear it (View → Clear Filters)"};
}

catalog::GroupBy grouping(catalog::GroupBy group, float thumb_size) noexcept {
    if (group != catalog::GroupBy::Auto) return group;
    if (thumb_size >= kDaySize) return catalog::GroupBy::Day;
    if (thumb_size >= kMonthSize) return catalog::GroupBy::Month;
    return catalog::GroupBy::Year;
}

const GridCache* drawn_cache(const shell::VelmoraApp& app) {
    return app.kept_if_made<GridCache>();
}

void show(shell::VelmoraApp& app) {
    engine::Session& s = app.session();
    GridCache& cache = app.kept<GridCache>();
    const auto [generation, shared] = s.shown_in_frame(app.repainter());
    const std::vector<PhotoId>& visible = *shared;
    const std::vector<engine::FilterChip> chips = engine::view::filter_chips(s.filter(), s.catalog());
    const std::optional<std::size_t> total = s.source_total();
    const std::string count = chips::count_text(visible.size(), total, !chips.empty());
    const bool browsed = s.browse().has_value() && s.source().kind == Kind::Folder;

    const ImVec2 panel_min = ImGui::GetWindowPos();
    const ImVec2 panel_size = ImGui::GetWindowSize();
    const kit::Rect canvas{panel_min.x, panel_min.y, panel_min.x + panel_size.x, panel_min.y + panel_size.y};

    if (browsed) {
        if (cache.local_key != generation) {
            cache.local_count =
                static_cast<std::size_t>(std::count_if(visible.begin(), visible.end(), [&](PhotoId id) {
                    const auto p = s.catalog().photo(id);
                    return p && p->local;
                }));
            cache.local_key = generation;
            ++cache.locals_built;
        }
        folder_header(app, count, *s.browse(), visible, cache.local_count);
    } else {
        // The count a key acts on: the selected photos the view shows.
        if (cache.selected_key != generation || cache.selected_for != s.selection_changes()) {
            cache.selected_in_view = s.selected_in_view().size();
            cache.selected_key = generation;
            cache.selected_for = s.selection_changes();
        }
        title_bar(source_name(s), chips::title_text(cache.selected_in_view, count));
    }
    chips::show(app, chips);
    if (app.state().filterBar) filterbar::show(app);
    app.record_canvas_rect(canvas);

    if (visible.empty()) {
        const EmptyState e =
            empty_state(!chips.empty(), s.filter() == catalog::Filter{}, browsed, total, source_name(s));
        shell::empty_message(canvas, e.title, e.hint);
        return;
    }
    const bool square = app.state().view == shell::ViewMode::squareGrid;

    std::optional<std::size_t> target;
    const auto active = s.active();
    if (follow_active(active)) {
        const auto it = std::find(visible.begin(), visible.end(), *active);
        if (it != visible.end()) target = static_cast<std::size_t>(it - visible.begin());
    }
    std::unordered_set<PhotoId> keep;
    scroll_area(app, cache, generation, visible, square, target, keep);
    app.renderer().evict_thumbs(keep, kOffScreenThumbBytes);
}

}  // namespace vm::ui::views::grid
