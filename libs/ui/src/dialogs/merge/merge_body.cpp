// The merge dialog's body: the preview pane (520 × 360 points, the preview fitted in it, the running
// preview's progress, the last error, the facts line under it) and the options column of the kind.

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <develop/controls.hpp>
#include <limits>
#include <ui/dialogs/frame/frame.hpp>
#include <ui/dialogs/long_ops.hpp>
#include <ui/dialogs/merge/merge.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/memory.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>

#include "../../kit/widget_paint.hpp"
#include "../file_rows.hpp"

namespace vm::ui::dialogs::merge {
namespace {

namespace paint = kit::widgets::paint;

constexpr float kBoxWidth = 520.0f;
constexpr float kBoxHeight = 360.0f;
constexpr float kBoxRounding = 4.0f;
constexpr float kColumnGap = 12.0f;
constexpr float kColumnWidth = 220.0f;  // the options column's least width
// The options' width measured in the frame before: the column is as wide as its widest row.
constexpr std::uint64_t kOptionsWidthKey = kit::memory_key("merge-options-width");
constexpr float kProgressRise = 14.0f;
constexpr float kProgressSize = 12.0f;
constexpr float kErrorSize = 13.0f;
constexpr float kSmallGap = 4.0f;
constexpr float kStackGap = 8.0f;
constexpr float kBodyPercent = 100.0f;

// The two sliders here differ only in key, label and max; the rest of the specification is shared.
constexpr develop::ControlSpec spec(std::string_view key, std::string_view label, double max) {
    return {key, label, develop::Section::Light, 0, max, 0, 1, 0, develop::Track::plain()};
}
constexpr develop::ControlSpec kBoundaryWarp = spec("merge.boundaryWarp", "Boundary Warp", 100);
constexpr develop::ControlSpec kBracket = spec("merge.bracket", "Photos per bracket (0 = auto)", 9);

struct Word {
    std::string_view value;
    std::string_view label;
};
// The value is what the dialog stores and compares; the label is only shown, so translating it
// does not change the choice.
constexpr std::array<Word, 4> kProjections{{{"auto", "Auto Select"},
                                            {"spherical", "Spherical"},
                                            {"cylindrical", "Cylindrical"},
                                            {"perspective", "Perspective"}}};
constexpr std::array<Word, 4> kDeghost{
    {{"none", "None"}, {"low", "Low"}, {"medium", "Med"}, {"high", "High"}}};

// The number of a JSON value, or nothing when it is not one.
std::optional<double> number(const json::Value* v) {
    if (v == nullptr || !v->is_number()) return std::nullopt;
    return v->number_as_f64();
}

// The end pointer is passed because a string_view need not end in a null character. Push and pop
// stay paired here, so the colour does not leak into later widgets.
void coloured(std::string_view text, kit::Rgba colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour.packed());
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

void gap(float height) {
    ImGui::Dummy(ImVec2(0.0f, height));
}

// The Dummy claims the box in the layout, and the fill, image, progress and error are then painted
// over it through the draw list without moving the cursor. The order of painting is the order of
// layers, so the image must come before the texts.
void preview_pane(const MergeState& m, const MergeDialog& dialog, const kit::Tokens& t) {
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const kit::Rect box{at.x, at.y, at.x + kBoxWidth, at.y + kBoxHeight};
    ImGui::Dummy(ImVec2(kBoxWidth, kBoxHeight));
    dl.AddRectFilled(ImVec2(box.min_x, box.min_y), ImVec2(box.max_x, box.max_y), t.surface_fill.packed(),
                     kBoxRounding);
    kit::widgets::add(std::string_view("merge.preview"), box);
    const float cx = (box.min_x + box.max_x) / 2.0f;
    const float cy = (box.min_y + box.max_y) / 2.0f;
    if (m.preview) {
        // The fitted size is centred on the box, which leaves the fill visible on two sides when
        // the proportions differ.
        const auto [w, h] = fitted(kBoxWidth, kBoxHeight, m.preview->width, m.preview->height);
        dl.AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(m.preview->texture)),
                    ImVec2(cx - w / 2.0f, cy - h / 2.0f), ImVec2(cx + w / 2.0f, cy + h / 2.0f));
    }
    // A preview that is already there stays visible under the progress line while a new one is
    // computed.
    if (m.preview_task) {
        const engine::jobs::Progress now = m.preview_task->run.progress();
        const std::string line = progress_line(now.stage, now.fraction);
        const ImVec2 s = paint::text_size(paint::regular(), kProgressSize, line);
        paint::text_at(dl, paint::regular(), kProgressSize, cx - s.x / 2.0f, box.max_y - kProgressRise, line,
                       t.text_strong);
    }
    if (m.preview_error)
        paint::text_centred(dl, paint::regular(), kErrorSize, box, kit::i18n::tr(*m.preview_error),
                            t.text_strong);
    // This is an ordinary text item, so it lands below the space the Dummy reserved.
    if (m.preview) coloured(preview_label(dialog.command, m.preview->info), t.text_muted);
}

void projection_rows(MergeDialog& d, const kit::Tokens& t) {
    coloured(kit::i18n::tr("Projection"), t.text);
    for (const Word& w : kProjections) {
        // ImGui hides the text after ## but hashes it into the widget's id, so the rows stay
        // distinct even if two labels were translated alike.
        const std::string label = fmt::format("{}##mergeProjection-{}", kit::i18n::tr(w.label), w.value);
        if (ImGui::RadioButton(label.c_str(), d.projection == w.value)) d.projection = std::string(w.value);
    }
    gap(kSmallGap);
    // The slider gives a value only when there is one to take over; it is rounded so the dialog
    // holds whole numbers.
    if (const auto v = dialogs::file_rows::slider(kBoundaryWarp, d.boundary_warp))
        d.boundary_warp = std::round(*v);
    dialogs::file_rows::check("Fill Edges", "check:mergeFillEdges", d.fill_edges);
    dialogs::file_rows::check("Auto Crop", "check:mergeAutoCrop", d.auto_crop);
    gap(kSmallGap);
}

void hdr_rows(MergeDialog& d, bool overlay, bool bracket, const kit::Tokens& t) {
    dialogs::file_rows::check("Auto Align", "check:mergeAlign", d.align);
    coloured(kit::i18n::tr("Deghost Amount"), t.text);
    for (std::size_t i = 0; i < kDeghost.size(); ++i) {
        // Every button but the first is kept on the line of the one before.
        if (i > 0) ImGui::SameLine(0.0f, kSmallGap);
        // The id is built from the index, so it does not depend on the label.
        const std::string id = fmt::format("mergeDeghost-{}", i);
        if (kit::widgets::text_button(id, kDeghost[i].label, d.deghost == kDeghost[i].value).clicked)
            d.deghost = std::string(kDeghost[i].value);
    }
    if (overlay) {
        // With deghosting at "none" the overlay box is greyed out, but show_overlay keeps its
        // value and applies again once an amount is chosen.
        ImGui::BeginDisabled(d.deghost == "none");
        dialogs::file_rows::check("Show Deghost Overlay", "check:mergeShowOverlay", d.show_overlay);
        ImGui::EndDisabled();
    }
    if (bracket) {
        if (const auto v = dialogs::file_rows::slider(kBracket, static_cast<double>(d.bracket))) {
            const double r = std::round(*v);
            // Clamping comes before the cast because converting a double outside the range of
            // uint32_t is undefined. A slider value of 3.6 becomes 4.
            d.bracket = static_cast<std::uint32_t>(
                std::clamp(r, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
        }
    }
    gap(kSmallGap);
}

void options(const MergeState& m, MergeDialog& d, const kit::Tokens& t) {
    // "merge.hdrPanorama" satisfies both tests and so shows both groups of rows, projection first.
    const bool pano = d.command == "merge.panorama" || d.command == "merge.hdrPanorama";
    const bool hdr = d.command == "merge.hdr" || d.command == "merge.hdrPanorama";
    if (pano) projection_rows(d, t);
    // The overlay box belongs to the plain HDR merge and the bracket slider to the HDR panorama,
    // so hdr_rows() never shows the two together.
    if (hdr) hdr_rows(d, d.command == "merge.hdr", d.command == "merge.hdrPanorama", t);
    dialogs::file_rows::check("Auto Settings", "check:mergeAutoSettings", d.auto_settings);
    dialogs::file_rows::check("Create Stack", "check:mergeStack", d.stack);
    gap(kStackGap);
    coloured(fmt::format("{} photos", m.photos.size()), t.text_muted);
}

}  // namespace

// Scales by the smaller ratio, so the whole image fits and keeps its proportions. For 600 × 400 in
// 520 × 360 the ratios are about 0.867 and 0.9, which gives about 520 × 347. An image smaller than
// the box is enlarged. A zero side returns an empty size instead of dividing by zero.
std::pair<float, float> fitted(float box_w, float box_h, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) return {0.0f, 0.0f};
    const float s = std::min(box_w / static_cast<float>(width), box_h / static_cast<float>(height));
    return {s * static_cast<float>(width), s * static_cast<float>(height)};
}

std::string progress_line(std::string_view stage, float fraction) {
    // Rounds to the nearest whole percent: 0.426 becomes 43.
    const auto percent = static_cast<long>(std::lround(fraction * kBodyPercent));
    return kit::i18n::format("{}… {}%", stage, percent);
}

// Reads the facts leniently: a missing or wrongly typed member counts as zero or empty text, so a
// partial info object still gives a line.
std::string preview_label(std::string_view command, const json::Value& info) {
    const json::Value* object = info.is_object() ? &info : nullptr;
    // Answers null for each key when info is not an object, which spares the readers below that
    // check.
    const auto key = [&](std::string_view k) { return object != nullptr ? object->find(k) : nullptr; };
    if (command == "merge.hdr") {
        std::size_t count = 0;
        std::string joined;
        if (const json::Value* ev = key("ev"); ev != nullptr && ev->is_array())
            for (const json::Value& e : ev->as_array())
                if (const auto n = number(&e)) {
                    // The sign is always written, so -2, 0 and 2 give "-2.0 / +0.0 / +2.0".
                    // Entries that are not numbers are skipped and not counted, and the separator
                    // depends on count, so a skipped first entry leaves no leading slash.
                    joined += fmt::format("{}{:+.1f}", count == 0 ? "" : " / ", *n);
                    ++count;
                }
        return kit::i18n::format("{} photos · exposures {} EV", count, joined);
    }
    const json::Value* used = key("used");
    const std::size_t photos = used != nullptr && used->is_array() ? used->as_array().size() : 0;
    const json::Value* projection = key("projection");
    const std::string projection_text =
        projection != nullptr && projection->is_string() ? projection->as_string() : std::string();
    // Takes at most two numbers; a shorter array leaves the rest at 0.
    double fov[2] = {0.0, 0.0};
    if (const json::Value* f = key("fov"); f != nullptr && f->is_array())
        for (std::size_t i = 0; i < 2 && i < f->as_array().size(); ++i)
            fov[i] = number(&f->as_array()[i]).value_or(0.0);
    return fmt::format("{} photos · {} · {:.0f}° × {:.0f}°", photos, projection_text, fov[0], fov[1]);
}

void body(shell::VelmoraApp& app, MergeDialog& dialog) {
    const kit::Tokens tokens = kit::Tokens::get();
    const MergeState& m = long_ops(app).merge;
    // Half the gap is padded on each side of a cell. As the table has no outer padding, only the
    // two halves between the columns remain, which makes up kColumnGap.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(kColumnGap / 2.0f, 0.0f));
    // As wide as its two columns: a table that fills the width would take the width it is given, and the
    // dialog, which fits its body, would cut the options. The options column is as wide as its widest row
    // was (a label longer in another language), at least its least width.
    float& options_width = kit::toolkit::memory().get_or_default<float>(kOptionsWidthKey);
    // A measured width of 231.4 gives 232, while 180 is raised to the least width of 220. Rounding
    // up keeps a fraction of a point from cutting the widest row.
    const float column = std::max(kColumnWidth, std::ceil(options_width));
    // With a column of 232 the table is 520 + 12 + 232 = 764 wide.
    const ImVec2 size(kBoxWidth + kColumnGap + column, 0.0f);
    if (ImGui::BeginTable("merge-body", 2, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoPadOuterX,
                          size)) {
        ImGui::TableSetupColumn("preview", ImGuiTableColumnFlags_WidthFixed, kBoxWidth);
        ImGui::TableSetupColumn("options", ImGuiTableColumnFlags_WidthFixed, column);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        preview_pane(m, dialog, tokens);
        ImGui::TableSetColumnIndex(1);
        // The group turns all option rows into one item, so GetItemRectSize() below returns the
        // width of the widest row rather than that of the last one.
        ImGui::BeginGroup();
        options(m, dialog, tokens);
        ImGui::EndGroup();
        const float measured = ImGui::GetItemRectSize().x;
        // The new width takes effect in the next frame, so one is requested. When the width is
        // unchanged no repaint is asked for, and the layout comes to rest.
        if (measured != options_width) {
            options_width = measured;
            app.request_repaint();
        }
        ImGui::EndTable();
    }
    // Stands outside the table's branch because the padding was pushed whether or not the table
    // opened.
    ImGui::PopStyleVar();
}

}  // namespace vm::ui::dialogs::merge

namespace vm::ui::dialogs::merge {

std::string MergeDialog::window_title() const {
    // Any command other than the two panorama ones gets the HDR title.
    if (command == "merge.hdrPanorama") return "HDR Panorama Merge Preview";
    return command == "merge.panorama" ? "Panorama Merge Preview" : "HDR Merge Preview";
}

void MergeDialog::body(shell::VelmoraApp& app, dialogs::Flags&, const kit::Tokens&) {
    merge::body(app, *this);
}

dialogs::ButtonRow MergeDialog::buttons() const {
    return dialogs::ButtonRow::ok_cancel("Merge");
}

// Hands the dialog's current choices to the full-size merge; an error from its start goes back to
// the caller.
base::expected<json::Value, std::string> MergeDialog::confirm(shell::VelmoraApp& app) const {
    return start_final(app, *this);
}

}  // namespace vm::ui::dialogs::merge
