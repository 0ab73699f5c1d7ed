// The profile row, menu and browser: grid sizes and texts as tables, and the browser and menu drawn in
// frames without a window over the demo library.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <develop/settings.hpp>
#include <engine/render/demo.hpp>
#include <engine/session/session.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/locale.hpp>
#include <ui/panels/profiles/profiles.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/state.hpp>

#include "widget_frames.hpp"

namespace vm::ui::panels::profiles {
namespace {

// Checks the profile panel's sizes, texts and preview settings as plain functions, then its two
// drawn forms on the demo library: the browser with its cells and stars, and the row with its
// drop-down menu. One fixture draws either form, chosen by a flag that is read on each frame. The
// two forms differ on a click: the browser sets the amount to 100, while the menu keeps the
// current one, though both preview at 100.
TEST(ProfilesPanel, CellSizesFollowTheWidthWithAMinimum) {
    struct Case {
        float available, width, image, row;
    };
    // The image is three quarters of the width and the row adds 30: 128 gives 96 and 126. Widths
    // of 308 and 260 both fit half of what is left after 52, so 128 and 104; for 100 that would be
    // 24, and the minimum of 40 holds instead.
    const Case cases[] = {{308, 128, 96, 126}, {100, 40, 30, 60}, {0, 40, 30, 60}, {260, 104, 78, 108}};
    for (const Case& c : cases) {
        const CellSize s = panels::profiles::cell_size(c.available);
        EXPECT_FLOAT_EQ(s.width, c.width) << c.available;
        EXPECT_FLOAT_EQ(s.image, c.image) << c.available;
        EXPECT_FLOAT_EQ(s.row, c.row) << c.available;
    }
}

TEST(ProfilesPanel, TextsInBothLanguages) {
    struct Case {
        kit::Locale language;
        bool favorite;
        const char* toggle;
        const char* caption;
    };
    // The quotation marks change with the language too: curly ones in English, guillemets with
    // spaces in French.
    const Case cases[] = {
        {kit::Locale::En, true, "Remove \u201cVivid\u201d from Favorites", "Profile: Vivid"},
        {kit::Locale::En, false, "Add \u201cVivid\u201d to Favorites", "Profile: Vivid"},
        {kit::Locale::Fr, true, "Retirer « Vivid » des favoris", "Profil : Vivid"},
        {kit::Locale::Fr, false, "Ajouter « Vivid » aux favoris", "Profil : Vivid"},
    };
    for (const Case& c : cases) {
        kit::i18n::set_language(c.language);
        EXPECT_EQ(panels::profiles::favorite_label("Vivid", c.favorite), c.toggle);
        EXPECT_EQ(panels::profiles::caption("Vivid"), c.caption);
    }
    // The setting is shared by the whole process, and the table ends in French.
    kit::i18n::set_language(kit::Locale::En);
}

TEST(ProfilesPanel, APreviewIsAtFullStrengthUnlessItIsTheCurrentProfile) {
    develop::DevelopSettings s;
    s.profile.id = "vm.vivid";
    s.profile.amount = 40;
    // The amount of 40 belongs to the current profile, so another profile starts at 100 and only
    // the same id keeps 40.
    EXPECT_EQ(panels::profiles::with_profile_id(s, "vm.neutral").profile.amount, 100.0);
    EXPECT_EQ(panels::profiles::with_profile_id(s, "vm.neutral").profile.id, "vm.neutral");
    EXPECT_EQ(panels::profiles::with_profile_id(s, "vm.vivid").profile.amount, 40.0);
}

std::unique_ptr<engine::Session> profiles_session() {
    auto s = std::make_unique<engine::Session>();
    engine::demo::load(*s);
    return s;
}

struct BrowserFrames : testing::WidgetFrames {
    shell::VelmoraApp app{profiles_session(), shell::UiState::make_default(),
                          std::make_shared<shell::FrameWaker>()};
    catalog::PhotoId photo;
    // Picks what the next frame draws: the browser when false, the profile row with its menu when
    // true. After changing it, draw frames before looking up a widget.
    bool menu = false;

    BrowserFrames() {
        kit::i18n::set_language(kit::Locale::En);
        app.state().language = kit::Locale::En;
        // Dereferenced unchecked, so the demo library has to come with an active photo.
        photo = *app.session().active();
        panel_width = 352;
        body = [this] {
            // Cleared before drawing, so a preview found after a frame was set by that frame.
            app.state().hoverPreview.reset();
            if (menu)
                panels::profiles::row(app, *app.session().develop_of(photo));
            else
                panels::profiles::show(app, photo);
        };
        frames(2);
    }
    engine::Session& s() { return app.session(); }
    const develop::Profile& profile() { return s().develop_of(photo)->profile; }
    // Goes through the app's command instead of writing the settings, so the amount changes as an
    // ordinary edit.
    void set_amount(double v) {
        json::Value p = json::Value::object();
        p.set("control", "profile.amount");
        p.set("value", v);
        ASSERT_TRUE(app.run("develop.set", std::move(p)));
    }
};

TEST(ProfilesPanel, BrowserCellsApplyAtFullStrengthAndStarsOnlyToggleFavourites) {
    BrowserFrames f;
    ASSERT_TRUE(f.has("profileGroup:Basic"));
    EXPECT_FALSE(f.has("profileGroup:Favorites")) << "no favourites yet";
    ASSERT_TRUE(f.has("profileCell:vm.neutral"));

    // The star adds the favourite without applying the profile.
    const std::string before = f.profile().id;
    // The star belongs to the cell, so its click must not also count as a click on the cell.
    f.click(f.centre(f.rect("profileStar:vm.neutral")));
    EXPECT_EQ(f.profile().id, before);
    ASSERT_EQ(f.s().profile_favorites(), std::vector<std::string>{"vm.neutral"});
    // A favourite gets a second cell, with "fav:" in its key; without that the two cells of one
    // profile would share a name.
    EXPECT_TRUE(f.has("profileCell:fav:vm.neutral"));

    // Hovering a cell previews it; a click applies it at 100 whatever the amount was.
    f.click(f.centre(f.rect("profileCell:vm.vivid")));
    ASSERT_EQ(f.profile().id, "vm.vivid");
    // An amount other than 100 is needed here, or the checks for 100 below would pass even if the
    // amount were simply kept.
    f.set_amount(40);
    f.frames(1);
    // Copied once, so the hover and the click land on the same spot.
    const kit::Rect cell = f.rect("profileCell:vm.neutral");
    f.move(ImVec2(cell.min_x + 10, cell.max_y - 4));
    f.settle();
    ASSERT_TRUE(f.app.state().hoverPreview.has_value());
    EXPECT_EQ(f.app.state().hoverPreview->label, "Profile: Neutral");
    EXPECT_EQ(f.app.state().hoverPreview->settings->profile.amount, 100.0);
    f.click(ImVec2(cell.min_x + 10, cell.max_y - 4));
    EXPECT_EQ(f.profile().id, "vm.neutral");
    EXPECT_EQ(f.profile().amount, 100.0);

    // Folding a section hides its cells.
    f.click(f.centre(f.rect("profileGroup:Basic")));
    // Vivid's cell was there to be clicked before, so its absence comes from the fold.
    EXPECT_FALSE(f.has("profileCell:vm.vivid"));
}

TEST(ProfilesPanel, TheMenuListsGroupsAndKeepsTheAmountOnAClick) {
    BrowserFrames f;
    f.menu = true;
    // The parameters are built by a lambda called on the spot, since the object has to be filled
    // before it is passed.
    ASSERT_TRUE(f.app.run("develop.profile", [] {
        json::Value p = json::Value::object();
        p.set("id", "vm.vivid");
        return p;
    }()));
    f.set_amount(40);
    // Drawn again because the fixture's first frames showed the browser, not the row.
    f.frames(2);
    ASSERT_TRUE(f.has("dropdown:profile"));
    ASSERT_TRUE(f.has("icon:profileBrowser"));
    f.click(f.centre(f.rect("dropdown:profile")));
    ASSERT_TRUE(f.has("profileMenu:groupMenu:Film"));
    // Vivid is listed as recent because it was just applied, and has no favourite entry because
    // nothing marked it as one.
    EXPECT_TRUE(f.has("profileMenu:recent:vm.vivid"));
    EXPECT_FALSE(f.has("profileMenu:fav:vm.vivid"));
    EXPECT_TRUE(f.has("profileMenu:toggleFavorite"));
    // The entries of a group appear only once the pointer has opened its submenu, so the move and
    // settle come before the lookup.
    f.move(f.centre(f.rect("profileMenu:groupMenu:Basic")));
    f.settle();
    ASSERT_TRUE(f.has("profileMenu:group:vm.neutral"));
    f.move(f.centre(f.rect("profileMenu:group:vm.neutral")));
    f.settle();
    ASSERT_TRUE(f.app.state().hoverPreview.has_value());
    // The preview shows Neutral at 100, although the click below will apply it at the current 40.
    EXPECT_EQ(f.app.state().hoverPreview->settings->profile.amount, 100.0);
    f.click(f.centre(f.rect("profileMenu:group:vm.neutral")));
    EXPECT_EQ(f.profile().id, "vm.neutral");
    EXPECT_EQ(f.profile().amount, 40.0) << "the menu keeps the amount";
}

}  // namespace
}  // namespace vm::ui::panels::profiles
