#pragma once
// Rename plans: for each photo its new file name and path, decided from a name template against the
// catalog and the disk without changing either. Names given out in one run are kept in a set of
// Unicode lower-cased keys, so no two photos of a run get names that differ only by letter case, and
// a file that exists on disk and is not the photo's own is never chosen.

#include <catalog/catalog.hpp>
#include <cstdint>
#include <functional>
#include <json/value.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::engine::rename {

// One planned rename of one photo.
struct RenamePlan {
    catalog::PhotoId id;
    std::string from;                      // the recorded file name
    std::string to;                        // the new file name, without folder
    std::optional<std::string> from_path;  // absent for a photo without a file
    std::optional<std::string> to_path;    // absent exactly when from_path is
    friend bool operator==(const RenamePlan&, const RenamePlan&) = default;
};

// {"id", "from", "to", "from_path"?, "to_path"?}.
json::Value to_value(const RenamePlan& plan);
json::Value to_value(const std::vector<RenamePlan>& plans);

// Whether something exists at a path, and whether two paths name one file.
using ExistsTest = std::function<bool(const std::string&)>;
using SameFileTest = std::function<bool(const std::string&, const std::string&)>;

// Equal as paths: component by component, so doubled and trailing separators do not matter.
bool same_path(std::string_view a, std::string_view b);
// The key of a name in the taken set and of a stem: the full Unicode lower case of the text, with
// bytes that are not UTF-8 replaced by U+FFFD.
std::string folded(std::string_view text);

// True when `to` names the file `from` names, spelled with other letter cases on a volume that
// ignores case: not the same path, the same folded text, `to` exists and both are one file.
bool is_respelling(const ExistsTest& exists, const SameFileTest& same_file, const std::string& from,
                   const std::string& to);

// The photos to rename, in the order of the ids: unknown ids skipped, and of several photos sharing
// one file (virtual copies) only the first.
std::vector<std::shared_ptr<const catalog::Photo>> rename_photos(const catalog::Catalog& catalog,
                                                                 const std::vector<catalog::PhotoId>& ids);

// One plan per photo, numbered from `start`.
std::vector<RenamePlan> plan_rename_core(const std::vector<std::shared_ptr<const catalog::Photo>>& photos,
                                         std::string_view tmpl, std::uint64_t start, const ExistsTest& exists,
                                         const SameFileTest& same_file);
// As plan_rename_core with the real file system's same-file test (the interface's live preview).
std::vector<RenamePlan> plan_rename_photos(const std::vector<std::shared_ptr<const catalog::Photo>>& photos,
                                           std::string_view tmpl, std::uint64_t start,
                                           const ExistsTest& exists);

}  // namespace vm::engine::rename
