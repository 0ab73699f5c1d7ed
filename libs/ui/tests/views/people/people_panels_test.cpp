/*
 * Checks the rules behind the people pages and the face name editor through plain function calls,
 * with no frame drawn. JSON literals go through parsed() into the readers, and the resulting
 * structs are compared or handed on to the functions that word them. Many inputs are malformed,
 * since a reader is expected to drop or default a bad entry and keep the rest. Selection tests
 * build lists with numbered() and name the expected faces with keys_of().
 */
#include <gtest/gtest.h>

#include <cmath>
#include <json/value.hpp>
#include <string>
#include <ui/panels/faces/hints.hpp>
#include <ui/views/people/people.hpp>
#include <ui/views/people/person.hpp>
#include <ui/views/people/unnamed.hpp>
#include <vector>

namespace vm::ui::views::people {
namespace {

// A bad literal is reported with EXPECT, not ASSERT, because fatal assertions only compile in
// functions returning void. The caller then goes on with a default Value.
json::Value parsed(const char* text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? std::move(*v) : json::Value();
}

// Ten points a character, the ellipsis included.
float chars_wide(std::string_view s) {
    float n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a character counts once.
    // The three-byte ellipsis adds 10, and "Zoë" measures 30 although it has four bytes.
    for (const char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) n += 10.0f;
    return n;
}

TEST(PeopleView, SizesBadgesAndFitting) {
    EXPECT_FLOAT_EQ(views::people::sizes(90).card, 84.0f);
    EXPECT_FLOAT_EQ(views::people::sizes(480).tile, 180.0f);
    EXPECT_FLOAT_EQ(views::people::sizes(2000).card, 260.0f);
    EXPECT_FLOAT_EQ(views::people::sizes(std::nan("")).card, 154.4f);
    EXPECT_FLOAT_EQ(views::people::sizes(std::nan("")).tile, 105.6f);
    EXPECT_EQ(views::people::badge_text(999), "999");
    EXPECT_EQ(views::people::badge_text(1000), "999+");
    EXPECT_EQ(views::people::count_line(1), "1 photo");
    EXPECT_EQ(views::people::count_line(2), "2 photos");
    EXPECT_EQ(views::people::count_line(1000), "1000 photos");
    // Narrower than one card: still one column.
    EXPECT_EQ(views::people::columns(50.0f, 98.0f), 1u);
    EXPECT_EQ(views::people::columns(26.0f + 3 * 98.0f, 98.0f), 3u);
    // Rows meeting the visible band only.
    EXPECT_EQ(views::people::visible_rows(20, 100, 50, 1000, 1300),
              (std::pair<std::size_t, std::size_t>{9, 13}));
    // The end is exclusive: above, row 9 spans 920 to 1020 and row 12 spans 1220 to 1320, hence
    // {9, 13}. Here the five rows end at 520, well inside the band, so the end stops at the row
    // count.
    EXPECT_EQ(views::people::visible_rows(20, 100, 5, 0, 2000), (std::pair<std::size_t, std::size_t>{0, 5}));
    EXPECT_EQ(views::people::visible_rows(20, 100, 5, 3000, 4000),
              (std::pair<std::size_t, std::size_t>{5, 5}));
    // The ellipsis comes back even when it is wider than the room, 10 against 5.
    EXPECT_EQ(views::people::fit("A", chars_wide, 5.0f), "…");
    EXPECT_EQ(views::people::fit("Ada", chars_wide, 30.0f), "Ada");
    // The ellipsis counts towards the limit: four letters at 40 plus 10 make exactly 50. In the
    // next case "Zoë" and the ellipsis fill 40, and the two-byte ë is kept whole.
    EXPECT_EQ(views::people::fit("Alexandra", chars_wide, 50.0f), "Alex…");
    EXPECT_EQ(views::people::fit("Zoë Ångström", chars_wide, 40.0f), "Zoë…");
}

TEST(UnnamedFaces, ReadTolerantly) {
    // Only the first two faces survive. The others fail on a text index, a negative photo, a
    // missing rect and a rect with a text corner, in that order.
    const auto list =
        views::people::unnamed::parse(parsed(R"({"total": 7, "ordered": true, "ready": "yes", "faces": [
        {"photo": 1, "index": 0, "view": {"x0": 0.1, "y0": 0.2, "x1": 1, "y1": 0.9}, "rect": {"x0": 0, "y0": 0, "x1": 1, "y1": 1},
         "suggestion": {"name": "Ada", "score": 0.9}},
        {"photo": 2, "index": 1, "view": {"x0": 0.1}, "rect": {"x0": 0, "y0": 0, "x1": 0.5, "y1": 0.5}, "suggestion": null},
        {"photo": 3, "index": "1", "rect": {"x0": 0, "y0": 0, "x1": 1, "y1": 1}},
        {"photo": -3, "index": 1, "rect": {"x0": 0, "y0": 0, "x1": 1, "y1": 1}},
        {"photo": 4, "index": 2},
        {"photo": 5, "index": 0, "rect": {"x0": 0, "y0": 0, "x1": 1, "y1": "1"}}]})"));
    EXPECT_EQ(list.total, 7u);
    EXPECT_TRUE(list.ordered);
    EXPECT_FALSE(list.ready);
    ASSERT_EQ(list.faces.size(), 2u);
    EXPECT_EQ(list.faces[0].suggestion, "Ada");
    // A complete view box is preferred to rect. The second face's view has only x0, so its rect is
    // used instead of a partly filled box.
    EXPECT_EQ(list.faces[0].rect, (views::people::unnamed::Box{0.1, 0.2, 1.0, 0.9}));
    EXPECT_FALSE(list.faces[1].suggestion);
    EXPECT_EQ(list.faces[1].rect, (views::people::unnamed::Box{0, 0, 0.5, 0.5}));
    EXPECT_EQ(views::people::unnamed::parse(json::Value()).faces.size(), 0u);
    EXPECT_EQ(views::people::unnamed::count_text(list), "2 of 7");
    views::people::unnamed::Unnamed whole = list;
    whole.total = 2;
    EXPECT_EQ(views::people::unnamed::count_text(whole), "2");
}

TEST(UnnamedFaces, Subtitles) {
    views::people::unnamed::Unnamed empty;
    empty.ready = true;
    EXPECT_EQ(views::people::unnamed::subtitle(empty, 12), "Looking through your photos… 12 left");
    EXPECT_EQ(views::people::unnamed::subtitle(empty, 0),
              "No unnamed faces. Faces found in your photos appear here until you name them.");
    empty.ready = false;
    // Not being ready outranks the 12 photos still waiting, so no count is shown.
    EXPECT_EQ(views::people::unnamed::subtitle(empty, 12),
              "Turn on face recognition in Settings to find the faces in your photos.");
}

views::people::unnamed::Unnamed numbered(std::size_t n) {
    views::people::unnamed::Unnamed u;
    for (std::size_t i = 0; i < n; ++i)
        u.faces.push_back(views::people::unnamed::UnnamedFace{std::nullopt, 100 + i, 0, {}});
    u.total = n;
    return u;
}

// The positions index u.faces unchecked, so each must be below its size.
FaceKeys keys_of(const views::people::unnamed::Unnamed& u, std::initializer_list<std::size_t> at) {
    FaceKeys k;
    for (auto i : at) k.insert(u.faces[i].key());
    return k;
}

TEST(UnnamedFaces, ClicksAndShiftRanges) {
    const auto u = numbered(10);
    views::people::State st;
    views::people::unnamed::click(st, u, 3, false);
    // A Shift click selects from the anchor to the clicked face, both included, and leaves the
    // anchor at 3.
    views::people::unnamed::click(st, u, 7, true);
    EXPECT_EQ(st.unnamed_selection, keys_of(u, {3, 4, 5, 6, 7}));
    EXPECT_EQ(st.unnamed_anchor, 3u);
    EXPECT_TRUE(st.focus_unnamed_name);
    // The range 1 to 3 is added to the selection; if it replaced it, 4 to 7 would be gone.
    views::people::unnamed::click(st, u, 1, true);
    EXPECT_EQ(st.unnamed_selection, keys_of(u, {1, 2, 3, 4, 5, 6, 7}));
    // Past the end of the list: nothing.
    views::people::unnamed::click(st, u, 12, true);
    EXPECT_EQ(st.unnamed_selection.size(), 7u);
    // Without an anchor Shift toggles and anchors.
    views::people::State fresh;
    views::people::unnamed::click(fresh, u, 5, true);
    EXPECT_EQ(fresh.unnamed_selection, keys_of(u, {5}));
    EXPECT_EQ(fresh.unnamed_anchor, 5u);
    // Clicking the selected tile again empties the selection.
    views::people::unnamed::click(fresh, u, 5, false);
    EXPECT_TRUE(fresh.unnamed_selection.empty());
    EXPECT_FALSE(fresh.focus_unnamed_name);
}

TEST(UnnamedFaces, CommonSuggestionAndCompletion) {
    auto u = numbered(4);
    for (std::size_t i = 0; i < 3; ++i) u.faces[i].suggestion = "Ada";
    // Every selected face must carry the same name: face 3 has no suggestion, so including it
    // leaves no common one. A null list is accepted.
    EXPECT_EQ(views::people::unnamed::common_suggestion(&u, keys_of(u, {0, 1, 2})), "Ada");
    EXPECT_EQ(views::people::unnamed::common_suggestion(&u, keys_of(u, {0, 1, 2, 3})), std::nullopt);
    EXPECT_EQ(views::people::unnamed::common_suggestion(nullptr, keys_of(u, {0})), std::nullopt);
    const std::vector<std::string> names{"Ada", "Adam", "Ad", "Bea"};
    // Prefixes match regardless of case, and a name equal to the typed text is left out: "ad"
    // drops Ad, while " ada " is trimmed first and then drops Ada.
    EXPECT_EQ(views::people::unnamed::completions(names, "ad"), (std::vector<std::string>{"Ada", "Adam"}));
    EXPECT_EQ(views::people::unnamed::completions(names, " ada "), (std::vector<std::string>{"Adam"}));
    EXPECT_TRUE(views::people::unnamed::completions(names, "   ").empty());
    const std::vector<std::string> many{"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8"};
    EXPECT_EQ(views::people::unnamed::completions(many, "A").size(), 6u);
}

TEST(NameHints, ReadFromTheSuggestAnswer) {
    // Hints are keyed by the face's index, so the entry without one is lost, while face 2 stays
    // with nothing to suggest.
    const auto hints = panels::faces::hints_of(parsed(R"({"photos": [{"id": 1, "faces": [
        {"index": 0, "suggestion": {"name": "Ada", "score": 0.8},
         "candidates": [{"name": "Ada", "score": 0.8}, {"name": "Bo", "score": "high"}, {"name": "Cy", "score": 1}]},
        {"suggestion": {"name": "Lost", "score": 0.5}},
        {"index": 2, "suggestion": null, "candidates": "none"}]}]})"));
    ASSERT_EQ(hints.size(), 2u);
    ASSERT_TRUE(hints.contains(0));
    ASSERT_TRUE(hints.contains(2));
    EXPECT_EQ(hints.at(0).suggestion, (panels::faces::Candidate{"Ada", 0.8f}));
    // Bo is dropped for its text score; Cy's whole number 1 is read as 1.0.
    EXPECT_EQ(hints.at(0).candidates, (std::vector<panels::faces::Candidate>{{"Ada", 0.8f}, {"Cy", 1.0f}}));
    EXPECT_FALSE(hints.at(2).suggestion);
    EXPECT_TRUE(panels::faces::hints_of(parsed(R"({"photos": []})")).empty());
}

TEST(NameEditor, Rows) {
    using Row = panels::faces::EditorRow;
    const std::vector<panels::faces::Candidate> five{
        {"A", 0.874f}, {"B", -0.2f}, {"C", 0.5f}, {"D", 0.4f}, {"E", 0.3f}};
    const auto rows = panels::faces::editor_rows(five, {}, "");
    // Five candidates are cut to the first three. Labels show whole percents and stop at zero:
    // 0.874 gives 87%, -0.2 gives 0%.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(panels::faces::row_label(rows[0]), "A   87%");
    EXPECT_EQ(panels::faces::row_label(rows[1]), "B   0%");
    // Candidate rows stay whatever the text; the completion skips a name already listed.
    const std::vector<panels::faces::Candidate> anna{{"Anna", 0.6f}};
    const std::vector<std::string> names{"Anna", "ANNA", "Andre", "Bo"};
    // Anna and ANNA both count as already listed, since names compare without case. Andre comes
    // from the known names, so its row has no score.
    EXPECT_EQ(panels::faces::editor_rows(anna, names, "an"),
              (std::vector<Row>{{"Anna", 0.6f}, {"Andre", std::nullopt}}));
    EXPECT_EQ(panels::faces::editor_rows(anna, names, "zz"), (std::vector<Row>{{"Anna", 0.6f}}));
    EXPECT_EQ(panels::faces::row_label(Row{"Andre", std::nullopt}), "Andre");
    std::vector<std::string> ten;
    for (int i = 0; i < 10; ++i) ten.push_back("Name " + std::to_string(i));
    EXPECT_EQ(panels::faces::editor_rows({}, ten, "name").size(), panels::faces::kMostEditorRows);
}

TEST(NameHints, DetectorOffer) {
    EXPECT_EQ(panels::faces::detector_to_offer(json::Value()), nullptr);
    EXPECT_EQ(panels::faces::detector_to_offer(
                  parsed(R"({"models": [{"id": "d", "role": "detector", "installed": true}]})")),
              nullptr);
    // The embedder is passed over for its role, and the first of the two detectors is taken. The
    // parsed value has a name here, so it still exists when offered is read.
    const auto two = parsed(R"({"models": [{"id": "e", "role": "embedder", "installed": false},
        {"id": "d1", "role": "detector", "installed": false}, {"id": "d2", "role": "detector"}]})");
    const json::Value* offered = panels::faces::detector_to_offer(two);
    ASSERT_NE(offered, nullptr);
    EXPECT_EQ(offered->find("id")->as_string(), "d1");
}

TEST(PersonPage, ReadNotesAndLabels) {
    const auto page =
        views::people::person::parse(parsed(R"({"name": "Ada", "total": 3, "pendingPhotos": 12, "ready": true,
        "confirmed": [{"photo": 1, "index": 0, "rect": {"x0": 0, "y0": 0, "x1": 1, "y1": 1}},
                      {"photo": 2, "rect": {"x0": 0, "y0": 0, "x1": 1, "y1": 1}}],
        "more": [{"photo": 3, "index": 1, "score": 0.6178, "view": {"x0": 0.1, "y0": 0.1, "x1": 0.2, "y1": 0.2},
                  "rect": {"x0": 0, "y0": 0, "x1": 1, "y1": 1}},
                 {"photo": 4, "index": 0, "score": "0.9", "rect": {"x0": 0, "y0": 0, "x1": 1, "y1": 1}}]})"));
    EXPECT_EQ(page.name, "Ada");
    EXPECT_EQ(page.total, 3u);
    EXPECT_EQ(page.pending_photos, 12u);
    EXPECT_TRUE(page.ready);
    ASSERT_EQ(page.confirmed.size(), 1u);
    ASSERT_EQ(page.more.size(), 2u);
    EXPECT_DOUBLE_EQ(page.more[0].rect.x0, 0.1);
    // A text score becomes 0 and the face is kept, whereas a hint candidate with a text score is
    // dropped.
    EXPECT_FLOAT_EQ(page.more[1].score, 0.0f);
    EXPECT_EQ(views::people::person::candidate_hover("Ada", page.more[0].score),
              "Looks like Ada (similarity 0.62). Click to confirm.");
    EXPECT_EQ(views::people::person::parse(json::Value()).total, 0u);
    EXPECT_EQ(views::people::person::faces_label(1), "1 face");
    EXPECT_EQ(views::people::person::faces_label(3), "3 faces");
    using panels::faces::Setup;
    // The setup state takes precedence: when it is off, the note appears even with the flag true.
    // Once ready, a true flag silences the note although 12 photos wait; with false, the wording
    // depends on that count.
    EXPECT_EQ(views::people::person::note("Ada", Setup::off, true, 0),
              "Face recognition is off. Turn it on to find more photos of Ada.");
    EXPECT_EQ(views::people::person::note("Ada", Setup::needs_model, false, 0),
              "Face recognition needs a model, in Settings, to find more photos of Ada.");
    EXPECT_EQ(views::people::person::note("Ada", Setup::ready, true, 12), std::nullopt);
    EXPECT_EQ(views::people::person::note("Ada", Setup::ready, false, 12),
              "Looking through your photos… 12 left");
    EXPECT_EQ(views::people::person::note("Ada", Setup::ready, false, 0),
              "No other faces look like Ada yet. Faces appear here as your photos are scanned.");
}

}  // namespace
}  // namespace vm::ui::views::people
