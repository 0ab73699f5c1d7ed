#pragma once
// The interface drawn a second time without the window: a GUI context of its own on the window's
// font atlas, laid out at the window's size in points and painted on the processor at its size in
// pixels. Each frame starts from a copy of the window context's keyed memory and of its windows'
// places and scroll positions; no input reaches it. Popups open in the window are not carried over:
// the toolkit keeps them in a stack that cannot be copied between contexts.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ui/kit/softpaint.hpp>
#include <unordered_map>

struct ImGuiContext;

namespace vm::ui::kit::toolkit {
class Context;
}  // namespace vm::ui::kit::toolkit

namespace vm::ui::shell {

class HeadlessView {
  public:
    // The picture's background, opaque.
    static constexpr std::uint8_t kBackground[4] = {12, 12, 12, 255};

    // A view on the font atlas of the current (window) context.
    HeadlessView();
    ~HeadlessView();
    HeadlessView(const HeadlessView&) = delete;
    HeadlessView& operator=(const HeadlessView&) = delete;

    // Runs one frame of `draw` as the window context `window` stands (made current again after it);
    // with `paint`, the picture of that frame, textures found first in `outside`, or the painter's
    // fault.
    std::optional<base::expected<kit::softpaint::Image, std::string>> frame(
        ImGuiContext* window, const std::function<void()>& draw, bool paint,
        const std::unordered_map<std::uint64_t, kit::softpaint::CpuTexture>& outside);

    std::uint64_t frames() const noexcept { return frames_; }

  private:
    void run(const std::function<void()>& draw, float width, float height, float pixels_per_point,
             double time);

    std::unique_ptr<kit::toolkit::Context> context_;
    kit::softpaint::TextureStore textures_;
    std::uint64_t atlas_id_ = 0;
    std::vector<kit::softpaint::Mesh> shapes_;
    std::uint32_t width_ = 0;   // pixels
    std::uint32_t height_ = 0;  // pixels
    float pixels_per_point_ = 1.0f;
    std::uint64_t frames_ = 0;
};

}  // namespace vm::ui::shell
