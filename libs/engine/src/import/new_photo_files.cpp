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

void NewPhotoFiles::add(std::shared_ptr<placing::Ticket> ticket, catalog::PhotoId id, NameSource next) {
    files_.push_back(File{std::move(ticket), id, std::move(next)});
}

Expected<std::vector<fs::path>> NewPhotoFiles::name_all() {
    std::vector<fs::path> named;
    std::optional<EngineError> first_failure;
    // A failed save is recorded in the library's fields and reported with the command; the files are
    // named all the same, as their photos' records stay queued.
    ChangeQueue{s_}.save_before(mark_, [&](const Expected<void>&) {
        for (File& f : files_) {
            for (;;) {
                const fs::path name = f.ticket->final_name();
                auto taken = take_name(f.ticket->temp(), name);
                if (taken) {
                    named.push_back(name);
                    f.ticket->took_name();
                    f.ticket->recorded(s_);
                    break;
                }
                std::optional<fs::path> other = taken.error().exists() ? first_free(f.next) : std::nullopt;
                auto replanned = other ? f.ticket->retarget(*other, {}) : base::expected<void, std::string>{};
                if (!other || !replanned) {
                    (void)s_.apply_system(catalog::Op{catalog::Op::RemovePhoto{f.id}});
                    if (!first_failure)
                        first_failure = EngineError::message(fmt::format(
                            "{}: {}", base::utf8_lossy(name.native()),
                            !other ? (taken.error().exists() ? "no free file name" : taken.error().text)
                                   : replanned.error()));
                    break;
                }
                // The photo follows the file to the next free name (planned first), saved before the file
                // takes it.
                if (auto moved = s_.apply_system(catalog::Op{
                        catalog::Op::SetFile{f.id, base::utf8_lossy(other->filename().native()),
                                             catalog::Source::file(base::utf8_lossy(other->native()))}});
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
