#pragma once
// The result of an import: photos added, files already in the library, photos brought back from
// Recently Deleted, originals moved, files left in place and why, files that failed, and two counts;
// with its JSON form (keys sorted, empty optional lists left out).

#include <catalog/ids.hpp>
#include <cstdint>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vm::engine::import {

// A file already in the library.
struct Duplicate {
    std::optional<catalog::PhotoId> existing;  // none when no photo could be named
    std::string path;
    std::string reason;  // "path" or "content"
    bool existing_deleted = false;
    std::optional<std::string> content;  // the file's content hash, when known; not in the JSON form
};

// A moved original, removed from where it was found.
struct Moved {
    std::string from;
    std::string to;
    std::vector<std::string> sidecars;
};

// A file that stays where it is, with the reason as a sentence for the user.
struct Kept {
    std::string path;
    std::string reason;
};

struct ImportReport {
    std::vector<catalog::PhotoId> imported;
    std::vector<Duplicate> duplicates;
    std::vector<catalog::PhotoId> restored;
    std::vector<Moved> moved;
    std::vector<Kept> kept;
    std::vector<std::pair<std::string, std::string>> failed;  // (path, message)
    // Photos imported whose picture is damaged (its data cut short), still shown: (path, why).
    std::vector<std::pair<std::string, std::string>> damaged;
    std::uint64_t scanned = 0;
    std::uint64_t sidecars = 0;
};

json::Value to_json(const Duplicate& duplicate);
json::Value to_json(const Moved& moved);
json::Value to_json(const Kept& kept);
json::Value to_json(const ImportReport& report);

}  // namespace vm::engine::import
