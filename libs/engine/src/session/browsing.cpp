/*
 * Keeps the browser's source, library folder, filter and sort consistent as folders move, keywords
 * are renamed or a saved view returns. The library folder counts only while the source is a
 * library folder. `restore` relies on `leave_emptied_library_folder`, which falls back to the
 * default source when the folder holds no photos.
 */
#include <base/utf8.hpp>
#include <catalog/keywords.hpp>
#include <engine/commands/folders/browse.hpp>
#include <engine/session/browsing.hpp>

#include "session/folder_holds.hpp"

namespace vm::engine {

std::optional<std::string> Browsing::saved_library_folder() const {
    // Under any other source a folder still kept here is not reported.
    if (source_.kind == LibrarySource::Kind::LibraryFolder) return library_folder_;
    return std::nullopt;
}

bool Browsing::reparent_keyword_filter(std::string_view from, std::string_view to) {
    std::optional<std::string>& keyword = filter_.keyword;
    if (!keyword || !catalog::keywords::is_under(*keyword, from)) return false;
    keyword = catalog::keywords::reparent(*keyword, from, to);
    return true;
}

void Browsing::follow_moved_folder(const std::string& from, const std::string& to) {
    cmd::browse::follow_library_folder(library_folder_, from, to);
    cmd::browse::follow_library_folder(filter_.library_folder, from, to);
}

void Browsing::show_default_source() {
    source_ = {};
    library_folder_.reset();
}

bool Browsing::leave_emptied_library_folder(const catalog::Catalog& catalog) {
    if (source_.kind != LibrarySource::Kind::LibraryFolder || folder_holds_photos(catalog, library_folder_))
        return false;
    show_default_source();
    return true;
}

void Browsing::restore(LibrarySource source, std::optional<std::string> folder, catalog::Sort sort,
                       const catalog::Catalog& catalog) {
    source_ = std::move(source);
    library_folder_ = std::move(folder);
    // A blank name counts as no folder, and is cleared before the check for photos below uses it.
    if (library_folder_ && base::trim(*library_folder_).empty()) library_folder_.reset();
    leave_emptied_library_folder(catalog);
    sort_ = sort;
}

}  // namespace vm::engine
