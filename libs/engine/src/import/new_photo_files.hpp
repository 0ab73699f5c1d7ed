#pragma once
// Files made for new photos (a merged DNG, a duplicate) that take their names once the library has
// saved the records naming them. Each waits first under its temporary name, planned by the placer to
// wait for its photo: a program killed at any point leaves a plan that the next opening settles (the
// file given its name, or removed when its photo was not saved).
//
//   NewPhotoFiles files(session);                      // before the photos are committed
//   files.add(std::move(ticket), id, next_name);       // the ticket's final name: the path the photo records
//   if (auto named = files.name_all(); !named) ...

#include <catalog/ids.hpp>
#include <catalog/op.hpp>
#include <cstddef>
#include <engine/import/place.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vm::engine::import_move {

// The candidate names of one file, in order of preference; nothing when there are no more.
using NameSource = std::function<std::optional<std::filesystem::path>()>;

// The first of the candidates where nothing exists yet (a dangling link counts as something).
std::optional<std::filesystem::path> first_free(NameSource& names);

class NewPhotoFiles {
  public:
    // Marks the changes queued so far: the ones queued after are the new photos'.
    explicit NewPhotoFiles(Session& session);

    // The staged file of the photo `id`, whose record names it `name`; `next` gives the names tried
    // when another file takes that one first.
    void add(std::shared_ptr<placing::Ticket> ticket, catalog::PhotoId id, NameSource next);

    // Saves the queued changes, then gives each file its name. Where a file took the name meanwhile, the
    // next free one, the photo following it (saved before the file takes it). A file that can take no
    // name: its photo is removed, the other files are named, the first failure returned. The sidecars of
    // the new photos, where the library writes them, are written once their files have their names.
    // A save that fails leaves the changes queued (the command reports them unsaved) and the files are
    // named as they would be. Gives the final paths, in the order added.
    Expected<std::vector<std::filesystem::path>> name_all();

  private:
    struct File {
        std::shared_ptr<placing::Ticket> ticket;
        catalog::PhotoId id;
        NameSource next;
    };

    Session& s_;
    std::size_t mark_;
    std::vector<File> files_;
};

}  // namespace vm::engine::import_move
