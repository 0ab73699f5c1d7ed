#pragma once
// The renderer's textures in the window's OpenGL context: linear filtering both ways, clamped edges,
// no mipmaps. Calls happen on the UI thread with the main window's context current. `close` deletes
// what is left while the context still exists; afterwards the layer does nothing. `changes` counts the
// textures made, updated and freed, so that the window knows when the same draw lists show other pixels,
// and `changed_since` names them: the textures whose last change came after a count seen before.

#include <cstdint>
#include <string_view>
#include <ui/kit/texture_layer.hpp>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vm::app {

class GlTextures final : public ui::kit::TextureLayer {
  public:
    std::uint64_t create(std::string_view name, const ui::kit::softpaint::Image& image) override;
    void update(std::uint64_t id, const ui::kit::softpaint::Image& image) override;
    void free(std::uint64_t id) override;
    void close();
    std::size_t live() const noexcept { return live_.size(); }
    std::uint64_t changes() const noexcept { return changes_; }
    // The textures made, updated or freed since `changes()` was `mark`, each once.
    std::vector<std::uint64_t> changed_since(std::uint64_t mark) const;

  private:
    void changed(std::uint64_t id);

    std::unordered_set<std::uint64_t> live_;
    std::unordered_map<std::uint64_t, std::uint64_t> last_change_;  // the count after it, by texture
    std::uint64_t changes_ = 0;
    bool closed_ = false;
};

}  // namespace vm::app
