#pragma once
// The library that could not be opened, as the application object keeps it: the page and the banner
// that offer ways on are drawn by ui/dialogs/library_problem.

#include <json/value.hpp>
#include <string>
#include <vector>

namespace vm::ui::shell {

struct LibraryProblem {
    std::string path;   // the library that failed to open; empty when no location was found at all
    std::string error;  // why, on one line
    bool temporary_session = false;           // the user continues without a library
    std::vector<std::string> pending_import;  // launch paths waiting for a library

    static LibraryProblem make(std::string path, std::string error) {
        return LibraryProblem{std::move(path), std::move(error), false, {}};
    }
    // {"path", "error", "temporarySession", "pendingImport": the number of waiting paths}.
    json::Value to_json() const;
};

}  // namespace vm::ui::shell
