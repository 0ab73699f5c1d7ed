/*
 * Edits a name template and a start number, previews the resulting file names and runs the rename
 * on confirmation. The body writes straight into the dialog's fields, then asks for the preview of
 * those values in the same frame. The preview is planned on a detached thread, which leaves its
 * result in a mutex-guarded slot; the interface polls that slot every frame and starts a new
 * thread when a hash of the inputs changes. The confirmed rename takes the template and start
 * number from the dialog and uses nothing from the preview.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <base/fault.hpp>
#include <base/log.hpp>
#include <base/spawn.hpp>
#include <base/thread.hpp>
#include <engine/commands/organise/manage.hpp>
#include <engine/rename/moves.hpp>
#include <engine/session/session.hpp>
#include <limits>
#include <memory>
#include <mutex>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/frame/frame.hpp>
#include <ui/dialogs/import/tags.hpp>
#include <ui/dialogs/rename/rename.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/memory.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/app_rows.hpp>
#include <ui/shell/commands/area.hpp>
#include <ui/shell/commands/availability.hpp>
#include <ui/shell/commands/params.hpp>
#include <ui/shell/frame_waker.hpp>
#include <utility>

#include "../file_rows.hpp"

namespace vm::ui::dialogs::rename {
namespace {

using engine::rename::RenamePlan;
using Plans = std::vector<RenamePlan>;

constexpr std::uint64_t kRowsKey = kit::memory_key("rename-preview-rows");
constexpr std::string_view kLogTarget = "velmora_ui::panels::dialogs";
constexpr std::string_view kThreadName = "vm-rename-preview";
constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;
// The byte 0xFF cannot occur in valid UTF-8, so it marks the end of the template clearly before
// the numbers that follow it in the hash.
constexpr unsigned char kTemplateEnd = 255;
constexpr float kRenameTagsGap = 4.0f;  // between the template field and its Tags toggle
constexpr std::uint32_t kMaxStart = 999'999;
constexpr float kStartSpeed = 0.25f;
constexpr float kColumnGap = 8.0f;
constexpr float kRowGap = 2.0f;
// Two names at 0.45 of the width each leave a tenth of the row for the arrow and the column gaps.
constexpr float kNameShare = 0.45f;

// The template text doubles as the preset's identity: rename_body marks a preset as selected when
// the field holds exactly this text, even if it was typed by hand.
constexpr std::array<RenamePreset, 4> kPresets{{
    {"Name", "{name}"},
    {"Date\u2013Name", "{date}_{name}"},
    {"Title\u2013Seq", "{title}-{seq:3}"},
    {"Custom\u2013Seq", "Photo-{seq:3}"},
}};

// What the preview thread and the interface share: the plans, once the thread stored them.
struct Slot {
    // Guards `plans`, which the thread writes once and the interface reads in each frame that
    // shows the preview.
    std::mutex mutex;
    // Unset means not planned yet, or that planning failed; an empty list means planned with
    // nothing to show. rename_body draws the two cases differently.
    std::optional<Plans> plans;
};

// The slot of the last inputs, kept in the toolkit's memory.
struct Rows {
    std::uint64_t key = 0;
    std::shared_ptr<Slot> slot;
};

// 64-bit FNV-1a: each byte is XORed in first and the result multiplied after, wrapping on overflow
// as unsigned arithmetic does.
struct Hash {
    std::uint64_t h = kFnvOffset;
    void byte(unsigned char b) {
        h ^= b;
        h *= kFnvPrime;
    }
    void u64(std::uint64_t v) {
        // Feeds the low byte first, always eight bytes: the value 1 goes in as 1 followed by seven
        // zeros. The fixed width keeps neighbouring numbers from running together.
        for (int i = 0; i < 8; ++i) byte(static_cast<unsigned char>(v >> (8 * i)));
    }
};

// Starts the thread that plans `photos` into `slot`; false (logged) when no thread could start.
void start_thread(std::shared_ptr<Slot> slot, std::vector<std::shared_ptr<const catalog::Photo>> photos,
                  std::string tmpl, std::uint32_t start, engine::rename::ExistsTest exists,
                  std::shared_ptr<shell::FrameWaker> waker) {
    // The thread is detached and may outlive the dialog, so the lambda owns everything it uses:
    // the slot and photos through shared pointers, the rest by value. It does not touch the
    // session or the dialog.
    auto started = base::spawn_guarded_detached(
        kThreadName, [slot = std::move(slot), photos = std::move(photos), tmpl = std::move(tmpl), start,
                      exists = std::move(exists), waker = std::move(waker)] {
            auto planned = base::catch_fault(
                [&] { return engine::rename::plan_rename_photos(photos, tmpl, start, exists); });
            if (!planned) {
                // The preview stays at "Checking names…"; the rename itself plans again.
                base::log::record(base::log::Level::Error, kLogTarget, "rename preview failed: {}",
                                  planned.error());
                return;
            }
            {
                // The lock covers just the store, not the planning, so the interface does not wait
                // for file checks when it reads the slot.
                std::lock_guard lock(slot->mutex);
                slot->plans = std::move(*planned);
            }
            // Comes after the plans are stored and the lock is released, so the frame asked for
            // can find the result.
            if (waker) waker->request();
        });
    // A failed start is just logged. The caller has already stored the new key and slot, so later
    // frames with the same inputs do not try again; a changed input does.
    if (!started)
        base::log::record(base::log::Level::Warn, kLogTarget, "rename preview: {}", started.error());
}

}  // namespace

// Folds all the inputs of the preview into one number. The catalog revision is among them, so a
// catalog change makes a new preview even when the template, start number and photos stay the
// same.
std::uint64_t rename_preview_key(std::string_view tmpl, std::uint32_t start, std::uint64_t revision,
                                 std::span<const catalog::PhotoId> ids) {
    Hash hash;
    for (const char c : tmpl) hash.byte(static_cast<unsigned char>(c));
    hash.byte(kTemplateEnd);
    hash.u64(start);
    hash.u64(revision);
    // The count goes in before the ids, and the ids in their order, so the same photos in another
    // order give another key.
    hash.u64(ids.size());
    for (const auto id : ids) hash.u64(id.value);
    return hash.h;
}

// Returns the plans for the current inputs, or nothing while they are being made. `exists` runs on
// the preview thread, so it must be callable from there. It is not part of the key: another test
// with the same inputs gets the plans already made.
std::optional<Plans> rename_preview(shell::VelmoraApp& app, const dialogs::rename::RenamePhotos& d,
                                    const std::vector<catalog::PhotoId>& ids,
                                    const engine::rename::ExistsTest& exists) {
    engine::Session& session = app.session();
    const std::uint64_t key = rename_preview_key(d.name_template, d.start, session.catalog().revision, ids);
    Rows& rows = kit::toolkit::memory().get_or_default<Rows>(kRowsKey);
    // The empty slot is tested as well as the key, because a fresh Rows has key 0 and no slot to
    // lock.
    if (!rows.slot || rows.key != key) {
        auto photos = engine::rename::rename_photos(session.catalog(), ids);
        // Planning is limited to the rows that can be shown, while the key above covers all the
        // ids; more_photos reports the rest.
        if (photos.size() > kRenamePreviewRows) photos.resize(kRenamePreviewRows);
        // Replaces the slot instead of clearing it. A thread still working on older inputs holds
        // the old slot and stores its late result there, where nobody reads it.
        rows = Rows{key, std::make_shared<Slot>()};
        start_thread(rows.slot, std::move(photos), d.name_template, d.start, exists, app.waker());
    }
    // The plans are copied out while the lock is held, so the caller can draw them without it.
    std::lock_guard lock(rows.slot->mutex);
    return rows.slot->plans;
}

std::optional<Plans> rename_preview(shell::VelmoraApp& app, const dialogs::rename::RenamePhotos& d,
                                    const std::vector<catalog::PhotoId>& ids) {
    return rename_preview(app, d, ids, &engine::rename::real_exists);
}

std::string more_photos(std::size_t targets) {
    // Exactly kRenamePreviewRows targets give an empty text, and three more than that give "… and
    // 3 more".
    if (targets <= kRenamePreviewRows) return {};
    const std::size_t more = targets - kRenamePreviewRows;
    return kit::i18n::format("… and {} more", more);
}

std::span<const RenamePreset> rename_presets() {
    return kPresets;
}

void rename_body(shell::VelmoraApp& app, dialogs::rename::RenamePhotos& d, const kit::Tokens& t) {
    // The targets are asked for anew in each frame and not kept in the dialog, so the header, the
    // preview and the "more" line follow them.
    const auto ids = app.session().targets(json::Value::object());
    const std::size_t targets = ids.size();
    const std::string header = fmt::format("{} photo{}", targets, targets == 1 ? "" : "s");
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(t.text_muted.packed()), "%s", header.c_str());

    std::uint32_t template_id = 0;
    const bool tags_open = field("Template", [&] {
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing,
                            ImVec2(kRenameTagsGap, ImGui::GetStyle().ItemSpacing.y));
        template_id = file_rows::text("rename-template", "renameTemplate", "{name}", d.name_template,
                                      dialogs::import::tag_field_width());
        ImGui::SameLine();
        const bool open = dialogs::import::tag_toggle("renameTemplate");
        ImGui::PopStyleVar();
        return open;
    });
    if (tags_open) dialogs::import::tag_help("renameTemplate", d.name_template, template_id);
    dialogs::import::unknown_tags_warning(d.name_template);
    std::array<std::string_view, kPresets.size()> labels{};
    std::optional<std::size_t> selected;
    for (std::size_t i = 0; i < kPresets.size(); ++i) {
        labels[i] = kPresets[i].label;
        if (d.name_template == kPresets[i].name_template) selected = i;
    }
    // Drawn before the preview is requested below, so a clicked preset already changes the preview
    // key in this frame.
    if (const auto clicked = choice_row("Presets", "renamePreset", labels, selected))
        d.name_template = std::string(kPresets[*clicked].name_template);
    field("Start at", [&] {
        // A tiny negative width makes the control reach to the right edge of the available space.
        ImGui::SetNextItemWidth(-FLT_MIN);
        const std::uint32_t lowest = 0;
        // AlwaysClamp applies the range 0 to 999999 to numbers typed into the control as well as
        // to dragging.
        ImGui::DragScalar("##renameStart", ImGuiDataType_U32, &d.start, kStartSpeed, &lowest, &kMaxStart,
                          "%u", ImGuiSliderFlags_AlwaysClamp);
    });
    const auto muted = ImGui::ColorConvertU32ToFloat4(t.text_muted.packed());
    ImGui::PushStyleColor(ImGuiCol_Text, muted);
    ImGui::TextWrapped(
        "%s", std::string(kit::i18n::tr("Tags: see Tags beside the template. Files are renamed on disk "
                                        "(with their XMP sidecars); existing names get -1, -2…"))
                  .c_str());
    ImGui::PopStyleColor();

    const auto plans = rename_preview(app, d, ids);
    if (!plans) {
        ImGui::TextColored(muted, "%s", std::string(kit::i18n::tr("Checking names…")).c_str());
    } else if (!plans->empty()) {
        // ImGui puts the padding on both sides of a cell, so half the gap on each side adds up to
        // the full gap between neighbours.
        ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(kColumnGap / 2.0f, kRowGap / 2.0f));
        // Each name gets at most half of the row, cut with "…" when longer.
        const float half = ImGui::GetContentRegionAvail().x * kNameShare;
        if (ImGui::BeginTable("rename-preview", 3, ImGuiTableFlags_SizingFixedFit)) {
            const auto strong = ImGui::ColorConvertU32ToFloat4(t.text_strong.packed());
            for (const auto& plan : *plans) {
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                // The name goes through "%s" because ImGui reads its first text argument as a
                // printf format, and a file name may contain a percent sign.
                ImGui::TextColored(muted, "%s",
                                   kit::widgets::one_line(plan.from, kit::widgets::Font{}, half).c_str());
                ImGui::TableNextColumn();
                ImGui::TextColored(muted, "→");
                ImGui::TableNextColumn();
                ImGui::TextColored(strong, "%s",
                                   kit::widgets::one_line(plan.to, kit::widgets::Font{}, half).c_str());
            }
            // EndTable belongs inside the branch, as ImGui allows it just when BeginTable returned
            // true; the style pushed before must be popped in either case.
            ImGui::EndTable();
        }
        ImGui::PopStyleVar();
    }
    if (const std::string more = more_photos(targets); !more.empty())
        ImGui::TextColored(muted, "%s", more.c_str());
}

}  // namespace vm::ui::dialogs::rename

namespace vm::ui::dialogs::rename {
namespace {

using shell::commands::app_enabled;
using shell::commands::app_handler;
using shell::commands::Done;
using shell::commands::has_photo;
using shell::commands::id_param;
using shell::commands::text_param;
using shell::commands::UiAnswer;
using shell::commands::UiCommandRow;

constexpr std::string_view kDefaultTemplate = "{name}";
constexpr std::uint32_t kDefaultStart = 1;

std::optional<std::uint32_t> u32_param(const json::Value& params, std::string_view key) {
    const auto v = id_param(params, key);
    // A number too large for 32 bits counts as absent instead of being cut: 4294967295 passes,
    // 4294967296 gives nothing, and dialog_rename then starts at 1.
    if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

// Opens the dialog with the given template and start number, or "{name}" and 1. No file is renamed
// until the dialog is confirmed.
UiAnswer dialog_rename(shell::VelmoraApp& app, std::string_view, const json::Value& params) {
    open_dialog(app.state(), dialogs::Dialog{dialogs::rename::RenamePhotos{
                                 text_param(params, "template").value_or(std::string(kDefaultTemplate)),
                                 u32_param(params, "start").value_or(kDefaultStart)}});
    return Done{};
}

constexpr UiCommandRow kRenameRows[] = {
    {.id = "dialog.rename",
     .label = "Rename Photos…",
     .shortcut = "F2",
     .menu = "Photo",
     .run = app_handler<&dialog_rename>,
     .enabled = app_enabled<&has_photo>},
};

}  // namespace

shell::commands::Area rename_area() {
    return {.rows = kRenameRows};
}

}  // namespace vm::ui::dialogs::rename

namespace vm::ui {

std::string dialogs::rename::RenamePhotos::window_title() const {
    return "Rename Photos";
}

void dialogs::rename::RenamePhotos::body(shell::VelmoraApp& app, dialogs::Flags&, const kit::Tokens& tokens) {
    // Passes the dialog itself, so edits land in the fields that confirm reads later.
    dialogs::rename::rename_body(app, *this, tokens);
}

dialogs::Answer dialogs::rename::RenamePhotos::confirm(shell::VelmoraApp& app) const {
    return app.answer("photo.rename", engine::cmd::manage::rename_photos(
                                          app.session(), {.tmpl = name_template, .start = start}));
}

}  // namespace vm::ui
