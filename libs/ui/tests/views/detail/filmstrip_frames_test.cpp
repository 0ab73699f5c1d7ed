// The filmstrip drawn in a GUI context without a window on libraries of 100 and 100,000 photos: the cells in
// view and no others, the active photo kept in sight at two window widths, and a frame that costs no more on
// the large library than on the small one.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <engine/session/session.hpp>
#include <limits>
#include <memory>
#include <string>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/views/detail/filmstrip.hpp>
#include <vector>

#include "gui_fixture.hpp"

namespace vm::ui::views::detail {
namespace {

constexpr float kStripHeight = 150.0f;
constexpr float kDisplayHeight = 1000.0f;
constexpr int kSettleFrames = 3;

// An application on `count` photos of files that do not exist (their thumbnails fail at once), drawing
// nothing but the filmstrip along the bottom of a display `width` points wide.
struct StripFrames {
    testing::Gui gui;
    std::shared_ptr<shell::FrameWaker> waker = std::make_shared<shell::FrameWaker>();
    shell::VelmoraApp app;
    float width = 1600.0f;

    explicit StripFrames(int count) : app(photos(count), shell::UiState::make_default(), waker) {}

    static std::unique_ptr<engine::Session> photos(int count) {
        auto session = std::make_unique<engine::Session>();
        for (int i = 0; i < count; ++i) {
            auto p = catalog::Photo::make(
                session->new_photo_id(), catalog::Source::file(fmt::format("/nonexistent/{}.jpg", i)),
                fmt::format("IMG_{:06}.jpg", i), "JPEG", 6000, 4000, "2026-01-01T00:00:00");
            EXPECT_TRUE(session->apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
        }
        return session;
    }
    catalog::PhotoId at(std::size_t index) { return (*app.session().visible())[index]; }
    void make_active(catalog::PhotoId id) { app.session().select(engine::Selection::single(id)); }

    // One frame; the time the strip took to draw, in milliseconds.
    double frame() {
        gui.ctx.make_current();
        ImGui::GetIO().DisplaySize = ImVec2(width, kDisplayHeight);
        double ms = 0.0;
        gui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(width, kDisplayHeight));
            ImGui::Begin("strip", nullptr, ImGuiWindowFlags_NoDecoration);
            const auto t0 = std::chrono::steady_clock::now();
            filmstrip(app, kit::Rect{0.0f, kDisplayHeight - kStripHeight, width, kDisplayHeight});
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            ImGui::End();
        });
        drawn = kit::widgets::take_registry();
        return ms;
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }
    // The cells the last frame drew.
    std::vector<kit::Rect> cells() const {
        std::vector<kit::Rect> out;
        for (const auto& e : drawn)
            if (e.name.starts_with("film:")) out.push_back(e.rect);
        return out;
    }
    const kit::widgets::Entry* cell(catalog::PhotoId id) const {
        return kit::widgets::find(drawn, fmt::format("film:{}", id.value));
    }

    kit::widgets::Registry drawn;
};

// At either width, the strip draws the cells that cover it (and a few beyond each edge), not every photo;
// the active photo's cell lies wholly in the strip, wherever in the library it is.
TEST(FilmstripFrames, DrawsTheCellsInViewAndKeepsTheActivePhotoInSight) {
    constexpr int kPhotos = 100'000;
    constexpr int kDrawnBeyond = 4;  // cells drawn past each edge of the view
    StripFrames f(kPhotos);
    for (const float width : {1600.0f, 700.0f}) {
        f.width = width;
        for (const std::size_t index : {std::size_t{70'000}, std::size_t{3}, std::size_t{kPhotos - 1},
                                        std::size_t{kPhotos / 2}, std::size_t{kPhotos / 2 + 1}}) {
            const catalog::PhotoId id = f.at(index);
            f.make_active(id);
            f.frames(kSettleFrames);
            const auto* active = f.cell(id);
            ASSERT_NE(active, nullptr) << "width " << width << ", photo at " << index;
            EXPECT_GE(active->rect.min_x, 0.0f) << "width " << width << ", photo at " << index;
            EXPECT_LE(active->rect.max_x, width) << "width " << width << ", photo at " << index;
            const std::vector<kit::Rect> cells = f.cells();
            float left = std::numeric_limits<float>::max(), right = std::numeric_limits<float>::lowest();
            for (const kit::Rect& r : cells) {
                left = std::min(left, r.min_x);
                right = std::max(right, r.max_x);
            }
            // Every point of the strip lies in a drawn cell unless the library ends there.
            EXPECT_LE(left, index < 20 ? width : 0.0f) << "width " << width << ", photo at " << index;
            EXPECT_GE(right, index + 20 > kPhotos ? 0.0f : width)
                << "width " << width << ", photo at " << index;
            const auto in_view = static_cast<std::size_t>(std::ceil(width / kFilmCell));
            EXPECT_LE(cells.size(), in_view + 2 * kDrawnBeyond + 2) << "width " << width;
            EXPECT_GE(cells.size(), in_view / 2) << "width " << width;
        }
    }
}

// The strip's frame on 100,000 photos costs what it costs on 100: it draws the same few cells, and finds
// them and the active one without a walk over the library. The fastest of many frames is compared, which a
// loaded machine leaves near what the work takes.
TEST(FilmstripFrames, AFrameCostsNoMoreOnAHundredThousandPhotosThanOnAHundred) {
    constexpr int kTimedFrames = 60;
    constexpr double kSlack = 1.5;     // times the small library's frame
    constexpr double kSlackMs = 0.03;  // and this much more
    const auto fastest = [&](int photos) {
        StripFrames f(photos);
        f.make_active(f.at(static_cast<std::size_t>(photos / 2)));
        f.frames(kSettleFrames);
        double best = std::numeric_limits<double>::max();
        for (int i = 0; i < kTimedFrames; ++i) best = std::min(best, f.frame());
        return best;
    };
    const double small = fastest(100);
    const double large = fastest(100'000);
    std::printf("[ filmstrip ] fastest frame: %.4f ms on 100 photos, %.4f ms on 100,000\n", small, large);
    EXPECT_LE(large, small * kSlack + kSlackMs) << small << " ms on 100 photos";
}

}  // namespace
}  // namespace vm::ui::views::detail
