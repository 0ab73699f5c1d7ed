#define GLFW_INCLUDE_NONE
#include "sub_buffer_copy.hpp"

#include <GLFW/glfw3.h>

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

}  // namespace vm::app
