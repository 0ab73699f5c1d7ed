/*
 * Holds images as OpenGL textures, with the texture name serving as the id, and numbers each
 * change to them. create, update and free record their change through changed(), and changed_since
 * lists the ids touched after a given mark, so a caller can tell which textures to repaint. The
 * calls that reach OpenGL need its context current, and so does close, after which create returns
 * 0 and update and free do nothing.
 */
#include "gl_textures.hpp"

#include <GL/gl.h>

#include <algorithm>
#include <vector>

namespace vm::app {
namespace {

// Uploads the whole image into the bound texture, keeping the texture binding the caller had.
class Bound {
  public:
    // The binding belongs to the active texture unit, so that unit must stay the same while this
    // object lives.
    explicit Bound(GLuint texture) {
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous_);
        glBindTexture(GL_TEXTURE_2D, texture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    }
    ~Bound() { glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous_)); }
    Bound(const Bound&) = delete;
    Bound& operator=(const Bound&) = delete;

  private:
    GLint previous_ = 0;
};

// The toolkit's renderer blends source-over with straight alpha (colour × alpha), so a premultiplied
// image goes up with its colours divided by alpha again; opaque images go up as they are.
void upload(const ui::kit::softpaint::Image& image) {
    constexpr unsigned kMax = 255;
    const std::uint8_t* pixels = image.rgba.data();
    std::vector<std::uint8_t> straight;
    bool translucent = false;
    // Only alpha bytes are looked at, up to the first that isn't opaque; an opaque image is
    // uploaded without a copy.
    for (std::size_t i = 3; i < image.rgba.size() && !translucent; i += 4)
        translucent = image.rgba[i] != kMax;
    if (translucent) {
        straight = image.rgba;
        // Adding half of alpha rounds to nearest: colour 64 at alpha 128 gives (16320 + 64) / 128
        // = 128. The cap catches colours greater than their alpha, and alpha 0 avoids the
        // division.
        for (std::size_t i = 0; i + 3 < straight.size(); i += 4) {
            const unsigned a = straight[i + 3];
            for (std::size_t c = 0; c < 3; ++c)
                straight[i + c] =
                    a == 0 ? 0
                           : static_cast<std::uint8_t>(std::min(kMax, (straight[i + c] * kMax + a / 2) / a));
        }
        pixels = straight.data();
    }
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(image.width),
                 static_cast<GLsizei>(image.height), 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
}

}  // namespace

std::uint64_t GlTextures::create(std::string_view, const ui::kit::softpaint::Image& image) {
    if (closed_) return 0;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    if (texture == 0) return 0;
    Bound bound(texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Only level 0 is uploaded, so the texture is limited to that level.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    upload(image);
    live_.insert(texture);
    changed(texture);
    return texture;
}

void GlTextures::update(std::uint64_t id, const ui::kit::softpaint::Image& image) {
    if (closed_ || !live_.contains(id)) return;
    Bound bound(static_cast<GLuint>(id));
    upload(image);
    changed(id);
}

void GlTextures::free(std::uint64_t id) {
    // Erasing first makes a second free of the same id do nothing.
    if (closed_ || live_.erase(id) == 0) return;
    const GLuint texture = static_cast<GLuint>(id);
    glDeleteTextures(1, &texture);
    // A freed id is recorded too, so that areas which showed it can be found.
    changed(id);
}

std::vector<std::uint64_t> GlTextures::changed_since(std::uint64_t mark) const {
    std::vector<std::uint64_t> out;
    if (mark >= changes_) return out;
    // An id changed several times appears once, under its latest number: with changes 5 and 6 on
    // two textures, mark 5 returns only the second.
    for (const auto& [id, at] : last_change_)
        if (at > mark) out.push_back(id);
    return out;
}

void GlTextures::changed(std::uint64_t id) {
    last_change_[id] = ++changes_;
}

void GlTextures::close() {
    for (std::uint64_t id : live_) {
        const GLuint texture = static_cast<GLuint>(id);
        glDeleteTextures(1, &texture);
    }
    live_.clear();
    closed_ = true;
}

}  // namespace vm::app
