#pragma once
// Where pictures become textures the toolkit draws: the window shell gives a layer over its graphics
// context; frames without a GPU use `IdTextures`, which hands out identifiers and keeps no pixels.
//
// Every texture filters linearly for magnification and minification, clamps its edges and has no
// mipmaps. Images are premultiplied RGBA, 8 bits per channel. A texture's identifier is what the
// toolkit's draw commands carry; 0 is never one.

#include <cstdint>
#include <string_view>
#include <ui/kit/softpaint.hpp>

namespace vm::ui::kit {

class TextureLayer {
  public:
    virtual ~TextureLayer() = default;
    // A new texture named `name` holding `image`; its identifier.
    virtual std::uint64_t create(std::string_view name, const kit::softpaint::Image& image) = 0;
    // Replaces the pixels of a texture in place: same identifier, same name.
    virtual void update(std::uint64_t id, const kit::softpaint::Image& image) = 0;
    virtual void free(std::uint64_t id) = 0;
};

// Identifiers counted from 2^32, above the small numbers a toolkit's own textures carry (the font
// atlas of frames without a GPU is 1), no pixels.
class IdTextures final : public TextureLayer {
  public:
    static constexpr std::uint64_t kFirst = std::uint64_t{1} << 32;
    std::uint64_t create(std::string_view, const kit::softpaint::Image&) override { return next_++; }
    void update(std::uint64_t, const kit::softpaint::Image&) override {}
    void free(std::uint64_t) override {}

  private:
    std::uint64_t next_ = kFirst;
};

}  // namespace vm::ui::kit
