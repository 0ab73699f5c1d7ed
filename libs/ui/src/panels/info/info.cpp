/*
 * Draws the info panel for one photo as two inset cards with a divider between them: a summary
 * with camera facts, notices, rating and colour label, then the metadata fields, file rows,
 * position and availability. The panel is rebuilt from the photo record on every call, and changes
 * leave as app commands instead of being written to the record here. What must survive between
 * frames sits in the toolkit memory under hashed keys: the text of a field being edited and the
 * background availability checker. An edit is sent once, when its field loses focus, and only if
 * the text differs from the stored one. The text builders near the end are free of drawing.
 */
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <array>
#include <base/utf8.hpp>
#include <cfloat>
#include <cmath>
#include <engine/availability/availability.hpp>
#include <engine/commands/library/library.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <memory>
#include <preview/media_cache.hpp>
#include <preview/smart_preview.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/icons.hpp>
#include <ui/kit/label_colours.hpp>
#include <ui/kit/labels.hpp>
#include <ui/kit/locale.hpp>
#include <ui/kit/memory.hpp>
#include <ui/kit/preview_notice.hpp>
#include <ui/kit/response.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/info/camera_card.hpp>
#include <ui/panels/info/info.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/links.hpp>
#include <ui/shell/menus/menus.hpp>
#include <ui/shell/toast.hpp>

#include "../../kit/widget_paint.hpp"
#include "../edit/inset.hpp"

namespace vm::ui::panels::info {
namespace {

namespace paint = kit::widgets::paint;
using edit::space;

constexpr edit::Margins kCardFrame{24.0f, 22.0f, 6.0f, 6.0f};
constexpr float kSummaryRadius = 6.0f;
constexpr float kSummaryMarginX = 12.0f;
constexpr float kSummaryMarginY = 10.0f;
constexpr float kStarSize = 20.0f;
constexpr float kDotArea = 22.0f;
constexpr float kDotRadius = 6.5f;
constexpr float kDotRadiusLit = 8.0f;
constexpr float kRingRadius = 10.0f;
constexpr float kRingWidth = 1.5f;
constexpr float kCaptionSize = 11.5f;
constexpr float kPathSize = 12.0f;
constexpr float kCapturedSize = 12.5f;
constexpr float kPlaceSize = 11.0f;
constexpr float kRowHeight = 22.0f;
constexpr float kIconSide = 20.0f;
constexpr float kClippedShown = 0.02f;
constexpr int kMapZoom = 15;
constexpr std::string_view kMapHost = "https://www.openstreetmap.org/";
constexpr std::string_view kNoTime = "—";
constexpr std::uint64_t kGpsKey = kit::memory_key("info-gps");
constexpr std::uint64_t kAvailabilityKey = kit::memory_key("info-availability");

constexpr std::array<StatusChoice, 3> kStatuses{{
    {"Unknown", "unknown"},
    {"Copyrighted", "copyrighted"},
    {"Public Domain", "publicDomain"},
}};

std::uint64_t field_key(std::string_view key) {
    // The separator character keeps the prefix apart from the field name, so "title" is hashed as
    // its own entry and not mixed with the other info-panel keys.
    return kit::memory_key(fmt::format("info-field\x1f{}", key));
}

// The edit buffers of the focused fields: kept in the toolkit memory, none for an unfocused field.
std::optional<std::string>& buffer(std::uint64_t key) {
    // An empty optional means the field is not being edited; an optional holding an empty string
    // means the user has cleared the text. The returned reference is the stored slot itself, so
    // assigning to it is what keeps the value.
    return kit::toolkit::memory().get_or_default<std::optional<std::string>>(key);
}

void text_item(std::string_view text, float size, kit::Rgba colour, ImFont* font = nullptr) {
    ImFont* f = font != nullptr ? font : paint::regular();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::ItemSize(paint::text_size(f, size, text));
    ImGui::GetWindowDrawList()->AddText(f, size, at, colour.packed(), text.data(), text.data() + text.size());
}

void caption(std::string_view english) {
    text_item(kit::i18n::tr(english), kCaptionSize, kit::Tokens::get().text_muted);
}

// Builds the one-member parameter object the commands take: one("label", "none") gives {"label":
// "none"}.
json::Value one(std::string_view key, json::Value value) {
    json::Value p = json::Value::object();
    p.set(std::string(key), std::move(value));
    return p;
}

// A text edit over the full width, single-line for one row; answers whether it lost the focus.
struct Edited {
    // True on every frame in which the field has the focus.
    bool active = false;
    // True just on the frame in which the focus is lost, which makes it the moment to commit.
    bool deactivated = false;
};
Edited edit_box(std::string_view id, std::string& text, int rows, std::string_view hint = {}) {
    // ImGui hides everything after "##" but still hashes it, so the box has a unique ID without a
    // visible label.
    const std::string label = fmt::format("##info-{}", id);
    if (rows <= 1) {
        // A tiny negative width makes ImGui stretch the box to the right edge of the content
        // region.
        ImGui::SetNextItemWidth(-FLT_MIN);
        if (hint.empty())
            ImGui::InputText(label.c_str(), &text);
        else
            ImGui::InputTextWithHint(label.c_str(), std::string(kit::i18n::tr(hint)).c_str(), &text);
    } else {
        // Room for `rows` lines plus the padding above and below: 3 rows at a line height of 16
        // and a padding of 3 give 54.
        const float h =
            ImGui::GetTextLineHeight() * static_cast<float>(rows) + ImGui::GetStyle().FramePadding.y * 2;
        ImGui::InputTextMultiline(label.c_str(), &text, ImVec2(-FLT_MIN, h));
    }
    // The rectangle and the focus state belong to the last item, so nothing may be laid out
    // between the input and these calls.
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    kit::widgets::add(fmt::format("field:{}", id), kit::Rect{min.x, min.y, max.x, max.y});
    return {ImGui::IsItemActive(), ImGui::IsItemDeactivated()};
}

// A row of the full width and `height`, laid out right to left: the icon button at the right end,
// then what `left` draws in the rest.
template <class Left>
bool icon_row(std::string_view icon_name, kit::Icon icon, std::string_view tooltip, Left&& left) {
    // Worked example: a row 300 wide with an item spacing of 8 puts the button at x + 280, one
    // pixel down, and leaves 272 for `left`.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorScreenPos(ImVec2(at.x + w - kIconSide, at.y + (kRowHeight - kIconSide) / 2));
    const bool clicked =
        kit::widgets::icon_button(icon_name, kIconSide, kIconSide, icon, false, true, tooltip).clicked;
    left(ImVec2(at.x, at.y), w - kIconSide - ImGui::GetStyle().ItemSpacing.x);
    // The button has moved the cursor, so it returns to the start of the row and one Dummy claims
    // the full row. The height is then the same whatever `left` painted, provided it draws without
    // laying out items.
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(w, kRowHeight));
    return clicked;
}

void rating_and_label(shell::VelmoraApp& app, const catalog::Photo& photo, const kit::Tokens& t) {
    if (const auto n = kit::widgets::stars("info", photo.rating, kStarSize))
        (void)app.answer("photo.rate", engine::cmd::library::rate(
                                           app.session(), {.rating = static_cast<std::uint64_t>(*n)}));
    space(6.0f);
    const auto& catalog = app.session().catalog();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    for (std::size_t i = 0; i < kit::kLabelColours.size(); ++i) {
        const auto& [word, colour] = kit::kLabelColours[i];
        // The position in the colour table is cast straight to the label, so the table must keep
        // the order of the enum.
        const auto label = static_cast<catalog::ColorLabel>(i);
        // Every dot owns a square cell that takes the clicks, not just its circle: dot 2 covers x
        // + 44 to x + 66.
        const kit::Rect r{at.x + kDotArea * static_cast<float>(i), at.y,
                          at.x + kDotArea * static_cast<float>(i + 1), at.y + kDotArea};
        const std::string name = fmt::format("label:{}", word);
        kit::widgets::add(name, r);
        const kit::Response resp = kit::interact(ImGui::GetID(name.c_str()), r, kit::Sense::Click);
        const bool mine = photo.label == label;
        const ImVec2 c((r.min_x + r.max_x) / 2, (r.min_y + r.max_y) / 2);
        dl.AddCircleFilled(c, resp.hovered || mine ? kDotRadiusLit : kDotRadius, colour.packed());
        if (mine) dl.AddCircle(c, kRingRadius, t.text_strong.packed(), 0, kRingWidth);
        if (resp.hovered) {
            const std::string tip = kit::i18n::color_label(catalog, label);
            ImGui::SetTooltip("%s", tip.c_str());
        }
        // Clicking the label the photo already has sends "none" and so removes it; any other dot
        // replaces it.
        if (resp.clicked) (void)app.run("photo.label", one("label", mine ? "none" : word));
    }
    // The cells were placed by coordinates, so their whole row is claimed here; this is also the
    // item SameLine puts the label's name next to.
    ImGui::ItemSize(ImVec2(kDotArea * static_cast<float>(kit::kLabelColours.size()), kDotArea));
    if (photo.label) {
        ImGui::SameLine();
        const std::string name = catalog.label_name(*photo.label);
        text_item(name, ImGui::GetFontSize(), t.text);
    }
}

void summary(shell::VelmoraApp& app, const catalog::Photo& photo, const kit::Tokens& t) {
    // The camera card in its inset frame.
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    // The card's background needs the height of its content, which is known only after drawing it.
    // The content therefore goes into channel 1 first, the fill into channel 0 afterwards, and
    // merging puts the fill underneath.
    dl.ChannelsSplit(2);
    dl.ChannelsSetCurrent(1);
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    // The group turns the card into a single item whose rectangle gives the bottom edge. The
    // inset's scope closes before EndGroup, so whatever it adds on closing is still measured.
    ImGui::BeginGroup();
    {
        edit::Inset inset({kSummaryMarginX, kSummaryMarginX, kSummaryMarginY, kSummaryMarginY});
        camera_card(photo, t);
    }
    ImGui::EndGroup();
    const float bottom = ImGui::GetItemRectMax().y;
    dl.ChannelsSetCurrent(0);
    dl.AddRectFilled(top, ImVec2(top.x + width, bottom), t.surface_fill.packed(), kSummaryRadius);
    dl.ChannelsMerge();
    space(6.0f);

    if (photo.preview_only) {
        kit::widgets::preview_only_notice("info", *photo.preview_only);
        space(6.0f);
    }
    if (const std::string* damaged = app.session().media().damage(photo.id)) {
        kit::widgets::damaged_notice("info", *damaged);
        space(6.0f);
    }
    if (photo.copy_name) {
        // Stays empty both when the copy names no master and when the catalog no longer finds it;
        // virtual_copy_line then speaks of a removed photo.
        std::optional<std::string> master;
        if (photo.copy_of)
            if (const auto m = app.session().catalog().photo(*photo.copy_of)) master = m->file_name;
        const std::string line =
            virtual_copy_line(kit::i18n::copy_name_label(*photo.copy_name),
                              master ? std::optional<std::string_view>(*master) : std::nullopt);
        ImGui::PushStyleColor(ImGuiCol_Text, t.text.packed());
        // The line contains file names, so it is passed as an argument: a percent sign in it would
        // otherwise be read as a format.
        ImGui::TextWrapped("%s", line.c_str());
        ImGui::PopStyleColor();
    }
    space(8.0f);
    rating_and_label(app, photo, t);
}

void copyright_status_row(shell::VelmoraApp& app, const catalog::Photo& photo) {
    caption("Copyright Status");
    const auto current = static_cast<std::size_t>(photo.meta.copyright_status);
    // The index is clamped for the shown name alone, so a value beyond the table reads as its last
    // entry; the loop below compares the unclamped value.
    const std::string shown(kit::i18n::tr(kStatuses[std::min(current, kStatuses.size() - 1)].name));
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (ImGui::BeginCombo("##info-copyright-status", shown.c_str())) {
        for (std::size_t i = 0; i < kStatuses.size(); ++i) {
            const std::string name(kit::i18n::tr(kStatuses[i].name));
            // Selectable reports a click on the current entry too, and the second test keeps that
            // from running a command that changes nothing.
            if (ImGui::Selectable(name.c_str(), i == current) && i != current)
                (void)app.run("photo.setMeta", one("copyrightStatus", kStatuses[i].word));
        }
        ImGui::EndCombo();
    }
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    kit::widgets::add(std::string_view("field:copyrightStatus"), kit::Rect{min.x, min.y, max.x, max.y});
    space(6.0f);
}

void file_rows(shell::VelmoraApp& app, const catalog::Photo& photo, const kit::Tokens& t) {
    caption("File Name");
    if (icon_row("infoRename", kit::Icon::Pencil, "Rename…", [&](ImVec2 at, float w) {
            const std::string name =
                kit::widgets::one_line(photo.file_name, {false, ImGui::GetFontSize()}, w);
            ImGui::GetWindowDrawList()->AddText(ImVec2(at.x, at.y + (kRowHeight - ImGui::GetFontSize()) / 2),
                                                t.text_strong.packed(), name.c_str());
        }))
        (void)app.run("dialog.rename", json::Value::object());
    space(4.0f);

    caption("File Path");
    // Null when the photo does not come from a file; the row then shows a fixed text in place of a
    // path.
    const auto* file = std::get_if<catalog::Source::File>(&photo.source.value);
    const std::string path =
        file != nullptr ? file->path : std::string(kit::i18n::tr("Generated demo photo"));
    const bool reveal = shell::menus::ui_enabled(app, "app.showInFinder");
    // The path gives up the button's width and one spacing only when the reveal button is shown,
    // so it can use the full row otherwise.
    const float w =
        ImGui::GetContentRegionAvail().x - (reveal ? kIconSide + ImGui::GetStyle().ItemSpacing.x : 0);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    text_item(kit::widgets::one_line(path, {false, kPathSize}, w), kPathSize, t.text);
    if (reveal) {
        // Remembers where the layout stood after the path. The button is drawn back on the same
        // row, and the next row then starts below the lower of the two.
        const ImVec2 after = ImGui::GetCursorScreenPos();
        ImGui::SetCursorScreenPos(ImVec2(at.x + ImGui::GetContentRegionAvail().x - kIconSide, at.y));
        if (kit::widgets::icon_button("infoReveal", kIconSide, kIconSide, kit::Icon::Folder, false, true,
                                      kit::i18n::reveal_label())
                .clicked)
            (void)app.run("app.showInFinder", json::Value::object());
        ImGui::SetCursorScreenPos(ImVec2(after.x, std::max(after.y, ImGui::GetCursorScreenPos().y)));
    }
    space(4.0f);

    caption("Captured");
    const std::string when = photo.captured ? kit::i18n::display_time(*photo.captured) : std::string(kNoTime);
    if (icon_row("editCaptureTime", kit::Icon::Clock, "Edit Capture Time…", [&](ImVec2 pos, float width) {
            const std::string shown = kit::widgets::one_line(when, {false, kCapturedSize}, width);
            ImGui::GetWindowDrawList()->AddText(paint::regular(), kCapturedSize,
                                                ImVec2(pos.x, pos.y + (kRowHeight - kCapturedSize) / 2),
                                                t.text.packed(), shown.c_str());
        }))
        (void)app.run("dialog.captureTime", json::Value::object());
    space(6.0f);
}

void gps_field(shell::VelmoraApp& app, const catalog::Photo& photo, const kit::Tokens& t) {
    // Empty for a photo without a position, so the box shows its hint and typing the first
    // position counts as a change.
    const std::string original = photo.meta.gps ? gps_text(*photo.meta.gps) : std::string();
    caption("GPS");
    std::optional<std::string>& kept = buffer(kGpsKey);
    std::string text = kept.value_or(original);
    const Edited e = edit_box("gps", text, 1, "latitude, longitude");
    // The slot is filled on active frames and emptied on the others. On the frame that loses focus
    // it is already empty, but the local `text` still holds what was typed, and the commit below
    // uses that.
    if (e.active)
        kept = text;
    else
        kept.reset();
    if (e.deactivated) {
        const std::string trimmed(base::trim(text));
        // The comparison is with the formatted text, so leaving the box untouched, or adding
        // spaces around it, sends nothing. An emptied box does send an empty string. A command
        // that fails shows its error as a toast.
        if (trimmed != original)
            if (auto r = app.run("photo.setMeta", one("gps", trimmed)); !r)
                app.toast_for(r.error(), shell::kConfirmToastSeconds);
    }
    if (!photo.meta.gps) return;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float button_h = ImGui::GetFrameHeight();
    // Centres the small text against the button's height: a frame 20 high and a text size of 11
    // give an offset of 4.5.
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + (button_h - kPlaceSize) / 2));
    text_item(gps_display(*photo.meta.gps), kPlaceSize, t.text);
    ImGui::SameLine();
    // SameLine returns to the text's own, lowered y, so the button is put back at the top of the
    // row while keeping the x.
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, at.y));
    const kit::Response map = kit::widgets::text_button("showOnMap", "Show on Map", false);
    if (map.hovered)
        ImGui::SetTooltip("%s", std::string(kit::i18n::tr("Open the place in OpenStreetMap")).c_str());
    if (map.clicked)
        if (auto r = shell::links::open(app.services().open_link, map_url(*photo.meta.gps)); !r)
            app.toast_for(r.error(), shell::kConfirmToastSeconds);
}

// Whether the original is known to be missing, and whether its smart preview is known to exist.
std::pair<bool, bool> availability(shell::VelmoraApp& app, const catalog::Photo& photo,
                                   const std::string& path) {
    // A reference to the stored slot: the checker is created on the first call and the same one
    // answers on later frames. Creating one per frame would discard what it has learnt.
    auto& checker = kit::toolkit::memory().get_or_default<std::shared_ptr<engine::originals::Availability>>(
        kAvailabilityKey);
    if (!checker) {
        checker = std::make_shared<engine::originals::Availability>();
        checker->run_in_background(app.repainter());
    }
    const bool offline = checker->is_offline(path);
    bool smart = false;
    if (const auto& dir = app.session().media().smart_dir())
        smart = checker->exists((*dir / preview::smart::file_name(photo)).string()) == true;
    return {offline, smart};
}

void details(shell::VelmoraApp& app, const catalog::Photo& photo, const kit::Tokens& t) {
    struct Text {
        std::string_view caption;
        std::string_view key;
        // Points into the photo's metadata, so a table of these is valid only while the photo is.
        const catalog::SparseText* value;
        int rows;
    };
    const catalog::Meta& m = photo.meta;
    const std::array<Text, 5> rights{{
        {"Title", "title", &m.title, 1},
        {"Caption", "caption", &m.caption, 2},
        {"Alt Text", "altText", &m.alt_text, 2},
        {"Extended Description", "extendedDescription", &m.extended_description, 3},
        {"Copyright", "copyright", &m.copyright, 1},
    }};
    for (const Text& f : rights) meta_field(app, f.caption, f.key, *f.value, f.rows);
    copyright_status_row(app, photo);
    const std::array<Text, 3> terms{{
        {"Rights Usage Terms", "usageTerms", &m.usage_terms, 2},
        {"Copyright Info URL", "copyrightUrl", &m.copyright_url, 1},
        {"Creator", "creator", &m.creator, 1},
    }};
    for (const Text& f : terms) meta_field(app, f.caption, f.key, *f.value, f.rows);
    file_rows(app, photo, t);
    const std::array<Text, 4> place{{
        {"Location", "location", &m.location, 1},
        {"City", "city", &m.city, 1},
        {"State / Province", "state", &m.state, 1},
        {"Country", "country", &m.country, 1},
    }};
    for (const Text& f : place) meta_field(app, f.caption, f.key, *f.value, f.rows);
    gps_field(app, photo, t);

    if (photo.analysis) {
        space(4.0f);
        text_item(analysis_line(*photo.analysis), ImGui::GetFontSize(), t.text_muted);
    }
    if (const auto* file = std::get_if<catalog::Source::File>(&photo.source.value)) {
        // Availability is asked for file-backed photos alone, as others have no path to check.
        const auto [offline, smart] = availability(app, photo, file->path);
        if (const auto line = availability_text(offline, smart)) {
            space(6.0f);
            text_item(kit::i18n::tr(*line), ImGui::GetFontSize(), offline ? t.text_strong : t.text_muted);
        }
    }
    space(10.0f);
    const kit::Response all = kit::widgets::text_button("allMetadata", "All Metadata…", false);
    if (all.hovered)
        ImGui::SetTooltip("%s",
                          std::string(kit::i18n::tr("Every EXIF, GPS and XMP field in the file")).c_str());
    if (all.clicked) (void)app.run("dialog.allMetadata", json::Value::object());
}

}  // namespace

void meta_field(shell::VelmoraApp& app, std::string_view caption_text, std::string_view key,
                const std::string& value, int rows) {
    caption(caption_text);
    std::optional<std::string>& kept = buffer(field_key(key));
    // While the field is being edited the kept text wins over the record; otherwise the stored
    // value is shown, so changes made elsewhere appear at once.
    std::string text = kept.value_or(value);
    const Edited e = edit_box(key, text, rows);
    // Same cycle as in gps_field: typed text is carried to the next frame during the edit and
    // dropped afterwards. Without it every frame would start again from the stored value.
    if (e.active)
        kept = text;
    else
        kept.reset();
    // Sent on the one frame that loses focus, and only for a real change. Unlike the position, the
    // text is neither trimmed nor is a failure reported here.
    if (e.deactivated && text != value) (void)app.run("photo.setMeta", one(key, text));
    space(6.0f);
}

std::span<const StatusChoice> copyright_status() {
    return kStatuses;
}

std::string gps_text(std::pair<double, double> position) {
    // Latitude first, in the form the edit box starts from: (51.5, -0.12) gives "51.500000,
    // -0.120000".
    return fmt::format("{:.6f}, {:.6f}", position.first, position.second);
}

std::string gps_display(std::pair<double, double> position) {
    const auto [lat, lon] = position;
    // The sign becomes a letter and the number is printed without it: (51.5, -0.12) gives
    // "51.50000° N, 0.12000° W". Zero counts as north and east.
    return fmt::format("{:.5f}° {}, {:.5f}° {}", std::abs(lat), lat >= 0 ? "N" : "S", std::abs(lon),
                       lon >= 0 ? "E" : "W");
}

std::string map_url(std::pair<double, double> position) {
    const auto [lat, lon] = position;
    // The query part places the marker and the part after "#" sets zoom and centre, so the
    // position appears twice; (51.5, -0.12) ends in "#map=15/51.500000/-0.120000".
    return fmt::format("{}?mlat={:.6f}&mlon={:.6f}#map={}/{:.6f}/{:.6f}", kMapHost, lat, lon, kMapZoom, lat,
                       lon);
}

std::string analysis_line(const catalog::Analysis& a) {
    std::string line = kit::i18n::format("Focus {:.0f}", a.sharpness);
    // The clipped share is a fraction and must exceed 0.02 to be mentioned. In English, a
    // sharpness of 71.6 with 0.034 clipped reads "Focus 72 · 3% clipped".
    if (a.clipped > kClippedShown) {
        const float percent = a.clipped * 100.0f;
        line += kit::i18n::format(" · {:.0f}% clipped", percent);
    }
    // `best` matters only inside a group; a photo without one gets no burst note.
    if (a.group) line += a.best ? " · best of its burst" : " · in a burst";
    return line;
}

std::string virtual_copy_line(std::string_view copy, std::optional<std::string_view> master) {
    const std::string_view of = master ? *master : kit::i18n::tr("a removed photo");
    return kit::i18n::format("Virtual copy “{}” of {}", copy, of);
}

std::optional<std::string_view> availability_text(bool offline, bool smart) {
    if (offline)
        return smart ? "Original offline · editing the smart preview" : "Original offline · no smart preview";
    if (smart) return "Smart preview available";
    // Nothing to report when the original is not known to be offline and no smart preview is
    // known; the caller then draws no line. The other results are English keys that the caller
    // translates.
    return std::nullopt;
}

void info(shell::VelmoraApp& app, const catalog::Photo& photo) {
    const kit::Tokens t = kit::Tokens::get();
    {
        // The block ends the inset before the divider is drawn, so the divider is not narrowed by
        // the card's margins.
        edit::Inset frame(kCardFrame);
        summary(app, photo, t);
    }
    kit::widgets::divider();
    {
        edit::Inset frame(kCardFrame);
        details(app, photo, t);
    }
}

}  // namespace vm::ui::panels::info
