/*
 * Draws the body of the import dialog from top to bottom: counts, file types, a scrolling
 * thumbnail grid, then the option rows. The grid takes the height the rows below it leave free,
 * which is known from positions stored in the toolkit memory on an earlier frame. Clicks go
 * straight into the ImportDialog, so whatever is drawn later in the same frame already reads the
 * changed state. Thumbnails come from the renderer, and a cell requests one when it has none. The
 * text and layout helpers at the end hold the rules for labels, badges and sizes.
 */
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <cmath>
#include <engine/session/session.hpp>
#include <formats/rename/template.hpp>
#include <preview/job.hpp>
#include <ui/dialogs/import/body.hpp>
#include <ui/dialogs/import/dialog_state.hpp>
#include <ui/dialogs/import/options.hpp>
#include <ui/dialogs/import/tags.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/memory.hpp>
#include <ui/kit/response.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/render/render.hpp>
#include <utility>

#include "../../kit/widget_paint.hpp"
#include "words.hpp"

namespace vm::ui::dialogs::import {
namespace {

// Screen y of the grid's lower edge and, under the next key, of the dialog content's lower edge.
// Their difference is the height needed below the grid.
constexpr std::uint64_t kGridBottom = kit::memory_key("import-grid-bottom");
constexpr std::uint64_t kContentBottom = kit::memory_key("import-content-bottom");
// Number of the last frame that showed a non-empty list; grid uses it to tell a first showing from
// a continued one.
constexpr std::uint64_t kListFrame = kit::memory_key("import-list-frame");
constexpr float kGapAfterGrid = 4.0f;
// Height under the square that still counts as part of a cell when grid decides whether to skip
// it, so a visible name is not dropped with its square.
constexpr float kNameBelow = 20.0f;
constexpr float kCorner = 3.0f;
constexpr float kOutline = 2.0f;
constexpr float kCheckAt = 6.0f;
constexpr float kCheckSide = 16.0f;
constexpr float kBadgeText = 10.0f;
constexpr float kBadgePadX = 4.0f;
constexpr float kBadgePadY = 2.0f;
constexpr float kBadgeRight = 4.0f;
constexpr float kBadgeTop = 6.0f;
constexpr float kNameSize = 10.5f;
constexpr float kNameLeft = 2.0f;
constexpr float kNameDrop = 9.0f;
constexpr double kBytesPerMb = 1'000'000.0;
// A candidate's thumbnail: the long edge asked of the renderer, its priority, and its margin in the cell.
constexpr std::uint64_t kThumbRenderEdge = 192;
constexpr std::uint32_t kThumbPriority = 4;
constexpr float kThumbInset = 4.0f;
constexpr kit::Rgba kCellFill{30, 30, 30, 255};
constexpr kit::Rgba kEmptyBox{0, 0, 0, 150};
constexpr kit::Rgba kBoxBorder{200, 200, 200, 255};
constexpr kit::Rgba kBadgeFill{147, 52, 43, 220};
constexpr kit::Rgba kWhite{255, 255, 255, 255};
// Multiplies the thumbnail's colours, leaving about 43% brightness (110 of 255) for a candidate
// that cannot be ticked.
constexpr kit::Rgba kUntickableTint{110, 110, 110, 255};

// Returns an owned string because ImGui needs null-terminated text, which a string_view does not
// promise.
std::string tr_body(std::string_view english) {
    return std::string(kit::i18n::tr(english));
}

void hint(std::string_view english, kit::Rgba colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour.packed());
    // The text goes through "%s" so that a percent sign in a translation is not read as a format
    // directive.
    ImGui::TextWrapped("%s", tr_body(english).c_str());
    ImGui::PopStyleColor();
}

// Rectangle of the last submitted ImGui item, so it has to be called before anything else is
// submitted.
kit::Rect item_rect() {
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    return kit::Rect{min.x, min.y, max.x, max.y};
}

// True while ImGui skips the current window's items. Positions taken then do not describe a real
// layout, so callers do not store them. The answer concerns the current window, which inside
// BeginChild is the child.
bool sizing_pass() {
    const ImGuiWindow* w = ImGui::GetCurrentWindowRead();
    return w != nullptr && w->SkipItems;
}

void count_line(ImportDialog& dialog, const kit::Tokens& t) {
    const std::size_t found = dialog.candidates.size();
    // Read before the buttons below run, so a click on Check All shows in this line on the next
    // frame, although the grid further down is drawn after the click.
    const std::size_t selected = dialog.selected_count();
    const std::string count = count_text(found, selected);
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, t.text_strong.packed());
    ImGui::TextUnformatted(count.c_str());
    ImGui::PopStyleColor();
    const HeaderCounts counts = header_counts(dialog);
    // Pairs each count with the function that words it; a zero count leaves no text on the line.
    const std::pair<std::size_t, std::string (*)(std::size_t)> lines[] = {
        {counts.in_library, &already_text},
        {counts.repeated, &repeated_text},
        {counts.unreadable, &unreadable_text}};
    for (const auto& [n, text] : lines) {
        if (n == 0) continue;
        ImGui::SameLine();
        const std::string line = text(n);
        ImGui::PushStyleColor(ImGuiCol_Text, t.text_muted.packed());
        ImGui::TextUnformatted(line.c_str());
        ImGui::PopStyleColor();
    }
    // Right-aligned: Check All, then Uncheck All at the right edge.
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float all_w = kit::widgets::text_button_width(
        kit::widgets::paint::text_size(kit::widgets::paint::semibold(), 11.5f, kit::i18n::tr("Check All")).x);
    const float none_w = kit::widgets::text_button_width(
        kit::widgets::paint::text_size(kit::widgets::paint::semibold(), 11.5f, kit::i18n::tr("Uncheck All"))
            .x);
    const float right = ImGui::GetWindowContentRegionMax().x;
    // Starts the pair so that its end meets the right edge: with right at 600, widths of 70 and 84
    // and a spacing of 8, Check All begins at 438. The cursor position is the lower bound.
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), right - none_w - spacing - all_w));
    if (kit::widgets::text_button("importAll", "Check All", false).clicked) dialog.check_all();
    ImGui::SameLine();
    if (kit::widgets::text_button("importNone", "Uncheck All", false).clicked) dialog.uncheck_all();
}

void type_row(ImportDialog& dialog, const kit::Tokens& t) {
    const auto types = dialog.file_types();
    // With fewer than two types a filter would offer no choice, so the row is left out.
    if (types.size() < 2) return;
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, t.text_muted.packed());
    ImGui::TextUnformatted(tr_body("File types:").c_str());
    ImGui::PopStyleColor();
    for (const auto& [type, count] : types) {
        const std::string label = fmt::format("{} · {}", type, count);
        const float w = kit::widgets::text_button_width(
            kit::widgets::paint::text_size(kit::widgets::paint::semibold(), 11.5f, label).x);
        ImGui::SameLine();
        // The available width is meaningful for this button only after SameLine has moved the
        // cursor to the end of the row. If the button does not fit there, NewLine starts another
        // row.
        if (ImGui::GetContentRegionAvail().x < w) ImGui::NewLine();  // wraps
        const bool on = dialog.type_checked(type);
        const kit::Response r = kit::widgets::text_button(fmt::format("importType:{}", type), label, on);
        if (r.hovered)
            ImGui::SetTooltip(
                "%s",
                tr_body(on ? "Uncheck the files of this type" : "Check the files of this type").c_str());
        // The state was sampled before drawing, so the click sets the opposite of what the button
        // showed.
        if (r.clicked) dialog.check_type(type, !on);
    }
}

// The candidate's thumbnail fitted inside the square, or its request while the renderer holds none (a
// file that could not be probed gets no job and keeps the bare cell).
void thumbnail(shell::VelmoraApp& app, const ImportDialog& dialog, std::size_t i, const kit::Rect& square,
               bool selectable, bool ask) {
    shell::render::Renderer& renderer = app.renderer();
    // The slot is the candidate's index, so a texture belongs to a position in the list and not to
    // a file path.
    const shell::render::Slot slot = shell::render::Slot::import(static_cast<std::uint32_t>(i));
    const shell::render::Tex* tex = renderer.texture(slot);
    if (tex == nullptr) {
        if (!ask) return;
        // Runs again each time the cell is drawn without a texture. Nothing is drawn over the bare
        // cell in this call; the image appears on a later frame, once the renderer has it.
        if (auto job = app.session().candidate_thumb_job(dialog.candidates[i], kThumbRenderEdge, i))
            renderer.request_quick(slot, std::move(*job), kThumbPriority);
        return;
    }
    const float side = kThumbSize - 2 * kThumbInset;
    // A side of zero counts as 1, which keeps the divisions below finite.
    const float w = static_cast<float>(std::max<std::uint32_t>(tex->width, 1));
    const float h = static_cast<float>(std::max<std::uint32_t>(tex->height, 1));
    // The smaller ratio makes both sides fit and keeps the proportions. If side were 120, a 192 ×
    // 128 texture would scale by 0.625 to 120 × 80. Smaller textures are enlarged the same way.
    const float scale = std::min(side / w, side / h);
    const float cx = (square.min_x + square.max_x) / 2.0f;
    const float cy = (square.min_y + square.max_y) / 2.0f;
    ImGui::GetWindowDrawList()->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex->id)),
                                         ImVec2(cx - w * scale / 2.0f, cy - h * scale / 2.0f),
                                         ImVec2(cx + w * scale / 2.0f, cy + h * scale / 2.0f), ImVec2(0, 0),
                                         ImVec2(1, 1), (selectable ? kWhite : kUntickableTint).packed());
}

// Paints one candidate and handles its input. The draw list paints in call order, so the fill
// comes first, then the thumbnail, and the outline, tick box and badge land on top.
void cell(shell::VelmoraApp& app, ImportDialog& dialog, std::size_t i, ImVec2 at, const kit::Tokens& t,
          bool ask) {
    const ImportCandidate& c = dialog.candidates[i];
    const kit::Rect square{at.x, at.y, at.x + kThumbSize, at.y + kThumbSize};
    kit::widgets::add(fmt::format("import:{}", i), square);
    const kit::Response r =
        kit::interact(ImGui::GetID(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(i + 1))), square,
                      kit::Sense::Click);
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    const ImVec2 a(square.min_x, square.min_y);
    const ImVec2 b(square.max_x, square.max_y);
    dl.AddRectFilled(a, b, kCellFill.packed(), kCorner);
    const bool selectable = dialog.selectable(i);
    thumbnail(app, dialog, i, square, selectable, ask);
    // A candidate that cannot be selected is shown unticked even if its checked flag is set.
    const bool ticked = selectable && dialog.is_checked(i);
    if (ticked) dl.AddRect(a, b, t.text_strong.packed(), kCorner, 0, kOutline);
    const ImVec2 box(a.x + kCheckAt, a.y + kCheckAt);
    const ImVec2 box_end(box.x + kCheckSide, box.y + kCheckSide);
    dl.AddRectFilled(box, box_end, ticked ? t.text_strong.packed() : kEmptyBox.packed(), kCorner);
    dl.AddRect(box, box_end, kBoxBorder.packed(), kCorner, 0, 1.0f);
    if (ticked) {
        const ImVec2 mark[3] = {ImVec2(box.x + 3.5f, box.y + 8.5f), ImVec2(box.x + 7.0f, box.y + 12.0f),
                                ImVec2(box.x + 12.5f, box.y + 4.0f)};
        dl.AddPolyline(mark, 3, kWhite.packed(), 0, kOutline);
    }
    const std::string tag = badge(app, dialog, i);
    if (!tag.empty()) {
        const std::string shown = tr_body(tag);
        const ImVec2 size =
            kit::widgets::paint::text_size(kit::widgets::paint::semibold(), kBadgeText, shown);
        // Laid out from the right edge, so longer text grows to the left. With b.x at 200 and text
        // 50 wide, the badge spans 138 to 196.
        const ImVec2 max(b.x - kBadgeRight, a.y + kBadgeTop + size.y + 2 * kBadgePadY);
        const ImVec2 min(max.x - size.x - 2 * kBadgePadX, a.y + kBadgeTop);
        dl.AddRectFilled(min, max, kBadgeFill.packed(), kCorner);
        dl.AddText(kit::widgets::paint::semibold(), kBadgeText,
                   ImVec2(min.x + kBadgePadX, min.y + kBadgePadY), kWhite.packed(), shown.c_str());
    }
    const std::string name = shown_name(c.name);
    // The measured height centres the name on a line kNameDrop below the square: a 12 px name
    // starts 3 px under it.
    const float name_h = kit::widgets::paint::text_size(kit::widgets::paint::regular(), kNameSize, name).y;
    dl.AddText(kit::widgets::paint::regular(), kNameSize,
               ImVec2(a.x + kNameLeft, b.y + kNameDrop - name_h / 2.0f),
               (selectable ? t.text : t.text_muted).packed(), name.c_str());
    if (r.hovered) {
        std::string captured;
        if (c.captured) {
            captured = "\n" + *c.captured;
            // Turns a time such as 2024-05-01T12:30:00 into 2024-05-01 12:30:00 for the tooltip.
            std::replace(captured.begin(), captured.end(), 'T', ' ');
        }
        ImGui::SetTooltip("%s", fmt::format("{}\n{} × {} · {} · {}{}", c.path, c.width, c.height, c.format,
                                            shown_size(c.file_size), captured)
                                    .c_str());
    }
    // Hovering works for every cell, but a click counts only on a selectable one. The Shift state
    // is passed on for the dialog to interpret.
    if (r.clicked && selectable) dialog.click(i, ImGui::GetIO().KeyShift);
}

void grid(shell::VelmoraApp& app, ImportDialog& dialog, const kit::Tokens& t) {
    kit::Memory& memory = kit::toolkit::memory();
    const float width = ImGui::GetContentRegionAvail().x;
    const std::size_t columns = grid_columns(width);
    // Division rounded up: 10 candidates in 4 columns need 3 rows, and an empty list needs none.
    // grid_columns returns at least 1, so the divisor is never zero.
    const std::size_t rows = (dialog.candidates.size() + columns - 1) / columns;
    const float* grid_bottom = memory.find<float>(kGridBottom);
    const float* content_bottom = memory.find<float>(kContentBottom);
    // Uses the last stored measurements: a grid ending at 400 and content ending at 640 keep 240
    // px free below. Until both exist, a fixed reserve stands in. A change in the rows below
    // therefore reaches the grid's height on a later frame.
    const float kept = grid_bottom && content_bottom ? std::max(0.0f, *content_bottom - *grid_bottom)
                                                     : kReservedBeforeMeasure;
    const float height = grid_height(ImGui::GetContentRegionAvail().y, kept);
    ImGui::BeginChild("import-grid", ImVec2(width, height));
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // Reserves the full scroll height up front, since cells are placed by coordinates and those
    // out of view are skipped.
    ImGui::Dummy(ImVec2(width, static_cast<float>(rows) * kRowPitch));
    // The thumbnails are asked for from the list's second shown frame on: the frame that first shows the
    // list does not share the processors with their decoding.
    const int frame = ImGui::GetFrameCount();
    const int* last = memory.find<int>(kListFrame);
    // If the list first shows on frame 100, nothing is stored yet and ask is false; on 101 the
    // stored 100 makes it true. After a gap, say 101 and then 150, it is false again for one
    // frame. It must be computed before the insert below replaces the stored number.
    const bool ask = last != nullptr && *last + 1 >= frame;
    if (!dialog.candidates.empty() && !sizing_pass() && !app.measures_only()) {
        memory.insert(kListFrame, frame);
        // Without another frame, the thumbnails held back in this one might not be requested until
        // some input arrives.
        if (!ask) app.request_repaint();
    }
    const ImVec2 clip_min = ImGui::GetWindowPos();
    const ImVec2 clip_max(clip_min.x + ImGui::GetWindowSize().x, clip_min.y + ImGui::GetWindowSize().y);
    for (std::size_t i = 0; i < dialog.candidates.size(); ++i) {
        const float x = origin.x + static_cast<float>(i % columns) * kColumnPitch;
        const float y = origin.y + static_cast<float>(i / columns) * kRowPitch;
        // Only cells near the visible part are drawn.
        if (y + kThumbSize + kNameBelow < clip_min.y - kThumbSize || y > clip_max.y + kThumbSize ||
            x + kThumbSize < clip_min.x - kThumbSize || x > clip_max.x + kThumbSize)
            continue;
        cell(app, dialog, i, ImVec2(x, y), t, ask);
    }
    ImGui::EndChild();
    // After EndChild the last item is the child itself, so this is the grid's outer lower edge and
    // not that of its scrolled content.
    if (!sizing_pass()) memory.insert(kGridBottom, ImGui::GetItemRectMax().y);
}

}  // namespace

// Adds one gap to the width because the last column needs none after it: two squares with a single
// gap between them give exactly 2. A width too narrow for one square still gives 1.
std::size_t grid_columns(float width) noexcept {
    const float n = std::floor((width + (kColumnPitch - kThumbSize)) / kColumnPitch);
    return n >= 1.0f ? static_cast<std::size_t>(n) : 1;
}

// Rounds down to whole pixels and keeps at least kGridFloor, even when the rows below need more
// than is available. A result that is not finite falls back to the fixed reserve.
float grid_height(float available, float kept_below) noexcept {
    const float h = std::floor(available - kept_below);
    if (!std::isfinite(h)) return kReservedBeforeMeasure;
    return std::max(h, kGridFloor);
}

// Counts characters, not bytes, so the cut never splits a UTF-8 sequence. If kNameLength were 5, a
// name of 5 would stay whole and one of 6 would keep 4 plus the ellipsis.
std::string shown_name(std::string_view name) {
    std::size_t chars = 0;
    std::size_t cut = name.size();
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (!base::is_char_boundary(name, i)) continue;
        if (chars == kNameLength - 1) cut = i;
        ++chars;
    }
    if (chars <= kNameLength) return std::string(name);
    return std::string(name.substr(0, cut)) + "…";
}

// Uses decimal megabytes: 2,500,000 bytes read "2.5 MB", and 40,000 read "0.0 MB".
std::string shown_size(std::uint64_t bytes) {
    return fmt::format("{:.1f} MB", static_cast<double>(bytes) / kBytesPerMb);
}

// Returns untranslated English, which cell translates, or an empty string for no badge. The first
// match wins: a duplicate that is also unreadable gets the duplicate's badge.
std::string badge(shell::VelmoraApp& app, const ImportDialog& dialog, std::size_t index) {
    const ImportCandidate& c = dialog.candidates[index];
    if (c.duplicate) {
        // The catalog is asked only when the duplicate names an existing photo. A photo missing
        // from the catalog, or one not deleted, falls through to the ordinary duplicate wording.
        const auto photo = c.existing ? app.session().catalog().photo(*c.existing) : nullptr;
        if (photo && photo->deleted) {
            if (!dialog.selectable(index)) return "In Recently Deleted";
            return dialog.on_deleted == "restore" ? "Will be restored" : "Will be replaced";
        }
        return *c.duplicate == "path" ? "In library" : "Duplicate";
    }
    if (c.error) return "Unreadable";
    if (c.damaged) return "Damaged file";
    return {};
}

std::string count_text(std::size_t found, std::size_t selected) {
    return kit::i18n::format("{} found · {} selected", found, selected);
}

// Puts a candidate in at most one count, with duplicates tested before errors. Damaged files are
// not counted here, although they do get a badge.
HeaderCounts header_counts(const ImportDialog& dialog) {
    HeaderCounts counts;
    for (const auto& c : dialog.candidates) {
        if (c.duplicate) {
            // A duplicate with no library photo behind it repeats a file found earlier in this import.
            ++(c.existing || *c.duplicate == "path" ? counts.in_library : counts.repeated);
        } else if (c.error) {
            ++counts.unreadable;
        }
    }
    return counts;
}

std::string already_text(std::size_t duplicates) {
    return kit::i18n::format("· {} already in the library", duplicates);
}

std::string repeated_text(std::size_t repeated) {
    return kit::i18n::format("· {} repeated in this import", repeated);
}

std::string unreadable_text(std::size_t unreadable) {
    return kit::i18n::format("· {} unreadable", unreadable);
}

std::string example_text(std::string_view path) {
    return kit::i18n::format("Example: {}", path);
}

std::string confirm_label(const ImportDialog& dialog) {
    const std::size_t n = dialog.selected_count();
    // move_originals can remain set while transfer is off; the label says Move only when both
    // hold, as the help text in body does.
    const bool move = dialog.transfer && dialog.move_originals;
    return move ? kit::i18n::format("Move {} Photo{}", n, words::plural(n))
                : kit::i18n::format("Import {} Photo{}", n, words::plural(n));
}

// Supplies the lower of the two positions that grid subtracts, so y must be a screen coordinate
// like the stored grid bottom.
void note_dialog_bottom(float y) {
    if (!sizing_pass()) kit::toolkit::memory().insert(kContentBottom, y);
}

void body(shell::VelmoraApp& app, ImportDialog& dialog) {
    const kit::Tokens t = kit::Tokens::get();
    count_line(dialog, t);
    type_row(dialog, t);
    grid(app, dialog, t);
    ImGui::Dummy(ImVec2(0.0f, kGapAfterGrid));
    if (!dialog.sources.empty()) {
        source_row(app, dialog);
        hint(
            "Importing scans the source for photos; it doesn't add the folder to Local (use Local → Browse "
            "Folder… to work in a folder without importing).",
            t.text_muted);
    }
    // Drawn before the help text is chosen, so a change made in this row is already reflected in
    // the wording and in the rows below.
    transfer_row(app, dialog);
    const std::string_view mode_help =
        !dialog.transfer
            ? "Add in place: the library references the files where they are; nothing is copied or moved."
        : !dialog.move_originals ? "Copy: the files are copied to the folder below and the library uses the "
                                   "copies; the originals are "
                                   "left as they are."
                                 : "Move: the files are moved to the folder below; each original (and its "
                                   "XMP sidecar) is removed from "
                                   "the source only after its copy is verified. Duplicates and files that "
                                   "fail stay where they are.";
    hint(mode_help, dialog.transfer && dialog.move_originals ? t.warning : t.text_muted);
    // Registers the rectangle of the wrapped help text, so it must directly follow that hint.
    kit::widgets::add(std::string_view("label:importModeHelp"), item_rect());
    if (dialog.transfer) {
        destination_row(app, dialog);
        folders_row(dialog);
        if (dialog.organize == "custom") {
            std::uint32_t field = 0;
            if (template_row(dialog, field)) tag_help("importFolders", dialog.folder_template, field);
            // A template error takes the place of the unknown-tag warning, so the two are not
            // shown together.
            if (const auto error = formats::rename::folder_template_error(dialog.folder_template)) {
                ImGui::PushStyleColor(ImGuiCol_Text, t.warning.packed());
                ImGui::TextUnformatted(error->c_str());
                ImGui::PopStyleColor();
            } else {
                unknown_tags_warning(dialog.folder_template);
            }
            hint(
                "Each / starts a folder level; tags are filled in per photo (a level with missing metadata "
                "is "
                "\"unknown\").",
                t.text_muted);
        }
        // The raw row belongs to copying and disappears when the originals are moved.
        if (!dialog.move_originals) raw_row(dialog);
        // A separate variable from the one in the folder block, so the tag help for renaming works
        // with the value rename_row sets.
        std::uint32_t field = 0;
        if (rename_row(dialog, field)) tag_help("importRename", dialog.rename_template, field);
        unknown_tags_warning(dialog.rename_template);
        if (const auto example = example_destination(app, dialog)) {
            const std::string line = example_text(*example);
            ImGui::PushStyleColor(ImGuiCol_Text, t.text_muted.packed());
            ImGui::TextWrapped("%s", line.c_str());
            ImGui::PopStyleColor();
            kit::widgets::add(std::string_view("label:importExample"), item_rect());
            hint("Folders and {date} use the capture time; a photo without one uses today's date.",
                 t.text_muted);
        }
    }
    // The choice for deleted photos is offered as soon as one flag in the list is set; an empty
    // list hides it.
    if (std::find(dialog.in_recently_deleted.begin(), dialog.in_recently_deleted.end(), true) !=
        dialog.in_recently_deleted.end())
        on_deleted_row(dialog);
    album_row(app, dialog);
    preset_row(app, dialog);
    (void)metadata_row(app, dialog);
    keywords_row(dialog);
}

}  // namespace vm::ui::dialogs::import
