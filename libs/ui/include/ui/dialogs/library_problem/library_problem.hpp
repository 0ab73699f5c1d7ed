#pragma once
// The library that could not be opened: the full-window page that offers ways on, and the banner of a
// temporary session in which nothing is saved.

#include <json/value.hpp>
#include <optional>
#include <string>
#include <ui/kit/geometry.hpp>
#include <vector>

namespace vm::ui {

class VelmoraApp;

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

namespace library_problem {

// The page over the whole window, while a problem is recorded outside a temporary session.
void show(VelmoraApp& app);
// The banner across `area` (the top of the window), in a temporary session.
void banner(VelmoraApp& app, const Rect& area);
// Tries to open `path` (or lets the user choose a folder when none): the page goes on success, shows
// the new error on failure and stays as it is when nothing was opened.
void open(VelmoraApp& app, const std::optional<std::string>& path);
// Continues without a library: the banner replaces the page and the waiting launch paths are
// imported into the session.
void continue_without_saving(VelmoraApp& app);

}  // namespace library_problem
}  // namespace vm::ui
