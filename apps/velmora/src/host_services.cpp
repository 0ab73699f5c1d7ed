/*
 * Runs the desktop's helper programs as child processes: file dialogs, link and folder openers,
 * and chosen applications. All of them start through `spawn` and differ in how the child is
 * awaited. A dialog gets a thread of its own that reads the child's output to the end, reaps it
 * and sends the paths over a channel. Links and folders are waited for briefly on the calling
 * thread, so that a quick failure can be reported, and `open_with` leaves its child to a reaping
 * thread at once. Two pieces of state are shared between threads, the hook run before a dialog and
 * the list of open dialog processes, each under its own mutex.
 */
#include "host_services.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <base/log.hpp>
#include <base/spawn.hpp>
#include <base/thread.hpp>
#include <base/utf8.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "posix_io.hpp"
#include "x_raise.hpp"

// POSIX leaves this declaration to the program; `spawn` passes it on so that children get this
// process's environment.
extern char** environ;

namespace vm::app::host {
namespace {

constexpr std::string_view kHttps = "https://";
constexpr std::string_view kOpen = "xdg-open";
constexpr std::string_view kDesktopSuffix = ".desktop";
constexpr std::size_t kReadChunk = 4096;
constexpr std::string_view kReapThread = "vm-reap";
constexpr std::string_view kDialogThread = "file-dialog";
// How long a link or folder opener is waited for, and how often it is looked at meanwhile.
constexpr std::chrono::milliseconds kOpenerWait{2000};
// With the wait above, at most about 200 looks before an opener is left to run on.
constexpr std::chrono::milliseconds kOpenerPoll{10};

// The receiver of this owns both parts: `pid` has to be reaped, and `out`, when it isn't -1, has
// to be closed, which `read_all` does.
struct Spawned {
    pid_t pid = -1;
    int out = -1;  // the child's standard output, when captured
};

// Starts `args` with /dev/null as its standard streams (standard output captured when `capture`);
// the system's error text when it cannot start.
base::expected<Spawned, std::string> spawn(const std::vector<std::string>& args, bool capture) {
    // `args` must hold at least the program's name, since its first element is what gets looked up
    // in PATH.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int fds[2] = {-1, -1};
    // Close-on-exec keeps both pipe ends out of other children started meanwhile; a stray copy of
    // the write end would hold back the end of the output.
    if (capture && ::pipe2(fds, O_CLOEXEC) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return base::unexpected(system_text(errno));
    }
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (capture) {
        // The duplicate made in the child doesn't carry close-on-exec, so standard output survives
        // the exec while the original pipe ends close.
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    // The pointers borrow from `args`, which outlives the call; posix_spawnp doesn't modify the
    // strings, hence the cast.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Spawned s;
    // The error comes back as the return value and not in errno, so `rc` is what gets turned into
    // text below.
    const int rc = ::posix_spawnp(&s.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or `read_all` would never see the end of the output,
    // even after the child exits.
    if (capture) ::close(fds[1]);
    if (rc != 0) {
        if (capture) ::close(fds[0]);
        return base::unexpected(system_text(rc));
    }
    s.out = capture ? fds[0] : -1;
    return s;
}

// Blocks until the child ends, starting again when a signal interrupts the wait. The result is the
// raw wait status, to be taken apart with the W macros.
int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Reaps a child that is not waited for, on a thread of its own, so that it leaves no zombie. The thread
// waits as long as the child lives, so the program's end does not wait for it (it is not started
// detached, and not counted).
void reap_later(pid_t pid) {
    try {
        base::spawn_guarded(kReapThread, [pid] { (void)wait_for(pid); }).detach();
    } catch (const std::system_error&) {
        // The child stays a zombie until the program ends.
    }
}

// The exit status of `pid` if it ends within `limit`; otherwise none, and the child is reaped later.
// An opener that stays (a browser run in the foreground) must not hold the interface.
std::optional<int> wait_briefly(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (true) {
        int status = 0;
        // Zero means the child is still running; that and an interrupted call both go on to the
        // deadline check.
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0 && errno != EINTR) return 0;  // already reaped elsewhere: nothing to report
        if (std::chrono::steady_clock::now() >= until) {
            reap_later(pid);
            return std::nullopt;
        }
        std::this_thread::sleep_for(kOpenerPoll);
    }
}

// Reads until every write end of the pipe is closed or a read fails, then closes `fd`, which the
// caller must not use again.
std::string read_all(int fd) {
    std::string out;
    char buf[kReadChunk];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(fd);
    return out;
}

std::mutex g_hook_mutex;
std::function<void(const PickRequest&)> g_before_dialog;  // guarded by g_hook_mutex

std::mutex g_open_mutex;
std::vector<pid_t> g_open_dialogs;  // the processes of the open file dialogs; guarded by g_open_mutex

std::vector<std::string> run_dialog(const PickRequest& request) {
    std::function<void(const PickRequest&)> hook;
    {
        // The hook is copied under the lock and called outside it, so a hook that takes long or
        // sets another hook doesn't block on this mutex.
        std::lock_guard lock(g_hook_mutex);
        hook = g_before_dialog;
    }
    if (hook) hook(request);
    auto child = spawn(zenity_arguments(request), true);
    if (!child) return {};  // no zenity: nothing is chosen
    {
        std::lock_guard lock(g_open_mutex);
        g_open_dialogs.push_back(child->pid);
    }
    // The output is drained before the wait: a child with more to write than the pipe holds would
    // block and never exit if it were waited for first.
    const std::string output = read_all(child->out);
    const int status = wait_for(child->pid);
    {
        std::lock_guard lock(g_open_mutex);
        std::erase(g_open_dialogs, child->pid);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};  // cancelled
    auto paths = chosen_paths(output);
    // Only the `Files` kind may give several paths; for the others the first line stands.
    if (request.kind != PickRequest::Kind::Files && paths.size() > 1) paths.resize(1);
    return paths;
}

// A desktop entry name: letters, digits, '.', '_' and '-', not starting with '.'.
bool plain_entry_name(std::string_view name) {
    if (name.empty() || name.front() == '.') return false;
    // A slash is refused too, so the name stays a single path component below each `applications`
    // folder.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || c == '-';
    });
}

// The order is the search order: the user's own folder, then the system ones as listed. A relative
// XDG_DATA_HOME is passed over in favour of HOME.
std::vector<std::filesystem::path> data_folders() {
    std::vector<std::filesystem::path> out;
    const char* data_home = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (data_home != nullptr && *data_home == '/') {
        out.emplace_back(data_home);
    } else if (home != nullptr) {
        out.push_back(std::filesystem::path(home) / ".local" / "share");
    }
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string_view list = dirs != nullptr && *dirs != '\0' ? dirs : "/usr/local/share:/usr/share";
    while (!list.empty()) {
        const std::size_t colon = list.find(':');
        const std::string_view one = list.substr(0, colon);
        // Empty and relative entries are dropped: "/a::b:/c" gives /a and /c.
        if (!one.empty() && one.front() == '/') out.emplace_back(std::string(one));
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
    return out;
}

std::string exit_text(int status) {
    // The signal case comes first because an exit code means something only for a child that
    // exited by itself.
    if (WIFSIGNALED(status))
        return fmt::format("signal {} ({})", WTERMSIG(status), ::strsignal(WTERMSIG(status)));
    return fmt::format("exit code {}", WEXITSTATUS(status));
}

}  // namespace

// An empty function turns the hook off. A dialog that has already copied the earlier hook still
// runs that one.
void detail::set_before_dialog(std::function<void(const PickRequest&)> hook) {
    std::lock_guard lock(g_hook_mutex);
    g_before_dialog = std::move(hook);
}

// Leading dots go and repeats are dropped, in order of first appearance: {".jpg", "jpg", "..png",
// "."} becomes {"jpg", "png"}.
std::vector<std::string> dialog_extensions(const std::vector<std::string>& extensions) {
    std::vector<std::string> out;
    for (const std::string& e : extensions) {
        std::string_view s = e;
        while (!s.empty() && s.front() == '.') s.remove_prefix(1);
        std::string lower = base::to_lower(s);
        if (!lower.empty() && std::find(out.begin(), out.end(), lower) == out.end())
            out.push_back(std::move(lower));
    }
    return out;
}

// Each ASCII letter becomes a set of its two cases, so "jp2" gives "*.[jJ][pP]2".
std::string case_blind_glob(std::string_view extension) {
    std::string out = "*.";
    for (char c : extension) {
        const char lower = base::ascii_lower(c);
        const char upper = lower >= 'a' && lower <= 'z' ? static_cast<char>(lower - 'a' + 'A') : lower;
        if (lower != upper) {
            out += '[';
            out += lower;
            out += upper;
            out += ']';
        } else if (c == '[' || c == ']' || c == '*' || c == '?' || c == '|') {
            // Inside brackets a pattern character stands for itself; '|' is wrapped too, as it
            // separates name and patterns in the filter argument.
            out += '[';
            out += c;
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

// The arguments go to the program without a shell, so titles and names need no quoting. The
// newline separator is what `chosen_paths` splits on.
std::vector<std::string> zenity_arguments(const PickRequest& request) {
    std::vector<std::string> args{"zenity", "--file-selection", "--separator=\n"};
    switch (request.kind) {
        case PickRequest::Kind::Files:
            args.emplace_back("--multiple");
            break;
        case PickRequest::Kind::Folder:
            args.emplace_back("--directory");
            break;
        case PickRequest::Kind::Save:
            args.emplace_back("--save");
            break;
        case PickRequest::Kind::File:
            break;
    }
    if (request.title) args.push_back("--title=" + *request.title);
    if (request.file_name) args.push_back("--filename=" + *request.file_name);
    if (request.filter) {
        // A filter named Photos with jpg gives "--file-filter=Photos | *.[jJ][pP][gG]".
        std::string filter = "--file-filter=" + request.filter->first + " |";
        for (const auto& e : dialog_extensions(request.filter->second)) filter += " " + case_blind_glob(e);
        args.push_back(std::move(filter));
    }
    return args;
}

// Blank lines are skipped, so the newline that ends the output adds no empty path.
std::vector<std::string> chosen_paths(std::string_view output) {
    std::vector<std::string> out;
    while (!output.empty()) {
        const std::size_t nl = output.find('\n');
        const std::string_view line = output.substr(0, nl);
        if (!line.empty()) out.push_back(base::utf8_lossy(line));
        output = nl == std::string_view::npos ? std::string_view() : output.substr(nl + 1);
    }
    return out;
}

// Returns without waiting for the choice. An empty list arrives when the dialog is cancelled,
// can't start or fails with an exception; the error return covers only a thread that couldn't be
// started.
base::expected<base::Receiver<std::vector<std::string>>, std::string> pick(PickRequest request,
                                                                           std::function<void()> repaint) {
    auto [tx, rx] = base::channel<std::vector<std::string>>();
    try {
        // The receiver may be gone. The thread waits for the person at the dialog, so the program's end
        // does not wait for it (as for the reaping above).
        base::spawn_guarded(
            kDialogThread,
            [request = std::move(request), tx = tx, repaint]() mutable {
                (void)tx.send(run_dialog(request));
                // Sent first, repainted second, so that the frame this causes can find the result.
                if (repaint) repaint();
            },
            [tx = tx, repaint](std::string message) {
                base::log::record(base::log::Level::Error, "velmora_ui", "the file dialog failed: {}",
                                  message);
                (void)tx.send(std::vector<std::string>{});
                if (repaint) repaint();
            })
            .detach();
    } catch (const std::system_error& e) {
        return base::unexpected(fmt::format("could not start the file dialog: {}", e.what()));
    }
    // A structured binding isn't moved implicitly on return, so the move is spelled out.
    return std::move(rx);
}

void raise_dialogs() {
    std::vector<pid_t> open;
    {
        // The list is copied so that dialog threads can add and remove their entries while the
        // windows are dealt with.
        std::lock_guard lock(g_open_mutex);
        open = g_open_dialogs;
    }
    x_raise::windows_of(open);
}

std::optional<std::string> open_url(std::string_view address) {
    if (!address.starts_with(kHttps)) return std::string("only https links are opened");
    // An opener that ends at once with an error found no browser: the caller's toast names the address.
    auto child = spawn({std::string(kOpen), std::string(address)}, false);
    if (!child) return fmt::format("couldn't open {}: {}", address, child.error());
    const std::optional<int> status = wait_briefly(child->pid, kOpenerWait);
    // No status means the opener still runs after the wait, which counts as opened.
    if (status && (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0))
        return fmt::format("couldn't open {}: {}", address, exit_text(*status));
    return std::nullopt;
}

// Opens the folder that holds `path`: "/p/a.jpg" opens /p, and a bare "a.jpg" opens the current
// folder.
std::optional<std::string> reveal(const std::string& path) {
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) folder = ".";
    auto child = spawn({std::string(kOpen), folder.string()}, false);
    if (!child) return child.error();
    const std::optional<int> status = wait_briefly(child->pid, kOpenerWait);
    if (status && (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0))
        return fmt::format("reveal failed: {}", exit_text(*status));
    return std::nullopt;
}

// Takes the name with or without its suffix, and the first folder that has the entry wins, so a
// user's entry hides a system one of the same name.
std::optional<std::string> desktop_entry(std::string_view application) {
    std::string name(application);
    if (!name.ends_with(kDesktopSuffix)) name += kDesktopSuffix;
    if (!plain_entry_name(name)) return std::nullopt;
    for (const auto& folder : data_folders()) {
        const std::filesystem::path entry = folder / "applications" / name;
        std::error_code ec;
        // With the error code form, a folder that is missing or can't be read is simply no match
        // and the search goes on.
        if (std::filesystem::is_regular_file(entry, ec)) return entry.string();
    }
    return std::nullopt;
}

std::optional<std::string> open_with(const std::string& path, std::string_view application) {
    const std::string_view app = base::trim_ascii(application);
    std::vector<std::string> args;
    if (app.empty()) {
        args = {std::string(kOpen), path};
    } else {
        const auto entry = desktop_entry(app);
        if (!entry) return fmt::format("no installed application `{}`", app);
        args = {"gio", "launch", *entry, path};
    }
    auto child = spawn(args, false);
    if (!child) return child.error();
    // The child's exit code is not looked at: an error is returned only for an unknown application
    // or a program that didn't start.
    reap_later(child->pid);
    return std::nullopt;
}

}  // namespace vm::app::host
