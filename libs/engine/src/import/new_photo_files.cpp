// Files of new photos named only after their records are saved.

#include "import/new_photo_files.hpp"

#include <fmt/format.h>

#include <base/utf8.hpp>
#include <engine/session/originals.hpp>

#include "session/change_queue.hpp"

namespace vm::engine::import_move {

namespace {

namespace fs = std::filesystem;

// The candidate names tried before a file gives up for want of a free one.
constexpr std::size_t kNameLimit = 100'000;

}  // namespace

std::optional<fs::path> first_free(NameSource& names) {
    for (std::size_t tried = 0; tried < kNameLimit; ++tried) {
        std::optional<fs::path> candidate = names();
        if (!candidate) return std::nullopt;
        if (!exists_no_follow(*candidate)) return candidate;
    }
    return std::nullopt;
}

NewPhotoFiles::NewPhotoFiles(Session& session) : s_(session), mark_(ChangeQueue{session}.size()) {}

void NewPhotoFiles::add(Staged staged, catalog::PhotoId id, fs::path name, NameSource next) {
    files_.push_back(File{std::move(staged), id, std::move(name), std::move(next)});
}

Expected<std::vector<fs::path>> NewPhotoFiles::name_all() {
    std::vector<fs::path> named;
    std::optional<EngineError> first_failure;
    // A failed save is recorded in the library's fields and reported with the command; the files are
    // named all the same, as their photos' records stay queued.
    ChangeQueue{s_}.save_before(mark_, [&](const Expected<void>&) {
        for (File& f : files_) {
            for (;;) {
                auto taken = take_name(f.staged, f.name);
                if (taken) {
                    named.push_back(f.name);
                    break;
                }
                std::optional<fs::path> other = taken.error().exists() ? first_free(f.next) : std::nullopt;
                if (!other) {
                    (void)s_.apply_system(catalog::Op{catalog::Op::RemovePhoto{f.id}});
                    if (!first_failure)
                        first_failure = EngineError::message(
                            fmt::format("{}: {}", base::utf8_lossy(f.name.native()),
                                        taken.error().exists() ? "no free file name" : taken.error().text));
                    break;
                }
                // The photo follows the file to the next free name, saved before the file takes it.
                f.name = std::move(*other);
                if (auto moved = s_.apply_system(catalog::Op{
                        catalog::Op::SetFile{f.id, base::utf8_lossy(f.name.filename().native()),
                                             catalog::Source::file(base::utf8_lossy(f.name.native()))}});
                    !moved) {
                    if (!first_failure) first_failure = std::move(moved.error());
                    break;
                }
                (void)s_.persist();
            }
        }
    });
    files_.clear();
    if (first_failure) return base::unexpected(std::move(*first_failure));
    return named;
}

}  // namespace vm::engine::import_move
