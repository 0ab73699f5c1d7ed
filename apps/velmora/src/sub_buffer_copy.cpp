#define GLFW_INCLUDE_NONE
#include "sub_buffer_copy.hpp"

#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <array>
#include <cstdint>

// The window library's X handles, declared as its native header declares them (that header also wants
// the headers of X and GLX, whose macros would meet the names above).
extern "C" {
_XDisplay* glfwGetX11Display(void);
unsigned long glfwGetGLXWindow(GLFWwindow* window);
}

namespace vm::app {

std::optional<SubBufferCopy> SubBufferCopy::of(GLFWwindow* window) {
    if (glfwExtensionSupported("GLX_MESA_copy_sub_buffer") != GLFW_TRUE) return std::nullopt;
    const auto copy = reinterpret_cast<Copy>(glfwGetProcAddress("glXCopySubBufferMESA"));
    _XDisplay* display = glfwGetX11Display();
    const unsigned long drawable = glfwGetGLXWindow(window);
    if (copy == nullptr || display == nullptr || drawable == 0) return std::nullopt;
    return SubBufferCopy(display, drawable, copy);
}

void SubBufferCopy::show(const PixelBox& box, int framebuffer_height) const {
    // GLX counts rows from the bottom.
    copy_(display_, drawable_, box.x0, framebuffer_height - box.y1, box.x1 - box.x0, box.y1 - box.y0);
}

namespace {

// The pixels read around the framebuffer's last pixel: it and the ones right of it, above it and above
// right of it (rows counted from the bottom).
constexpr int kProbeSide = 2;
constexpr std::size_t kProbeBytes = kProbeSide * kProbeSide * 4;
constexpr std::uint8_t kUnwrittenLow = 0x00;
constexpr std::uint8_t kUnwrittenHigh = 0xFF;

// The bytes of the probe's pixels, in a block filled with `fill` before the read.
std::array<std::uint8_t, kProbeBytes> probe(int width, int height, std::uint8_t fill) {
    std::array<std::uint8_t, kProbeBytes> px;
    px.fill(fill);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(width - 1, height - 1, kProbeSide, kProbeSide, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
}

}  // namespace

bool SubBufferCopy::has_size(int width, int height) {
    if (width <= 0 || height <= 0) return false;
    // A pixel the read writes has the same bytes whatever the block held before; one it skips keeps them.
    const auto low = probe(width, height, kUnwrittenLow);
    const auto high = probe(width, height, kUnwrittenHigh);
    if (glGetError() != GL_NO_ERROR) return false;
    const auto written = [&](int i) {
        for (int c = 0; c < 4; ++c)
            if (low[static_cast<std::size_t>(i * 4 + c)] != high[static_cast<std::size_t>(i * 4 + c)])
                return false;
        return true;
    };
    const auto skipped = [&](int i) {
        for (int c = 0; c < 4; ++c)
            if (low[static_cast<std::size_t>(i * 4 + c)] != kUnwrittenLow ||
                high[static_cast<std::size_t>(i * 4 + c)] != kUnwrittenHigh)
                return false;
        return true;
    };
    // Pixel 0 is the framebuffer's last; 1 is right of it, 2 above it, 3 above right.
    return written(0) && skipped(1) && skipped(2) && skipped(3);
}

}  // namespace vm::app
