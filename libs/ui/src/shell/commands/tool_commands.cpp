/*
 * Carries out the tool, brush, masking, local folder and keyword painter commands. Most of them
 * only rewrite the shared UiState; adding a mask, updating a selected spot and turning on guided
 * upright also go through the engine. A tool that belongs to a panel sets the panel and the detail
 * view along with itself, so the three stay in step. The folder lists are compared with
 * same_folder, so that two spellings of one existing folder count as one entry.
 */
#include <fmt/format.h>

#include <algorithm>
#include <develop/settings.hpp>
#include <engine/commands/masks/masks.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <system_error>
#include <ui/kit/i18n.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/toast.hpp>

#include "command_families.hpp"

namespace vm::ui::shell::commands {
namespace {

namespace fs = std::filesystem;

constexpr float kBrushGrow = 1.2f;
// Close to 1 / 1.2, so a step up and a step down cancel out: 0.1 grows to 0.12 and shrinks back to
// about 0.1, unless a limit cut one of the steps.
constexpr float kBrushShrink = 0.8333333f;
constexpr float kFeatherStep = 10.0f;
constexpr float kFeatherMax = 100.0f;
constexpr float kBrushMin = 0.002f;
constexpr float kBrushMax = 0.5f;
constexpr float kRemoveMin = 0.001f;
constexpr float kRemoveMax = 0.25f;
constexpr std::string_view kToolPrefix = "tool.";

std::string trimmed_tool(std::string_view s) {
    constexpr std::string_view kBlank = " \t\n\r\f\v";
    const auto first = s.find_first_not_of(kBlank);
    // Blank text has no first character to start from and gives an empty string; "  blue sky "
    // gives "blue sky".
    if (first == std::string_view::npos) return {};
    return std::string(s.substr(first, s.find_last_not_of(kBlank) - first + 1));
}

json::Value size_and_feather(float size, float feather) {
    json::Value v = json::Value::object();
    v.set("size", size);
    v.set("feather", feather);
    return v;
}

// Equal texts, or two existing paths of one folder.
bool same_folder(const std::string& a, const std::string& b) {
    // The text is compared first because fs::equivalent reports an error for paths that do not
    // exist; equal names of a missing folder still match this way.
    if (a == b) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

// The path made absolute without reading the file system, trailing separators stripped.
std::string absolute_lexical(const std::string& text) {
    if (text.empty()) return text;
    std::error_code ec;
    fs::path p(text);
    if (p.is_relative()) {
        const fs::path cwd = fs::current_path(ec);
        // Without a current folder there is nothing to resolve against, so the text goes back
        // unchanged.
        if (ec) return text;
        p = cwd / p;
    }
    fs::path out;
    for (const auto& part : p) {
        // Drops "." and the empty part a trailing separator leaves: "/a/./b/" becomes "/a/b". A
        // ".." is kept, since removing it by text alone could name another folder where links are
        // involved.
        if (part == "." || part.empty()) continue;
        out /= part;
    }
    std::string s = out.string();
    while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
    return s;
}

json::Value texts(const std::vector<std::string>& list) {
    json::Value a = json::Value::array();
    for (const auto& t : list) a.push_back(t);
    return a;
}

json::Value object_of_tool(std::string_view key, json::Value value) {
    json::Value v = json::Value::object();
    v.set(std::string(key), std::move(value));
    return v;
}

void drop_same(std::vector<std::string>& list, const std::string& path) {
    // Removes every entry that names the folder, however it is spelled.
    std::erase_if(list, [&](const std::string& e) { return same_folder(e, path); });
}

}  // namespace

// Each step changes size or feather and leaves the other neutral: feather_more gives factor 1 and
// step 10. Both are then applied in one go, without further branching.
UiAnswer adjust_brush(VelmoraApp& app, BrushStep which) {
    const float factor = which == BrushStep::larger    ? kBrushGrow
                         : which == BrushStep::smaller ? kBrushShrink
                                                       : 1.0f;
    const float step = which == BrushStep::feather_less   ? -kFeatherStep
                       : which == BrushStep::feather_more ? kFeatherStep
                                                          : 0.0f;
    UiState& s = app.state();
    // The remove panel keeps a size and feather of its own, with tighter size limits than the
    // brush: 0.24 grown by 1.2 would be 0.288 and stops at 0.25.
    if (s.right == RightPanel::remove) {
        s.removeSize = std::clamp(s.removeSize * factor, kRemoveMin, kRemoveMax);
        s.removeFeather = std::clamp(s.removeFeather + step, 0.0f, kFeatherMax);
        if (app.session().selected_spot()) {
            engine::cmd::masks::SpotEdit edit;
            // Only the value this step was meant to change is put in the edit, so stepping the
            // size does not push the panel's feather onto the selected spot.
            if (factor != 1.0f) edit.size = s.removeSize;
            if (step != 0.0f) edit.feather = s.removeFeather;
            (void)app.answer("spot.update", engine::cmd::masks::spot_update(app.session(), edit));
        }
        return Done{size_and_feather(s.removeSize, s.removeFeather)};
    }
    s.brushSize = std::clamp(s.brushSize * factor, kBrushMin, kBrushMax);
    s.brushFeather = std::clamp(s.brushFeather + step, 0.0f, kFeatherMax);
    return Done{size_and_feather(s.brushSize, s.brushFeather)};
}

UiAnswer mask_tool(VelmoraApp& app, Tool tool) {
    UiState& s = app.state();
    s.right = RightPanel::masking;
    s.view = ViewMode::detail;
    s.tool = tool;
    // The panel, view and tool are already switched here, and stay so when the engine refuses the
    // mask.
    auto r = app.session().execute("mask.add", object_of_tool("kind", word_of(tool)));
    if (!r) return Failed{r.error().to_string()};
    return Done{std::move(*r)};
}

UiAnswer local_add_root(VelmoraApp& app, std::string_view, const json::Value& params) {
    UiState& s = app.state();
    const auto path = text_param(params, "path");
    if (!path) return Failed{"local.addRoot needs a path"};
    // Made absolute before it is stored, so the root does not depend on a later change of the
    // working folder.
    const std::string root = absolute_lexical(*path);
    std::error_code ec;
    // The error_code form answers false instead of throwing on an unreadable path. The message
    // quotes the path as it was given.
    if (!fs::is_directory(root, ec)) return Failed{fmt::format("{}: not a folder", *path)};
    if (std::none_of(s.localRoots.begin(), s.localRoots.end(),
                     [&](const std::string& e) { return same_folder(e, root); }))
        s.localRoots.push_back(root);
    // Done even when the folder was already a root, so adding it again also brings it back from
    // the hidden list.
    drop_same(s.hiddenLocations, root);
    return Done{object_of_tool("roots", texts(s.localRoots))};
}

UiAnswer local_hide(VelmoraApp& app, std::string_view, const json::Value& params) {
    UiState& s = app.state();
    const auto path = text_param(params, "path");
    if (!path) return Failed{"local.hide needs a path"};
    // The path is kept as given and need not exist; hiding the same folder twice leaves one entry.
    if (std::none_of(s.hiddenLocations.begin(), s.hiddenLocations.end(),
                     [&](const std::string& e) { return same_folder(e, *path); }))
        s.hiddenLocations.push_back(*path);
    return Done{object_of_tool("hidden", texts(s.hiddenLocations))};
}

UiAnswer local_restore_hidden(VelmoraApp& app, std::string_view, const json::Value& params) {
    UiState& s = app.state();
    // With a path only that folder comes back; without one, or with a value that is not text, the
    // whole list is emptied.
    if (const auto path = text_param(params, "path"))
        drop_same(s.hiddenLocations, *path);
    else
        s.hiddenLocations.clear();
    return Done{object_of_tool("hidden", texts(s.hiddenLocations))};
}

UiAnswer tool_keyword_painter(VelmoraApp& app, std::string_view, const json::Value& params) {
    UiState& s = app.state();
    const auto given = text_param(params, "keyword");
    const std::string keyword = given ? trimmed_tool(*given) : std::string();
    // A missing, non-text or blank keyword stops the painter, and the answer then carries a null
    // keyword.
    if (keyword.empty()) {
        s.keywordPainter.reset();
        return Done{object_of_tool("keyword", json::Value())};
    }
    s.keywordPainter = keyword;
    // Painting works by clicking photos, so a view other than the two grids is changed to the
    // photo grid.
    if (s.view != ViewMode::photoGrid && s.view != ViewMode::squareGrid) s.view = ViewMode::photoGrid;
    app.toast_for(kit::i18n::format("Painting “{}”: click photos to add or remove it · Esc stops", keyword),
                  kConfirmToastSeconds);
    return Done{object_of_tool("keyword", keyword)};
}

UiAnswer tool_done(VelmoraApp& app, std::string_view, const json::Value&) {
    UiState& s = app.state();
    // While a dialog is open the command does nothing, yet still answers Done.
    if (s.dialog) return Done{};
    // Only these four panels fall back to edit; any other panel keeps both its place and the
    // current tool.
    if (s.right == RightPanel::crop || s.right == RightPanel::remove || s.right == RightPanel::masking ||
        s.right == RightPanel::redEye) {
        (void)app.session().end_interaction();
        s.tool = Tool::none;
        s.right = RightPanel::edit;
    }
    return Done{};
}

UiAnswer tool_none(VelmoraApp& app, std::string_view, const json::Value&) {
    // Puts down the tool but leaves the panel open, unlike tool_done.
    app.state().tool = Tool::none;
    return Done{};
}

UiAnswer tool_brush(VelmoraApp& app, std::string_view, const json::Value&) {
    UiState& s = app.state();
    s.right = RightPanel::masking;
    s.view = ViewMode::detail;
    // Takes up the brush without adding a mask, which mask_tool would do.
    s.tool = Tool::brush;
    return Done{};
}

UiAnswer tool_wb_picker(VelmoraApp& app, std::string_view, const json::Value&) {
    UiState& s = app.state();
    s.right = RightPanel::edit;
    s.view = ViewMode::detail;
    // panel keeps this tool when the user moves to another panel.
    s.tool = Tool::wbPicker;
    return Done{};
}

UiAnswer tool_guided_upright(VelmoraApp& app, std::string_view, const json::Value&) {
    UiState& s = app.state();
    engine::Session& session = app.session();
    s.right = RightPanel::crop;
    s.view = ViewMode::detail;
    const auto active = session.active();
    // With no active photo or no develop settings this is false, and geometry.upright decides the
    // outcome.
    const bool guided = active && session.develop_of(*active) &&
                        session.develop_of(*active)->geometry.upright == develop::Upright::Guided;
    // Skipped when the photo is already in guided mode, so taking up the tool again does not rerun
    // the command.
    if (!guided) {
        json::Value p = json::Value::object();
        p.set("mode", "guided");
        if (auto r = app.run("geometry.upright", std::move(p)); !r) return Failed{r.error()};
    }
    // Set last, so a refused mode change leaves the previous tool in hand.
    s.tool = Tool::guidedUpright;
    return Done{};
}

// Answers for tool ids that have no handler: "tool.foo" fails with "unknown tool `foo`", and ids
// outside the prefix are passed on as NotUi.
UiAnswer tool_unknown(VelmoraApp&, std::string_view id, const json::Value&) {
    if (!id.starts_with(kToolPrefix)) return NotUi{};
    return Failed{fmt::format("unknown tool `{}`", id.substr(kToolPrefix.size()))};
}

}  // namespace vm::ui::shell::commands
