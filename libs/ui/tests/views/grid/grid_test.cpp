// The library grid: its layout, texts and painters as tables, and whole frames of the grid on the demo
// library driven by pointer input.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <catalog/op.hpp>
#include <catalog/stacks.hpp>
#include <chrono>
#include <cmath>
#include <engine/render/demo.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <json/value.hpp>
#include <thread>
#include <ui/kit/input.hpp>
#include <ui/kit/locale.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/render/render.hpp>
#include <ui/shell/toast.hpp>
#include <ui/views/chips/chips.hpp>
#include <ui/views/grid/cell.hpp>
#include <ui/views/grid/cell_ratios.hpp>
#include <ui/views/grid/context_menu.hpp>
#include <ui/views/grid/folder_header.hpp>
#include <ui/views/grid/grid.hpp>
#include <ui/views/grid/groups.hpp>
#include <ui/views/grid/layout.hpp>
#include <ui/views/left/sidebar_state.hpp>

#include "app_frames.hpp"
#include "gui_fixture.hpp"

namespace vm::ui::views::grid {
namespace {

using catalog::PhotoId;

// The checks read layout()'s results as plain numbers. Content starts 4 in from the left and the
// top. Cells are 1 apart in the square rule and 6 apart in the justified one, and the total height
// counts the gap under the last row. A change to one of those constants moves nearly all the
// expected values here.
TEST(GridLayout, EdgeCasesOfBothRules) {
    // With no photos the height is the top margin alone, with no gap for a row that does not
    // exist.
    const auto empty = views::grid::layout({}, {}, false, 995.0f, 199.0f);
    EXPECT_TRUE(empty.cells.empty());
    EXPECT_TRUE(empty.headers.empty());
    EXPECT_TRUE(empty.rows.empty());
    EXPECT_EQ(empty.height, 4.0f);

    // Square: floor(996 / 200) = 4 columns of (995 - 3) / 4 = 248, step 249.
    const std::vector<float> five(5, 1.0f);
    // Five photos in four columns leave one for a second row, which starts one step lower, at 4 +
    // 249 = 253, and keeps the normal cell size rather than stretching.
    const auto sq = views::grid::layout(five, {}, true, 995.0f, 199.0f);
    ASSERT_EQ(sq.rows.size(), 2u);
    EXPECT_EQ(sq.cells[0], (kit::Rect{4, 4, 252, 252}));
    EXPECT_EQ(sq.cells[1].min_x, 4.0f + 249.0f);
    EXPECT_EQ(sq.cells[4], (kit::Rect{4, 4 + 249, 252, 4 + 249 + 248}));
    // A row holds its first photo, the one past its last, its top and its bottom. Photo 4 is alone
    // in this one, hence 4 to 5. The bottom, 501, is the cell's own edge; the list's height is 502
    // because it adds the gap.
    EXPECT_EQ(sq.rows[1], (GridRow{4, 5, 253, 501}));
    EXPECT_EQ(sq.height, 4.0f + 2 * 249.0f);
    // Narrower than the size: one column as wide as the whole width.
    const auto narrow = views::grid::layout(std::vector<float>(2, 1.0f), {}, true, 100.0f, 199.0f);
    // floor(101 / 200) is 0 columns, which is raised to one. The cell is then 100 wide, not 199,
    // and the second begins at 4 + 100 + 1 = 105.
    EXPECT_EQ(narrow.cells[1], (kit::Rect{4, 105, 104, 205}));

    // Justified: one photo whose natural height exceeds the size keeps exactly the size, left-aligned.
    const std::vector<float> one{1.5f};
    // At full width the photo would be 1000 / 1.5 = 666 high. Held to 200 it is 300 wide, so the
    // rest of the row stays empty.
    const auto single = views::grid::layout(one, {}, false, 1000.0f, 200.0f);
    EXPECT_EQ(single.cells[0], (kit::Rect{4, 4, 4 + 300, 204}));
    EXPECT_EQ(single.height, 4.0f + 200.0f + 6.0f);
    // An aspect of 0.01 counts as 0.05 in its width and in the row sum: 20 such photos fill 1000 at
    // height (1000 - 19 * 6) / 1 = 886 > 200, so the last row is clipped to 200 and each is 10 wide.
    const auto thin = views::grid::layout(std::vector<float>(3, 0.01f), {}, false, 1000.0f, 200.0f);
    EXPECT_FLOAT_EQ(thin.cells[0].width(), 0.05f * 200.0f);
    EXPECT_FLOAT_EQ(thin.cells[1].min_x, 4.0f + 10.0f + 6.0f);
    // Rows close at the first candidate no higher than the size: 1000 wide, aspects 1.5 each:
    // 1 photo 666, 2 photos (1000-6)/3 = 331.3, 3 photos (1000-12)/4.5 = 219.6, 4: (1000-18)/6 = 163.7.
    const auto rows = views::grid::layout(std::vector<float>(6, 1.5f), {}, false, 1000.0f, 200.0f);
    // Six photos split as four and two: the fourth is the first to bring the row down to 200 or
    // less, and the remaining two cannot do so before the list ends.
    ASSERT_EQ(rows.rows.size(), 2u);
    EXPECT_EQ(rows.rows[0].end, 4u);
    EXPECT_NEAR(rows.rows[0].bottom - rows.rows[0].top, 982.0f / 6.0f, 1e-3);
    EXPECT_NEAR(rows.cells[3].max_x, 1004.0f, 1e-3);                  // the row fills the width exactly
    EXPECT_FLOAT_EQ(rows.rows[1].bottom - rows.rows[1].top, 200.0f);  // two left: (994)/3 > 200, clipped
}

// Groups change where rows may break but not how photos are indexed: each group starts a new row
// under its own header, while cells stay in the order of the aspects passed in.
TEST(GridLayout, GroupsHaveHeadersGapsAndClipToTheList) {
    const std::vector<float> aspects(4, 1.0f);
    const std::vector<views::grid::Group> groups{{0, 1},
                                                 {2, 9}};  // photo 1 is in no group; the second is clipped
    const auto lay = views::grid::layout(aspects, groups, true, 995.0f, 199.0f);
    ASSERT_EQ(lay.headers.size(), 2u);
    // A header is 40 high and runs past the cells on both sides, from 0 to 995 + 2 * 4 = 1003. The
    // cells of its group begin right at its lower edge, 44.
    EXPECT_EQ(lay.headers[0], (kit::Rect{0, 4, 1003, 44}));
    // A photo outside the groups still keeps its slot, with an empty rectangle. If it were
    // dropped, the indices of the photos after it would no longer match the list.
    EXPECT_TRUE(views::grid::is_empty(lay.cells[1]));
    EXPECT_EQ(lay.cells[0].min_y, 44.0f);
    // Group 1 ends after one row of 249 and the group gap of 8.
    EXPECT_EQ(lay.headers[1].min_y, 44.0f + 249.0f + 8.0f);
    // Photo 3 is the second of its group, so it stands in the second column; columns are counted
    // from the group's start, not from the photo's place in the list.
    EXPECT_EQ(lay.cells[3].min_x, 4.0f + 249.0f);
    EXPECT_EQ(lay.height, lay.headers[1].max_y + 249.0f + 8.0f);
    for (const auto& row : lay.rows) EXPECT_TRUE(row.end <= 1 || row.start >= 2);  // no row spans groups
    // The first row covers 44 to 292 and so ends above 300. The next covers 341 to 589 and is the
    // answer, even though 300 falls in the space between them. A position past the last row gives
    // the number of rows, which is a valid end for a loop but not an index.
    EXPECT_EQ(views::grid::first_row_reaching(lay.rows, 300.0f), 1u);
    EXPECT_EQ(views::grid::first_row_reaching(lay.rows, 1e9f), lay.rows.size());
}

TEST(GridLayout, AspectsFollowCropAndQuarterTurns) {
    engine::Session s;
    engine::demo::load(s);
    const auto visible = *s.visible();
    ASSERT_GE(visible.size(), 2u);
    // An id the catalog does not hold must still give an aspect, since the layout needs one for
    // each photo in the list. It gets 1.5.
    const PhotoId missing{999'999};
    const std::vector<PhotoId> ids{visible[0], missing};
    const auto a = views::grid::aspects(ids, s.catalog());
    const auto p = s.catalog().photo(visible[0]);
    const bool turned = geom::swaps_axes(p->develop->orientation);
    const auto& crop = p->develop->crop.geometry.rect;
    // The crop is measured on the picture as it is shown, so a quarter turn swaps the pixel sides
    // before the crop's fractions are applied. A 6 × 4 photo turned and uncropped has an aspect of
    // 4 / 6 = 0.67.
    const double w = turned ? p->height : p->width;
    const double h = turned ? p->width : p->height;
    EXPECT_NEAR(a[0], crop.width() * w / (crop.height() * h), 1e-4);
    EXPECT_EQ(a[1], 1.5f);
}

// The aspects kept by id give what looking up each record gives, for any order of the photos, after a
// photo is turned, removed or added and after more changes than the catalog keeps; they are filled from
// every photo only when a change is no longer kept or the library is another.
TEST(GridLayout, AspectsKeptByIdFollowTheCatalog) {
    engine::Session s;
    engine::demo::load(s);
    std::vector<PhotoId> ids = *s.visible();
    ASSERT_GE(ids.size(), 3u);
    // The unknown id is in the list so that the kept table has to give the same fallback as the
    // direct lookup.
    ids.push_back(PhotoId{999'999});
    CellRatios table;
    // Compares the table with a lookup of each record, for the list and for its reverse. The
    // reverse would fail if the table kept its values by position instead of by id.
    const auto same = [&](const std::string& what) {
        std::vector<PhotoId> reversed(ids.rbegin(), ids.rend());
        EXPECT_EQ(table.of(ids, s.catalog(), s.library_gen()), views::grid::aspects(ids, s.catalog()))
            << what;
        EXPECT_EQ(table.of(reversed, s.catalog(), s.library_gen()),
                  views::grid::aspects(reversed, s.catalog()))
            << what;
    };
    same("filled");
    // Starts from a copy of the photo's present settings and changes the orientation alone, so the
    // commit affects the aspect through the turn and nothing else.
    const auto turn = [&](PhotoId id, geom::Orientation o) {
        develop::DevelopSettings d = *s.catalog().photo(id)->develop;
        d.orientation = o;
        return catalog::Op{
            catalog::Op::SetDevelop{id, catalog::make_settings(d), "Rotate", "2024-03-01T00:00:00"}};
    };
    ASSERT_TRUE(s.commit("Rotate", turn(ids[0], geom::Orientation::Rotate90)));
    ASSERT_TRUE(s.commit("Remove", catalog::Op{catalog::Op::RemovePhoto{ids[1]}}));
    same("a photo turned and one removed");
    // Still the first fill: the turn and the removal were taken over from the catalog's recent
    // changes, one photo at a time.
    EXPECT_EQ(table.fills(), 1u);
    // The loop runs to kKept inclusive, which makes kKept + 1 commits, one more than the catalog
    // remembers. Switching between two orientations makes each commit differ from the one before
    // it.
    for (std::size_t i = 0; i <= catalog::RecentChanges::kKept; ++i)
        ASSERT_TRUE(s.commit("Rotate",
                             turn(ids[2], i % 2 ? geom::Orientation::Normal : geom::Orientation::Rotate270)));
    same("more changes than kept");
    // The check above asks twice, forward and reversed, yet costs one fill: the second request
    // finds the table already up to date.
    EXPECT_EQ(table.fills(), 2u);
    (void)table.of(ids, s.catalog(), s.library_gen() + 1);
    // The catalog is the same as before and only the library's generation differs, so that number
    // alone has to force the refill. Ids can repeat between libraries, and kept aspects would then
    // belong to other photos.
    EXPECT_EQ(table.fills(), 3u) << "another library's photos are not this one's";
}

TEST(GridCell, BucketsCaptionsAndAccessLabels) {
    // The language is shared state that outlives a test. It is set before the first text is built
    // and put back to English at the end, so that the next test does not start in French.
    kit::i18n::set_language(kit::Locale::En);
    struct Edge {
        float ppp, w, h;
        std::uint64_t bucket;
    };
    // The longer side in points, times the pixels per point, is rounded up to a bucket. 150 × 100
    // at 2 pixels per point needs 300 and gets 384. The bounds are inclusive: 384 stays in its
    // bucket and 385 goes to 512.
    for (const Edge& e : {Edge{1, 300, 200, 384}, Edge{1, 500, 10, 512}, Edge{1, 200, 200, 256},
                          Edge{2, 150, 100, 384}, Edge{1, 384, 0, 384}, Edge{1, 385, 0, 512}})
        EXPECT_EQ(views::grid::wanted_edge(e.ppp, e.w, e.h), e.bucket) << e.w;

    struct Caption {
        std::string shutter;
        std::optional<float> aperture;
        std::optional<std::uint32_t> iso;
        std::optional<float> focal;
        std::string want;
    };
    // Values that are missing are left out together with their separator, and a dash stands in
    // when none is left. A whole number of seconds gains a unit, while a fraction and a text that
    // already ends in one are kept. The aperture drops a zero decimal, 11.0 to 11, and the focal
    // length is rounded, 35.4 to 35.
    const std::vector<Caption> captions{
        {"", std::nullopt, 200, std::nullopt, "ISO 200"},
        {"", std::nullopt, std::nullopt, std::nullopt, "—"},
        {"1/250", 2.8f, std::nullopt, std::nullopt, "1/250 · f/2.8"},
        {"2", 11.0f, 100, 35.4f, "2 s · f/11 · ISO 100 · 35 mm"},
        {"0.5s", 8.0f, std::nullopt, std::nullopt, "0.5s · f/8"},
    };
    for (const auto& c : captions) {
        // A new photo for each case, so that a value set by one cannot show up in the caption of
        // the next.
        catalog::Photo p =
            catalog::Photo::make(PhotoId{1}, catalog::Source::demo(0), "IMG_1.CR3", "CR3", 6, 4, "");
        p.meta.shutter = c.shutter;
        p.meta.aperture = c.aperture;
        p.meta.iso = c.iso;
        p.meta.focal_mm = c.focal;
        EXPECT_EQ(views::grid::caption_text(p, shell::GridInfo::exposure), c.want);
    }
    catalog::Photo p =
        catalog::Photo::make(PhotoId{1}, catalog::Source::demo(0), "trip.final.jpg", "JPEG", 6, 4, "");
    // Only the last extension goes, so a dot inside the name is kept. A name without a dot, as
    // below, is shown whole.
    EXPECT_EQ(views::grid::caption_text(p, shell::GridInfo::filename), "trip.final");
    EXPECT_EQ(views::grid::caption_text(p, shell::GridInfo::date), "No date");
    p.file_name = "README";
    EXPECT_EQ(views::grid::caption_text(p, shell::GridInfo::filename), "README");

    p.rating = 1;
    p.flag = catalog::Flag::Pick;
    p.label = catalog::ColorLabel::Blue;
    // The parts follow a fixed order: name, stars, flag, label. The label's display name is passed
    // in by the caller, in the caller's language, and only the words around it come from the
    // translation.
    EXPECT_EQ(views::grid::access_label(p, "Blue"), "README, 1 star, picked, Blue label");
    p.rating = 2;
    p.flag = catalog::Flag::Reject;
    p.label.reset();
    // With the label cleared its part disappears along with the comma before it, and the star word
    // turns plural from two.
    EXPECT_EQ(views::grid::access_label(p, ""), "README, 2 stars, rejected");
    kit::i18n::set_language(kit::Locale::Fr);
    p.label = catalog::ColorLabel::Red;
    p.flag = catalog::Flag::None;
    // The same parts in French, where the word for label comes before its name. No flag means no
    // part for it.
    EXPECT_EQ(views::grid::access_label(p, "Rouge"), "README, 2 étoiles, étiquette Rouge");
    kit::i18n::set_language(kit::Locale::En);
}

TEST(GridTexts, CountsTitlesEmptyStatesAndToastsInBothLanguages) {
    struct Row {
        kit::Locale lang;
        std::string got, want;
    };
    // The wrapper sets the language and calls the function at once, because these texts are built
    // in the language current at the time of the call. The rows below mix both languages in one
    // list, whose elements are evaluated from first to last.
    const auto en = [](auto f) {
        kit::i18n::set_language(kit::Locale::En);
        return f();
    };
    const auto fr = [](auto f) {
        kit::i18n::set_language(kit::Locale::Fr);
        return f();
    };
    const json::Value three = *json::parse(R"({"photos":[1,2,3]})");
    const json::Value one = *json::parse(R"({"photos":[1]})");
    const json::Value two_files = *json::parse(R"({"files":["a","b"]})");
    // The total is named only when it is asked for, known and different from the shown count. The
    // title mentions a selection from two photos on, and the similar-photos text treats a missing
    // list as zero. The last four rows have no wrapper and so run in the language of the row
    // before them, French, in which their words are spelled the same. A stack position is passed
    // from zero and shown from one: 2 of 7 reads 3/7, while a collapsed stack shows its size
    // alone.
    const std::vector<std::pair<std::string, std::string>> rows{
        {en([] { return views::chips::count_text(120, 500, true); }), "120 of 500 photos"},
        {fr([] { return views::chips::count_text(120, 500, true); }), "120 photos sur 500"},
        {en([] { return views::chips::count_text(120, 500, false); }), "120 photos"},
        {en([] { return views::chips::count_text(500, 500, true); }), "500 photos"},
        {en([] { return views::chips::count_text(3, std::nullopt, true); }), "3 photos"},
        {en([] { return views::chips::title_text(1, "9 photos"); }), "9 photos"},
        {en([] { return views::chips::title_text(2, "9 photos"); }), "2 selected · 9 photos"},
        {fr([] { return views::chips::title_text(2, "9 photos"); }), "2 sélectionnée(s) · 9 photos"},
        {en([&] { return views::grid::similar_toast(three); }),
         "3 similar photos · View ▸ Clear Filters to see all"},
        {en([&] { return views::grid::similar_toast(one); }),
         "1 similar photo · View ▸ Clear Filters to see all"},
        {en([] { return views::grid::similar_toast(json::Value::object()); }),
         "0 similar photos · View ▸ Clear Filters to see all"},
        {fr([&] { return views::grid::similar_toast(three); }),
         "3 photos semblable(s) · Affichage › Effacer les filtres pour tout voir"},
        {en([&] { return views::grid::exported_toast(two_files); }), "Exported 2 photos"},
        {fr([&] { return views::grid::exported_toast(two_files); }), "2 photos exportée(s)"},
        {views::grid::group_count_text(1), "· 1 photo"},
        {views::grid::group_count_text(12), "· 12 photos"},
        {views::grid::stack_text(false, 2, 7), "3/7"},
        {views::grid::stack_text(true, 0, 7), "7"},
    };
    for (const auto& [got, want] : rows) EXPECT_EQ(got, want);

    struct Empty {
        bool chips, default_filter, browsed;
        std::optional<std::size_t> total;
        std::string title, hint;
    };
    kit::i18n::set_language(kit::Locale::En);
    // The cases are tried in an order: filter chips win, then a filter that is not the default,
    // then a browsed folder, then the general hint. With chips, the number of hidden photos is
    // named only when the total is known and above zero; otherwise the hint falls back to removing
    // a filter.
    const std::vector<Empty> empties{
        {true, false, false, 40, "No photos match the active filters",
         "40 photos in All Photos are hidden by the filters above"},
        {true, false, false, 0, "No photos match the active filters",
         "Remove a filter above, or choose Clear all"},
        {true, false, false, std::nullopt, "No photos match the active filters",
         "Remove a filter above, or choose Clear all"},
        {false, true, true, 3, "No photos in this folder",
         "Turn on Include subfolders, or pick another folder under Local"},
        {false, true, false, 0, "No photos",
         "Import photos with File → Import Photos… (Cmd+Shift+I), or drop them here"},
        {false, false, false, 9, "No matching photos",
         "A filter is hiding this view's photos: change it, or clear it (View → Clear Filters)"},
    };
    for (const auto& e : empties) {
        const auto got =
            views::grid::empty_state(e.chips, e.default_filter, e.browsed, e.total, "All Photos");
        EXPECT_EQ(got.title, e.title);
        EXPECT_EQ(got.hint, e.hint);
    }
    kit::i18n::set_language(kit::Locale::Fr);
    EXPECT_EQ(views::grid::empty_state(true, false, false, 40, "Toutes les photos").hint,
              "40 photos de Toutes les photos sont masquées par les filtres ci-dessus");
    kit::i18n::set_language(kit::Locale::En);

    // The automatic grouping gets coarser as the thumbnails get smaller, since more photos fit on
    // the screen: 150 gives days, 149 months and 109 years. An explicit choice is kept whatever
    // the size.
    EXPECT_EQ(views::grid::grouping(catalog::GroupBy::Auto, 150.0f), catalog::GroupBy::Day);
    EXPECT_EQ(views::grid::grouping(catalog::GroupBy::Auto, 149.0f), catalog::GroupBy::Month);
    EXPECT_EQ(views::grid::grouping(catalog::GroupBy::Auto, 109.0f), catalog::GroupBy::Year);
    EXPECT_EQ(views::grid::grouping(catalog::GroupBy::None, 300.0f), catalog::GroupBy::None);
}

TEST(FolderHeader, BreadcrumbsShownCountsAndPaths) {
    // Splitting drops the leading slash, so the crumbs alone cannot tell an absolute path from a
    // relative one. That is why crumb_path() is given the original path as well.
    const auto crumbs = views::grid::folder_breadcrumbs("/Users/a/Pictures/2024/Trip");
    EXPECT_EQ(crumbs, (std::vector<std::string>{"Users", "a", "Pictures", "2024", "Trip"}));
    EXPECT_EQ(views::grid::crumbs_shown(250.0f), 3u);  // the last three: Pictures, 2024, Trip
    // The index is inclusive and counts from the start of the whole path, not from the first crumb
    // shown: crumb 3 is 2024. The leading slash comes back from the original path.
    EXPECT_EQ(views::grid::crumb_path("/Users/a/Pictures/2024/Trip", crumbs, 3), "/Users/a/Pictures/2024");
    // The count stays within one and four: even a width of 0 keeps one crumb, and a very wide
    // header stops at four.
    EXPECT_EQ(views::grid::crumbs_shown(79.0f), 1u);
    EXPECT_EQ(views::grid::crumbs_shown(0.0f), 1u);
    EXPECT_EQ(views::grid::crumbs_shown(2000.0f), 4u);
    const auto win = views::grid::folder_breadcrumbs("C:\\Photos\\2024");
    EXPECT_EQ(win, (std::vector<std::string>{"C:", "Photos", "2024"}));
    // A path with a drive letter gets no leading slash, and its parts are joined with forward
    // slashes whatever separated them before.
    EXPECT_EQ(views::grid::crumb_path("C:\\Photos\\2024", win, 1), "C:/Photos");
    // Doubled and trailing slashes give no empty crumbs, which would otherwise be links without a
    // name.
    EXPECT_EQ(views::grid::folder_breadcrumbs("//a//b/"), (std::vector<std::string>{"a", "b"}));
}

TEST(Toast, FadeTintWrapAndBox) {
    const kit::Rgba text{233, 231, 224};
    // Set for 1.4 s at t = 0: opaque until 1.15 s, half at 1.275 s, nothing at 1.4 s.
    EXPECT_EQ(shell::toast_look(0, 1.4, 1.15, 1000, text).background, (kit::Rgba{0, 0, 0, 200}));
    // The last 0.25 s are the fade: (1.4 - 1.275) / 0.25 = 0.5, and half of the full alpha of 200
    // is 100.
    EXPECT_EQ(shell::toast_look(0, 1.4, 1.275, 1000, text).background, (kit::Rgba{0, 0, 0, 100}));
    // At the end the text's colour channels are zero too, not its alpha alone.
    EXPECT_EQ(shell::toast_look(0, 1.4, 1.4, 1000, text).text, (kit::Rgba{0, 0, 0, 0}));
    // The tinted toast has its own dark text in place of the colour passed in, which is meant for
    // the dark background, and a fully opaque box.
    const auto red = shell::toast_look(1, 10, 0, 1000, text);
    EXPECT_EQ(red.background, (kit::Rgba{245, 200, 200, 255}));
    EXPECT_EQ(red.text, (kit::Rgba{36, 24, 24, 255}));
    // The text may use the window's width less 80, held between 200 and 720. 500 gives 420, while
    // 250 would give 170 and is raised to 200.
    EXPECT_EQ(shell::toast_look(0, 10, 0, 1600, text).wrap, 720.0f);
    EXPECT_EQ(shell::toast_look(0, 10, 0, 250, text).wrap, 200.0f);
    EXPECT_EQ(shell::toast_look(0, 10, 0, 500, text).wrap, 420.0f);
    const kit::Rect canvas{0, 0, 1000, 800};
    // The box adds 20 on the left and right and 11 above and below, but is at least 40 high. Text
    // of 14 would need 36 and is raised to 40; text of 40 gives 62.
    const kit::Rect box = shell::toast_box(100, 14, canvas);
    EXPECT_EQ(box, (kit::Rect{430, 720, 570, 760}));  // 40 high, centre 60 above the bottom
    EXPECT_EQ(shell::toast_box(100, 40, canvas).height(), 62.0f);
}

// The demo library in the photo grid, in a window of 1600 × 1000.
struct GridApp {
    // Declared before the app because members are built in this order and destroyed in reverse:
    // the ImGui context exists before the app and outlives it.
    testing::Gui gui;
    shell::VelmoraApp app;
    kit::input::InputFeed feed;
    // The app's clock in seconds, moved by frame() and not by real time, so timed effects depend
    // on the number of frames. A test can add to it to jump ahead.
    double now = 0.0;
    // Applied again at each frame, so a test resizes the window by changing this and then running
    // frames.
    ImVec2 display{1600, 1000};

    // Language and view are set before the first frame, so no frame is drawn in another state. A
    // test that needs particular photos passes its own session in place of the demo library.
    explicit GridApp(std::unique_ptr<engine::Session> session = make_session())
        : app(std::move(session), shell::UiState::make_default(), std::make_shared<shell::FrameWaker>()) {
        app.state().language = kit::Locale::En;
        app.state().view = shell::ViewMode::photoGrid;
        gui.ctx.make_current();
        ImGui::GetIO().DisplaySize = ImVec2(1600, 1000);
        frames(3);  // fonts, then the grid, then the grid with its scroll bar
    }
    static std::unique_ptr<engine::Session> make_session() {
        auto s = std::make_unique<engine::Session>();
        engine::demo::load(*s);
        return s;
    }
    // One turn of the window: the queued input is fed first, then the app's logic runs, then the
    // interface is drawn, so the frame reacts to input pushed just before it. The context is made
    // current each time because a test may have switched to another one.
    void frame() {
        gui.ctx.make_current();
        ImGui::GetIO().DisplaySize = display;
        now += 0.05;
        feed.feed();
        app.logic(now);
        gui.frame([&] { app.ui(); });
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }
    // Runs frames until the queued input is used up, at least one in any case. A press and its
    // release can take separate frames, so the number is not known beforehand. The two frames
    // after that let the effects of the last event reach the screen and the widget list.
    void settle() {
        do frame();
        while (!feed.empty());
        frames(2);
    }
    // Null when the last frame drew no widget of that name, which is how the tests check for
    // absence. The pointer leads into the app's widget list, so a rectangle needed after another
    // frame has to be copied.
    const kit::Rect* rect(std::string_view name) const {
        const auto* e = kit::widgets::find(app.widgets(), name);
        return e ? &e->rect : nullptr;
    }
    // Clicks the middle of a named widget; button 1 is the right one. The modifiers are pushed
    // even when there are none, which releases those of an earlier click. If the widget is
    // missing, the failed assertion leaves this helper only, and the calling test goes on.
    void click(std::string_view name, std::uint8_t mods = 0, int button = 0) {
        const kit::Rect* r = rect(name);
        ASSERT_NE(r, nullptr) << name;
        feed.push(kit::input::Modifiers{mods});
        feed.push(kit::input::PointerMove{(r->min_x + r->max_x) / 2, (r->min_y + r->max_y) / 2});
        feed.push(kit::input::PointerButton{button, true, mods});
        feed.push(kit::input::PointerButton{button, false, mods});
        settle();
    }
    std::vector<std::uint64_t> selection() {
        std::vector<std::uint64_t> out;
        for (const PhotoId id : app.session().selection().ids) out.push_back(id.value);
        return out;
    }
};

// The cache counts how often it built its layouts, date runs and stacks. Comparing the counts
// shows that frames without a change reuse them, which the picture alone could not show.
TEST(GridFrames, NamesEveryShownPhotoAndKeepsTheLayoutOfAnUnchangedView) {
    GridApp f;
    const auto visible = *f.app.session().visible();
    ASSERT_EQ(visible.size(), 24u);
    EXPECT_NE(f.rect("grid:title"), nullptr);
    EXPECT_NE(f.rect("grid:count"), nullptr);
    std::size_t thumbs = 0;
    // The comparison gives true or false, added as 1 or 0, so this counts the cells.
    for (const auto& e : f.app.widgets()) thumbs += e.name.starts_with("thumb:");
    EXPECT_GT(thumbs, 0u);
    EXPECT_NE(f.rect(fmt::format("thumb:{}", visible.front().value)), nullptr);
    const auto built = views::grid::drawn_cache(f.app)->layouts_built;
    const auto runs = views::grid::drawn_cache(f.app)->runs_built;
    f.frames(5);
    EXPECT_EQ(views::grid::drawn_cache(f.app)->layouts_built, built);
    EXPECT_EQ(views::grid::drawn_cache(f.app)->runs_built, runs);
    EXPECT_EQ(views::grid::drawn_cache(f.app)->stacks_built, 1u);
    ASSERT_TRUE(f.app.canvas_rect().has_value());
    // The square grid rebuilds the layout only; the date runs and stacks stay.
    f.app.state().view = shell::ViewMode::squareGrid;
    f.frames(3);
    // The number is required to grow, not to grow by one, since a switch of view may need more
    // than one layout. After that it has to stand still.
    EXPECT_GT(views::grid::drawn_cache(f.app)->layouts_built, built);
    const auto square_built = views::grid::drawn_cache(f.app)->layouts_built;
    f.frames(3);
    EXPECT_EQ(views::grid::drawn_cache(f.app)->layouts_built, square_built);
    EXPECT_EQ(views::grid::drawn_cache(f.app)->runs_built, runs);
    EXPECT_EQ(views::grid::drawn_cache(f.app)->stacks_built, 1u);
}

TEST(GridFrames, ClicksSelectReplaceExtendAndToggle) {
    GridApp f;
    // A copy of the list, so that an index keeps meaning the same photo after the app's own list
    // has changed.
    const auto visible = *f.app.session().visible();
    const auto name = [&](std::size_t i) { return fmt::format("thumb:{}", visible[i].value); };
    f.click(name(0));
    EXPECT_EQ(f.selection(), (std::vector<std::uint64_t>{visible[0].value}));
    EXPECT_EQ(f.app.session().active(), visible[0]);
    // Shift extends from the photo clicked before, 0, to 2 and takes 1 in between. Taking 1 out
    // again leaves 0 and 2, so the plain click that follows has to drop two photos and add one
    // that was not selected.
    f.click(name(2), kit::input::kShift);
    EXPECT_EQ(f.selection().size(), 3u);
    f.click(name(1), kit::input::kCtrl);  // Command: toggles the photo out
    EXPECT_EQ(f.selection().size(), 2u);
    f.click(name(1));
    EXPECT_EQ(f.selection(), (std::vector<std::uint64_t>{visible[1].value}));
}

TEST(GridFrames, RightClickSelectsTheOutsidePhotoAndOffersTheMenu) {
    GridApp f;
    const auto visible = *f.app.session().visible();
    const auto name = [&](std::size_t i) { return fmt::format("thumb:{}", visible[i].value); };
    f.click(name(0));
    f.click(name(1), kit::input::kShift);
    ASSERT_EQ(f.selection().size(), 2u);
    // Inside the selection: both stay selected.
    f.click(name(1), 0, 1);
    EXPECT_EQ(f.selection().size(), 2u);
    ASSERT_NE(f.rect("photomenu:Open in Detail"), nullptr);
    EXPECT_NE(f.rect("photomenu:Delete Photo"), nullptr);
    EXPECT_EQ(f.rect("photomenu:Remove from Album"), nullptr);  // All Photos is no album
    // Outside it: the menu's first frame selects that photo alone.
    f.click("grid:title");  // a click outside closes the menu
    EXPECT_EQ(f.rect("photomenu:Open in Detail"), nullptr);
    f.click(name(2), 0, 1);
    EXPECT_EQ(f.selection(), (std::vector<std::uint64_t>{visible[2].value}));
    // An entry runs its command: one star.
    ASSERT_NE(f.app.session().catalog().photo(visible[2])->rating, 1);
    // The first click opens the submenu, and its entries are then found under the same prefix as
    // those of the menu itself. The rating was checked beforehand not to be one star, or the final
    // check would hold without the command.
    f.click("photomenu:Set Rating");
    f.click("photomenu:★");
    EXPECT_EQ(f.app.session().catalog().photo(visible[2])->rating, 1);
}

TEST(GridFrames, ACellWhosePhotoIsGoneDrawsAndNamesNothing) {
    GridApp f;
    // A second context gives the cell a window with nothing else in it, drawn without the app's
    // own frame around it.
    testing::Gui gui;
    gui.ctx.make_current();
    ImGui::GetIO().DisplaySize = ImVec2(800, 600);
    kit::widgets::Registry names;
    gui.frame([&] {
        ImGui::Begin("cells");
        views::grid::cell(f.app, PhotoId{999'999}, kit::Rect{0, 0, 100, 100}, false, true, 1.0f);
        // Taken inside the frame, right after the cell, so the list holds what that one call has
        // named.
        names = kit::widgets::take_registry();
        ImGui::End();
    });
    EXPECT_TRUE(names.empty());
}

// Turns a JSON text into the parameters of a command. A text that does not parse fails the test
// but still yields a null value, so the caller does not read an empty result. It uses EXPECT
// because ASSERT needs a function that returns nothing.
json::Value grid_params(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : json::Value();
}

TEST(GridFrames, LabelMenuSetsTheLabelAndClosesTheMenu) {
    GridApp f;
    const auto visible = *f.app.session().visible();
    const auto name = [&](std::size_t i) { return fmt::format("thumb:{}", visible[i].value); };
    f.click(name(1));
    f.click(name(1), 0, 1);
    f.click("photomenu:Set Color Label");
    for (const char* row : {"photomenu:red", "photomenu:yellow", "photomenu:green", "photomenu:blue",
                            "photomenu:purple", "photomenu:None", "photomenu:Edit Label Names…"})
        EXPECT_NE(f.rect(row), nullptr) << row;
    f.click("photomenu:blue");
    EXPECT_EQ(f.app.session().catalog().photo(visible[1])->label, catalog::ColorLabel::Blue);
    // One click on a colour both sets the label and closes the submenu together with the menu
    // above it.
    EXPECT_EQ(f.rect("photomenu:Open in Detail"), nullptr);  // closed in the frame of the click
    EXPECT_EQ(f.app.state().toast->text, "Blue Label");
}

TEST(GridFrames, TheKeywordPainterAddsOrRemovesWithoutSelecting) {
    GridApp f;
    const auto visible = *f.app.session().visible();
    const auto name = [&](std::size_t i) { return fmt::format("thumb:{}", visible[i].value); };
    f.click(name(0));
    // In these format strings doubled braces stand for single ones in the JSON, and the plain pair
    // takes the photo's id.
    ASSERT_TRUE(f.app.run("photo.setMeta", grid_params(fmt::format(R"({{"ids":[{}],"addKeywords":["sky"]}})",
                                                                   visible[1].value))));
    f.app.state().keywordPainter = "Sky";
    const auto keywords = [&](std::size_t i) {
        return f.app.session().catalog().photo(visible[i])->meta.keywords;
    };
    const auto has = [](const std::vector<std::string>& list, std::string_view word) {
        return std::find(list.begin(), list.end(), word) != list.end();
    };
    // Counted before the click, with the one keyword that is about to go already taken off.
    const std::size_t others = keywords(1).size() - 1;
    // The click removes rather than adds because the painter's word is matched without regard to
    // case. With an exact match the photo would end up with both spellings.
    f.click(name(1));  // holds "sky": the painter's "Sky" takes it away and leaves the others
    EXPECT_FALSE(has(keywords(1), "sky"));
    EXPECT_EQ(keywords(1).size(), others);
    // The painter toggles, so the photo must start without the word for a click to add it.
    ASSERT_FALSE(has(keywords(2), "Sky"));
    f.click(name(2));
    EXPECT_TRUE(has(keywords(2), "Sky"));
    EXPECT_EQ(f.selection(), (std::vector<std::uint64_t>{visible[0].value}));
}

TEST(GridFrames, DraggingASelectionCarriesItAndDroppingOnNothingChangesNothing) {
    GridApp f;
    const auto visible = *f.app.session().visible();
    const auto name = [&](std::size_t i) { return fmt::format("thumb:{}", visible[i].value); };
    f.click(name(0));
    f.click(name(2), kit::input::kShift);
    ASSERT_EQ(f.selection().size(), 3u);
    // The whole catalog as text, so that the comparison at the end notices a change to any photo
    // or album it contains, not just to the photos dragged.
    const std::string before = f.app.session().catalog().to_snapshot();
    // The drag starts on the middle one of the three selected photos, and the rectangle is copied
    // because the frames below replace the widget list.
    const kit::Rect r = *f.rect(name(1));
    f.feed.push(kit::input::PointerMove{r.min_x + 20, r.min_y + 20});
    f.feed.push(kit::input::PointerButton{0, true, 0});
    f.settle();
    // The pointer moves in four steps of 60 with frames between them, since a press becomes a drag
    // only after the pointer has travelled while held. It stays 400 below the cell's top, away
    // from the sidebar.
    for (int step = 1; step <= 4; ++step) {
        f.feed.push(kit::input::PointerMove{r.min_x + 20 + 60.0f * static_cast<float>(step), r.min_y + 400});
        f.settle();
    }
    ASSERT_TRUE(views::left::sidebar_state(f.app).dragged_photos.has_value());
    EXPECT_EQ(views::left::sidebar_state(f.app).dragged_photos->size(),
              3u);  // a photo of the selection drags all of it
    f.feed.push(kit::input::PointerButton{0, false, 0});
    f.settle();
    EXPECT_FALSE(views::left::sidebar_state(f.app).dragged_photos.has_value());
    // Pressing on a selected photo must not reduce the selection to that photo while a drag may
    // follow, or the drag would carry one instead of three.
    EXPECT_EQ(f.selection().size(), 3u);
    EXPECT_EQ(f.app.session().catalog().to_snapshot(), before);
}

TEST(GridFrames, GroupHeadersSelectTheirRunAndStackPillsToggle) {
    GridApp f;
    const auto visible = *f.app.session().visible();
    const auto& runs = *views::grid::drawn_cache(f.app)->runs;
    ASSERT_GE(runs.size(), 2u);
    // A run without a date has an empty key, and its header is named "unknown" instead.
    const std::string first = fmt::format("group:{}", runs[0].key.empty() ? "unknown" : runs[0].key);
    const std::string second = fmt::format("group:{}", runs[1].key.empty() ? "unknown" : runs[1].key);
    f.click(first);
    EXPECT_EQ(f.selection().size(), runs[0].count);
    // With Shift the second run is added to the first. The plain click after it shows the other
    // half of the rule, going back to the first run alone.
    f.click(second, kit::input::kShift);
    EXPECT_EQ(f.selection().size(), runs[0].count + runs[1].count);
    f.click(first);
    EXPECT_EQ(f.selection().size(), runs[0].count);

    // Two photos in one expanded stack: both pills, then a click collapses it.
    ASSERT_TRUE(f.app.run("stack.group", grid_params(fmt::format(R"({{"ids":[{},{}],"collapsed":false}})",
                                                                 visible[0].value, visible[1].value))));
    f.frames(2);
    // An expanded stack shows its photos one by one, and each carries a pill, so either can be
    // used to collapse it.
    ASSERT_NE(f.rect(fmt::format("stack:{}", visible[0].value)), nullptr);
    ASSERT_NE(f.rect(fmt::format("stack:{}", visible[1].value)), nullptr);
    const auto* stack = catalog::stack_of(f.app.session().catalog(), visible[0]);
    ASSERT_NE(stack, nullptr);
    EXPECT_FALSE(stack->collapsed);
    f.click(fmt::format("stack:{}", visible[0].value));
    // The stack is looked up again after the click; the pointer taken earlier describes the
    // catalog before the command.
    EXPECT_TRUE(catalog::stack_of(f.app.session().catalog(), visible[0])->collapsed);
}

// The photo becomes active while the grid is not on screen, so no scroll can happen at that
// moment. The grid has to notice it when it is drawn again.
TEST(GridFrames, BackFromTheLoupeTheGridScrollsToTheActivePhoto) {
    GridApp f;
    const auto visible = *f.app.session().visible();
    EXPECT_EQ(*f.app.grid_scroll(), 0.0f);
    f.app.state().view = shell::ViewMode::detail;
    f.frames(2);
    ASSERT_TRUE(
        f.app.run("library.select", grid_params(fmt::format(R"({{"ids":[{}]}})", visible.back().value))));
    f.app.state().view = shell::ViewMode::photoGrid;
    f.frames(4);
    ASSERT_TRUE(f.app.grid_scroll().has_value());
    EXPECT_GT(*f.app.grid_scroll(), 0.0f);
    // Cells get a name only when they are drawn, so finding the last photo shows that the grid
    // really went there and did not just move.
    EXPECT_NE(f.rect(fmt::format("thumb:{}", visible.back().value)), nullptr);
}

// Photos leaving the list before the first photo on screen leave the photos on screen where they are, as
// photos entering before them do (an import's batches, the newest first): the grid scrolls with the change
// in the same frame. The user's own scrolling still moves the view.
TEST(GridFrames, PhotosLeavingBeforeTheScreenKeepThePhotosOnScreenInPlace) {
    GridApp f;
    f.display = ImVec2(1600, 600);
    f.app.state().thumbSize = 200.0f;  // a few photos a row: the list is several screens high
    f.frames(3);
    const auto visible = *f.app.session().visible();
    const kit::Rect first = *f.rect(fmt::format("thumb:{}", visible[0].value));
    f.feed.push(kit::input::PointerMove{first.min_x + 10, first.min_y + 10});
    // The pointer is moved over the grid first because the wheel scrolls what lies under it. A
    // negative amount goes down the list.
    f.feed.push(kit::input::Wheel{0, -700, true});
    f.settle();
    const float scrolled = *f.app.grid_scroll();
    ASSERT_GT(scrolled, first.height());
    // A photo on screen, and the photos of the first row, above the screen now.
    const kit::Rect canvas = *f.app.canvas_rect();
    // The photo to watch is the first one lying wholly inside the canvas, so it can move either
    // way and still be seen. The photos to delete are those whose top is where the first row has
    // gone, its old top less the scroll, within half a point of rounding. Their ids are joined
    // with commas for the JSON list.
    std::optional<PhotoId> middle;
    std::string above;
    for (const PhotoId id : visible) {
        const kit::Rect* r = f.rect(fmt::format("thumb:{}", id.value));
        if (r == nullptr) continue;
        if (!middle && r->min_y > canvas.min_y && r->max_y < canvas.max_y) middle = id;
        if (std::abs(r->min_y - (first.min_y - scrolled)) < 0.5f)
            above += fmt::format("{}{}", above.empty() ? "" : ",", id.value);
    }
    ASSERT_TRUE(middle);
    ASSERT_FALSE(above.empty());
    const std::string name = fmt::format("thumb:{}", middle->value);
    const kit::Rect before = *f.rect(name);
    // The delete and its undo each make another photo active, which the grid would scroll to: the photo on
    // screen is made the active one again before the next frame.
    const auto keep_active = [&] {
        ASSERT_TRUE(
            f.app.run("library.select", grid_params(fmt::format(R"({{"ids":[{}]}})", middle->value))));
    };
    keep_active();
    f.frames(2);
    // Making the photo active must not scroll by itself, since it is in full view. If it did, the
    // checks below could not tell that movement from one caused by the delete.
    ASSERT_EQ(*f.rect(name), before);
    ASSERT_TRUE(f.app.run("photo.delete", grid_params(fmt::format(R"({{"ids":[{}]}})", above))));
    keep_active();
    // Exactly one frame, because the scroll has to be corrected in the same frame as the list.
    // With more frames a jump that lasts for one of them would go unnoticed.
    f.frames(1);
    ASSERT_LT(f.app.session().visible()->size(), visible.size());
    EXPECT_EQ(*f.rect(name), before);
    // The cell stays in place because the scroll shrinks by the height that vanished above it.
    EXPECT_LT(*f.app.grid_scroll(), scrolled);
    f.frames(1);
    EXPECT_EQ(*f.rect(name), before) << "the frame after";
    // Undone, the photos come back before it.
    ASSERT_TRUE(f.app.run("edit.undo", json::Value::object()));
    keep_active();
    f.frames(1);
    ASSERT_EQ(f.app.session().visible()->size(), visible.size());
    EXPECT_EQ(*f.rect(name), before);
    // Compared for equality: the way out and back must end on the same number, or repeated deletes
    // and undos would let the view drift.
    EXPECT_EQ(*f.app.grid_scroll(), scrolled);
    f.frames(1);
    EXPECT_EQ(*f.rect(name), before) << "the frame after";
    // The wheel still scrolls.
    f.feed.push(
        kit::input::PointerMove{(before.min_x + before.max_x) / 2, (before.min_y + before.max_y) / 2});
    f.feed.push(kit::input::Wheel{0, 100, true});
    f.settle();
    EXPECT_LT(*f.app.grid_scroll(), scrolled);
}

// Ratings and steps deep in a grid of 22,010 photos of 4:3 (rows of heights with long fractions), as a
// person culling gives them: each leaves every
// cell on screen where it was, to the last bit, and the grid's scroll where it was while the active photo
// stays on screen. The window paints again only what a frame draws otherwise; a cell moved by a rounding
// of the scroll makes it paint the whole grid.
TEST(GridFrames, RatingsDeepInALongGridLeaveEveryCellWhereItWas) {
    constexpr int kPhotos = 22'010;
    constexpr std::size_t kStart = 3'000;
    constexpr int kSteps = 12;
    auto session = std::make_unique<engine::Session>();
    for (int i = 0; i < kPhotos; ++i) {
        // The files do not exist, so no picture can be read from them. The layout needs only the
        // 4032 × 3024 recorded here.
        auto p = catalog::Photo::make(
            session->new_photo_id(), catalog::Source::file(fmt::format("/nonexistent/{}.jpg", i)),
            fmt::format("IMG_{:05}.jpg", i), "JPEG", 4032, 3024, "2026-01-01T00:00:00");
        ASSERT_TRUE(session->apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
    }
    GridApp f(std::move(session));
    const auto visible = *f.app.session().visible();
    ASSERT_EQ(visible.size(), static_cast<std::size_t>(kPhotos));
    ASSERT_TRUE(
        f.app.run("library.select", grid_params(fmt::format(R"({{"ids":[{}]}})", visible[kStart].value))));
    f.frames(4);
    // From 8,192 up, neighbouring floats are about 0.001 apart, so adding and taking away a row
    // height with a long fraction no longer gives the same number back. Near the top of the list
    // such an error could stay hidden.
    ASSERT_GT(*f.app.grid_scroll(), 10'000.0f);
    // Every cell on screen, by name.
    const auto cells = [&] {
        std::vector<std::pair<std::string, kit::Rect>> out;
        for (const auto& e : f.app.widgets())
            if (e.name.starts_with("thumb:")) out.emplace_back(e.name, e.rect);
        return out;
    };
    for (int i = 0; i < kSteps; ++i) {
        const auto before = cells();
        const float scroll = *f.app.grid_scroll();
        const std::size_t at = kStart + static_cast<std::size_t>(i);
        // No ids are given, so the command applies to the selected photo, which is the one at
        // `at`: the start before the loop, and later the one chosen at the end of the previous
        // step.
        ASSERT_TRUE(f.app.run("photo.rate", grid_params(R"({"rating":2})")));
        f.frames(1);
        // Equality without a tolerance is intended here. A difference in the last bit is what the
        // test looks for, and EXPECT_NEAR would let it pass.
        EXPECT_EQ(*f.app.grid_scroll(), scroll)
            << fmt::format("{} then {} after rating photo {}", scroll, *f.app.grid_scroll(), at);
        EXPECT_EQ(cells(), before) << "after rating photo " << at;
        ASSERT_TRUE(f.app.run("library.select",
                              grid_params(fmt::format(R"({{"ids":[{}]}})", visible[at + 1].value))));
        f.frames(2);  // a step into the next row scrolls in the frame after
    }
}

TEST(GridFrames, AnEmptyViewDrawsNoCellsAndTheToastExpires) {
    GridApp f;
    ASSERT_TRUE(f.app.run("library.filter", grid_params(R"({"text":"no photo is called this"})")));
    f.frames(2);
    for (const auto& e : f.app.widgets()) EXPECT_FALSE(e.name.starts_with("thumb:")) << e.name;
    // The count is named even with nothing to count, so the bar above the grid stays when the
    // cells go.
    EXPECT_NE(f.rect("grid:count"), nullptr);
    f.app.toast_for("short", 1.4);
    // Two frames move the clock by 0.1 s, well within the 1.4 s. The jump of 1.5 s then passes the
    // end in a single frame, which has to drop the toast.
    f.frames(2);
    EXPECT_TRUE(f.app.state().toast.has_value());
    f.now += 1.5;
    f.frames(1);
    EXPECT_FALSE(f.app.state().toast.has_value());
}

TEST(GridFrames, APinnedHeaderCoversTheTopOfTheViewportAndSelectsItsGroup) {
    GridApp f;
    f.app.state().thumbSize = 100.0f;  // grouped by year: one run holds many photos
    f.display = ImVec2(1600, 400);
    f.frames(3);
    const auto& runs = *views::grid::drawn_cache(f.app)->runs;
    ASSERT_FALSE(runs.empty());
    // With one photo in the run, a click on its header and a click on a cell would select the same
    // number, and the last check could not tell them apart.
    ASSERT_GT(runs[0].count, 1u);
    const auto visible = *f.app.session().visible();
    const kit::Rect first = *f.rect(fmt::format("thumb:{}", visible[0].value));
    // Scroll a little: the viewport top now lies inside the first group, below its header.
    f.feed.push(kit::input::PointerMove{first.min_x + 10, first.min_y + 10});
    f.feed.push(kit::input::Wheel{0, -60, true});
    f.settle();
    // A header is 40 high, so beyond this scroll the group's own header has left the viewport and
    // what is drawn at the top is the pinned one.
    ASSERT_GT(*f.app.grid_scroll(), 40.0f);
    // Right under the title bar, where the first row of cells has moved to, the pinned header takes the
    // click.
    const float below_title = f.app.canvas_rect()->min_y + 44.0f;
    f.feed.push(kit::input::PointerMove{first.min_x + 10, below_title + 20});
    f.feed.push(kit::input::PointerButton{0, true, 0});
    f.feed.push(kit::input::PointerButton{0, false, 0});
    f.settle();
    // The whole run was selected, not one photo, so the header took the click before the cell
    // below it.
    EXPECT_EQ(f.selection().size(), std::min<std::size_t>(runs[0].count, visible.size()));
}

TEST(GridThumbs, RequestsFollowTheBucketAndSkipPhotosTheCatalogLacks) {
    GridApp f;
    auto& renderer = f.app.renderer();
    const PhotoId id = f.app.session().visible()->front();
    const auto record = f.app.session().catalog().photo(id);
    // The frames run so far have already asked for thumbnails. They are cleared first, or the
    // checks below could be met by one of those requests.
    renderer.evict_thumbs({}, 0);
    // The size asked for is rounded up to its bucket, and the request counts for that bucket only,
    // neither for the larger 512 nor for the smaller 256.
    views::grid::request_thumb(f.app, id, 300, kVisiblePriority);  // bucket 384
    EXPECT_TRUE(renderer.thumb_current(record, 384, kVisiblePriority));
    EXPECT_FALSE(renderer.thumb_current(record, 512, kVisiblePriority));
    EXPECT_FALSE(renderer.thumb_current(record, 256, kVisiblePriority));
    // Looks the entry up anew on each call and returns a copy, so a key saved earlier can be
    // compared with the present one.
    const auto wanted = [&] {
        const auto it = renderer.wanted().find(shell::render::Slot::thumb(id));
        return it == renderer.wanted().end() ? std::optional<shell::render::Wanted>() : it->second;
    };
    ASSERT_TRUE(wanted().has_value());
    const std::uint64_t key_384 = wanted()->key;
    // 380 rounds up to the same 384 as 300 did. If the key followed the exact size, each small
    // change of the thumbnail size would ask for all pictures again.
    views::grid::request_thumb(f.app, id, 380,
                               kVisiblePriority);  // the same bucket: nothing new
    EXPECT_EQ(wanted()->key, key_384);
    views::grid::request_thumb(f.app, id, 500, kVisiblePriority);  // bucket 512: asked again
    EXPECT_TRUE(renderer.thumb_current(record, 512, kVisiblePriority));
    EXPECT_NE(wanted()->key, key_384);

    // A photo the catalog lacks leaves neither a memo nor a wanted entry, so ids that are gone
    // cannot pile up in the renderer.
    const std::size_t memos = renderer.thumb_memos();
    const PhotoId missing{999'999};
    views::grid::request_thumb(f.app, missing, 300, kVisiblePriority);
    EXPECT_EQ(renderer.thumb_memos(), memos);
    EXPECT_FALSE(renderer.wanted().contains(shell::render::Slot::thumb(missing)));
}

// Frames a folder scan is given to bring its files in.
constexpr int kScanFrames = 500;

TEST(GridFrames, TheFolderHeaderBrowsesCrumbsSwitchesSubfoldersAndAddsLocalPhotos) {
    namespace fs = std::filesystem;
    // The process id keeps test runs at the same time out of each other's folder. What an earlier
    // run with the same id may have left is removed first, as extra files would change the number
    // of photos added.
    const fs::path root = fs::temp_directory_path() / fmt::format("vm-grid-folder-{}", ::getpid());
    fs::remove_all(root);
    fs::create_directories(root / "trip" / "day2");
    for (const char* name : {"a.jpg", "b.jpg"})
        fs::copy_file(fs::path(VM_SAMPLES_DIR) / "jpeg/IMG_5910.jpg", root / "trip" / name);
    GridApp f;
    ASSERT_TRUE(f.app.run("library.browse",
                          grid_params(fmt::format(R"({{"path":"{}"}})", (root / "trip").string()))));
    f.frames(2);
    EXPECT_NE(f.rect("grid:folderHeader"), nullptr);
    EXPECT_NE(f.rect("grid:count"), nullptr);
    // The folder header takes the place of the title, while the count is shown in both.
    EXPECT_EQ(f.rect("grid:title"), nullptr);
    const auto crumbs = views::grid::folder_breadcrumbs(f.app.session().browse()->path);
    // Crumbs are named by their place in the full path, not among those shown, so the last one has
    // the same name however many fit.
    const std::string last = fmt::format("crumb:{}", crumbs.size() - 1);
    ASSERT_NE(f.rect(last), nullptr);

    f.click("check:includeSubfolders");
    ASSERT_TRUE(f.app.session().browse().has_value());
    EXPECT_TRUE(f.app.session().browse()->subfolders);
    // The switch changes only whether subfolders are included. Joining the crumbs up to the last
    // one has to give back the very path they were split from.
    EXPECT_EQ(f.app.session().browse()->path,
              views::grid::crumb_path(f.app.session().browse()->path, crumbs, crumbs.size() - 1));

    // Browsing scans the folder on a worker: its files come in as Local photos over the next frames.
    for (int frame = 0; frame < kScanFrames && f.rect("button:addToLibrary") == nullptr; ++frame) {
        // The scan runs in real time on its own thread, while the app's clock moves by frames.
        // Without the wait all frames could pass before the files are found.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        f.frames(1);
    }
    ASSERT_NE(f.rect("button:addToLibrary"), nullptr);
    f.click("button:addToLibrary");
    EXPECT_EQ(f.app.state().toast->text, "Added 2 photos to My Photos");
    // Adding turns the same records from local photos into library photos, and with none left to
    // add the button goes.
    for (const PhotoId id : *f.app.session().visible())
        EXPECT_FALSE(f.app.session().catalog().photo(id)->local);
    f.frames(2);
    EXPECT_EQ(f.rect("button:addToLibrary"), nullptr);

    // A click on the parent crumb browses the parent folder.
    f.click(fmt::format("crumb:{}", crumbs.size() - 2));
    // The folder browsed lies directly in the root, so the last crumb but one stands for the root
    // itself.
    EXPECT_EQ(f.app.session().browse()->path,
              views::grid::crumb_path(root.string(), crumbs, crumbs.size() - 2));
    fs::remove_all(root);
}

TEST(GridFrames, ContextMenuEntriesFollowTheSourceAndTheSelection) {
    GridApp f;
    // A reference, so the reads after each command below see the catalog as it then is.
    const auto& cat = f.app.session().catalog();
    std::optional<catalog::AlbumId> portfolio;
    std::optional<catalog::AlbumId> folder;
    for (const auto& [id, album] : cat.albums) {
        if (album.name == "Portfolio") portfolio = id;
        if (album.folder) folder = id;
    }
    // The test relies on the demo library holding both a plain album of that name and a folder of
    // albums.
    ASSERT_TRUE(portfolio && folder);
    // Reads the visible list at each call, because the source changes between the calls, and
    // returns the photo so that the caller can check what happened to it.
    const auto open_menu_on_first = [&] {
        const auto visible = *f.app.session().visible();
        f.click(fmt::format("thumb:{}", visible[0].value), 0, 1);
        return visible[0];
    };
    // All Photos: the album entries are absent; the album submenu lists plain albums only.
    open_menu_on_first();
    EXPECT_EQ(f.rect("photomenu:Remove from Album"), nullptr);
    EXPECT_EQ(f.rect("photomenu:Set as Album Cover"), nullptr);
    f.click("photomenu:Add to Album");
    EXPECT_NE(f.rect("photomenu:Portfolio"), nullptr);
    EXPECT_EQ(f.rect(fmt::format("photomenu:{}", cat.album(*folder)->name)), nullptr);
    // Closes the menu before the source changes, so the next one opens fresh for the new list.
    f.click("grid:title");

    // A plain album: both entries; Remove from Album takes the photo out of it.
    ASSERT_TRUE(f.app.run("library.source",
                          grid_params(fmt::format(R"({{"kind":"album","id":{}}})", portfolio->value))));
    f.frames(2);
    const PhotoId first = open_menu_on_first();
    EXPECT_NE(f.rect("photomenu:Set as Album Cover"), nullptr);
    f.click("photomenu:Remove from Album");
    // Read after the click, so this is the album's list without the photo.
    const auto& members = cat.album(*portfolio)->photos;
    EXPECT_EQ(std::find(members.begin(), members.end(), first), members.end());

    // A selection holding a deleted photo: Restore and Delete Permanently instead of Delete Photo.
    ASSERT_TRUE(f.app.run("library.source", grid_params(R"({"kind":"all"})")));
    f.frames(2);
    const PhotoId gone = f.app.session().visible()->front();
    ASSERT_TRUE(f.app.run("photo.delete", grid_params(fmt::format(R"({{"ids":[{}]}})", gone.value))));
    ASSERT_TRUE(f.app.run("library.source", grid_params(R"({"kind":"recentlyDeleted"})")));
    f.frames(2);
    open_menu_on_first();
    EXPECT_NE(f.rect("photomenu:Restore"), nullptr);
    EXPECT_NE(f.rect("photomenu:Delete Permanently"), nullptr);
    EXPECT_EQ(f.rect("photomenu:Delete Photo"), nullptr);
    f.click("photomenu:Restore");
    EXPECT_FALSE(cat.photo(gone)->deleted);
}

// The colour the last frame paints at `p` with the font atlas (fills, outlines, glyphs; pictures left
// out): that of the last opaque triangle over it, in painting order; none when nothing covers it.
std::optional<ImU32> grid_atlas_colour_at(ImVec2 p) {
    const ImDrawData* data = ImGui::GetDrawData();
    if (data == nullptr) return std::nullopt;
    const ImTextureID atlas = ImGui::GetIO().Fonts->TexID;
    // The sign tells on which side of the line from a to b the point lies, and zero means on it.
    // For a = (0, 0), b = (10, 0) and q = (5, 5) it is 10 * 5 - 0 = 50.
    const auto side = [](ImVec2 a, ImVec2 b, ImVec2 q) {
        return (b.x - a.x) * (q.y - a.y) - (b.y - a.y) * (q.x - a.x);
    };
    std::optional<ImU32> colour;
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList& list = *data->CmdLists[l];
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            // A triangle counts only inside its command's clip rectangle, whose right and lower
            // edges do not belong to it.
            const ImVec4& clip = cmd.ClipRect;
            if (cmd.UserCallback != nullptr || cmd.TextureId != atlas || p.x < clip.x || p.y < clip.y ||
                p.x >= clip.z || p.y >= clip.w)
                continue;
            for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
                // Indices are relative to the command's own vertex offset. Leaving out either
                // offset would read another command's triangles once a list has grown large.
                const auto vertex = [&](unsigned k) -> const ImDrawVert& {
                    return list.VtxBuffer[static_cast<int>(
                        cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i + k)])];
                };
                const ImDrawVert &a = vertex(0), &b = vertex(1), &c = vertex(2);
                const float ab = side(a.pos, b.pos, p), bc = side(b.pos, c.pos, p),
                            ca = side(c.pos, a.pos, p);
                // Inside means on the same side of all three edges. Both signs are accepted
                // because triangles may run either way round.
                const bool inside = (ab >= 0 && bc >= 0 && ca >= 0) || (ab <= 0 && bc <= 0 && ca <= 0);
                // The alpha bits survive the AND only when all three corners are fully opaque. The
                // soft edges of shapes, which fade to clear at their outer corners, are therefore
                // left out.
                const bool opaque = ((a.col & b.col & c.col) >> IM_COL32_A_SHIFT & 0xFF) == 0xFF;
                if (inside && opaque) colour = a.col;
            }
        }
    }
    return colour;
}

// The grid's scroll area has no fill of its own: below the cells the central panel's list colour
// shows, and nothing paints over it.
TEST(GridFrames, TheListColourOfTheCentralPanelShowsBelowTheCells) {
    // Two photos fill less than one row, which leaves most of the canvas without cells to look at.
    auto session = std::make_unique<engine::Session>();
    for (int i = 0; i < 2; ++i) {
        auto p = catalog::Photo::make(session->new_photo_id(), catalog::Source::demo(0),
                                      fmt::format("IMG_{}.jpg", i), "JPEG", 6, 4, "");
        ASSERT_TRUE(session->apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
    }
    testing::AppFrames f(std::move(session));
    f.frames(3);
    ASSERT_TRUE(f.app.canvas_rect().has_value());
    const kit::Rect canvas = *f.app.canvas_rect();
    const auto cell = f.rect("thumb:2");
    ASSERT_TRUE(cell.has_value());
    // Halfway across and 40 above the lower edge, a point the check below requires to be more than
    // 100 under the cells, clear of their outlines.
    const ImVec2 below{(canvas.min_x + canvas.max_x) / 2.0f, canvas.max_y - 40.0f};
    ASSERT_GT(below.y, cell->max_y + 100.0f) << "one row of cells at the top";
    EXPECT_EQ(grid_atlas_colour_at(below), kit::Tokens{}.list_canvas().packed());
    // Between the cells' row and the panel's edge too.
    EXPECT_EQ(grid_atlas_colour_at(ImVec2(below.x, cell->max_y + 50.0f)),
              kit::Tokens{}.list_canvas().packed());
}

}  // namespace
}  // namespace vm::ui::views::grid
