/*
 * Loads the interface state at start-up and writes it back when its text changes. Reading yields a
 * state or none, with a notice when something went wrong and a frozen flag when the file must stay
 * untouched; the writer holds a flag of the same name that stops its saves. The per-frame tick
 * decides when to try and calls save, which writes a temporary file and renames it into place, so
 * a reader sees the old text or the new, not a mixture.
 */
#include "settings_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <unistd.h>

#include <base/log.hpp>
#include <cerrno>
#include <system_error>

#include "posix_io.hpp"

namespace vm::app {
namespace {

// The whole file, or errno.
base::expected<std::string, int> read_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return base::unexpected(errno);
    std::string text;
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Kept before close, which may change errno.
            const int err = errno;
            ::close(fd);
            return base::unexpected(err);
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

}  // namespace

SettingsRead read_settings(const std::filesystem::path& path, bool memory, std::int64_t now_seconds) {
    SettingsRead r;
    auto bytes = read_file(path);
    if (!bytes) {
        // A missing file is no error: without the frozen flag, a later save may create it.
        if (bytes.error() == ENOENT) return r;
        r.notice = fmt::format(
            "The app settings ({}) couldn't be read: {}. Defaults are used, and the file isn't overwritten.",
            path.string(), system_text(bytes.error()));
        r.frozen = true;
        return r;
    }
    auto state = ui::shell::from_settings_file(*bytes);
    if (state) {
        r.state = state->sanitized();
        return r;
    }
    if (memory) {
        r.notice = fmt::format(
            "The app settings ({}) are damaged ({}). Defaults are used; nothing is saved in this session.",
            path.string(), state.error());
        r.frozen = true;
        return r;
    }
    auto aside = path;
    // Clamped at zero, so a negative time adds ".corrupt-0"; at 1700, ui.json becomes
    // ui.json.corrupt-1700.
    aside += fmt::format(".corrupt-{}", std::max<std::int64_t>(now_seconds, 0));
    std::string aside_text;
    // Never over an existing file: a second damaged file in the same second stays where it is.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
        aside_text = fmt::format("it was kept as {}", aside.string());
    } else {
        aside_text = fmt::format("it couldn't be set aside ({})", system_text(errno));
        // The damaged file still sits at the path, and a save would replace it.
        r.frozen = true;
    }
    r.notice = fmt::format(
        "The app settings ({}) are damaged ({}); {}. Defaults are used \u2014 reopen your library with "
        "Settings "
        "\u2192 Open Library\u2026 if it isn't shown.",
        path.string(), state.error(), aside_text);
    return r;
}

// The given state's text counts as already written, so save does nothing until the state differs
// from it.
PrefsWriter::PrefsWriter(std::optional<std::filesystem::path> path, const ui::shell::UiState& state,
                         bool frozen)
    : path_(std::move(path)),
      last_(ui::shell::to_settings_file(state)),
      library_(state.settings.libraryPath),
      frozen_(frozen) {}

std::optional<std::string> PrefsWriter::save(const ui::shell::UiState& state, bool library_problem) {
    if (library_problem || frozen_ || !path_) return std::nullopt;
    std::string text = ui::shell::to_settings_file(state);
    if (text == last_) return std::nullopt;
    const auto failed = [](int err) {
        return fmt::format("saving the app settings failed: {}", system_text(err));
    };
    std::error_code ec;
    std::filesystem::create_directories(path_->parent_path(), ec);
    if (ec) return failed(ec.value());
    auto tmp = *path_;
    // ui.json gives ui.json.tmp in the same folder, which keeps the rename within one directory.
    tmp.replace_extension("json.tmp");
    // A leftover temporary file is emptied and reused, while a symbolic link at that name makes
    // the open fail.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return failed(errno);
    int err = 0;
    // Synced before the rename, so that a crash doesn't leave the real name on data that never
    // reached the disk.
    if (!write_all(fd, text) || ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(tmp.c_str(), path_->c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        return failed(err);
    }
    const int dir = ::open(path_->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    // Updated only after the rename, so a failed save is tried again with the same text.
    last_ = std::move(text);
    library_ = state.settings.libraryPath;
    return std::nullopt;
}

std::optional<std::string> PrefsWriter::tick(const ui::shell::UiState& state, double now,
                                             bool library_problem) {
    // With the last check at 10.0, a call at 12.9 returns here and one at 13.0 goes on.
    if (state.settings.libraryPath == library_ && now - last_check_ < 3.0) return std::nullopt;
    last_check_ = now;
    auto error = save(state, library_problem);
    if (!error) {
        failed_ = false;
        return std::nullopt;
    }
    std::optional<std::string> notice;
    if (!failed_) {
        base::log::record(base::log::Level::Warn, "velmora", "{}", *error);
        notice = fmt::format("{}. Kestrane Ruzidav keeps trying.", *error);
    }
    failed_ = true;
    // Taken over even on failure; otherwise the changed path would skip the 3 s wait and retry on
    // every frame.
    library_ = state.settings.libraryPath;
    return notice;
}

}  // namespace vm::app
