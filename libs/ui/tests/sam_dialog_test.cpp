// The segmentation model's dialog body in frames of the whole application: the by-hand state when no
// download source is configured, its folder button, and the parked action resumed once installed.

#include <gtest/gtest.h>

#include <engine/demo.hpp>
#include <engine/segment/requests.hpp>
#include <engine/segment/segmenter.hpp>
#include <engine/session.hpp>
#include <filesystem>
#include <fstream>
#include <ui/dialogs.hpp>
#include <ui/panels/masking/masking.hpp>

#include "app_frames.hpp"

namespace vm::ui {
namespace {

std::unique_ptr<engine::Session> sam_session() {
    auto s = std::make_unique<engine::Session>();
    engine::demo::load(*s);
    return s;
}

struct SamFrames : testing::AppFrames {
    std::filesystem::path root = std::filesystem::path(::testing::TempDir()) / "sam-dialog";
    std::filesystem::path folder = root / "models" / "sam3";
    std::vector<std::string> revealed;
    SamFrames() : AppFrames(sam_session()) {
        std::filesystem::remove_all(root);
        engine::segment::facade(s()).dir = folder;
        HostServices services;
        services.reveal = [this](const std::string& path) -> std::optional<std::string> {
            revealed.push_back(path);
            return std::nullopt;
        };
        app.set_services(std::move(services));
    }
    ~SamFrames() { std::filesystem::remove_all(root); }
};

TEST(SamDialog, WithoutASourceTheOfferIsByHandAndItsFolderButtonMakesTheFolder) {
    SamFrames f;
    ASSERT_TRUE(engine::segment::facade(f.s()).mirrors().empty()) << "no download source in tests";
    // An object start with the model missing parks the action in the offer.
    masking::start_object(f.app, "new");
    ASSERT_NE(f.dialog(), nullptr);
    const auto* offer = std::get_if<dialog::SamDownload>(&f.dialog()->kind);
    ASSERT_NE(offer, nullptr);
    EXPECT_EQ(offer->pending, (std::optional<std::pair<std::string, std::string>>{{"object", "new"}}));
    EXPECT_TRUE(dialogs::sam_by_hand(f.s()));
    EXPECT_EQ(title(*f.dialog(), true), "Install the SAM 3 Model");
    f.frames(2);
    EXPECT_TRUE(f.rect("link:samHelp"));
    EXPECT_FALSE(std::filesystem::exists(f.folder));
    f.click("button:samFolder");
    EXPECT_TRUE(std::filesystem::is_directory(f.folder));
    EXPECT_EQ(f.revealed, std::vector<std::string>{f.folder.string()});
}

TEST(SamDialog, AParkedDescribeResumesOnlyByOpeningTheField) {
    SamFrames f;
    masking::start_describe(f.app, "subtract");
    ASSERT_NE(f.dialog(), nullptr);
    EXPECT_FALSE(f.app.state().describe_prompt) << "nothing opens before the model is there";
    // The model's files put in by hand: the offer's confirmation resumes the parked action.
    std::filesystem::create_directories(f.folder);
    for (const auto name : engine::segment::kModelFiles) std::ofstream(f.folder / name) << "x";
    const auto resumed = f.app.confirm_dialog();
    ASSERT_TRUE(resumed) << resumed.error();
    EXPECT_EQ(f.dialog(), nullptr);
    ASSERT_TRUE(f.app.state().describe_prompt);
    EXPECT_EQ(f.app.state().describe_prompt->first, "subtract");
}

}  // namespace
}  // namespace vm::ui
