/*
 * Draws the smart previews section of the settings and runs the command that moves their folder.
 * The section asks for the location only every couple of seconds, keeps the answer in the
 * toolkit's memory and draws from that copy on the frames between. The folder picker and the reset
 * button both put an empty cache entry in its place, so the next draw asks again, and both report
 * success through the same toast. The choice for existing previews is kept in memory as an index
 * and turned into the command's word on each draw.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <engine/commands/previews/previews.hpp>
#include <json/value.hpp>
#include <ui/dialogs/settings/settings.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/memory.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/pick.hpp>
#include <ui/shell/toast.hpp>

namespace vm::ui::dialogs::settings {
namespace {

constexpr double kAskEverySeconds = 2.0;
constexpr float kControlsIndent = 150.0f;
constexpr double kPreviewBytesPerMiB = 1048576.0;
constexpr std::uint64_t kLocationKey = kit::memory_key("settings-smart-location");
constexpr std::uint64_t kExistingKey = kit::memory_key("settings-smart-existing");
// The order must match the values of the choice list in smart_previews: 0 is "move", 1 is "leave",
// 2 is "discard".
constexpr std::string_view kExistingWords[] = {"move", "leave", "discard"};

// The last location answer (none when the query failed) and the clock time it was asked at.
struct LocationCache {
    // Tells "not asked yet" from "asked and failed", since the answer is empty in both. A failed
    // query is held too, so it is retried only after kAskEverySeconds and not on every frame.
    bool held = false;
    std::optional<json::Value> answer;
    double asked = 0.0;
};

std::string text_of(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    return m != nullptr && m->is_string() ? m->as_string() : std::string();
}

bool bool_of(const json::Value& v, std::string_view key, bool fallback) {
    const json::Value* m = v.find(key);
    return m != nullptr && m->is_bool() ? m->as_bool() : fallback;
}

// Only a value of kind U64 counts; a missing member or a number of another kind gives 0.
std::uint64_t count_of(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    return m != nullptr && m->kind() == json::Kind::U64 ? m->as_u64() : 0;
}

// A missing "available" reads as true, so the warning about a lost drive needs an explicit false.
SmartLocation location_of(const json::Value& v) {
    return SmartLocation{text_of(v, "path"), bool_of(v, "custom", false), bool_of(v, "available", true),
                         count_of(v, "count"), count_of(v, "bytes")};
}

std::string_view existing_word(std::uint32_t choice) {
    // An index past the end is clamped to the last word: a stored 5 becomes 2. The array is never
    // read out of range.
    return kExistingWords[std::min<std::uint32_t>(choice, std::size(kExistingWords) - 1)];
}

// The toast for a location change the command answered.
void moved_toast(shell::VelmoraApp& app, std::string_view existing, const json::Value& answer) {
    const json::Value* handled = answer.find("handled");
    // A count of 0 is treated like no count, so the toast says the folder changed without adding
    // "moved 0".
    const std::optional<std::uint64_t> moved =
        handled != nullptr && handled->kind() == json::Kind::U64 && handled->as_u64() > 0
            ? std::optional<std::uint64_t>(handled->as_u64())
            : std::nullopt;
    const json::Value* failed = answer.find("failed");
    const std::size_t failures = failed != nullptr && failed->is_array() ? failed->as_array().size() : 0;
    app.toast_for(smart_moved_toast(existing, moved, failures), shell::kConfirmToastSeconds);
}

constexpr std::string_view kLocationCommand = "library.smartPreviewsLocation";

// Serves both the question and the change: smart_previews passes an empty change to ask,
// change_folder a filled one.
base::expected<json::Value, std::string> located(shell::VelmoraApp& app,
                                                 const engine::cmd::previews::SmartFolderChange& change) {
    return app.answer(kLocationCommand,
                      engine::cmd::previews::smart_previews_location(app.session(), change));
}

void change_folder(shell::VelmoraApp& app, const engine::cmd::previews::SmartFolderChange& change,
                   std::string_view existing) {
    // Dropped before the command runs, so a failed change also leads to a fresh question on the
    // next draw instead of showing the old answer.
    kit::toolkit::memory().insert(kLocationKey, LocationCache{});
    auto answer = located(app, change);
    if (!answer) {
        app.toast_for(answer.error(), shell::kConfirmToastSeconds);
        return;
    }
    moved_toast(app, existing, *answer);
}

void choose_folder(shell::VelmoraApp& app, std::string_view existing) {
    json::Value params = json::Value::object();
    params.set("existing", std::string(existing));
    // The callback runs on a later frame, so it owns a copy of the word instead of the caller's
    // view.
    const auto then = [word = std::string(existing)](shell::VelmoraApp& a, const json::Value&,
                                                     const json::Value& result) {
        kit::toolkit::memory().insert(kLocationKey, LocationCache{});
        moved_toast(a, word, result);
    };
    (void)shell::pick::ask(app, kLocationCommand, params, "path",
                           shell::PickRequest::folder(std::string(kit::i18n::tr("Choose Folder…"))), {},
                           then);
}

}  // namespace

// For example, 1 preview of 1572864 bytes gives "1 smart preview · 1.5 MB", and 0 previews take
// the plural.
std::string smart_count_hint(std::uint64_t count, std::uint64_t bytes) {
    const std::string_view plural = count == 1 ? "" : "s";
    const double mb = static_cast<double>(bytes) / kPreviewBytesPerMiB;
    return kit::i18n::format("{} smart preview{} · {:.1f} MB", count, plural, mb);
}

// With "leave" the count is not mentioned, even if there is one. For "move", 12 handled and 2
// failed, the text is "Smart previews folder changed; moved 12 (2 failed)".
std::string smart_moved_toast(std::string_view existing, std::optional<std::uint64_t> handled,
                              std::size_t failed) {
    std::string message;
    if (handled && existing == "discard")
        message = fmt::format("Smart previews folder changed; deleted {}", *handled);
    else if (handled && existing == "move")
        message = fmt::format("Smart previews folder changed; moved {}", *handled);
    else
        message = "Smart previews folder changed";
    if (failed == 0) return message;
    return kit::i18n::format("{} ({} failed)", message, failed);
}

void smart_previews(shell::VelmoraApp& app, const kit::Tokens& tokens, double now) {
    auto& cache = kit::toolkit::memory().get_or_default<LocationCache>(kLocationKey);
    // An entry that was just replaced has held == false and is asked for at once, whatever its
    // time says.
    if (!cache.held || now - cache.asked >= kAskEverySeconds) {
        auto answer = located(app, {});
        cache =
            LocationCache{true, answer ? std::optional<json::Value>(std::move(*answer)) : std::nullopt, now};
    }
    // After a failed query the whole section stays hidden until a later one succeeds.
    if (!cache.answer) return;
    // A copy of the answer's values, so the buttons below can replace the cache without changing
    // what the rest of this frame draws.
    const SmartLocation where = location_of(*cache.answer);

    heading(tokens, "Smart previews");
    row("Folder", tokens, [&] {
        const std::string text = where.custom ? where.path : where.path + "  (library default)";
        ImGui::PushStyleColor(ImGuiCol_Text,
                              (where.available ? tokens.text_strong : tokens.flag_reject).packed());
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(text.c_str());
        ImGui::PopStyleColor();
        // The path goes through "%s" because a folder name may contain a percent sign, which ImGui
        // would read as a format.
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text.c_str());
    });
    if (where.available)
        hint(tokens, smart_count_hint(where.count, where.bytes));
    else
        hint(tokens,
             "This folder is not available (drive disconnected?). Smart previews are not built or used until "
             "it is back or you choose another folder.");
    // Read even when the row below is hidden: with no previews, the last stored choice still goes
    // along with a folder change. The reference lets the choice widget write straight into memory.
    std::uint32_t& existing = kit::toolkit::memory().get_or_default<std::uint32_t>(kExistingKey);
    if (where.count > 0) {
        row("Existing previews", tokens, [&] {
            static const std::vector<Choice> list{{std::uint32_t{0}, "Move them"},
                                                  {std::uint32_t{1}, "Leave them"},
                                                  {std::uint32_t{2}, "Delete them"}};
            choices("settingsSmartExisting", list, existing);
        });
    }
    const std::string_view word = existing_word(existing);
    ImGui::Indent(kControlsIndent);
    if (app.services().library_chooser) {
        // The folder is asked for in the background; the answer runs the command on a later frame.
        if (button("settingsSmartChoose", "Choose Folder…", true)) choose_folder(app, word);
        ImGui::SameLine();
    }
    // Enabled only for a custom folder, as there is nothing to reset when the library default is
    // in use.
    if (button("settingsSmartReset", "Use Library Folder", where.custom)) {
        change_folder(app, {.reset = true, .existing = std::string(word)}, word);
    }
    ImGui::Unindent(kControlsIndent);
    hint(
        tokens,
        "Keep it on a drive with room: smart previews are about 1 MB per photo. The thumbnail cache stays in "
        "the library.");
}

}  // namespace vm::ui::dialogs::settings
