/*
 * Draws the dialogs for renaming a keyword, merging keywords and stacking photos by capture time,
 * and runs their commands. While a dialog is open, its body edits the dialog's own fields in each
 * frame and tells the user in advance what confirming would do; confirming then passes those same
 * fields to the engine. Figures that are costly to work out, the photo count of a keyword and the
 * dry run of the stacking, are kept in the toolkit's memory together with the inputs they were
 * made from, and are made again only when one of these differs. A menu command opens the stacking
 * dialog.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <catalog/keywords.hpp>
#include <cmath>
#include <engine/commands/organise/keywords.hpp>
#include <engine/commands/organise/organise.hpp>
#include <engine/session/session.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/frame/dialogs.hpp>
#include <ui/dialogs/frame/frame.hpp>
#include <ui/dialogs/organise/organise.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/memory.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/caches.hpp>
#include <ui/shell/commands/app_rows.hpp>
#include <ui/shell/commands/area.hpp>
#include <ui/shell/commands/params.hpp>

namespace vm::ui::dialogs::organise {
namespace {

constexpr std::int64_t kMinute = 60;
constexpr std::int64_t kHour = 3'600;
constexpr std::int64_t kDay = 86'400;
// The slider's upper end equals kDay, the point from which fmt_gap says "1 day".
constexpr float kMaxGap = 86'400.0f;
constexpr std::uint64_t kSuggestions = 12;

ImVec4 colour(kit::Rgba c) {
    return ImGui::ColorConvertU32ToFloat4(c.packed());
}

void wrapped(const std::string& text, kit::Rgba c) {
    ImGui::PushStyleColor(ImGuiCol_Text, c.packed());
    // The text is passed as an argument, not as the format, so percent signs in keyword names are
    // drawn literally.
    ImGui::TextWrapped("%s", text.c_str());
    ImGui::PopStyleColor();
}

// The keyword field of the two keyword dialogs: it keeps the keyboard, and Enter confirms.
void keyword_field(std::string_view id, std::string& text, std::string_view hint, Flags& flags) {
    const TextField f = text_field(id, text, hint, true);
    // Losing the focus is not enough, as after a click elsewhere: the edit must have ended with
    // Enter.
    if (f.deactivated && f.enter) flags.confirm = true;
}

}  // namespace

// Writes a gap with at most two units, dropping what is smaller: 59.6 rounds to 60 and gives "1
// min", 90 gives "1 min 30 s", and 5430 gives "1 h 30 min" without its 30 seconds.
std::string fmt_gap(float seconds) {
    const double rounded = std::round(static_cast<double>(seconds));
    // The limits are applied before the cast, because converting NaN or a number too large for the
    // integer type is undefined. NaN and negative gaps become 0, and a day or more becomes one
    // day.
    const std::int64_t s = std::isnan(rounded) || rounded <= 0.0  ? 0
                           : rounded >= static_cast<double>(kDay) ? kDay
                                                                  : static_cast<std::int64_t>(rounded);
    if (s < kMinute) return fmt::format("{} s", s);
    if (s < kHour)
        return s % kMinute == 0 ? fmt::format("{} min", s / kMinute)
                                : fmt::format("{} min {} s", s / kMinute, s % kMinute);
    if (s < kDay)
        return s % kHour == 0 ? fmt::format("{} h", s / kHour)
                              : fmt::format("{} h {} min", s / kHour, (s % kHour) / kMinute);
    return std::string(kit::i18n::tr("1 day"));
}

// Counts photos, not matches: one with both Travel|Italy and Travel|Spain adds 1 for Travel, since
// the search stops at the first hit. It walks the whole catalog, so rename_keyword_body keeps the
// result.
std::size_t keyword_use_count(const catalog::Catalog& catalog, std::string_view keyword) {
    std::size_t count = 0;
    for (const auto& [id, photo] : catalog.photos) {
        const auto& words = photo->meta.keywords;
        if (std::any_of(words.begin(), words.end(),
                        [&](const std::string& k) { return catalog::keywords::is_under(k, keyword); }))
            ++count;
    }
    return count;
}

std::string rename_keyword_note(std::string_view keyword, std::size_t photos) {
    const std::string_view s = photos == 1 ? "" : "s";
    return kit::i18n::format(
        "Renames “{}” on {} photo{} (keywords below it too). Use | for levels, e.g. Travel|Italy. An "
        "existing name merges the two.",
        keyword, photos, s);
}

std::string merge_line(std::span<const std::string> keywords) {
    std::string names;
    // The separator goes in front of each name but the first, so two keywords read “A”, “B” and a
    // single one has no comma.
    for (const auto& k : keywords) names += fmt::format("{}“{}”", names.empty() ? "" : ", ", k);
    return kit::i18n::format("Replace {} with:", names);
}

// A single selected photo cannot form a stack, so the text speaks of the selection only from two
// photos on and otherwise of the view.
std::string auto_stack_line(std::uint64_t stacks, std::uint64_t photos, std::size_t selection) {
    const std::string_view which =
        kit::i18n::tr(selection >= 2 ? "the selected photos" : "the photos in view");
    return kit::i18n::format("Creates {} stacks from {} of {}", stacks, photos, which);
}

namespace {

// The last dry run of the auto-stack dialog and what it was made for.
struct AutoStackDry {
    // False only in a freshly made entry; it forces the first run even if the other fields happen
    // to equal their defaults.
    bool made = false;
    float gap = 0.0f;
    std::uint64_t revision = 0;
    std::uint64_t generation = 0;
    std::vector<catalog::PhotoId> selection;
    // Empty when the dry run failed or did not answer with two counts; the dialog then shows no
    // result line.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> counts;  // stacks, photos
};
constexpr std::uint64_t kAutoStackDryKey = kit::memory_key("dialog-auto-stack-dry");

// The photo count of the keyword being renamed, counted again only when the catalog changes.
struct KeywordUse {
    bool made = false;
    std::uint64_t revision = 0;
    std::string keyword;
    std::size_t count = 0;
};
constexpr std::uint64_t kKeywordUseKey = kit::memory_key("dialog-keyword-use");

}  // namespace

void rename_keyword_body(shell::VelmoraApp& app, dialogs::organise::RenameKeyword& d, Flags& flags,
                         const kit::Tokens& t) {
    const catalog::Catalog& catalog = app.session().catalog();
    KeywordUse& use = kit::toolkit::memory().get_or_default<KeywordUse>(kKeywordUseKey);
    // The keyword is compared as well, because the entry outlives the dialog and may stem from an
    // earlier rename. The new name is not part of it: typing does not change how many photos are
    // affected.
    if (!use.made || use.revision != catalog.revision || use.keyword != d.from)
        use = KeywordUse{true, catalog.revision, d.from, keyword_use_count(catalog, d.from)};
    const std::size_t count = use.count;
    keyword_field("keywordName", d.to, "New name", flags);
    wrapped(rename_keyword_note(d.from, count), t.text_muted);
}

void merge_keywords_body(shell::VelmoraApp& app, dialogs::organise::MergeKeywords& d, Flags& flags,
                         const kit::Tokens& t) {
    wrapped(merge_line(d.keywords), t.text);
    keyword_field("keywordInto", d.into, "Keyword", flags);
    // A copy of the cached list, because entries are removed from it below and the cache must keep
    // its own.
    std::vector<std::string> suggestions =
        *app.caches().suggestions(app.session().catalog(), d.keywords, d.into, kSuggestions);
    // A keyword being merged, or one below it, makes no sensible target: while Travel is merged,
    // Travel|Italy is not offered.
    std::erase_if(suggestions, [&](const std::string& s) {
        return std::any_of(d.keywords.begin(), d.keywords.end(),
                           [&](const std::string& k) { return catalog::keywords::is_under(s, k); });
    });
    // Measured before the first button, while the cursor is still at the left edge; afterwards it
    // moves with each button.
    const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    for (std::size_t i = 0; i < suggestions.size(); ++i) {
        // The index keeps the ids apart and is not drawn.
        const std::string label = fmt::format("{}##suggestion{}", suggestions[i], i);
        // The text plus the frame padding on both sides, which is the width ImGui gives such a
        // button.
        const float width =
            ImGui::CalcTextSize(suggestions[i].c_str()).x + 2.0f * ImGui::GetStyle().FramePadding.x;
        if (i > 0) {
            // The cursor is first put behind the previous button, since only there can the
            // remaining room be tested. If the button would pass the right edge, NewLine moves it
            // down.
            ImGui::SameLine();
            if (ImGui::GetCursorScreenPos().x + width > right) ImGui::NewLine();
        }
        if (ImGui::Button(label.c_str())) d.into = suggestions[i];
    }
}

void auto_stack_body(shell::VelmoraApp& app, dialogs::organise::AutoStack& d, const kit::Tokens& t) {
    wrapped(std::string(kit::i18n::tr("Stack photos taken within this time of each other:")), t.text);
    // In ImGui a tiny negative width stretches the item to the right edge.
    ImGui::SetNextItemWidth(-FLT_MIN);
    // The value text is drawn as the format: a percent sign would be read as a directive.
    std::string shown = fmt_gap(d.gap);
    std::erase(shown, '%');
    // The logarithmic scale gives short gaps more of the slider's travel than an even one would.
    // AlwaysClamp also holds typed values within 0 to 86400.
    ImGui::SliderFloat("##autoStackGap", &d.gap, 0.0f, kMaxGap, shown.c_str(),
                       ImGuiSliderFlags_Logarithmic | ImGuiSliderFlags_AlwaysClamp);
    engine::Session& session = app.session();
    // The dry run is made again only when the gap, the catalog, the view or the selection changed.
    AutoStackDry& dry = kit::toolkit::memory().get_or_default<AutoStackDry>(kAutoStackDryKey);
    const std::uint64_t generation = session.visible_shared().first;
    // The gap is compared exactly, which works because the stored one is a plain copy of the
    // slider's value.
    if (!dry.made || dry.gap != d.gap || dry.revision != session.catalog().revision ||
        dry.generation != generation || dry.selection != session.selection().ids) {
        json::Value params = json::Value::object();
        params.set("gap", json::Value(static_cast<double>(d.gap)));
        params.set("preview", true);
        const auto r = session.execute("stack.auto", std::move(params));
        const json::Value* stacks = r ? r->find("stacks") : nullptr;
        const json::Value* photos = r ? r->find("photos") : nullptr;
        // Stored even if the run failed, so that a failing one is not repeated in each frame. The
        // revision is read after the run and is therefore the one the next frame compares with.
        dry = AutoStackDry{true, d.gap, session.catalog().revision, generation, session.selection().ids, {}};
        // Both have to be unsigned integers before as_u64 is called; any other answer leaves the
        // counts empty.
        if (stacks != nullptr && photos != nullptr && stacks->kind() == json::Kind::U64 &&
            photos->kind() == json::Kind::U64)
            dry.counts = std::pair{stacks->as_u64(), photos->as_u64()};
    }
    if (dry.counts) {
        const std::string line =
            auto_stack_line(dry.counts->first, dry.counts->second, session.selection().ids.size());
        ImGui::TextColored(colour(t.text_muted), "%s", line.c_str());
    }
}

}  // namespace vm::ui::dialogs::organise

namespace vm::ui {

std::string dialogs::organise::RenameKeyword::window_title() const {
    return "Rename Keyword";
}

void dialogs::organise::RenameKeyword::body(shell::VelmoraApp& app, dialogs::Flags& flags,
                                            const kit::Tokens& tokens) {
    dialogs::organise::rename_keyword_body(app, *this, flags, tokens);
}

std::string dialogs::organise::MergeKeywords::window_title() const {
    return "Merge Keywords";
}

void dialogs::organise::MergeKeywords::body(shell::VelmoraApp& app, dialogs::Flags& flags,
                                            const kit::Tokens& tokens) {
    dialogs::organise::merge_keywords_body(app, *this, flags, tokens);
}

std::string dialogs::organise::AutoStack::window_title() const {
    return "Auto-Stack by Capture Time";
}

// The flags go unused, because this dialog has no text field in which Enter could confirm.
void dialogs::organise::AutoStack::body(shell::VelmoraApp& app, dialogs::Flags&, const kit::Tokens& tokens) {
    dialogs::organise::auto_stack_body(app, *this, tokens);
}

dialogs::Answer dialogs::organise::RenameKeyword::confirm(shell::VelmoraApp& app) const {
    return app.answer("keyword.rename",
                      engine::cmd::keywords::rename_keyword(app.session(), {.from = from, .to = to}));
}

dialogs::Answer dialogs::organise::MergeKeywords::confirm(shell::VelmoraApp& app) const {
    return app.answer("keyword.merge",
                      engine::cmd::keywords::merge_keywords(app.session(), {.from = keywords, .into = into}));
}

// Passes the gap just as the dry run did, so the stacks are made with the value behind the counts
// on show.
dialogs::Answer dialogs::organise::AutoStack::confirm(shell::VelmoraApp& app) const {
    return app.answer("stack.auto",
                      engine::cmd::organise::auto_stack(app.session(), {.gap = static_cast<double>(gap)}));
}

}  // namespace vm::ui

namespace vm::ui::dialogs::organise {
namespace {

using shell::commands::app_handler;
using shell::commands::Done;
using shell::commands::number_param;
using shell::commands::UiAnswer;
using shell::commands::UiCommandRow;

constexpr float kDefaultGap = 60.0f;

UiAnswer dialog_auto_stack(shell::VelmoraApp& app, std::string_view, const json::Value& params) {
    // A gap beyond single precision (1e39) would be an infinity the command cannot take.
    const float gap = static_cast<float>(number_param(params, "gap").value_or(kDefaultGap));
    open_dialog(app.state(),
                dialogs::Dialog{dialogs::organise::AutoStack{std::isfinite(gap) ? gap : kDefaultGap}});
    return Done{};
}

// Only the stacking dialog has a row in this table; the two keyword dialogs have none here.
constexpr UiCommandRow kOrganiseRows[] = {
    {.id = "dialog.autoStack",
     .label = "Auto-Stack by Capture Time…",
     .menu = "Photo>Stack",
     .run = app_handler<&dialog_auto_stack>},
};

}  // namespace

shell::commands::Area organise_area() {
    return {.rows = kOrganiseRows};
}

}  // namespace vm::ui::dialogs::organise
