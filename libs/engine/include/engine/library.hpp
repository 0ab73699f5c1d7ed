#pragma once
// The session's open library: its folder, the store of its settings files and what the session
// must remember about them while the library stays open.

#include <catalog/store.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::engine {

struct Library {
    std::filesystem::path dir;
    std::unique_ptr<catalog::Store> files;     // "prefs.json", "presets.json", "view.json"
    std::optional<std::string> problem;        // the last journal or compaction failure, for display
    std::optional<std::string> unsaved_error;  // while changes wait in memory after a failed append
    std::string presets_text;                  // "presets.json" as last read or written
    std::string view_text;                     // "view.json" as last read or written
    std::vector<std::string> warnings;         // problems to show the user, in order
    std::vector<std::string> unreadable;       // settings files not to overwrite
    std::size_t warnings_seen = 0;
    bool on_disk = false;

    bool is_unreadable(std::string_view name) const;
};

}  // namespace vm::engine
