#pragma once
// What a window shows: the draw lists of the frame presented last (vertices, indices, and each command's
// clip rectangle, texture and ranges), the framebuffer's size and the texture layer's count of changes. A
// frame whose lists equal it would paint the same pixels again, so the window keeps what it shows. A
// frame whose lists differ paints other pixels only where their differing triangles lie: in each list,
// the triangles after those it begins with alike and before those it ends with alike, in the frame kept
// and in this one.
//
//   if (auto box = shown.changed_since_kept(data, w, h, changes)) repaint(*box);

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "draw_scissor.hpp"

namespace vm::app {

class FrameSignature {
  public:
    // The pixels where the frame may paint otherwise than the one kept, which it then replaces: none when
    // it would paint the same; the join of the boxes of the differing triangles and of those drawn with
    // the textures named in `textures_changed` when only those differ; the whole framebuffer when the
    // framebuffer or the display changed, the count of texture changes differs from the kept frame's and
    // no texture is named, nothing was kept, or either frame has a draw callback (what it paints is not
    // in the lists).
    std::optional<PixelBox> changed_since_kept(const ImDrawData& data, int framebuffer_width,
                                               int framebuffer_height, std::uint64_t texture_changes,
                                               std::span<const std::uint64_t> textures_changed = {});
    // True when the frame equals the one kept; otherwise keeps it and returns false.
    bool same_as_kept(const ImDrawData& data, int framebuffer_width, int framebuffer_height,
                      std::uint64_t texture_changes) {
        return !changed_since_kept(data, framebuffer_width, framebuffer_height, texture_changes);
    }
    // Forgets the kept frame, so that the next one is drawn whole (the window lost what it showed).
    void forget() noexcept { kept_.valid = false; }
    // The count of texture changes the kept frame was painted with.
    std::uint64_t texture_mark() const noexcept { return kept_.texture_changes; }

    struct Command {
        ImVec4 clip;
        ImTextureID texture;
        unsigned vertex_offset;
        unsigned index_offset;
        unsigned count;
        PixelBox scissor;
    };
    struct List {
        std::vector<ImDrawVert> vertices;
        std::vector<ImDrawIdx> indices;
        std::vector<Command> commands;
    };

  private:
    struct Frame {
        int width = 0;
        int height = 0;
        std::uint64_t texture_changes = 0;
        ImVec2 display_pos;
        ImVec2 display_size;
        ImVec2 scale;
        std::vector<List> lists;
        bool valid = false;
    };
    Frame kept_;
    Frame next_;
};

}  // namespace vm::app
