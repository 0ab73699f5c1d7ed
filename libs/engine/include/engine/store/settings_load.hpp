#pragma once
// The tolerant reader of a library's settings files.
//
// A missing file gives the defaults without a word. A file that cannot be read gives a warning
// and goes on the `unreadable` list (it is never written while the library stays open). A file
// that cannot be parsed is copied unchanged to "{name}.corrupt-{unix seconds}" and a warning names
// the copy; when the copy cannot be written the file goes on `unreadable` instead. The damaged
// file itself is left where it is.

#include <catalog/store.hpp>
#include <cstdint>
#include <json/error.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::engine {

struct SettingsLoad {
    std::vector<std::string> warnings;    // in the order the files were read
    std::vector<std::string> unreadable;  // file names not to overwrite

    template <class T>
    std::optional<T> read(catalog::Store& store, std::string_view name,
                          json::Result<T> (*parse)(std::string_view), std::uint64_t unix_seconds) {
        auto bytes = read_bytes(store, name);
        if (!bytes) return std::nullopt;
        auto record = parse(*bytes);
        if (record) return std::move(*record);
        set_aside(store, name, *bytes, record.error().to_string(), unix_seconds);
        return std::nullopt;
    }

  private:
    // The file's bytes; nothing when it is missing or could not be read (then reported).
    std::optional<std::string> read_bytes(catalog::Store& store, std::string_view name);
    void set_aside(catalog::Store& store, std::string_view name, std::string_view bytes,
                   const std::string& error, std::uint64_t unix_seconds);
};

// Whole seconds since the Unix epoch by the system clock; 0 before the epoch.
std::uint64_t unix_seconds_now();

}  // namespace vm::engine
