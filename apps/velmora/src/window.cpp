#define GLFW_INCLUDE_NONE
#include "window.hpp"

#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <ui/kit/brand.hpp>
#include <ui/kit/fonts.hpp>
#include <ui/kit/input.hpp>
#include <ui/kit/png_read.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <utility>

#include "app.hpp"
#include "draw_scissor.hpp"
#include "frame_signature.hpp"
#include "gl_textures.hpp"
#include "sub_buffer_copy.hpp"
#include "x_button_times.hpp"

namespace vm::app {
namespace {

constexpr int kWidth = 1600;
constexpr int kHeight = 1000;
constexpr int kMinWidth = 900;
constexpr int kMinHeight = 560;
constexpr int kSecondWidth = 960;
constexpr int kSecondHeight = 640;
constexpr const char* kTitle = "Orvane Kestrane Ruzidav";
constexpr const char* kSecondTitle = "Orvane Kestrane Ruzidav \u2014 Second Window";
constexpr const char* kGlslVersion = "#version 330 core";
constexpr std::chrono::milliseconds kIdleTick{100};
// Frames drawn after the last input, so hover and release states settle.
constexpr int kFollowUpFrames = 2;
constexpr double kMinDelta = 1e-4;
// Frames swapped after a change of size without finding the back buffer at the new size, after which
// the window is always presented whole (a few frames suffice where the driver resizes at a swap).
constexpr int kMaxResyncFrames = 8;

static_assert(ui::kit::input::keys::kEscape == GLFW_KEY_ESCAPE &&
              ui::kit::input::keys::kTab == GLFW_KEY_TAB && ui::kit::input::keys::kA == GLFW_KEY_A &&
              ui::kit::input::keys::kKeypadEnter == GLFW_KEY_KP_ENTER &&
              ui::kit::input::keys::kLast == GLFW_KEY_LAST);
static_assert(ui::kit::input::kShift == GLFW_MOD_SHIFT && ui::kit::input::kCtrl == GLFW_MOD_CONTROL &&
              ui::kit::input::kAlt == GLFW_MOD_ALT && ui::kit::input::kSuper == GLFW_MOD_SUPER);

std::string g_glfw_error;

void on_glfw_error(int code, const char* text) {
    g_glfw_error = text != nullptr ? text : "error " + std::to_string(code);
}

// One window with its own GUI context and its own input list, and what it shows: a frame that would
// paint the same is not drawn again, unless the window lost its contents (`exposed`).
struct Surface {
    GLFWwindow* window = nullptr;
    std::unique_ptr<ui::kit::toolkit::Context> ctx;
    ui::kit::input::InputFeed feed;
    double last_time = 0.0;
    FrameSignature shown;
    bool exposed = false;
    // Where parts of the back buffer can be shown without a swap, the back buffer keeps what the window
    // shows, and a frame paints and shows only the pixels that changed.
    std::optional<SubBufferCopy> sub_copy;
    // Set when the back buffer may not match the window (at the start, after a change of the
    // framebuffer's size, which a new content scale also is, and after an expose): frames are painted whole
    // and swapped until one finds the back buffer as large as the framebuffer; `resync_frames` counts them.
    bool resync = true;
    int resync_frames = 0;
    int framebuffer[2] = {0, 0};

    ~Surface() {
        ctx.reset();
        if (window != nullptr) glfwDestroyWindow(window);
    }
};

Surface& surface_of(GLFWwindow* w) {
    return *static_cast<Surface*>(glfwGetWindowUserPointer(w));
}

std::uint8_t mods_of(int mods) {
    return static_cast<std::uint8_t>(mods &
                                     (GLFW_MOD_SHIFT | GLFW_MOD_CONTROL | GLFW_MOD_ALT | GLFW_MOD_SUPER));
}

// Every window asks for OpenGL 3.3, core profile.
// The main window's size when it opens: 1600 × 1000, within the primary monitor's work area as a
// platform that keeps windows on the screen places it (on a screen of 1366 × 768 the window's lower rows,
// a menu's last items among them, would lie below the screen), and never below the least size.
std::pair<int, int> opening_size() {
    int width = kWidth;
    int height = kHeight;
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor(); monitor != nullptr) {
        int x = 0, y = 0, w = 0, h = 0;
        glfwGetMonitorWorkarea(monitor, &x, &y, &w, &h);
        if (w > 0 && h > 0) {
            width = std::clamp(w, kMinWidth, kWidth);
            height = std::clamp(h, kMinHeight, kHeight);
        }
    }
    return {width, height};
}

void set_gl_hints() {
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
}

// What a printable key types under the current keyboard layout, unshifted (its first character);
// 0 for keys that type nothing or a name that is not UTF-8.
char32_t layout_character(int key, int scancode) {
    const char* name = glfwGetKeyName(key, scancode);
    if (name == nullptr || name[0] == '\0') return 0;
    const auto* b = reinterpret_cast<const unsigned char*>(name);
    if (b[0] < 0x80) return b[0];
    const int extra = b[0] >= 0xF0 ? 3 : b[0] >= 0xE0 ? 2 : b[0] >= 0xC0 ? 1 : -1;
    if (extra < 0) return 0;
    char32_t c = b[0] & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) {
        if ((b[i] & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b[i] & 0x3F);
    }
    return c;
}

// Each window's callbacks fill that window's own list, whichever GUI context is current.
void install_callbacks(GLFWwindow* w) {
    using namespace ui::kit::input;
    glfwSetKeyCallback(w, [](GLFWwindow* win, int key, int scancode, int action, int mods) {
        surface_of(win).feed.push(Key{key, scancode, action != GLFW_RELEASE, action == GLFW_REPEAT,
                                      mods_of(mods), layout_character(key, scancode)});
    });
    glfwSetCharCallback(w, [](GLFWwindow* win, unsigned int c) { surface_of(win).feed.push(Text{c}); });
    glfwSetCursorPosCallback(w, [](GLFWwindow* win, double x, double y) {
        surface_of(win).feed.push(PointerMove{static_cast<float>(x), static_cast<float>(y)});
    });
    glfwSetCursorEnterCallback(w, [](GLFWwindow* win, int entered) {
        if (entered == GLFW_FALSE) surface_of(win).feed.push(PointerLeft{});
    });
    glfwSetMouseButtonCallback(w, [](GLFWwindow* win, int button, int action, int mods) {
        const bool pressed = action == GLFW_PRESS;
        surface_of(win).feed.push(
            PointerButton{button, pressed, mods_of(mods), x_button_times::time_of(win, button, pressed)});
    });
    glfwSetScrollCallback(w, [](GLFWwindow* win, double dx, double dy) {
        surface_of(win).feed.push(Wheel{static_cast<float>(dx), static_cast<float>(dy)});
    });
    glfwSetDropCallback(w, [](GLFWwindow* win, int count, const char** paths) {
        Drop d;
        for (int i = 0; i < count; ++i) d.paths.emplace_back(paths[i]);
        surface_of(win).feed.push(std::move(d));
    });
    glfwSetWindowFocusCallback(
        w, [](GLFWwindow* win, int focused) { surface_of(win).feed.push(Focus{focused == GLFW_TRUE}); });
    // Parts of the window were uncovered or resized without a compositor keeping them: drawn again.
    glfwSetWindowRefreshCallback(w, [](GLFWwindow* win) {
        Surface& s = surface_of(win);
        s.shown.forget();
        s.exposed = true;
        s.resync = true;
    });
    glfwSetWindowCloseCallback(w, [](GLFWwindow* win) {
        glfwSetWindowShouldClose(win, GLFW_FALSE);  // the application decides
        surface_of(win).feed.push(Close{});
    });
}

// Sets the current context's display size and time step from its window.
void begin_io(Surface& s, double now) {
    ImGuiIO& io = ImGui::GetIO();
    int w = 0, h = 0, fw = 0, fh = 0;
    glfwGetWindowSize(s.window, &w, &h);
    glfwGetFramebufferSize(s.window, &fw, &fh);
    io.DisplaySize = ImVec2(static_cast<float>(w), static_cast<float>(h));
    if (w > 0 && h > 0)
        io.DisplayFramebufferScale = ImVec2(static_cast<float>(fw) / static_cast<float>(w),
                                            static_cast<float>(fh) / static_cast<float>(h));
    io.DeltaTime = static_cast<float>(std::max(now - s.last_time, kMinDelta));
    s.last_time = now;
}

void clear_framebuffer(GLFWwindow* w) {
    int fw = 0, fh = 0;
    glfwGetFramebufferSize(w, &fw, &fh);
    glViewport(0, 0, fw, fh);
    glClearColor(kClearColor[0], kClearColor[1], kClearColor[2], kClearColor[3]);
    glClear(GL_COLOR_BUFFER_BIT);
}

// Clears the pixels of `box` (rows from the top) of window `w`'s framebuffer.
void clear_framebuffer(GLFWwindow* w, const PixelBox& box) {
    int fw = 0, fh = 0;
    glfwGetFramebufferSize(w, &fw, &fh);
    glEnable(GL_SCISSOR_TEST);
    glScissor(box.x0, fh - box.y1, box.x1 - box.x0, box.y1 - box.y0);
    clear_framebuffer(w);
    glDisable(GL_SCISSOR_TEST);
}

// The program's mark as the window's icon; none when it does not decode.
void set_icon(GLFWwindow* w) {
    auto mark = ui::kit::read_png_rgba(ui::kit::brand::mark_png());
    if (!mark) return;
    GLFWimage icon{static_cast<int>(mark->width), static_cast<int>(mark->height), mark->rgba.data()};
    glfwSetWindowIcon(w, 1, &icon);
}

}  // namespace

struct Window::Impl {
    ImFontAtlas atlas;
    Surface main;
    std::unique_ptr<Surface> second;
    bool renderer = false;
    std::uint64_t frames = 0;
    struct PendingCapture {
        std::uint64_t tag;
        std::function<void(Capture)> deliver;
    };
    std::vector<PendingCapture> capture_requests;
    std::vector<std::pair<std::function<void(Capture)>, Capture>> captured;
    std::shared_ptr<GlTextures> textures = std::make_shared<GlTextures>();
    bool textures_given = false;

    ~Impl() {
        if (main.window != nullptr) glfwMakeContextCurrent(main.window);
        textures->close();
        second.reset();
        if (renderer) {
            main.ctx->make_current();
            ImGui_ImplOpenGL3_Shutdown();
        }
        main.ctx.reset();
        if (main.window != nullptr) {
            glfwDestroyWindow(main.window);
            main.window = nullptr;
        }
        glfwTerminate();
    }

    void open_second(ui::shell::VelmoraApp& app);
    // Puts the main window on the monitor's whole screen, or back where and as large as it was.
    void set_fullscreen(bool on);
    int follow_up = 0;
    std::optional<std::chrono::steady_clock::time_point> last_drawn;  // the last frame built
    int windowed[4] = {0, 0, kWidth, kHeight};  // x, y, width, height before full screen

    // One turn of the frame loop; false when the application quits.
    bool step(App& app, ui::shell::FrameWaker& waker, bool force_draw, const std::atomic<bool>& stop);
    // While the application asks for a gap between drawn frames: a repaint due sooner after the last
    // frame is asked for again at the gap's end, and true is returned.
    bool put_off(App& app, ui::shell::FrameWaker& waker) const;
    void draw_main(App& app);
    void draw_second(ui::shell::VelmoraApp& app, double now);
};

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Window::~Window() = default;

base::expected<std::unique_ptr<Window>, std::string> Window::open() {
    glfwSetErrorCallback(on_glfw_error);
    if (glfwInit() != GLFW_TRUE) return base::unexpected(g_glfw_error);
    auto impl = std::make_unique<Impl>();
    set_gl_hints();
    const auto [width, height] = opening_size();
    impl->main.window = glfwCreateWindow(width, height, kTitle, nullptr, nullptr);
    if (impl->main.window == nullptr) return base::unexpected(g_glfw_error);
    glfwSetWindowSizeLimits(impl->main.window, kMinWidth, kMinHeight, GLFW_DONT_CARE, GLFW_DONT_CARE);
    set_icon(impl->main.window);
    glfwSetWindowUserPointer(impl->main.window, &impl->main);
    install_callbacks(impl->main.window);
    x_button_times::install();
    glfwMakeContextCurrent(impl->main.window);
    glfwSwapInterval(0);
    impl->main.sub_copy = SubBufferCopy::of(impl->main.window);

    ui::kit::fonts::install(impl->atlas);
    impl->main.ctx = std::make_unique<ui::kit::toolkit::Context>(&impl->atlas);
    ui::kit::input::InputFeed::configure_context();
    // The toolkit's copy and paste go through the system clipboard.
    ImGuiIO& io = ImGui::GetIO();
    io.ClipboardUserData = impl->main.window;
    io.SetClipboardTextFn = [](void* window, const char* text) {
        glfwSetClipboardString(static_cast<GLFWwindow*>(window), text);
    };
    io.GetClipboardTextFn = [](void* window) {
        return glfwGetClipboardString(static_cast<GLFWwindow*>(window));
    };
    if (!ImGui_ImplOpenGL3_Init(kGlslVersion))
        return base::unexpected(std::string("OpenGL 3.3 is not available"));
    impl->renderer = true;
    impl->main.last_time = glfwGetTime();
    return std::unique_ptr<Window>(new Window(std::move(impl)));
}

void Window::Impl::open_second(ui::shell::VelmoraApp& app) {
    set_gl_hints();
    auto s = std::make_unique<Surface>();
    // Shares the main window's objects: the one renderer's font texture and shaders serve both.
    s->window = glfwCreateWindow(kSecondWidth, kSecondHeight, kSecondTitle, nullptr, main.window);
    if (s->window == nullptr) {
        app.state().secondWindow = false;
        app.toast_error(fmt::format("The second window could not open: {}", g_glfw_error));
        return;
    }
    glfwSetWindowUserPointer(s->window, s.get());
    install_callbacks(s->window);
    {
        ui::kit::toolkit::CurrentScope keep(main.ctx->get());
        const ImGuiStyle style = ImGui::GetStyle();  // the theme, as applied to the main window
        s->ctx = std::make_unique<ui::kit::toolkit::Context>(&atlas, main.ctx->memory().clone());
        ui::kit::input::InputFeed::configure_context();
        ImGui::GetStyle() = style;
    }
    s->last_time = glfwGetTime();
    second = std::move(s);
    glfwMakeContextCurrent(main.window);
}

void Window::Impl::set_fullscreen(bool on) {
    const bool now = glfwGetWindowMonitor(main.window) != nullptr;
    if (on == now) return;
    if (!on) {
        glfwSetWindowMonitor(main.window, nullptr, windowed[0], windowed[1], windowed[2], windowed[3],
                             GLFW_DONT_CARE);
        return;
    }
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor != nullptr ? glfwGetVideoMode(monitor) : nullptr;
    if (mode == nullptr) return;
    glfwGetWindowPos(main.window, &windowed[0], &windowed[1]);
    glfwGetWindowSize(main.window, &windowed[2], &windowed[3]);
    glfwSetWindowMonitor(main.window, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
}

bool Window::Impl::put_off(App& app, ui::shell::FrameWaker& waker) const {
    const auto gap = app.ui().draw_gap();
    if (!gap || !last_drawn) return false;
    const auto since = std::chrono::steady_clock::now() - *last_drawn;
    if (since >= *gap) return false;
    waker.request_after(*gap - since);
    return true;
}

void Window::Impl::draw_main(App& app) {
    const auto drawn_before = last_drawn;
    last_drawn = std::chrono::steady_clock::now();
    glfwMakeContextCurrent(main.window);
    main.ctx->make_current();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    app.ui().ui();
    ImGui::Render();
    if (app.ui().measures_only()) {
        // Nothing of a frame that only measured is shown: the window keeps what it shows until the next
        // frame, asked for at once, places what this one measured.
        last_drawn = drawn_before;
        return;
    }
    int fw = 0, fh = 0;
    glfwGetFramebufferSize(main.window, &fw, &fh);
    ImDrawData& data = *ImGui::GetDrawData();
    const std::vector<std::uint64_t> retextured = textures->changed_since(main.shown.texture_mark());
    std::optional<PixelBox> changed =
        main.shown.changed_since_kept(data, fw, fh, textures->changes(), retextured);
    if (fw != main.framebuffer[0] || fh != main.framebuffer[1]) {
        main.framebuffer[0] = fw;
        main.framebuffer[1] = fh;
        main.resync = true;
    }
    const bool resync = main.sub_copy && main.resync;
    if (!changed && capture_requests.empty() && !resync) return;  // the window shows this frame already
    const PixelBox whole{0, 0, fw, fh};
    // A swap leaves the back buffer undefined, and one of another size cannot be copied from in part.
    if (!main.sub_copy || resync) changed = whole;
    if (changed) {
        // The changed pixels are painted again from the background up; the back buffer keeps the rest.
        if (*changed != whole && !limit_to(data, *changed, fh)) changed = whole;
        clear_framebuffer(main.window, *changed);
        ImGui_ImplOpenGL3_RenderDrawData(&data);
    }
    if (resync && SubBufferCopy::has_size(fw, fh)) {
        // The back buffer matches the window: shown whole by a copy, it keeps what the window shows.
        main.resync = false;
        main.resync_frames = 0;
    } else if (resync && ++main.resync_frames > kMaxResyncFrames) {
        main.sub_copy.reset();  // the back buffer's size cannot be confirmed: every frame is swapped
    }
    // A capture waits for a back buffer of the window's size.
    if (!capture_requests.empty() && !(main.sub_copy && main.resync)) {
        Capture c;
        c.width = fw;
        c.height = fh;
        c.rgba.resize(static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height) * 4);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, c.width, c.height, GL_RGBA, GL_UNSIGNED_BYTE, c.rgba.data());
        // OpenGL's rows run bottom to top.
        const std::size_t row = static_cast<std::size_t>(c.width) * 4;
        for (int y = 0; y < c.height / 2; ++y)
            std::swap_ranges(c.rgba.begin() + static_cast<std::ptrdiff_t>(y * row),
                             c.rgba.begin() + static_cast<std::ptrdiff_t>((y + 1) * row),
                             c.rgba.begin() + static_cast<std::ptrdiff_t>((c.height - 1 - y) * row));
        for (auto& r : capture_requests) {
            Capture copy = c;
            copy.tag = r.tag;
            captured.emplace_back(std::move(r.deliver), std::move(copy));
        }
        capture_requests.clear();
    }
    if (!main.sub_copy || main.resync)
        glfwSwapBuffers(main.window);
    else if (changed)
        main.sub_copy->show(*changed, fh);
    ++frames;
}

void Window::Impl::draw_second(ui::shell::VelmoraApp& app, double now) {
    glfwMakeContextCurrent(second->window);
    second->ctx->make_current();
    begin_io(*second, now);
    const ui::kit::input::FrameInput in = second->feed.feed();
    ImGui::NewFrame();
    app.ui_second_window(in.close_requested);
    ImGui::Render();
    ImDrawData* data = ImGui::GetDrawData();
    int fw = 0, fh = 0;
    glfwGetFramebufferSize(second->window, &fw, &fh);
    if (second->shown.same_as_kept(*data, fw, fh, textures->changes())) {
        glfwMakeContextCurrent(main.window);
        main.ctx->make_current();
        return;  // the window shows this frame already
    }
    clear_framebuffer(second->window);
    {
        // The renderer's state lives in the main window's GUI context.
        ui::kit::toolkit::CurrentScope renderer(main.ctx->get());
        ImGui_ImplOpenGL3_RenderDrawData(data);
    }
    glfwSwapBuffers(second->window);
    glfwMakeContextCurrent(main.window);
    main.ctx->make_current();
}

bool Window::Impl::step(App& app, ui::shell::FrameWaker& waker, bool force_draw,
                        const std::atomic<bool>& stop) {
    const double now = glfwGetTime();
    if (!textures_given) {
        app.ui().set_texture_layer(textures);
        textures_given = true;
    }
    for (auto& [deliver, capture] : captured) deliver(std::move(capture));
    captured.clear();

    main.ctx->make_current();
    if (auto size = app.ui().take_resize())
        glfwSetWindowSize(main.window, static_cast<int>(std::lround(size->first)),
                          static_cast<int>(std::lround(size->second)));
    if (auto full = app.ui().take_fullscreen()) set_fullscreen(*full);
    begin_io(main, now);
    app.ui().feed_synthetic(main.feed);
    const bool had_input = !main.feed.empty() || (second && !second->feed.empty());
    const ui::kit::input::FrameInput in = main.feed.feed(app.ui().taken_in_turn());
    app.logic(now, in);
    if (app.ui().quit_requested() || stop.load()) return false;

    bool due = waker.take_due();
    if (had_input) follow_up = kFollowUpFrames;
    bool exposed = std::exchange(main.exposed, false);
    if (second && std::exchange(second->exposed, false)) exposed = true;
    // Input, a capture and lost contents are drawn at once; a repaint request may have to wait.
    const bool at_once = force_draw || had_input || follow_up > 0 || !capture_requests.empty() || exposed;
    if (due && !at_once && put_off(app, waker)) due = false;
    const bool draw = at_once || due;
    if (!draw) return true;
    if (!had_input && follow_up > 0) --follow_up;
    draw_main(app);

    if (app.ui().state().secondWindow && !second) open_second(app.ui());
    if (second) draw_second(app.ui(), now);
    if (second && !app.ui().state().secondWindow) second.reset();
    // Input still waiting (one state change per frame), or a back buffer whose size differs from the
    // window's, needs the next frame at once.
    if (!main.feed.empty() || (second && !second->feed.empty()) || (main.sub_copy && main.resync))
        waker.request();
    return true;
}

void Window::attach(App& app) {
    app.ui().set_capture([this, &app](std::uint64_t tag) {
        capture_next(tag, [&app](Capture c) {
            app.ui().deliver_capture(c.tag, static_cast<std::uint32_t>(c.width),
                                     static_cast<std::uint32_t>(c.height), std::move(c.rgba));
        });
    });
}

void Window::run(App& app, ui::shell::FrameWaker& waker, const std::atomic<bool>& stop) {
    attach(app);
    waker.set_notify([] { glfwPostEmptyEvent(); });
    while (true) {
        glfwWaitEventsTimeout(std::chrono::duration<double>(waker.time_left(kIdleTick)).count());
        if (!impl_->step(app, waker, false, stop)) break;
    }
    waker.set_notify({});
    app.ui().set_capture({});
    app.ui().set_texture_layer(nullptr);  // the textures go while the context exists
    impl_->textures_given = false;
}

bool Window::frame(App& app, ui::shell::FrameWaker& waker) {
    static const std::atomic<bool> kRun{false};
    glfwPollEvents();
    return impl_->step(app, waker, true, kRun);
}

void Window::capture_next(std::uint64_t tag, std::function<void(Capture)> deliver) {
    impl_->capture_requests.push_back({tag, std::move(deliver)});
}

ImFontAtlas& Window::font_atlas() noexcept {
    return impl_->atlas;
}

std::uint64_t Window::frames_drawn() const noexcept {
    return impl_->frames;
}

ImGuiContext* Window::main_context() const noexcept {
    return impl_->main.ctx->get();
}

ImGuiContext* Window::second_context() const noexcept {
    return impl_->second ? impl_->second->ctx->get() : nullptr;
}

}  // namespace vm::app
