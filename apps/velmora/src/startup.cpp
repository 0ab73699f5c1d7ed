#include "startup.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <malloc.h>
#include <signal.h>

#include <atomic>
#include <base/log.hpp>
#include <catalog/journal.hpp>
#include <chrono>
#include <cstdlib>
#include <engine/denoise/state.hpp>
#include <engine/devices/devices.hpp>
#include <engine/export/batch.hpp>
#include <engine/faces/state.hpp>
#include <engine/import/options.hpp>
#include <engine/segment/requests.hpp>
#include <engine/segment/scripted.hpp>
#include <engine/segment/segmenter.hpp>
#include <engine/session/session.hpp>
#include <engine/store/library_dir.hpp>
#include <functional>
#include <gpu/backend.hpp>
#include <gpu/gpu.hpp>
#include <models/folder.hpp>
#include <preview/fs_hooks.hpp>
#include <thread>
#include <ui/dialogs/import/run.hpp>
#include <ui/kit/fonts.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>

#include "app.hpp"
#include "control_server.hpp"
#include "font_build.hpp"
#include "headless.hpp"
#include "heap_trim.hpp"
#include "host_services.hpp"
#include "message_box.hpp"
#include "settings_folder.hpp"
#include "window.hpp"

namespace vm::app {
namespace {

using base::log::Level;
constexpr std::string_view kTarget = "velmora";
// Why a launch file of another type is not imported.
constexpr std::string_view kNotImportedType = "not a file type the library imports";
// How long the last replies (the one to "app.quit" among them) may take to reach their clients, and the
// control server's threads to end.
constexpr std::chrono::milliseconds kReplyGrace{2000};

std::atomic<bool> g_stop{false};

void on_stop_signal(int) {
    g_stop.store(true);
}

bool env_set(const char* name) {
    return std::getenv(name) != nullptr;
}

// The session's clock: the system time in whole seconds, UTC, as 2026-01-20T10:00:00.
std::string system_clock_text() {
    const auto t = std::chrono::system_clock::now();
    return std::string(logging::timestamp(t).substr(0, 19));
}

std::int64_t unix_now() {
    const auto t = std::chrono::system_clock::now().time_since_epoch();
    return t.count() > 0 ? std::chrono::duration_cast<std::chrono::seconds>(t).count() : 0;
}

}  // namespace

std::optional<std::filesystem::path> take_library_argument(std::vector<std::string>& files,
                                                           bool library_given) {
    if (library_given) return std::nullopt;
    for (auto it = files.begin(); it != files.end(); ++it) {
        std::error_code ec;
        const std::filesystem::path p(*it);
        if (engine::library::is_vmlx(p) && std::filesystem::is_directory(p, ec)) {
            files.erase(it);
            return p;
        }
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> choose_library(const std::optional<std::string>& option,
                                                    const std::optional<std::filesystem::path>& from_files,
                                                    const std::optional<ui::shell::UiState>& ui_state,
                                                    bool velmora_library_set,
                                                    const std::optional<std::filesystem::path>& default_dir) {
    if (option) return std::filesystem::path(*option);
    if (from_files) return from_files;
    if (ui_state && !ui_state->settings.libraryPath.empty() && !velmora_library_set)
        return std::filesystem::path(ui_state->settings.libraryPath);
    return default_dir;
}

StartupState prepare(const LaunchOptions& options, logging::AppLogger* logger) {
    StartupState st;
    st.memory = options.memory;
    st.seed_demo = options.seed_demo;
    st.control_port = options.control_port;
    const bool no_prefs = env_set("VELMORA_NO_PREFS");
    const auto folder = settings_folder();

    // The log file.
    if (logger != nullptr) {
        if (!no_prefs && folder && !options.memory) {
            auto path = logger->attach_dir(*folder / "logs");
            if (path) {
                base::log::record(Level::Info, kTarget, "Kestrane Ruzidav {}, log file {}", kProgramVersion,
                                  path->string());
                st.log_path = *path;
            } else {
                base::log::record(Level::Warn, kTarget, "no log file: {}", path.error());
            }
        } else {
            logger->no_file();
        }
    }

    // The library among the launch arguments, then the others.
    std::vector<std::string> files = options.files;
    const auto library_arg = take_library_argument(files, options.library.has_value());
    std::optional<std::filesystem::path> working;
    std::error_code cwd_error;
    auto here = std::filesystem::current_path(cwd_error);
    if (!cwd_error) working = std::move(here);
    std::optional<std::filesystem::path> home;
    if (const char* h = std::getenv("HOME")) home = std::filesystem::path(h);
    for (const auto& f : files) {
        const auto outcome = engine::import::launch_path(f, working, home);
        using Kind = engine::import::LaunchPathOutcome::Kind;
        if (outcome.kind == Kind::Blank) continue;
        if (outcome.kind == Kind::Refused) {
            base::log::record(Level::Warn, kTarget, "not importing {} given at launch: {}", outcome.path,
                              outcome.reason);
            st.launch_notices.push_back(fmt::format(
                "{} was not imported: it is {}. To import from it, choose a folder inside it with "
                "File \u25b8 Import Photos\u2026",
                outcome.path, outcome.reason));
            continue;
        }
        // A file the import does not take would be passed over without a word: it is named instead.
        std::error_code type_error;
        if (!std::filesystem::is_directory(outcome.path, type_error) &&
            !engine::import::is_supported(outcome.path)) {
            base::log::record(Level::Warn, kTarget, "not importing {} given at launch: {}", outcome.path,
                              kNotImportedType);
            st.launch_notices.push_back(
                fmt::format("{} was not imported: it is {}.", outcome.path, kNotImportedType));
            continue;
        }
        st.launch_imports.push_back(outcome.path);
    }

    // The settings file.
    if (const auto path = prefs_path()) {
        SettingsRead read = read_settings(*path, options.memory, unix_now());
        st.ui_state = std::move(read.state);
        st.settings_notice = std::move(read.notice);
        st.settings_frozen = read.frozen;
    }
    if (st.ui_state) ui::kit::i18n::set_language(st.ui_state->language);

    st.library = choose_library(options.library, library_arg, st.ui_state, env_set("VELMORA_LIBRARY"),
                                engine::library::default_dir());

    // The GPU start-up guard: a marker left behind by a start that died in the GPU set-up.
    std::optional<std::string> previous;
    if (!no_prefs && folder) {
        const auto marker = *folder / "gpu-init.marker";
        if (!options.memory) {
            previous = gpu::backend::take_init_marker(marker);
            gpu::backend::set_init_marker(marker);
        } else {
            previous = gpu::backend::read_init_marker(marker);
        }
    } else if (!options.memory) {
        gpu::backend::set_init_marker(std::nullopt);
    }
    if (previous) {
        st.gpu_notice = fmt::format(
            "Velmora closed unexpectedly while starting the GPU last time ({}), so GPU rendering is now off "
            "and "
            "photos render on the CPU. To try the GPU again, turn on Settings \u25b8 Performance \u25b8 Use "
            "the GPU "
            "for rendering; to try another graphics backend, start Velmora with VELMORA_GPU_BACKEND=dx12, "
            "vulkan or "
            "off (see docs/gpu-pipeline.md \u2192 Troubleshooting).",
            *previous);
    }
    gpu::set_enabled((!st.ui_state || st.ui_state->settings.gpu) && !st.gpu_notice);
    return st;
}

// The AI-mask facade of the session: the segmentation model's folder (VELMORA_SAM3_DIR, else
// "models/sam3" in the settings folder) and the mirrors file beside it. VELMORA_SAM3_SCRIPTED (a delay
// in milliseconds) puts the scripted model in place of the segmentation model: a test seam for driving
// AI masks end to end.
void install_segmenter(engine::Session& s) {
    engine::segment::Loader loader = engine::segment::builtin_loader();
    if (const char* scripted = std::getenv("VELMORA_SAM3_SCRIPTED")) {
        engine::segment::Script script;
        script.delay = std::chrono::milliseconds(std::strtoul(scripted, nullptr, 10));
        loader =
            engine::segment::scripted_loader(std::make_shared<engine::segment::ScriptedCounts>(), script);
    }
    auto segmenter = std::make_unique<engine::segment::Segmenter>(std::move(loader));
    const auto folder = settings_folder();
    segmenter->dir = models::models_folder(models::kSegment, folder);
    if (folder) segmenter->mirrors_file = *folder / "models" / "sam3-mirrors.txt";
    engine::segment::use_segmenter(s, std::move(segmenter));
}

int run(StartupState st) {
    // Ctrl-C and SIGTERM close the program like a quit: settings saved, library closed.
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    const char* headless_env = std::getenv("VELMORA_HEADLESS");
    const bool headless = headless_env != nullptr && std::string_view(headless_env) == "1";
    std::unique_ptr<Window> window;
    if (!headless) {
        auto opened = Window::open();
        if (!opened) {
            const std::string& error = opened.error();
            base::log::record(Level::Error, kTarget, "Kestrane Ruzidav could not open its window: {}", error);
            ui::kit::i18n::set_language(st.ui_state ? st.ui_state->language
                                                    : ui::kit::i18n::default_language());
            if (!env_set("VELMORA_NO_PREFS")) {
                const std::optional<std::string> log_path =
                    st.log_path ? std::optional<std::string>(st.log_path->string()) : std::nullopt;
                const auto [title, body] = ui::kit::i18n::startup_failed_message(error, log_path);
                show_error_box(title, body);
            }
            const std::string line = fmt::format("Error: {:?}\n", error);
            std::fwrite(line.data(), 1, line.size(), stderr);
            return 1;
        }
        window = std::move(*opened);
    }
    // The font atlas is built beside the library's open; the frames wait for it before the first.
    ImFontAtlas headless_atlas;  // the atlas without a window, which outlives its context
    if (!window) ui::kit::fonts::install(headless_atlas);
    FontBuild fonts(window ? window->font_atlas() : headless_atlas);

    // The GPU context is made on its own thread while the library opens: the first render that needs it
    // then finds it made instead of making it on the frame thread. It starts once the window is open, so
    // that a start that ends for want of a window leaves no making of it (and no start-up marker) behind.
    // Nothing starts when the GPU is off.
    gpu::warm_up();

    // The session, and the library it opens.
    const auto new_session = [] {
        auto s = std::make_unique<engine::Session>();
        s->use_clock(&system_clock_text);
        return s;
    };
    // The throwaway in-memory session holds the demo photos when they are wanted and nothing is imported.
    auto session =
        st.memory && st.seed_demo && st.launch_imports.empty() ? engine::Session::with_demo() : new_session();
    session->use_clock(&system_clock_text);
    session->with_fs(preview::files::fs_hooks());  // photos on disk: decoding for renders and analyses
    std::optional<std::pair<std::string, std::string>> problem;
    if (!st.memory) {
        if (!st.library) {
            base::log::record(Level::Warn, kTarget, "no library location (set --library or VELMORA_LIBRARY)");
            problem.emplace("", "There is no home folder to keep the library in. Choose a folder for it.");
        } else {
            const auto t0 = std::chrono::steady_clock::now();
            auto opened = [&] {
                const HeapGrowthPad pad;
                return session->open_library(*st.library, st.seed_demo && st.launch_imports.empty());
            }();
            if (opened) {
                const auto* report = *opened;
                base::log::record(
                    Level::Info, kTarget, "library {}: {} photos, {} log records replayed{} ({:.1f} ms)",
                    st.library->string(), session->catalog().photos.size(), report->applied,
                    report->torn_bytes > 0 ? ", torn tail repaired" : "",
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            } else {
                const std::string error = opened.error().to_string();
                base::log::record(Level::Error, kTarget, "can't open library {}: {}", st.library->string(),
                                  error);
                session = new_session();
                problem.emplace(st.library->string(), error);
            }
        }
    }

    ui::shell::UiState state = st.ui_state ? std::move(*st.ui_state) : ui::shell::UiState::make_default();
    ui::kit::i18n::set_language(state.language);
    auto waker = std::make_shared<ui::shell::FrameWaker>();
    std::optional<std::filesystem::path> prefs_target;
    if (!st.memory) prefs_target = prefs_path();
    PrefsWriter prefs(prefs_target, state, st.settings_frozen);
    if (st.gpu_notice) state.settings.gpu = false;
    install_segmenter(*session);
    // The AI denoise and face models live in this user's folders (or where the environment says).
    engine::denoise::with_default_denoise_models(*session);
    engine::faces::with_default_face_models(*session);
    ui::shell::VelmoraApp velmora(std::move(session), std::move(state), waker);
    App app(velmora, std::move(prefs));
    // The desktop offers every host service but the library backup and restore hooks.
    ui::shell::HostServices services;
    services.reveal = [](const std::string& path) { return host::reveal(path); };
    services.open_link = [](std::string_view address) { return host::open_url(address); };
    services.open_with = [](const std::string& path, std::string_view application) {
        return host::open_with(path, application);
    };
    services.library_chooser = services.tracklog_chooser = true;
    services.write_file = engine::exports::write_file;
    services.file_dialog = [waker](ui::shell::PickRequest r) {
        using K = host::PickRequest::Kind;
        constexpr K kinds[] = {K::Files, K::File, K::Folder, K::Save};  // in the order of ui::PickKind
        return host::pick(host::PickRequest{kinds[static_cast<std::size_t>(r.kind)], std::move(r.title),
                                            std::move(r.filter), std::move(r.default_name)},
                          [waker] { waker->request(); });
    };
    services.raise_file_dialog = [] { host::raise_dialogs(); };
    if (st.log_path) services.log_folder = st.log_path->parent_path().string();
    velmora.set_services(std::move(services));
    if (st.settings_notice) velmora.add_notice(ui::shell::NoticeKind::SettingsFile, *st.settings_notice);
    for (auto& n : st.launch_notices) velmora.add_notice(ui::shell::NoticeKind::Import, std::move(n));
    // The files and folders given at launch are added in place once the window runs its frames; while no
    // library could be opened they wait for one (the library-problem page imports them).
    if (!st.launch_imports.empty() && !problem)
        if (auto started = ui::dialogs::import::start_paths(velmora, st.launch_imports); !started)
            velmora.add_notice(ui::shell::NoticeKind::Import, started.error());
    if (st.gpu_notice) velmora.add_notice(ui::shell::NoticeKind::Gpu, *st.gpu_notice);
    std::function<void(std::chrono::milliseconds)> close_control;
    if (st.control_port) {
        auto server = control_server::start(*st.control_port, [waker] { waker->request(); });
        velmora.with_control(std::move(server.requests));
        close_control = std::move(server.close);
    }
    if (problem) {
        velmora.set_library_problem(problem->first, problem->second);
        velmora.library_problem()->pending_import = st.launch_imports;  // they wait for a library
    }

    fonts.wait();
    if (window) {
        window->run(app, *waker, g_stop);
        base::log::record(Level::Info, kTarget, "window: {} frames drawn", window->frames_drawn());
    } else {
        run_headless(app, *waker, g_stop, headless_atlas);
    }
    app.on_exit();
    window.reset();
    if (close_control) close_control(kReplyGrace);
    // A GPU context still being made on the warm-up thread (a program that quits at once) is waited for:
    // that thread logs and holds state the process's end takes down.
    gpu::wait_while_starting();
    base::log::record(Level::Info, kTarget, "closed");
    return 0;
}

}  // namespace vm::app
