/*
 * Reads settings files from the store and records what went wrong, so that loading can go on with
 * defaults. A file that can't be read goes through read_bytes, one whose content is damaged
 * through set_aside; both log the error and add a warning for the user. The names in `unreadable`
 * are the files those warnings promise not to overwrite.
 */
#include <fmt/format.h>

#include <algorithm>
#include <base/log.hpp>
#include <chrono>
#include <engine/library_log.hpp>
#include <engine/store/settings_load.hpp>

namespace vm::engine {

using base::log::Level;

std::optional<std::string> SettingsLoad::read_bytes(catalog::Store& store, std::string_view name) {
    auto r = store.read(name);
    if (r) return std::move(*r);  // nullopt: no such file, the defaults without a word
    base::log::record(Level::Error, kLibraryLogTarget, "library: {}: {}", name, r.error().message);
    unreadable.emplace_back(name);
    warnings.push_back(
        fmt::format("{} couldn't be read ({}). Kestrane Ruzidav uses the defaults for now and won't "
                    "overwrite the file; reopen the library to try again.",
                    name, r.error().message));
    return std::nullopt;
}

void SettingsLoad::set_aside(catalog::Store& store, std::string_view name, std::string_view bytes,
                             const std::string& error, std::uint64_t unix_seconds) {
    // With the name "a.json" and the time 1000 the copy is called "a.json.corrupt-1000".
    std::string copy = fmt::format("{}.corrupt-{}", name, unix_seconds);
    base::log::record(Level::Error, kLibraryLogTarget, "library: {} is damaged: {}", name, error);
    auto w = store.write_atomic(copy, bytes);
    // Once the copy is written the name stays out of `unreadable`, since the damaged bytes are
    // kept elsewhere.
    if (w) {
        warnings.push_back(fmt::format("{} is damaged ({}). It was kept as {}, and the defaults are used.",
                                       name, error, copy));
        return;
    }
    unreadable.emplace_back(name);
    warnings.push_back(
        fmt::format("{} is damaged ({}) and couldn't be set aside ({}). Kestrane Ruzidav uses the "
                    "defaults and won't overwrite the file.",
                    name, error, w.error().message));
}

std::uint64_t unix_seconds_now() {
    auto s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // A clock set before 1970 gives a negative count, which the cast would wrap to a huge number;
    // it becomes 0 instead.
    return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

}  // namespace vm::engine
