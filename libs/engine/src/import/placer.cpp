// The placer's plans: written before each file exists, forgotten once its record is in the journal, and
// settled by the next opening when a program was killed in between.

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <base/log.hpp>
#include <base/utf8.hpp>
#include <catalog/safe_file.hpp>
#include <cerrno>
#include <charconv>
#include <engine/import/place.hpp>
#include <engine/import/placer.hpp>
#include <engine/session/session.hpp>
#include <engine/store/journal_writer.hpp>
#include <json/value.hpp>
#include <set>
#include <unordered_map>

#include "../session/change_queue.hpp"
#include "../session/open_library.hpp"
#include "messages.hpp"

namespace vm::engine::placing {

namespace {

constexpr std::string_view kSuffix = ".tmp";
// A digit's position here is its value, which path_value and path_of both rely on; lower case
// only, so path_of rejects "E9" but reads "e9".
constexpr std::string_view kHex = "0123456789abcdef";
// Candidate names tried for a settled file whose name another file holds.
constexpr unsigned kAdoptNames = 1000;

// A path as plan text: its text where it is UTF-8, else {"hex": its bytes}.
json::Value path_value(const fs::path& p) {
    const std::string& native = p.native();
    if (base::is_utf8(native)) return json::Value(native);
    // JSON text can't hold arbitrary bytes, so each byte becomes two digits, high half first: the
    // lone byte 0xE9 gives 14 and 9, written "e9".
    std::string hex;
    for (const unsigned char c : native) {
        hex += kHex[c >> 4];
        hex += kHex[c & 0xf];
    }
    json::Value out = json::Value::object();
    out.set("hex", hex);
    return out;
}

// Inverse of path_value. A missing value, another JSON type, an odd number of digits or a
// character outside kHex gives nullopt, so a damaged path never turns into some other path that
// settling could delete.
std::optional<fs::path> path_of(const json::Value* v) {
    if (v == nullptr) return std::nullopt;
    if (v->is_string()) return fs::path(v->as_string());
    const json::Value* hex = v->is_object() ? v->find("hex") : nullptr;
    if (hex == nullptr || !hex->is_string() || hex->as_string().size() % 2 != 0) return std::nullopt;
    const std::string& h = hex->as_string();
    std::string bytes;
    for (std::size_t i = 0; i < h.size(); i += 2) {
        const auto hi = kHex.find(h[i]);
        const auto lo = kHex.find(h[i + 1]);
        if (hi == std::string_view::npos || lo == std::string_view::npos) return std::nullopt;
        // For "e9" this is 14 * 16 + 9 = 233, the byte 0xE9 again.
        bytes += static_cast<char>(hi * 16 + lo);
    }
    return fs::path(bytes);
}

// The word serves as the JSON key under which entry_line stores the awaited id, as in {"new": 12}.
// It must stay in step with kind_of and with the word list in entry_of.
std::string_view kind_word(Waits::Kind kind) {
    switch (kind) {
        case Waits::Kind::NewPhoto:
            return "new";
        case Waits::Kind::Relink:
            return "relink";
        case Waits::Kind::NewPhotoAfter:
            return "after";
    }
    return "after";
}

std::optional<Waits::Kind> kind_of(std::string_view word) {
    if (word == "new") return Waits::Kind::NewPhoto;
    if (word == "relink") return Waits::Kind::Relink;
    if (word == "after") return Waits::Kind::NewPhotoAfter;
    return std::nullopt;
}

// One plan is one line of JSON ended by a newline. settle_plans counts a line as written only when
// it finds that newline, so the newline has to be the last byte appended.
std::string entry_line(const Entry& e) {
    json::Value v = json::Value::object();
    v.set("temp", path_value(e.temp));
    v.set("final", path_value(e.final_name));
    v.set(std::string(kind_word(e.waits.kind)), e.waits.id);
    if (e.source) v.set("source", path_value(*e.source));
    if (!e.sidecars.empty()) {
        json::Array list;
        for (const auto& s : e.sidecars) {
            json::Value side = json::Value::object();
            side.set("from", path_value(s.from));
            side.set("to", path_value(s.to));
            side.set("temp", path_value(s.temp));
            side.set("stem", s.stem);
            list.push_back(std::move(side));
        }
        v.set("sidecars", json::Value(std::move(list)));
    }
    return json::to_string(v) + "\n";
}

// Cancels the earlier plan lines of the same temporary name when settle_plans reads the file from
// top to bottom.
std::string done_line(const fs::path& temp) {
    json::Value v = json::Value::object();
    v.set("done", path_value(temp));
    return json::to_string(v) + "\n";
}

// Reads back what entry_line wrote. Temporary name, final name and one awaited id are required;
// without them the whole entry is refused rather than acted on in part.
std::optional<Entry> entry_of(const json::Value& v) {
    Entry e;
    auto temp = path_of(v.find("temp"));
    auto final_name = path_of(v.find("final"));
    if (!temp || !final_name) return std::nullopt;
    e.temp = std::move(*temp);
    e.final_name = std::move(*final_name);
    bool waits = false;
    for (const std::string_view word : {"new", "relink", "after"}) {
        const json::Value* id = v.find(word);
        if (id == nullptr || id->kind() != json::Kind::U64) continue;
        // kind_of is dereferenced unchecked, so each word in the loop's list must be one that
        // kind_of knows.
        e.waits = Waits{*kind_of(word), id->as_u64()};
        waits = true;
    }
    if (!waits) return std::nullopt;
    // A source that can't be read becomes no source, and place_saved then deletes no originals.
    if (const json::Value* source = v.find("source")) e.source = path_of(source);
    if (const json::Value* sides = v.find("sidecars"); sides && sides->is_array())
        for (const auto& s : sides->as_array()) {
            auto from = path_of(s.find("from"));
            auto to = path_of(s.find("to"));
            auto side_temp = path_of(s.find("temp"));
            // One unreadable sidecar path rejects the whole entry, not just that sidecar.
            if (!from || !to || !side_temp) return std::nullopt;
            const json::Value* stem = s.find("stem");
            e.sidecars.push_back({std::move(*from), std::move(*to), std::move(*side_temp),
                                  stem && *stem == json::Value(true)});
        }
    return e;
}

// lstat looks at the name itself, so a dangling symbolic link still counts as holding the name.
bool exists_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// True when both names are hard links to one regular file. Testing the type of the first is
// enough, as equal device and inode numbers mean it is the same file. A name that is missing gives
// false.
bool same_inode(const fs::path& a, const fs::path& b) {
    struct stat sa {};
    struct stat sb {};
    return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && S_ISREG(sa.st_mode) &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void sync_folder_of(const fs::path& p) {
    catalog::safe_file::sync_dir(p.has_parent_path() ? p.parent_path() : fs::path("."));
}

void remove_file(const fs::path& p) {
    // The folder is synced after the unlink so that the removal itself survives a crash. An empty
    // path or a failed unlink does nothing.
    if (!p.empty() && ::unlink(p.c_str()) == 0) sync_folder_of(p);
}

// Removes the temporary name and, where it is the planned file, the file at `placed`.
void remove_placed(const fs::path& temp, const fs::path& placed) {
    // The temporary name is the only proof that the file at `placed` came from this plan. Once it
    // is gone, a file there could be anyone's and is left alone.
    if (temp.empty() || !exists_no_follow(temp)) return;
    // The placed name goes first: if the program dies between the two removals, the temporary name
    // is still there and the next settling can repeat the comparison.
    if (same_inode(temp, placed)) remove_file(placed);
    remove_file(temp);
}

bool pid_gone(pid_t pid) {
    // Signal 0 sends nothing and only tests for the process. Only ESRCH means it is gone; a
    // refusal such as EPERM means it is running under another user. This process never counts as
    // gone.
    return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
}

std::string text(const fs::path& p) {
    return base::utf8_lossy(p.native());
}

}  // namespace

// Reads the process id out of a name built by fresh_temp: after the prefix, "4312-7.tmp" gives
// 4312. The digits must run right up to the first dash and be positive, so "-7.tmp" and
// "43x-7.tmp" give nullopt. The two functions must change together.
std::optional<pid_t> temp_owner(std::string_view name) {
    if (!name.starts_with(kTempPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
    std::string_view rest = name.substr(kTempPrefix.size());
    rest.remove_suffix(kSuffix.size());
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0) return std::nullopt;
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + dash, pid);
    if (ec != std::errc() || end != rest.data() + dash || pid <= 0) return std::nullopt;
    return pid;
}

// ---- tickets ---------------------------------------------------------------------------------------

Ticket::Ticket(Ticket&& other) noexcept
    : placer_(std::move(other.placer_)), temp_(std::exchange(other.temp_, {})) {}

Ticket::~Ticket() {
    // A ticket dropped before recorded() undoes its plan and files. One that was moved from, or
    // already recorded, has an empty temp_ and does nothing.
    if (placer_ && !temp_.empty()) placer_->give_up(temp_);
}

// Returns a copy taken under the lock, because a reference into live_ could change or vanish once
// the lock is released. at() throws if the temporary name is no longer live.
Entry Ticket::entry() const {
    std::lock_guard guard(placer_->lock_);
    return placer_->live_.at(temp_).entry;
}

fs::path Ticket::final_name() const {
    return entry().final_name;
}

base::expected<void, std::string> Ticket::retarget(fs::path final_name,
                                                   std::vector<PlannedSidecar> sidecars) {
    std::lock_guard guard(placer_->lock_);
    Entry e = placer_->live_.at(temp_).entry;
    e.final_name = std::move(final_name);
    for (auto& s : sidecars)
        if (s.temp.empty()) s.temp = placer_->fresh_temp(s.to.parent_path());
    e.sidecars = std::move(sidecars);
    // The new plan reaches the store before live_ changes, so a failed write leaves the old entry
    // in force. The line repeats the same temporary name, and settle_plans lets the later line
    // win.
    if (auto w = placer_->write_line(entry_line(e)); !w) return w;
    placer_->live_.at(temp_).entry = std::move(e);
    return {};
}

// To be called once the file stands under its final name. If the temporary name is gone by then,
// this flag is what tells give_up that the final file is its own to delete.
void Ticket::took_name() {
    std::lock_guard guard(placer_->lock_);
    placer_->live_.at(temp_).took_name = true;
}

void Ticket::keep_source() {
    std::lock_guard guard(placer_->lock_);
    Entry e = placer_->live_.at(temp_).entry;
    if (!e.source) return;
    e.source.reset();
    // The sidecars' originals are kept as well: place_saved skips a sidecar whose `from` is empty.
    for (auto& s : e.sidecars) s.from.clear();
    (void)placer_->write_line(entry_line(e));  // a plan that keeps the source is only safer unwritten
    placer_->live_.at(temp_).entry = std::move(e);
}

namespace {

// The journal's sequence number once every change queued so far is written.
std::uint64_t queued_end(const Session& s) {
    const auto* library = OpenLibrary{s}.record();
    if (!library || !library->journal) return 0;
    const auto* writer = OpenLibrary{s}.journal_writer();
    // While the writer is busy its batch is not yet in the journal's number, so its target is
    // used. With a batch running to 45 and 3 changes still queued, the result is 48.
    const std::uint64_t end = writer && writer->busy() ? writer->to_seq() : library->journal->seq();
    return end + ChangeQueue{s}.size();
}

}  // namespace

// The change that records the file must be queued before this call, otherwise the number taken
// here doesn't cover it and the plan could be forgotten too early.
void Ticket::recorded(const Session& session) {
    // Taking both members out disarms the destructor. The local pointer also keeps the placer, and
    // the mutex locked below, alive until the guard is released, since locals are destroyed in
    // reverse order.
    const std::shared_ptr<Placer> placer = std::move(placer_);
    const fs::path temp = std::exchange(temp_, {});
    const std::uint64_t end = queued_end(session);
    std::lock_guard guard(placer->lock_);
    auto live = placer->live_.find(temp);
    if (live == placer->live_.end()) return;
    live->second.recorded_end = end;
    // With a store, the plan waits until written_up_to reports this number; a kill before that
    // still finds the plan. Without a store there is nothing to settle from later, so it is
    // forgotten at once.
    if (placer->store_ && end > placer->written_) return;
    placer->forget({temp});
}

// ---- the placer ------------------------------------------------------------------------------------

Placer::Placer(std::unique_ptr<catalog::Store> store) : store_(std::move(store)) {}

// The caller holds lock_, as live_ is read here. The counter is shared by all placers of the
// process and keeps names apart within it; the disk check covers files left by an earlier process
// that had the same id.
fs::path Placer::fresh_temp(const fs::path& folder) {
    static std::atomic<std::uint64_t> counter{0};
    for (;;) {
        fs::path temp =
            folder / fmt::format("{}{}-{}{}", kTempPrefix, ::getpid(), counter.fetch_add(1), kSuffix);
        if (!exists_no_follow(temp) && !live_.contains(temp)) return temp;
    }
}

base::expected<void, std::string> Placer::write_line(const std::string& line) {
    // A placer without a store keeps its plans in memory only, and writing one counts as success.
    if (!store_) return {};
    if (auto st = store_->append(kPlanFile, line); !st)
        return base::unexpected(
            fmt::format("can't plan the new file in {}: {}", kPlanFile, st.error().message));
    return {};
}

base::expected<Ticket, std::string> Placer::plan(fs::path final_name, Waits waits,
                                                 std::optional<fs::path> source,
                                                 std::vector<PlannedSidecar> sidecars) {
    std::vector<Request> one;
    one.push_back({std::move(final_name), waits, std::move(source), std::move(sidecars)});
    auto planned = plan_all(std::move(one));
    if (!planned) return base::unexpected(std::move(planned.error()));
    // A single request yields exactly one ticket, so front() exists.
    return std::move(planned->front());
}

// Plans a batch as all or nothing: every line goes out in one append, and tickets exist only after
// it succeeded. A caller that holds a ticket can therefore create its file knowing the plan is
// stored.
base::expected<std::vector<Ticket>, std::string> Placer::plan_all(std::vector<Request> requests) {
    if (requests.empty()) return std::vector<Ticket>{};
    std::lock_guard guard(lock_);
    std::vector<Entry> entries;
    entries.reserve(requests.size());
    std::string lines;
    for (auto& r : requests) {
        Entry e;
        // Placed in the folder of the final name, so that moving it there later is a rename or
        // link within one folder. This must precede the next line, which empties r.final_name.
        e.temp = fresh_temp(r.final_name.has_parent_path() ? r.final_name.parent_path() : fs::path("."));
        e.final_name = std::move(r.final_name);
        e.waits = r.waits;
        e.source = std::move(r.source);
        for (auto& s : r.sidecars)
            if (s.temp.empty()) s.temp = fresh_temp(s.to.parent_path());
        e.sidecars = std::move(r.sidecars);
        lines += entry_line(e);
        // Held at once, so that no later temporary name of this plan repeats it.
        live_.emplace(e.temp, Live{e, std::nullopt});
        entries.push_back(std::move(e));
    }
    if (auto w = write_line(lines); !w) {
        // No ticket was handed out yet, so no destructor would clear these entries; they are
        // dropped here.
        for (const auto& e : entries) live_.erase(e.temp);
        return base::unexpected(std::move(w.error()));
    }
    std::vector<Ticket> tickets;
    tickets.reserve(entries.size());
    for (auto& e : entries) tickets.emplace_back(shared_from_this(), std::move(e.temp));
    return tickets;
}

// The caller holds lock_. The names are taken by value because erasing from live_ destroys the
// entries they may have come from.
void Placer::forget(std::vector<fs::path> temps) {
    std::string lines;
    for (const auto& temp : temps) {
        auto live = live_.find(temp);
        if (live == live_.end()) continue;
        // Leftover temporary files go before the done line is written, so a kill in between leaves
        // a plan that can still be settled. Files under their final names are untouched.
        remove_file(live->second.entry.temp);
        for (const auto& s : live->second.entry.sidecars) remove_file(s.temp);
        live_.erase(live);
        lines += done_line(temp);
    }
    if (!store_ || lines.empty()) return;
    // When no plan is live the file has nothing left to tell, so it is emptied instead of growing;
    // otherwise the done lines are appended.
    const auto st = live_.empty() ? store_->truncate(kPlanFile, 0) : store_->append(kPlanFile, lines);
    if (!st)
        base::log::record(base::log::Level::Warn, import::kLogTarget, "import: {}: {}", kPlanFile,
                          st.error().message);
}

void Placer::give_up(const fs::path& temp) {
    std::lock_guard guard(lock_);
    auto live = live_.find(temp);
    if (live == live_.end()) return;
    const Entry& e = live->second.entry;
    // Here the temporary file was renamed, not linked, to its final name, so no inode is left to
    // compare and took_name decides. Where the temporary name still exists, remove_placed makes
    // the comparison.
    if (live->second.took_name && !exists_no_follow(e.temp)) remove_file(e.final_name);
    remove_placed(e.temp, e.final_name);
    for (const auto& s : e.sidecars) remove_placed(s.temp, s.to);
    // Has to come last: forget deletes the temporary files that the steps above compare with, and
    // erases the entry that `e` refers to.
    forget({temp});
}

void Placer::written_up_to(std::uint64_t seq) {
    std::lock_guard guard(lock_);
    // The maximum keeps a late report of a lower number from moving the mark back.
    written_ = std::max(written_, seq);
    // Collected first, because forget erases from live_ and would invalidate the loop's iterator.
    // An entry recorded up to 48 stays at 45 and goes at 48.
    std::vector<fs::path> done;
    for (const auto& [temp, live] : live_)
        if (live.recorded_end && *live.recorded_end <= written_) done.push_back(temp);
    if (!done.empty()) forget(std::move(done));
}

// Gives the temporary file its final name, moving to the next candidate whenever the name is held.
// Each new name is planned through retarget before it is tried, so a kill at any moment leaves a
// plan naming the file that may exist.
base::expected<fs::path, std::string> take(Ticket& ticket, const NameSource& next) {
    for (;;) {
        // Read again on each round, since retarget changes the final name.
        const Entry e = ticket.entry();
        auto taken = import_move::take_name(e.temp, e.final_name);
        if (taken) {
            ticket.took_name();
            return e.final_name;
        }
        // Only a name already in use is worth another try; other errors would return with the next
        // name too.
        if (!taken.error().exists())
            return base::unexpected(fmt::format("{}: {}", text(e.final_name), taken.error().text));
        // Skips candidates that exist already. The check is only a shortcut: a name can be taken
        // right after it, in which case take_name reports that and the outer loop goes on. It
        // stays empty when there is no name source or the source runs out.
        std::optional<fs::path> other;
        while (next && (other = next()) && exists_no_follow(*other)) other.reset();
        if (!other) return base::unexpected(fmt::format("{}: no free file name", text(e.final_name)));
        if (auto planned = ticket.retarget(std::move(*other), e.sidecars); !planned)
            return base::unexpected(std::move(planned.error()));
    }
}

// ---- settling what a killed program left ------------------------------------------------------------

namespace {

// Answers whether the catalog holds the record an entry waits for. It keeps a reference, so the
// catalog must outlive it.
struct Recorded {
    // Several photos can share one path, hence a list of ids for each.
    std::unordered_map<std::string, std::vector<catalog::PhotoId>> by_path;
    const catalog::Catalog& catalog;

    explicit Recorded(const catalog::Catalog& c) : catalog(c) {
        for (const auto& [id, photo] : c.photos)
            if (const std::string* path = photo->source.path()) by_path[*path].push_back(id);
    }

    // The photo whose saved record the entry waits for, and the name its file is to have.
    std::optional<std::pair<catalog::PhotoId, fs::path>> saved(const Entry& e) const {
        // Compared as lossy UTF-8, the same form in which place_saved writes a path into a record.
        const std::string final_text = text(e.final_name);
        switch (e.waits.kind) {
            case Waits::Kind::NewPhoto: {
                auto photo = catalog.photo(catalog::PhotoId{e.waits.id});
                if (!photo) return std::nullopt;
                const std::string* path = photo->source.path();
                // The record's own path wins over the planned one, as the two may differ; a record
                // without a path falls back to the plan.
                return std::pair{photo->id, path ? fs::path(*path) : e.final_name};
            }
            case Waits::Kind::Relink: {
                auto photo = catalog.photo(catalog::PhotoId{e.waits.id});
                const std::string* path = photo ? photo->source.path() : nullptr;
                // The photo existed before the relink, so its id proves nothing; only its path
                // having become the planned one does.
                if (!path || *path != final_text) return std::nullopt;
                return std::pair{photo->id, e.final_name};
            }
            case Waits::Kind::NewPhotoAfter: {
                auto found = by_path.find(final_text);
                if (found == by_path.end()) return std::nullopt;
                // The new photo's id wasn't known when planning, only a bound it must exceed. With
                // a bound of 120 and photos 88 and 121 at the path, 88 is passed over and 121 is
                // the match.
                for (const catalog::PhotoId id : found->second)
                    if (id.value > e.waits.id) return std::pair{id, e.final_name};
                return std::nullopt;
            }
        }
        return std::nullopt;
    }
};

bool same_content(const fs::path& a, const fs::path& b) {
    // Two links to one file need no reading. If the bytes can't be compared the answer is false,
    // which keeps the original.
    if (same_inode(a, b)) return true;
    auto same = import_move::same_bytes(a, b);
    return same && *same;
}

// Gives the saved photo's file its name: renamed there from the temporary one, or (another file holds the
// name) the first free name beside it, which the photo follows.
void place_saved(const Entry& e, catalog::PhotoId id, const fs::path& target, Settled& out) {
    if (exists_no_follow(e.temp)) {
        if (!exists_no_follow(target)) {
            // RENAME_NOREPLACE makes the kernel refuse if a file appeared since the check, so
            // nothing is overwritten.
            if (::renameat2(AT_FDCWD, e.temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
                sync_folder_of(target);
        } else if (same_inode(e.temp, target)) {
            // Both names are links to the one file, so the placing was done but for dropping the
            // temporary name.
            remove_file(e.temp);
        } else {
            const std::string name = text(target.filename());
            for (unsigned n = 1; n < kAdoptNames; ++n) {
                const fs::path other = target.parent_path() / import_move::candidate_name(name, n);
                if (exists_no_follow(other)) continue;
                // A failed rename, for instance because the name was taken meanwhile, moves on to
                // the next number.
                if (::renameat2(AT_FDCWD, e.temp.c_str(), AT_FDCWD, other.c_str(), RENAME_NOREPLACE) != 0)
                    continue;
                sync_folder_of(other);
                // The file now has a name the record doesn't know, so this change is handed back
                // to point the photo at it.
                out.ops.emplace_back(
                    catalog::Op::SetFile{id, text(other.filename()), catalog::Source::file(text(other))});
                break;
            }
        }
    }
    // Counted even when the temporary file was already gone, since the record is saved either way.
    ++out.placed;
    for (const auto& s : e.sidecars) {
        if (!exists_no_follow(s.temp)) continue;
        if (!exists_no_follow(s.to) &&
            ::renameat2(AT_FDCWD, s.temp.c_str(), AT_FDCWD, s.to.c_str(), RENAME_NOREPLACE) == 0) {
            sync_folder_of(s.to);
            continue;
        }
        // The name is held or the rename failed, so the copy is dropped. The original sidecar is
        // deleted below only if the file at `to` has the same content.
        remove_file(s.temp);
    }
    // A move whose record was saved ends as the move would have: its originals go once their copies are
    // in place, a sidecar that another photo of its stem shares staying beside that photo.
    if (!e.source) return;
    if (exists_no_follow(*e.source) && exists_no_follow(target) && same_content(*e.source, target))
        remove_file(*e.source);
    for (const auto& s : e.sidecars) {
        if (s.from.empty() || !exists_no_follow(s.from) || !exists_no_follow(s.to)) continue;
        if (!same_content(s.from, s.to)) continue;
        if (s.stem && import_move::sibling_photo(s.from)) continue;
        remove_file(s.from);
    }
}

}  // namespace

// Replays the plan lines so that the last one for each temporary name counts, then settles each
// open plan: left for a process still running, completed if its record was saved, and undone
// otherwise.
Settled settle_plans(std::string_view plan_text, const catalog::Catalog& catalog) {
    Settled out;
    // The latest plan of each temporary name that is not done, in the order first planned.
    std::vector<fs::path> order;
    std::map<fs::path, std::optional<Entry>> latest;
    std::map<fs::path, std::vector<std::string>> lines_of;
    std::size_t at = 0;
    while (at < plan_text.size()) {
        const std::size_t end = plan_text.find('\n', at);
        if (end == std::string_view::npos) break;  // a line cut off by the kill: never acted on
        const std::string_view line = plan_text.substr(at, end - at);
        at = end + 1;
        auto v = json::parse(line);
        if (!v || !v->is_object()) continue;
        if (const json::Value* done = v->find("done")) {
            if (auto temp = path_of(done)) {
                // An empty value marks the plan as done; a later plan line for the same name would
                // fill it again.
                latest[*temp].reset();
                lines_of[*temp].emplace_back(line);
            }
            continue;
        }
        auto e = entry_of(*v);
        if (!e) continue;
        if (!latest.contains(e->temp)) order.push_back(e->temp);
        // All lines of a name are kept in order, not just the last, so that a plan left for its
        // owner keeps its full history.
        lines_of[e->temp].emplace_back(line);
        fs::path temp = e->temp;
        latest[temp] = std::move(*e);
    }
    const Recorded recorded(catalog);
    for (const auto& temp : order) {
        const std::optional<Entry>& e = latest[temp];
        if (!e) continue;
        const auto owner = temp_owner(text(temp.filename()));
        // A running owner, this process included, may still be using the file. A name that shows
        // no owner is settled like that of a dead one.
        if (owner && !pid_gone(*owner)) {
            for (auto& line : lines_of[temp]) out.lines_kept.push_back(std::move(line));
            continue;
        }
        if (auto saved = recorded.saved(*e)) {
            place_saved(*e, saved->first, saved->second, out);
            continue;
        }
        // Counted before the removal, while it can still be seen whether there was a file.
        if (exists_no_follow(e->temp)) ++out.removed;
        remove_placed(e->temp, e->final_name);
        for (const auto& s : e->sidecars) remove_placed(s.temp, s.to);
    }
    return out;
}

}  // namespace vm::engine::placing
