/*
 * Writes a generated catalog to a snapshot file, then has a new session open it from there. The
 * order folder, snapshot, `prepare`, open is what lets the session find its data and its setup in
 * place.
 */
#include "library_on_disk.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <catalog/journal.hpp>
#include <engine/session/session.hpp>
#include <fstream>
#include <stdexcept>

namespace vm::bench {

namespace fs = std::filesystem;

LibraryOnDisk::LibraryOnDisk(std::string_view name, const catalog::synthetic::Options& options,
                             const std::function<void(engine::Session&)>& prepare) {
    dir = fs::temp_directory_path() / fmt::format("{}-{}.vmlx", name, ::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The temporary stream closes at the end of this statement, so the snapshot is flushed before
    // open_library runs.
    std::ofstream(dir / "catalog.snap", std::ios::binary) << catalog::journal::snapshot_text(
        0, catalog::synthetic::to_catalog(catalog::synthetic::make_library(options)));
    session = std::make_unique<engine::Session>();
    if (prepare) prepare(*session);
    auto opened = session->open_library(dir);
    if (!opened) throw std::runtime_error(opened.error().to_string());
}

LibraryOnDisk::~LibraryOnDisk() {
    // The session goes first, while its folder still exists.
    session.reset();
    std::error_code ec;
    // The error_code overload reports failure without throwing, as a destructor must not throw.
    fs::remove_all(dir, ec);
}

}  // namespace vm::bench
