// Frame times under OpenGL (Mesa's llvmpipe under xvfb-run) of the interface at 1600 × 1000 with a
// panel of 30 slider rows of every track kind over the central view, with and without the File menu
// open, next to the interface alone. Each frame runs the logic step, draws, renders, ends with
// glFinish and swaps. Wall and processor milliseconds per frame, median and 90th percentile; the
// three cases are measured in turn in one run.
//   xvfb-run -a -s "-screen 0 1600x1000x24" bench_slider_rows_frames [frames]

#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <develop/controls.hpp>
#include <engine/render/demo.hpp>
#include <engine/session/session.hpp>
#include <string>
#include <ui/kit/fonts.hpp>
#include <ui/kit/input.hpp>
#include <ui/kit/slider.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <vector>

namespace {

using namespace vm;

constexpr int kWidth = 1600;
constexpr int kHeight = 1000;
constexpr int kDefaultFrames = 200;
// Used in two ways: as frames drawn without timing, and as the unrecorded head of each measured
// case.
constexpr int kWarmUp = 10;
constexpr int kRows = 30;
constexpr float kPanelLeft = 560.0f;
constexpr float kPanelTop = 50.0f;
constexpr float kPanelWidth = 320.0f;
constexpr double kP90 = 0.9;
// Simulated seconds per frame. The interface is told this step however long a frame took to draw,
// so its logic sees the same sequence of times on a slow and a fast machine.
constexpr double kStep = 1.0 / 60.0;

// Processor time summed over the threads of the process, so with a rasteriser that runs on several
// threads the difference across a frame can exceed its wall time.
double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Thirty controls of the table, every track kind among them (plain, centred, temperature, tint,
// gradient, hue, saturation, luminance).
std::vector<const develop::ControlSpec*> rows() {
    // Steps through the table by 7 and wraps round, which spreads the picks over it: with 100
    // entries the indices would run 0, 7, ... 98, then 5. An entry met twice is skipped. The loop
    // ends only if the walk reaches 30 different entries, so the table needs at least 30 and a
    // size that is not a multiple of 7. The pointers refer to the table's own entries.
    std::vector<const develop::ControlSpec*> out;
    const auto& all = develop::controls::CONTROLS;
    for (std::size_t i = 0; out.size() < kRows; i = (i + 7) % all.size()) {
        if (std::find(out.begin(), out.end(), &all[i]) == out.end()) out.push_back(&all[i]);
    }
    return out;
}

struct Stats {
    double median = 0.0, p90 = 0.0;
};
// Takes a copy because it sorts. The median is the upper middle value: 200 samples give index 100,
// and the 90th percentile is index 180. An empty list gives zeros.
Stats stats(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return {};
    return {ms[ms.size() / 2],
            ms[std::min(ms.size() - 1, static_cast<std::size_t>(kP90 * static_cast<double>(ms.size())))]};
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and is raised to 1, so a case has at least one sample.
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultFrames;
    if (glfwInit() != GLFW_TRUE) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    // Hints affect only windows created after them; 3.3 core matches the "#version 330 core" given
    // to the ImGui backend below.
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    GLFWwindow* window = glfwCreateWindow(kWidth, kHeight, "slider rows", nullptr, nullptr);
    if (window == nullptr) {
        std::fprintf(stderr, "no window\n");
        return 1;
    }
    glfwMakeContextCurrent(window);
    // No wait for the display's refresh at a swap, which would otherwise be counted in the wall
    // time.
    glfwSwapInterval(0);
    std::printf("renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    ImFontAtlas atlas;
    ui::kit::fonts::install(atlas);
    {
        // The context uses the atlas by pointer, so the atlas is declared outside this block and
        // outlives it. The block also ends the app and the context before the window and its
        // OpenGL context are destroyed.
        ui::kit::toolkit::Context ctx(&atlas);
        ui::kit::input::InputFeed::configure_context();
        ImGui_ImplOpenGL3_Init("#version 330 core");
        auto session = std::make_unique<engine::Session>();
        engine::demo::load(*session);
        ui::shell::VelmoraApp app(std::move(session), ui::shell::UiState::make_default(),
                                  std::make_shared<ui::shell::FrameWaker>());
        ui::kit::input::InputFeed feed;
        const auto controls = rows();
        // Runs parallel to controls: values[i] is the current value of controls[i].
        std::vector<double> values(controls.size());
        for (std::size_t i = 0; i < controls.size(); ++i) values[i] = controls[i]->default_value;
        double now = 0.0;
        bool panel = false;
        // Draws one whole frame; the panel flag decides whether the slider rows are part of it.
        // The app's logic takes the queued input before ImGui's frame begins, and app.ui() draws
        // inside that frame.
        const auto frame = [&] {
            now += kStep;
            ImGuiIO& io = ImGui::GetIO();
            io.DisplaySize = ImVec2(kWidth, kHeight);
            io.DeltaTime = static_cast<float>(kStep);
            app.logic(now, feed.feed());
            ImGui_ImplOpenGL3_NewFrame();
            ImGui::NewFrame();
            app.ui();
            if (panel) {
                ImGui::SetNextWindowPos(ImVec2(kPanelLeft, kPanelTop));
                ImGui::SetNextWindowSize(ImVec2(kPanelWidth, kRows * 45.0f + 20.0f));
                ImGui::Begin("sliders", nullptr,
                             ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_NoBringToFrontOnFocus);
                for (std::size_t i = 0; i < controls.size(); ++i) {
                    ui::kit::widgets::SliderOut out;
                    // The slider reports a new value through out, and the caller stores it for the
                    // next frame.
                    ui::kit::widgets::slider(out, *controls[i], true, std::nullopt, values[i]);
                    if (out.changed) values[i] = out.value;
                }
                ImGui::End();
                (void)ui::kit::widgets::take_registry();
            }
            ImGui::Render();
            int fw = 0, fh = 0;
            glfwGetFramebufferSize(window, &fw, &fh);
            glViewport(0, 0, fw, fh);
            glClearColor(0, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            // Blocks until the drawing is done, so rasterising counts towards this frame and not a
            // later one.
            glFinish();
            glfwSwapBuffers(window);
            glfwPollEvents();
        };
        // Runs 10 + frames frames and records the last frames of them, then returns the wall
        // median for the ratios. Swapping and event polling lie inside the timed span.
        const auto measure = [&](const char* name) {
            std::vector<double> wall, cpu;
            for (int i = 0; i < kWarmUp + frames; ++i) {
                const auto t0 = std::chrono::steady_clock::now();
                const double c0 = cpu_ms();
                frame();
                if (i < kWarmUp) continue;
                wall.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
                cpu.push_back(cpu_ms() - c0);
            }
            const Stats w = stats(wall), c = stats(cpu);
            std::printf("%-34s wall median %6.2f ms p90 %6.2f ms | processor median %6.2f ms p90 %6.2f ms\n",
                        name, w.median, w.p90, c.median, c.p90);
            return w.median;
        };
        // Takes first-use work, such as the backend building its shaders and buffers, out of the
        // first case.
        for (int i = 0; i < kWarmUp; ++i) frame();
        const double alone = measure("interface alone");
        // Stays set to the end, so the File menu case includes the slider rows too.
        panel = true;
        const double sliders = measure("with 30 slider rows");
        // The File menu opened by a click on its title.
        const auto* title = ui::kit::widgets::find(app.widgets(), "menu:File");
        if (title == nullptr) {
            std::fprintf(stderr, "no File title\n");
            return 1;
        }
        const float x = (title->rect.min_x + title->rect.max_x) / 2,
                    y = (title->rect.min_y + title->rect.max_y) / 2;
        // The move comes before the press so that the click lands on the title's centre.
        feed.push(ui::kit::input::PointerMove{x, y});
        feed.push(ui::kit::input::PointerButton{0, true, 0});
        feed.push(ui::kit::input::PointerButton{0, false, 0});
        for (int i = 0; i < kWarmUp; ++i) frame();
        // Without this check a click that missed would have the last case timed with the menu
        // closed.
        if (ui::kit::widgets::find(app.widgets(), "menu-level:1") == nullptr) {
            std::fprintf(stderr, "the File menu did not open\n");
            return 1;
        }
        // Moves the pointer to (720, 250), over the slider panel, without a click, so the menu is
        // not dismissed by one.
        feed.push(ui::kit::input::PointerMove{kPanelLeft + kPanelWidth / 2, kPanelTop + 200});
        const double menu = measure("with 30 slider rows and File open");
        // Quotients of wall medians: 12 ms against 10 ms alone prints 1.20.
        std::printf("ratios to the interface alone: slider rows %.2f, slider rows and menu %.2f\n",
                    sliders / alone, menu / alone);
        // Needs both the ImGui context and the OpenGL context, so it comes before the block ends
        // and the window goes.
        ImGui_ImplOpenGL3_Shutdown();
    }
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
