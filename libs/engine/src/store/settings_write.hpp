// Writing one of the library's settings files when its text has changed.
#pragma once

#include <base/expected.hpp>
#include <base/log.hpp>
#include <engine/library_log.hpp>
#include <engine/session/library.hpp>
#include <string>
#include <string_view>

namespace vm::engine {

// Writes `text` to the library's file `name` unless it equals `last` (the text last read or written)
// or the file couldn't be read when the library opened (then it is kept for the user). On success
// `last` becomes `text`; a failure is logged as "library: <what>: <message>", leaves `last` alone and is
// the result, the write's message.
inline base::expected<void, std::string> write_when_changed(Library& lib, std::string_view name,
                                                            std::string text, std::string& last,
                                                            std::string_view what) {
    if (text == last || lib.is_unreadable(name)) return {};
    auto w = lib.files->write_atomic(name, text);
    if (!w) {
        base::log::record(base::log::Level::Error, kLibraryLogTarget, "library: {}: {}", what,
                          w.error().message);
        return base::unexpected(w.error().message);
    }
    last = std::move(text);
    return {};
}

// The same write where the caller has no one to tell of a failure.
inline void write_if_changed(Library& lib, std::string_view name, std::string text, std::string& last,
                             std::string_view what) {
    (void)write_when_changed(lib, name, std::move(text), last, what);
}

}  // namespace vm::engine
