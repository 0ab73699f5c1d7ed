#pragma once
// The placer: every file made for a new photo (an import's copy, move or DNG, a photo's DNG, a duplicate,
// a merge, an external-edit copy) is planned in the library folder's "placing.plan" before it exists. The
// plan names the file's temporary name in its folder, the name it takes and the photo record it waits
// for, and it is on disk (appended and synced) before the temporary file is made. The file is written
// under the temporary name, takes its final name by a hard link (the temporary name stays until the
// record is in the journal, so that what a kill leaves shows which file it was), and the plan forgets it
// once the journal holds the record or the command gives the file up.
//
// A library opened with plans of a program that is gone settles them (`settle_plans`): a file whose
// record was saved is given its name (renamed into place, or adopted where it already has it), and one
// whose record was not is removed; a move whose record was saved removes the originals it left.
//
//   auto ticket = placer.plan(folder / "IMG_1.jpg", placing::Waits::new_photo_after(floor));
//   write into ticket->temp();  take the name with placing::take(*ticket, next_names);
//   ... commit the photo naming ticket->final_name(); ticket->recorded(session);

#include <sys/types.h>

#include <base/expected.hpp>
#include <catalog/catalog.hpp>
#include <catalog/ids.hpp>
#include <catalog/op.hpp>
#include <catalog/store.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::engine {
class Session;
}

namespace vm::engine::placing {

namespace fs = std::filesystem;

// The plan's file in the library folder.
inline constexpr std::string_view kPlanFile = "placing.plan";
// Temporary names "{prefix}{pid}-{n}.tmp": removed only by settling the plan that names them, never by a
// sweep of dead processes' leftovers (another library's plan may wait for one in a shared folder).
inline constexpr std::string_view kTempPrefix = ".velmora-place-";

// The record a planned file waits for.
struct Waits {
    enum class Kind : std::uint8_t {
        NewPhoto,      // the photo `id`, added for this file
        Relink,        // the photo `id`, pointed at this file
        NewPhotoAfter  // a photo above the id `after` recording the final name (its id not known yet)
    };
    Kind kind = Kind::NewPhotoAfter;
    std::uint64_t id = 0;  // the photo, or for NewPhotoAfter the highest id handed out before

    static Waits new_photo(catalog::PhotoId id) { return {Kind::NewPhoto, id.value}; }
    static Waits relink(catalog::PhotoId id) { return {Kind::Relink, id.value}; }
    static Waits new_photo_after(std::uint64_t handed_out) { return {Kind::NewPhotoAfter, handed_out}; }
};

// A sidecar that a move places beside its photo: `from` on the card, `to` beside the placed file; `temp`
// empty when `to` was there already with the same bytes.
struct PlannedSidecar {
    fs::path from;
    fs::path to;
    fs::path temp;
    bool stem = false;  // named after the photo's stem (may be another photo's sidecar too)
};

struct Entry {
    fs::path temp;
    fs::path final_name;
    Waits waits;
    std::optional<fs::path> source;  // a move's original, removed once the record is saved
    std::vector<PlannedSidecar> sidecars;
};

// One file to plan, as `Placer::plan` takes it.
struct Request {
    fs::path final_name;
    Waits waits;
    std::optional<fs::path> source;
    std::vector<PlannedSidecar> sidecars;
};

class Placer;

// One planned file, held by the command that makes it. Given up (destroyed before `recorded`), it
// removes what it placed: the file at its final name when that is the planned file, and its temporary
// names.
class Ticket {
  public:
    Ticket(std::shared_ptr<Placer> placer, fs::path temp)
        : placer_(std::move(placer)), temp_(std::move(temp)) {}
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&&) = delete;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket();

    const fs::path& temp() const { return temp_; }
    fs::path final_name() const;
    Entry entry() const;

    // The file takes `final_name` instead (and its sidecars these names): planned again first.
    base::expected<void, std::string> retarget(fs::path final_name, std::vector<PlannedSidecar> sidecars);
    // The file has taken its final name in this run (by a rename too, which leaves no temporary name to
    // tell it by): given up, it is removed from there.
    void took_name();
    // The original stays where it is (the move kept it): planned again without it.
    void keep_source();
    // The record naming the file is committed: the plan forgets it once the journal holds the changes
    // queued so far.
    void recorded(const Session& session);

  private:
    std::shared_ptr<Placer> placer_;
    fs::path temp_;
};

class Placer : public std::enable_shared_from_this<Placer> {
  public:
    // `store`: the library folder's files (an independent store of its own); none for a session without
    // a library folder, whose files are planned in memory only.
    explicit Placer(std::unique_ptr<catalog::Store> store);

    // Plans the file that will take `final_name`, with a temporary name in its folder (and one for each
    // sidecar with a `to` and no temp yet), on disk before it returns.
    base::expected<Ticket, std::string> plan(fs::path final_name, Waits waits,
                                             std::optional<fs::path> source = std::nullopt,
                                             std::vector<PlannedSidecar> sidecars = {});
    // Plans every request as `plan` does, all of them in one append (one sync of the plan file): the
    // tickets in the order of the requests, or the append's failure with nothing planned.
    base::expected<std::vector<Ticket>, std::string> plan_all(std::vector<Request> requests);
    // The journal holds every change up to `seq`: the files whose records those are are done.
    void written_up_to(std::uint64_t seq);

  private:
    friend class Ticket;
    struct Live {
        Entry entry;
        std::optional<std::uint64_t> recorded_end;
        bool took_name = false;
    };
    base::expected<void, std::string> write_line(const std::string& line);
    void forget(std::vector<fs::path> temps);  // under lock_
    void give_up(const fs::path& temp);
    fs::path fresh_temp(const fs::path& folder);

    std::mutex lock_;
    std::unique_ptr<catalog::Store> store_;
    std::map<fs::path, Live> live_;
    std::uint64_t written_ = 0;
};

// Takes the planned file's final name by a hard link from its temporary name (a rename where the file
// system has no links); where another file has taken it meanwhile, the next of `next` (planned again
// first). Gives the name taken.
using NameSource = std::function<std::optional<fs::path>()>;
base::expected<fs::path, std::string> take(Ticket& ticket, const NameSource& next);

// The process id of a placer temporary name; none for another name.
std::optional<pid_t> temp_owner(std::string_view name);

// What settling the plans of programs that are gone found, and the catalog changes it asks for (photos
// that follow their files to the names they could take).
struct Settled {
    std::size_t placed = 0;   // files given their names, or found with them
    std::size_t removed = 0;  // files whose records were not saved
    std::vector<catalog::Op> ops;
    std::vector<std::string> lines_kept;  // plans of programs still running
};
Settled settle_plans(std::string_view plan_text, const catalog::Catalog& catalog);

}  // namespace vm::engine::placing
