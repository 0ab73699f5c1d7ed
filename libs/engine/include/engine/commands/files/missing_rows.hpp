#pragma once
// The rows the missing-file commands answer with, and the two filters of a missing-file search: the
// walked files no library photo records, and the ambiguous entries of a plan that still hold.

#include <catalog/ids.hpp>
#include <json/value.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vm::catalog {
class Catalog;
}

namespace vm::engine::cmd::missing {

// A missing photo found at a new path, by name or by content (a renamed file of the same size and content).
struct FoundFile {
    catalog::PhotoId id;
    std::string from;  // the path the catalog records
    std::string to;    // the path found
    bool by_content = false;
};

// A missing photo with several same-name candidates and no content hash to choose between them.
struct AmbiguousFile {
    catalog::PhotoId id;
    std::string from;
    std::vector<std::string> candidates;  // in order
};

// {"id", "path"}
json::Value missing_row(catalog::PhotoId id, std::string_view path);
// {"id", "from", "to", "by": "content" | "name"}
json::Value found_row(const FoundFile& found);
// {"id", "from", "candidates"}
json::Value ambiguous_row(const AmbiguousFile& ambiguous);

// The walked paths, in order, without those that a photo with a file path, neither in Recently Deleted
// nor browsed-only, records (compared byte for byte).
std::vector<std::string> unrecorded_files(const std::vector<std::string>& walked,
                                          const catalog::Catalog& catalog);

// The entries, in order, whose photo still exists with a file path equal to the entry's `from`, is not
// in Recently Deleted and is not browsed-only.
std::vector<AmbiguousFile> still_ambiguous(std::vector<AmbiguousFile> entries,
                                           const catalog::Catalog& catalog);

}  // namespace vm::engine::cmd::missing
