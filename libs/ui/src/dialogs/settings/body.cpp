/*
 * Draws the Settings window: a row of tabs and, below it, the page whose key is in the dialog's
 * tab string. Most controls edit the UI state in place as they are drawn, while the thumbnail
 * cache limit and the forgetting of local photos belong to the session and are changed through
 * engine commands. That is why the window has nothing to confirm and offers Close alone. Small
 * helpers turn enumerations and stored numbers into choice rows, and the functions outside the
 * anonymous namespace work out the texts and values that need a rule.
 */
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <engine/commands/library/library.hpp>
#include <engine/commands/library/prefs.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <gpu/gpu.hpp>
#include <optional>
#include <preview/disk_cache.hpp>
#include <preview/media_cache.hpp>
#include <preview/memory.hpp>
#include <preview/preview_cache.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/frame/frame.hpp>
#include <ui/dialogs/settings/model_tab.hpp>
#include <ui/dialogs/settings/settings.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/key_text.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/denoise/model_kind.hpp>
#include <ui/panels/faces/model_kind.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/keys/keymap.hpp>

#include "import_tab.hpp"

namespace vm::ui::dialogs::settings {
namespace {

// Also the text handed to the translator. The shortcut part, with its leading space, must appear
// identically in each translation, or editor_hint finds nothing to replace and returns the text
// unchanged.
constexpr std::string_view kEditorHint =
    "Photo ▸ Edit in External Editor (⇧⌘E) renders a 16-bit TIFF copy, stacks it with the original and "
    "opens it here (an app name on macOS, a program path elsewhere).";
// The shortcut the hint's text names, in both languages.
constexpr std::string_view kEditorHintKeys = " (⇧⌘E)";

// The external editor's hint with the shortcut Edit in External Editor has under the keymap, or none:
// by default the command has none (the Photo menu gives ⇧⌘E to the editor of the Orvane suite).
std::string editor_hint(const shell::keymap::Map& keys) {
    // A copy, because the replacement below edits it.
    std::string text(kit::i18n::tr(kEditorHint));
    if (const auto at = text.find(kEditorHintKeys); at != std::string::npos) {
        const auto shortcut = shell::keymap::shortcut_of(keys, "photo.editInExternal");
        // The leading space belongs to the replaced part, so without a shortcut the sentence
        // closes up: "Edit in External Editor renders a 16-bit TIFF copy".
        text.replace(
            at, kEditorHintKeys.size(),
            shortcut ? fmt::format(" ({})", kit::key_text::shortcut_text(*shortcut, false)) : std::string());
    }
    return text;
}

// Floors for the content, in ImGui units: they keep the window from shrinking when a short page
// follows a long one.
constexpr float kMinWidth = 560.0f;
constexpr float kMinHeight = 330.0f;
constexpr float kTabGap = 4.0f;
constexpr float kAfterSeparator = 2.0f;
constexpr float kEditorFieldWidth = 220.0f;
constexpr std::uint64_t kBytesPerMiB = 1u << 20;
// The bounds and default that shown_cache_mb works with. The powers of two from 512 to 8192 are
// exactly the sizes in the Size limit row, so whatever it returns matches a choice there; change
// the two together.
constexpr std::uint32_t kSmallestCacheMb = 512;
constexpr std::uint32_t kLargestCacheMb = 8192;
constexpr std::uint32_t kDefaultCacheMb = 2048;

// The first string is the key that body compares and the widget ids contain, the second the label.
// A new entry also needs a branch in body, or its tab opens the General page.
constexpr Tab kTabs[] = {{"general", "General"},     {"import", "Import"}, {"performance", "Performance"},
                         {"interface", "Interface"}, {"faces", "Faces"},   {"denoise", "AI Denoise"}};

using Number = std::uint32_t;

// Each label is copied into its Choice, so the result can outlive the initializer list; the
// callers keep most of these lists in statics.
std::vector<Choice> number_choices(std::initializer_list<std::pair<Number, std::string_view>> list) {
    std::vector<Choice> out;
    out.reserve(list.size());
    for (const auto& [value, label] : list) out.push_back(Choice{value, std::string(label)});
    return out;
}

// A choices row over an enumeration stored as its position in `list`.
template <class E>
bool enum_choices(std::string_view prefix, const std::vector<Choice>& list, E& value) {
    // The row works on a plain number, so the value goes through a copy and is written back only
    // on a change. The cast back is unchecked: each number in the list must be the value of an
    // enumerator.
    Number v = static_cast<Number>(value);
    if (!choices(prefix, list, v)) return false;
    value = static_cast<E>(v);
    return true;
}

void general_tab(shell::VelmoraApp& app, const kit::Tokens& tokens) {
    shell::UiState& state = app.state();
    row("Language", tokens, [&] {
        // Built on the first draw and reused. Each language is named in itself, so a reader can
        // find it whatever the current one is.
        static const auto languages = number_choices({{static_cast<Number>(kit::Locale::En), "English"},
                                                      {static_cast<Number>(kit::Locale::Fr), "Français"}});
        enum_choices("settingsLanguage", languages, state.language);
        // Runs on each draw of this row, changed or not, so the translator follows state.language
        // and the rows drawn after it use the new choice.
        kit::i18n::set_language(state.language);
    });
    heading(tokens, "Library");
    // Empty when the session has no folder on disk, which the row states as an in-memory library.
    const std::optional<std::filesystem::path> library = app.session().library_dir();
    row("Location", tokens, [&] {
        const std::string where =
            library ? library->string() : std::string(kit::i18n::tr("In memory — nothing is saved"));
        ImGui::PushStyleColor(ImGuiCol_Text, tokens.text_strong.packed());
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(where.c_str());
        ImGui::PopStyleColor();
    });
    row("", tokens, [&] {
        // Tests whether the platform supplied a folder chooser. The button is drawn either way,
        // with a note beside it when there is none.
        const bool chooser = app.services().library_chooser;
        if (button("settingsOpenLibrary", "Open Library…", chooser))
            (void)app.run("app.openLibrary", json::Value::object());
        if (!chooser) {
            ImGui::SameLine();
            hint(tokens, "not available here");
        }
    });
    heading(tokens, "Startup");
    row("Open in", tokens, [&] {
        static const auto views =
            number_choices({{static_cast<Number>(shell::StartupView::last), "Last view"},
                            {static_cast<Number>(shell::StartupView::grid), "Photo Grid"},
                            {static_cast<Number>(shell::StartupView::detail), "Detail"}});
        enum_choices("settingsStartup", views, state.settings.startupView);
    });
    heading(tokens, "Culling");
    check("settings.autoAdvance", state.autoAdvance,
          "Auto Advance: move to the next photo after rating or flagging");
    check("settings.confirmDelete", state.settings.confirmDelete,
          "Confirm before moving photos to Recently Deleted");
    heading(tokens, "External Editor");
    row("Application", tokens, [&] {
        ImGui::SetNextItemWidth(kEditorFieldWidth);
        // Writes straight into the setting at each edit. The "##" label draws no text but still
        // gives the field its id.
        ImGui::InputTextWithHint("##externalEditor", kit::i18n::tr("System default").data(),
                                 &state.settings.externalEditor);
        // Read straight after the field, while it is still ImGui's last item.
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 max = ImGui::GetItemRectMax();
        kit::widgets::add(std::string("field:externalEditor"), kit::Rect{min.x, min.y, max.x, max.y});
    });
    hint_shown(tokens, editor_hint(app.state().settings.keymap));
}

void interface_tab(shell::VelmoraApp& app, const kit::Tokens& tokens) {
    shell::UiState& state = app.state();
    heading(tokens, "Filmstrip");
    check("settings.filmNames", state.settings.filmNames, "Show file names");
    check("settings.filmBadges", state.settings.filmBadges, "Show ratings, flags and edit badges");
    heading(tokens, "Grid");
    row("Ratings & flags", tokens, [&] {
        static const auto badges =
            number_choices({{static_cast<Number>(shell::GridBadges::autoShow), "When rated or hovered"},
                            {static_cast<Number>(shell::GridBadges::always), "Always"},
                            {static_cast<Number>(shell::GridBadges::never), "Never"}});
        enum_choices("settingsGridBadges", badges, state.settings.gridBadges);
    });
    check("settings.showFilenames", state.showFilenames, "Square Grid: show file names and formats");
    heading(tokens, "Detail");
    check("settings.navigator", state.navigator, "Show the Navigator while zoomed in");
    row("Info overlay", tokens, [&] {
        static const auto overlays =
            number_choices({{static_cast<Number>(shell::InfoOverlay::off), "Off"},
                            {static_cast<Number>(shell::InfoOverlay::basic), "File & date"},
                            {static_cast<Number>(shell::InfoOverlay::exposure), "Exposure"}});
        enum_choices("settingsInfo", overlays, state.infoOverlay);
    });
}

void performance_tab(shell::VelmoraApp& app, const kit::Tokens& tokens) {
    shell::UiState& state = app.state();
    engine::Session& session = app.session();
    heading(tokens, "Rendering");
    check("settings.gpu", state.settings.gpu, "Use the GPU for rendering");
    // While the context is being made the GPU shows as starting: asking it for more would wait for the
    // making on the frame.
    const bool made = gpu::ready();
    // Once the context is made, the real answer is used; before that, the GPU counts as available
    // if it is enabled.
    const bool available = made ? gpu::available() : gpu::enabled();
    // The adapter's name is asked for only when the context is made and usable, and the reason
    // only when the GPU isn't available. A context still in the making therefore passes neither
    // and reads "GPU: starting…".
    hint(tokens, gpu_hint(available, available && made ? gpu::adapter_name() : std::nullopt,
                          available ? std::nullopt : gpu::unavailable_reason()));
    row("Preview size", tokens, [&] {
        // Longest-standing rule of this list: 0 means no cap, and the other values are limits in
        // pixels.
        static const auto sizes = number_choices(
            {{0, "Automatic"}, {1600, "1600 px"}, {2560, "2560 px"}, {3840, "3840 px"}, {5120, "5120 px"}});
        choices("settingsPreview", sizes, state.settings.previewLimit);
    });
    hint(tokens,
         "Automatic renders the Detail view at the size it is shown, up to the photo's own pixels. Choose a "
         "size to cap it: smaller is faster.");
    row("Memory for caches", tokens, [&] {
        // The shift turns bytes into MiB: 3,221,225,472 >> 20 is 3072. The default is read once
        // and kept for the run.
        static const std::uint64_t default_mb = preview::memory::default_budget() >> 20;
        // Rebuilt on each draw, unlike the static lists, because the first label is formatted in
        // the current language. Its value 0 stands for the automatic budget.
        const std::vector<Choice> budgets{{Number{0}, automatic_memory_label(default_mb)},
                                          {Number{512}, "512 MB"},
                                          {Number{1024}, "1 GB"},
                                          {Number{2048}, "2 GB"},
                                          {Number{4096}, "4 GB"}};
        choices("settingsMemory", budgets, state.settings.memoryMb);
    });
    heading(tokens, "Thumbnail cache");
    row("Size limit", tokens, [&] {
        static const auto limits =
            number_choices({{512, "512 MB"}, {1024, "1 GB"}, {2048, "2 GB"}, {4096, "4 GB"}, {8192, "8 GB"}});
        // A local copy, so a stored size outside the list appears as the default without being
        // overwritten; the preference changes only when a choice is made.
        Number shown = shown_cache_mb(session.prefs().cache_mb);
        if (choices("settingsCache", limits, shown))
            (void)app.answer("library.preferences",
                             engine::cmd::prefs::set_prefs(app.session(), {.cache_mb = shown}));
    });
    row("In use", tokens, [&] {
        // The media cache is asked only when there is a library, and both the previews and their
        // disk part may be absent. Each of these cases ends in a null disk and reads "memory
        // only".
        const auto& previews = session.has_library() ? session.media().previews() : nullptr;
        preview::DiskCache* disk = previews ? previews->disk() : nullptr;
        // Bytes divided by 2^20, so 157,286,400 bytes read as 150.0 MB.
        const std::string used = disk ? fmt::format("{:.1f} MB", static_cast<double>(disk->size()) /
                                                                     static_cast<double>(kBytesPerMiB))
                                      : std::string("memory only");
        ImGui::PushStyleColor(ImGuiCol_Text, tokens.text_strong.packed());
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(used.c_str());
        ImGui::PopStyleColor();
        ImGui::SameLine();
        if (button("settingsClearCache", "Clear Cache", true))
            (void)app.answer("library.clearPreviews", engine::cmd::library::clear_previews(app.session()));
    });
    heading(tokens, "Local folders");
    row("Forget unchanged photos", tokens, [&] {
        static const auto days = number_choices({{0, "Never"},
                                                 {7, "After 7 days"},
                                                 {30, "After 30 days"},
                                                 {90, "After 90 days"},
                                                 {365, "After a year"}});
        // Also a copy: the session keeps its value until the command stores a new one. Here 0
        // means that photos are never forgotten.
        Number stored = session.forget_local_days();
        if (choices("settingsForgetLocal", days, stored))
            (void)app.answer("library.preferences",
                             engine::cmd::prefs::set_prefs(app.session(), {.forget_local_days = stored}));
    });
    hint(tokens,
         "Photos seen in Local but never added or changed leave the catalog when their folder hasn't been "
         "browsed for this long (checked when the library opens). Files stay on disk; browsing the folder "
         "shows them again.");
    // Gets ImGui's running clock, in seconds, along with the app and colours.
    smart_previews(app, tokens, ImGui::GetTime());
}

}  // namespace

// The span refers to a constant array that lives as long as the program, so callers may keep it.
std::span<const Tab> tabs() noexcept {
    return kTabs;
}

std::uint32_t shown_cache_mb(std::uint32_t stored) noexcept {
    // Clearing the lowest set bit leaves zero only for a power of two: 1024 & 1023 is 0, while
    // 3072 & 3071 is 2048. So 3072 is shown as 2048, as are 0, 256 (too small) and 16384 (too
    // large).
    const bool power_of_two = stored != 0 && (stored & (stored - 1)) == 0;
    return power_of_two && stored >= kSmallestCacheMb && stored <= kLargestCacheMb ? stored : kDefaultCacheMb;
}

// Availability comes first: a reason is ignored while the GPU is available, and a missing adapter
// name then means it is still starting. Without the GPU, a known reason is given, otherwise a
// general sentence.
std::string gpu_hint(bool available, const std::optional<std::string>& adapter,
                     const std::optional<std::string>& reason) {
    if (available)
        return fmt::format("GPU: {}", adapter ? *adapter : std::string(kit::i18n::tr("starting…")));
    if (reason) return kit::i18n::format("Rendering on the CPU: {}", *reason);
    return std::string(kit::i18n::tr("No usable GPU found: rendering on the CPU"));
}

std::string automatic_memory_label(std::uint64_t mb) {
    return kit::i18n::format("Automatic ({} MB)", mb);
}

// Takes tab by reference and changes it on a click, so the dialog remembers the page between
// frames.
void body(shell::VelmoraApp& app, std::string& tab) {
    const kit::Tokens tokens = kit::Tokens::get();
    // An invisible item of the minimum width; the content can be wider but not narrower.
    ImGui::Dummy(ImVec2(kMinWidth, 0.0f));
    // Measured after that item, as the start of the height compared with the minimum at the end.
    const float top = ImGui::GetCursorPosY();
    // Changes the horizontal gap only, and must be popped before the page is drawn or its rows
    // would inherit it.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kTabGap, ImGui::GetStyle().ItemSpacing.y));
    bool first = true;
    for (const Tab& t : kTabs) {
        // Skipped for the first tab, which would otherwise be placed on the line of the invisible
        // item above.
        if (!first) ImGui::SameLine(0.0f, kTabGap);
        first = false;
        const std::string id = fmt::format("settingsTab-{}", t.key);
        // A click takes effect at once for the page below, while the clicked button was already
        // drawn with its old highlight and catches up on the next frame.
        if (kit::widgets::text_button(id, t.label, tab == t.key).clicked) tab = std::string(t.key);
    }
    ImGui::PopStyleVar();
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0.0f, kAfterSeparator));
    if (tab == "faces") {
        model_tab(app, tokens, panels::faces::model_kind());
    } else if (tab == "denoise") {
        model_tab(app, tokens, panels::denoise::model_kind());
    } else if (tab == "import") {
        import_tab(app, tokens);
    } else if (tab == "interface") {
        interface_tab(app, tokens);
    } else if (tab == "performance") {
        performance_tab(app, tokens);
    } else {
        // Also the fallback for an empty or unknown key, so the window still shows a page, though
        // no tab is highlighted for such a key.
        general_tab(app, tokens);
    }
    // Pads short pages: with 250 used, an item 80 high fills the rest up to 330. Taller pages get
    // no padding.
    const float used = ImGui::GetCursorPosY() - top;
    if (used < kMinHeight) ImGui::Dummy(ImVec2(0.0f, kMinHeight - used));
}

}  // namespace vm::ui::dialogs::settings

namespace vm::ui {

std::string dialogs::settings::Settings::window_title() const {
    return "Settings";
}

// Hands over its own tab member, which is what keeps the selected page while the dialog is open.
void dialogs::settings::Settings::body(shell::VelmoraApp& app, dialogs::Flags&, const kit::Tokens&) {
    dialogs::settings::body(app, tab);
}

dialogs::ButtonRow dialogs::settings::Settings::buttons() const {
    return dialogs::ButtonRow::close_only();
}

// Nothing is left to apply by now, so this returns an empty success.
dialogs::Answer dialogs::settings::Settings::confirm(shell::VelmoraApp&) const {
    return json::Value();
}

}  // namespace vm::ui
