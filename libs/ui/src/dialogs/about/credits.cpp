/*
 * Draws the credits dialog's two lists, one of contributors and one of models. On each frame
 * contributors_ui takes the saved view settings from the kit's memory, lets the controls change
 * them, sorts pointers to the rows and draws these as a table or as running text. It then saves
 * the settings, so a choice lasts from frame to frame. Columns are known by their index alone: the
 * sort texts, the comparison, the default directions and the order of the table cells must agree
 * on it.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <ui/dialogs/about/credits.hpp>
#include <ui/dialogs/about/credits_numbers.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/memory.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/kit/widgets.hpp>

namespace vm::ui::dialogs::about::credits {
namespace {

// The View is stored under this key between frames; contributors_ui reads it at the start and
// writes it at the end.
constexpr std::uint64_t kViewKey = kit::memory_key("credits_view");
// Length of a "YYYY-MM-DD" date, which date_of keeps from a longer time.
constexpr std::size_t kDateBytes = 10;
constexpr std::string_view kProfilePrefix = "https://github.com/";
// This index and the two below are positions in SORT_KEYS. If an entry there moves, these must
// move with it.
constexpr std::size_t kNameKey = 0;
constexpr std::size_t kFirstKey = 8;
constexpr std::size_t kLastKey = 9;
// One name cell plus the nine cells that table() fills per contributor. The header loop fills
// kSortKeys cells, so a differing count would push cells into the wrong columns.
constexpr int kTableColumns = 10;
constexpr int kModelColumns = 6;
// The height of the list of contributors or models, which scrolls past it.
constexpr float kListHeight = 420.0f;

// The tables of this copy: no contributor or model data was built in.
constexpr std::array<Contributor, 0> kContributors{};
constexpr std::array<ModelRow, 0> kModels{};
constexpr std::uint64_t kAllCommits = 0;
constexpr std::uint64_t kModelsTotal = 0;

// Makes the text that names are sorted by: leading "@" signs go and letters become lower case, so
// "@Ada" and "ada" compare equal. The lambda takes unsigned char because std::tolower is undefined
// for negative values, which bytes above 127 can be as plain char.
std::string lowered(std::string_view s) {
    while (!s.empty() && s.front() == '@') s.remove_prefix(1);
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Needs only operator< on the type, and gives -1, 0 or 1 in ascending order.
template <typename T>
int three_way(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Both counts become signed before the subtraction so that the result can drop below zero: 10
// added and 25 deleted give -15.
std::int64_t delta(const Contributor& c) {
    return static_cast<std::int64_t>(c.lines_added) - static_cast<std::int64_t>(c.lines_deleted);
}

// Draws a name that acts as a link. The text must stay the last item, because the underline, the
// hover and click tests, and the width that contributors_ui reads afterwards all refer to it.
void name_link(const shell::LinkOpener& open_link, const Contributor& c, NameMode mode) {
    const kit::Tokens t = kit::Tokens::get();
    const std::string name = shown_name(c, mode);
    // The name goes through "%s" so that a percent sign in it is not taken as a format.
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(t.text_strong.packed()), "%s", name.c_str());
    const ImVec2 lo = ImGui::GetItemRectMin();
    const ImVec2 hi = ImGui::GetItemRectMax();
    // Drawn straight into the window's draw list, which adds no item, so the hover test below
    // still refers to the name.
    ImGui::GetWindowDrawList()->AddLine(ImVec2(lo.x, hi.y), hi, t.text_soft.packed());
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ImGui::SetTooltip("%s", c.summary().c_str());
    }
    if (ImGui::IsItemClicked())
        (void)shell::links::open(open_link, std::string(kProfilePrefix) + std::string(c.user));
}

// Passing both ends lets ImGui draw a view that has no terminating zero.
void label(std::string_view text) {
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

// The rows arrive already sorted. A click on a header changes the view after that sort, so the new
// order shows on the next frame.
void table(const shell::LinkOpener& open_link, const std::vector<const Contributor*>& rows, View& view) {
    // EndTable may be called only when BeginTable returned true, hence the early return.
    if (!ImGui::BeginTable("credits-table", kTableColumns, ImGuiTableFlags_RowBg)) return;
    for (std::size_t k = 0; k < kSortKeys; ++k) {
        // The headers are ordinary cells with buttons in them; they fill the first row before any
        // contributor is drawn.
        ImGui::TableNextColumn();
        std::string header(kit::i18n::tr(SORT_KEYS[k].column));
        if (k == view.key) header += view.ascending ? " ▲" : " ▼";
        // The index keeps the buttons' ids apart even if two translated headers read the same.
        ImGui::PushID(static_cast<int>(k));
        if (ImGui::SmallButton(header.c_str())) {
            // A click on the current column reverses it, while a click on another column selects
            // it in that column's own default direction.
            if (k == view.key) {
                view.ascending = !view.ascending;
            } else {
                view.key = k;
                view.ascending = default_ascending(k);
            }
        }
        const std::string_view tip = kit::i18n::tr(SORT_KEYS[k].label);
        // The precision passes the length, since a string_view need not end in a zero.
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%.*s", static_cast<int>(tip.size()), tip.data());
        ImGui::PopID();
    }
    for (const Contributor* c : rows) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        name_link(open_link, *c, view.names);
        // These cells follow the name in the order of SORT_KEYS entries 1 to 9. Reordering one
        // without the other would put values under the wrong header.
        for (const std::string& cell :
             {group(c->merged_prs), group(c->commits), group(c->lines_added), group(c->lines_deleted),
              signed_text(delta(*c)), group(c->binaries_added), group(c->binaries_removed),
              date_of(c->first_commit), date_of(c->last_commit)}) {
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(cell.c_str());
        }
    }
    ImGui::EndTable();
}

}  // namespace

// An entry's position is its sort key number, used by the cases of compare, by default_ascending
// and by the table's cells. Position 5, for example, is the line delta. The longer text serves the
// sort menu and tooltips, the shorter one the column header.
const std::array<SortKeyText, kSortKeys> SORT_KEYS = {{
    {"Name (A–Z)", "Name"},
    {"Merged PRs", "PRs"},
    {"Commits", "Commits"},
    {"Lines added", "+LOC"},
    {"Lines deleted", "−LOC"},
    {"Line delta", "ΔLOC"},
    {"Binary assets added", "+Bin"},
    {"Binary assets removed", "−Bin"},
    {"First commit", "First"},
    {"Last commit", "Last"},
}};

// The span refers to static storage, so pointers that sorted() takes from it stay valid while the
// program runs.
std::span<const Contributor> contributors() {
    return kContributors;
}
std::span<const ModelRow> models() {
    return kModels;
}
std::uint64_t all_commits() {
    return kAllCommits;
}
std::uint64_t models_total() {
    return kModelsTotal;
}

// A missing name falls back to "@" and the user name, not to the other kind of name: in Display
// mode a contributor with only a real name is still shown as "@user".
std::string shown_name(const Contributor& c, NameMode mode) {
    if (mode == NameMode::Display && c.display_name) return std::string(*c.display_name);
    if (mode == NameMode::Real && c.real_name) return std::string(*c.real_name);
    return "@" + std::string(c.user);
}

// Negative, zero or positive for ascending order; sorted() applies the direction. Only key 0
// depends on the mode, as it compares the names as they are shown.
int compare(const Contributor& a, const Contributor& b, NameMode mode, std::size_t key) {
    switch (key) {
        case 0:
            return three_way(lowered(shown_name(a, mode)), lowered(shown_name(b, mode)));
        case 1:
            return three_way(a.merged_prs, b.merged_prs);
        case 2:
            return three_way(a.commits, b.commits);
        case 3:
            return three_way(a.lines_added, b.lines_added);
        case 4:
            return three_way(a.lines_deleted, b.lines_deleted);
        case 5:
            return three_way(delta(a), delta(b));
        case 6:
            return three_way(a.binaries_added, b.binaries_added);
        case 7:
            return three_way(a.binaries_removed, b.binaries_removed);
        case kFirstKey:
            return three_way(a.first_commit, b.first_commit);
        case kLastKey:
            return three_way(a.last_commit, b.last_commit);
        // An unknown key makes all rows equal, which leaves sorted() to order them by name.
        default:
            return 0;
    }
}

// Returns pointers into `rows`, so the storage behind the span must outlive the result. The rows
// themselves are neither copied nor moved.
std::vector<const Contributor*> sorted(std::span<const Contributor> rows, NameMode mode, std::size_t key,
                                       bool ascending) {
    std::vector<const Contributor*> out;
    out.reserve(rows.size());
    for (const Contributor& c : rows) out.push_back(&c);
    std::stable_sort(out.begin(), out.end(), [&](const Contributor* a, const Contributor* b) {
        // Descending order flips the test instead of reversing the finished list, so ties are
        // still listed from A to Z. With two contributors at 12 commits, "ada" comes before "bob"
        // in both directions.
        if (const int k = compare(*a, *b, mode, key); k != 0) return ascending ? k < 0 : k > 0;
        if (const int n = compare(*a, *b, mode, kNameKey); n != 0) return n < 0;
        // Two people can show the same name, so the user name settles what is left.
        return a->user < b->user;
    });
    return out;
}

// Names and dates start with the lowest value, counts with the largest.
bool default_ascending(std::size_t key) noexcept {
    return key == kNameKey || key == kFirstKey || key == kLastKey;
}

// Cuts "2024-05-06T07:08:09Z" to "2024-05-06" and turns an empty time into a dash. Text of ten
// bytes or fewer is returned whole.
std::string date_of(std::string_view time) {
    if (time.empty()) return "—";
    // In UTF-8 a byte of the form 10xxxxxx continues a character. If the eleventh byte is one, the
    // cut would split that character, so the text is left uncut.
    const bool starts_character =
        time.size() > kDateBytes && (static_cast<unsigned char>(time[kDateBytes]) & 0xC0) != 0x80;
    return std::string(starts_character ? time.substr(0, kDateBytes) : time);
}

// The one-line account that name_link shows as a tooltip. It uses the user name whatever name mode
// is chosen.
std::string Contributor::summary() const {
    const std::string first = date_of(first_commit);
    const std::string last = date_of(last_commit);
    const std::string d = signed_text(delta(*this));
    return kit::i18n::format(
        "@{}: {} PRs, {} commits, +{} / −{} lines (Δ {}), +{} / −{} binary assets, {} – {}", user, merged_prs,
        commits, group(lines_added), group(lines_deleted), d, binaries_added, binaries_removed, first, last);
}

void contributors_ui(const shell::LinkOpener& open_link, std::span<const Contributor> rows,
                     std::uint64_t commits) {
    kit::Memory& memory = kit::toolkit::memory();
    // Works on a copy, or on a default View the first time. Changes made below last only because
    // the copy is inserted again at the end.
    View view = memory.find<View>(kViewKey) != nullptr ? *memory.find<View>(kViewKey) : View{};
    const kit::Tokens t = kit::Tokens::get();

    label(kit::i18n::tr("Show"));
    ImGui::SameLine();
    if (kit::widgets::text_button("creditsUsername", "Username", view.names == NameMode::User).clicked)
        view.names = NameMode::User;
    ImGui::SameLine();
    if (kit::widgets::text_button("creditsDisplayName", "Display name", view.names == NameMode::Display)
            .clicked)
        view.names = NameMode::Display;
    ImGui::SameLine();
    if (kit::widgets::text_button("creditsRealName", "Real name", view.names == NameMode::Real).clicked)
        view.names = NameMode::Real;
    ImGui::SameLine();
    ImGui::TextUnformatted("|");
    ImGui::SameLine();
    label(kit::i18n::tr("Sort"));
    ImGui::SameLine();
    // Room for a long label in its English form, plus two frame heights for the arrow and padding.
    ImGui::SetNextItemWidth(ImGui::CalcTextSize("Binary assets removed").x + ImGui::GetFrameHeight() * 2);
    // view.key indexes SORT_KEYS without a check, so it must stay below kSortKeys. The places here
    // that change it use loop indices under that bound.
    if (ImGui::BeginCombo("##credits-sort", std::string(kit::i18n::tr(SORT_KEYS[view.key].label)).c_str())) {
        for (std::size_t k = 0; k < kSortKeys; ++k) {
            if (ImGui::Selectable(std::string(kit::i18n::tr(SORT_KEYS[k].label)).c_str(), k == view.key)) {
                // Picking an entry here resets the direction even if the entry was already
                // selected, unlike a click on the table header, which reverses it.
                view.key = k;
                view.ascending = default_ascending(k);
            }
        }
        ImGui::EndCombo();
    }
    ImGui::SameLine();
    if (ImGui::SmallButton(view.ascending ? "▲" : "▼")) view.ascending = !view.ascending;
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", std::string(kit::i18n::tr("Reverse the order")).c_str());
    ImGui::SameLine();
    ImGui::TextUnformatted("|");
    ImGui::SameLine();
    if (kit::widgets::text_button("creditsGrabBag", "Grab bag", view.layout == Layout::GrabBag).clicked)
        view.layout = Layout::GrabBag;
    ImGui::SameLine();
    if (kit::widgets::text_button("creditsTable", "Table", view.layout == Layout::Table).clicked)
        view.layout = Layout::Table;

    // Sorted anew on each frame, after the controls, so a change made with them shows at once.
    const auto order = sorted(rows, view.names, view.key, view.ascending);
    const std::string header = kit::i18n::format("{} contributors · {} commits", rows.size(), group(commits));
    ImGui::TextUnformatted(header.c_str());
    ImGui::Separator();
    // EndChild has to follow whatever BeginChild returns, so the result is not tested.
    ImGui::BeginChild("credits-body", ImVec2(0.0f, kListHeight));
    if (rows.empty()) {
        label(kit::i18n::tr("No contributor data was built into this copy."));
    } else if (view.layout == Layout::Table) {
        // Takes the view by reference so that header clicks reach the insert at the end.
        table(open_link, order, view);
    } else {
        // The names run on like text. `used` is the width taken on the current line and `right` is
        // the width available.
        const float right = ImGui::GetContentRegionAvail().x;
        float used = 0.0f;
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (i > 0) {
                ImGui::SameLine();
                ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(t.text_muted.packed()), "·");
                const float next = ImGui::CalcTextSize(shown_name(*order[i], view.names).c_str()).x;
                // The last item here is the dot. Its width and the spacing on both sides count
                // before the next name is tried: with 200 used, a dot of 4 and a spacing of 8,
                // `used` becomes 220. At a limit of 300 a name 70 wide stays on the line, and one
                // 90 wide goes to the next.
                used += ImGui::GetItemRectSize().x + 2 * ImGui::GetStyle().ItemSpacing.x;
                if (used + next <= right) {
                    ImGui::SameLine();
                } else {
                    // Without SameLine the next name starts a new line, so the dot stays behind at
                    // the end of the old one.
                    used = 0.0f;
                }
            }
            name_link(open_link, *order[i], view.names);
            used += ImGui::GetItemRectSize().x;
        }
    }
    ImGui::EndChild();
    // Must come after the body, since table() may have changed the sort key or direction.
    memory.insert(kViewKey, view);
}

// Each model's percentage is taken of the larger of the two totals, through share(), and printed
// without decimals.
void models_ui(std::span<const ModelRow> rows, std::uint64_t total_a, std::uint64_t total_b) {
    ImGui::BeginChild("credits-models", ImVec2(0.0f, kListHeight));
    if (ImGui::BeginTable("models-table", kModelColumns, ImGuiTableFlags_RowBg)) {
        // These six headers, the six cells per model below and kModelColumns must match in number
        // and order.
        for (const char* h : {"Company", "Model", "Version", "Commits", "% of all commits", "Lines +/−"}) {
            ImGui::TableNextColumn();
            label(kit::i18n::tr(h));
        }
        for (const ModelRow& m : rows) {
            ImGui::TableNextRow();
            for (const std::string& cell :
                 {std::string(m.company), std::string(m.model), std::string(m.version), group(m.commits),
                  fmt::format("{:.0f}%", share(m.commits, total_a, total_b)),
                  fmt::format("+{} / −{}", group(m.lines_added), group(m.lines_deleted))}) {
                ImGui::TableNextColumn();
                ImGui::TextUnformatted(cell.c_str());
            }
        }
        ImGui::EndTable();
    }
    ImGui::EndChild();
}

}  // namespace vm::ui::dialogs::about::credits
