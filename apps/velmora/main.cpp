// velmora: process entry.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <pthread.h>
#include <signal.h>

#include <array>
#include <base/log.hpp>
#include <base/spawn.hpp>
#include <base/thread.hpp>
#include <base/utf8.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <engine/session/guard.hpp>
#include <gpu/adapter_listing.hpp>
#include <optional>
#include <preview/memory.hpp>
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "src/blas_pool.hpp"
#include "src/heap_trim.hpp"
#include "src/logging.hpp"
#include "src/startup.hpp"

namespace {

// Room for a kernel thread name: 15 bytes and the terminating NUL.
constexpr std::size_t kKernelNameBuffer = 16;

void write(std::FILE* f, std::string_view s) {
    std::fwrite(s.data(), 1, s.size(), f);
    std::fflush(f);
}

// An environment value, or nullopt when unset, empty or not valid UTF-8.
std::optional<std::string_view> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0' || !vm::base::is_utf8(v)) return std::nullopt;
    return std::string_view(v);
}

// The log lines of the main thread name it "main"; the kernel keeps the executable's name, which is
// also the process's name in ps and top.
void name_main_thread() {
    std::array<char, kKernelNameBuffer> kernel_name{};
    const bool kept = pthread_getname_np(pthread_self(), kernel_name.data(), kernel_name.size()) == 0;
    vm::base::set_thread_name("main");
    if (kept) pthread_setname_np(pthread_self(), kernel_name.data());
}

}  // namespace

int main(int argc, char** argv) {
    // Before any other thread exists, and in the adapter listing's process too.
    vm::app::stop_blas_pool();
    // Run as the GPU adapter listing, the program's binary lists them and ends before anything starts.
    vm::gpu::adapters::list_if_asked(argc, argv);
    // A write to a closed pipe or socket (standard error whose reader went away, a control client
    // that left) fails with EPIPE instead of ending the process.
    ::signal(SIGPIPE, SIG_IGN);
    vm::app::limit_heap_arenas();
    vm::app::reserve_heap_arenas();
    name_main_thread();
    vm::app::logging::AppLogger* logger = vm::app::logging::install();
    vm::engine::guard::install_hook(vm::engine::guard::default_panic_log_path());
    if (logger != nullptr) vm::app::logging::record_panics(*logger);
    vm::preview::memory::set_release_hook([] { vm::app::ask_for_trim(); });
    // The memory budget is determined now, so that the limits drawn from it (the work gate, the
    // decoders' gate, the GPU buffer pool) hold from the start.
    (void)vm::preview::memory::budget();

    std::vector<std::string_view> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    const vm::app::CommandLine cl = vm::app::parse_command_line(args, env_text("VELMORA_CONTROL_PORT"));
    for (const auto& w : cl.warnings) vm::base::log::record(vm::base::log::Level::Warn, "velmora", "{}", w);

    switch (cl.ending) {
        case vm::app::CommandLine::Ending::help:
            write(stdout, vm::app::usage_text());
            return 0;
        case vm::app::CommandLine::Ending::version:
            write(stdout, vm::app::version_text());
            return 0;
        case vm::app::CommandLine::Ending::unknown_option:
            write(stderr, vm::app::unknown_option_text(cl.unknown));
            return 2;
        case vm::app::CommandLine::Ending::none:
            break;
    }
    int status = 0;
    {
        const vm::app::HeapTrimmer trimmer;  // freed memory goes back while the program runs
        status = vm::app::run(vm::app::prepare(cl.options, logger));
    }
    // The session is gone, and with it the owners of the detached threads' work, which stop it (a merge,
    // a photo's faces, a scan…). The libraries they use are torn down with the process only once they
    // have ended; a thread still running past the grace keeps them: the process ends without tearing
    // anything down.
    if (const auto running = vm::base::wait_for_detached(vm::base::kDetachedWorkGrace); !running.empty()) {
        vm::base::log::record(vm::base::log::Level::Warn, "velmora", "{} thread(s) still running at exit: {}",
                              running.size(), fmt::join(running, ", "));
        std::_Exit(status);
    }
    return status;
}
