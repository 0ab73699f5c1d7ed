#pragma once
// Synthetic libraries for the interface benchmarks: photos of files that do not exist (their thumbnails
// fail at once) taken one a day, spread over library folders, with keywords, ratings and albums as asked.

#include <cstdint>
#include <memory>
#include <string>

namespace vm::engine {
class Session;
}
namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::bench::ui {

struct LibraryShape {
    std::int64_t photos = 0;
    // Library folders: photo i lies in folder i % folders, `folders_per_parent` folders to a parent
    // folder under `root`; 0 puts every photo straight into `root`.
    std::int64_t folders = 0;
    std::int64_t folders_per_parent = 50;
    std::string root = "/nonexistent";
    // Distinct keywords: photo i carries keyword i % keywords and keyword (7 i + 1) % keywords.
    std::int64_t keywords = 0;
    // Albums: `album_folders` folders at the top level sharing the other albums among them; every
    // tenth of those is a smart album (rating at least 3), the others hold `photos_per_album` photos.
    std::int64_t albums = 0;
    std::int64_t album_folders = 0;
    std::int64_t photos_per_album = 100;
    // Ratings 0 … 5 in turn (else every photo is unrated).
    bool ratings = false;
};

// The path of photo `i` of `shape` (also where a benchmark writes the file when it needs one).
std::string photo_path(const LibraryShape& shape, std::int64_t i);

// Adds the photos and albums of `shape` to the session's catalog (the first photo's id is 1 in a new
// catalog), each one applied as its own change.
void fill(engine::Session& session, const LibraryShape& shape);

std::unique_ptr<engine::Session> synthetic_session(const LibraryShape& shape);

// An application on a synthetic session with the default interface state.
std::unique_ptr<vm::ui::shell::VelmoraApp> synthetic_app(const LibraryShape& shape);

}  // namespace vm::bench::ui
