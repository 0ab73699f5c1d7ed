// Reading a catalog: both files whole (with a work-gate permit for them), the committed log prefix,
// the database opened, a check that neither file changed meanwhile, and the thirteen table steps
// that join the tables into photos.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <base/cast.hpp>
#include <base/utf8.hpp>
#include <cerrno>
#include <cstring>
#include <engine/lightroom/catalog.hpp>
#include <formats/lightroom/sqlite.hpp>
#include <numeric>
#include <preview/memory.hpp>
#include <unordered_map>
#include <unordered_set>

#include "whole_file.hpp"

namespace vm::engine::lightroom_catalog {

using formats::lightroom_catalog::committed_wal_prefix;

namespace {

using base::unexpected;
namespace sq = formats::lightroom_sqlite;

// Turns a catalog file and its log into a CatalogImport. read_catalog loads both into memory, and
// Reader then converts tables into rows while Steps adds the cancel check, the progress count and
// the warnings around each table. Rows are indexed by their ids, and each Adobe_images row is
// joined through file, folder and root to its path, then given its settings, metadata, keywords,
// history and snapshots. A required table that is missing ends the read, an unreadable optional
// one leaves a warning. read_with_progress is the entry and adds the path to errors.
constexpr std::size_t kMaxKeywordNames = 63;

std::string system_text(int err) {
    return std::strerror(err);
}

// Size and modification time of a file; the time unknown when the system cannot tell.
struct Stamp {
    std::uint64_t size = 0;
    std::optional<std::pair<std::int64_t, std::int64_t>> mtime;
    bool operator==(const Stamp&) const = default;
};

// stat follows links, so for a linked catalog the stamp is that of the target.
Result<Stamp> stamp_of(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return unexpected(system_text(errno));
    return Stamp{static_cast<std::uint64_t>(st.st_size),
                 std::pair<std::int64_t, std::int64_t>(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)};
}

// A log that cannot be examined gives nullopt. Two such results are equal, while a log that
// appears or vanishes between two calls makes them differ.
std::optional<Stamp> log_stamp(const std::filesystem::path& p) {
    auto s = stamp_of(p);
    return s ? std::optional<Stamp>(*s) : std::nullopt;
}

// The platform's joining of path parts: "/" between parts unless the text already ends with one, a
// part starting with "/" replaces what came before, an empty part only ends the text with "/".
void join(std::string& out, std::string_view part) {
    // Example: "/photos/", "2024/" and "a.jpg" give "/photos/2024/a.jpg". With "/photos", an empty
    // part and "a.jpg" the empty part only adds the slash, which gives "/photos/a.jpg".
    if (!part.empty() && part.front() == '/') {
        out.assign(part);
        return;
    }
    if (!out.empty() && out.back() != '/') out += '/';
    out += part;
}

// A table's rows with the shared, sorted column names and the order that sorts the record's values.
class RowShape {
  public:
    // Works out the column order once for a whole table. Columns "name", "id_local" give the order
    // 1, 0 and the names "id_local", "name". The list of names is then shared by all rows of the
    // table.
    explicit RowShape(const std::vector<std::string>& columns) : order_(columns.size()) {
        std::iota(order_.begin(), order_.end(), std::size_t{0});
        std::stable_sort(order_.begin(), order_.end(),
                         [&](std::size_t a, std::size_t b) { return columns[a] < columns[b]; });
        auto names = std::make_shared<std::vector<std::string>>();
        names->reserve(columns.size());
        for (std::size_t i : order_) names->push_back(columns[i]);
        names_ = std::move(names);
    }

    // Blobs have no entry except where `keep_blob` decodes one into a cell. A text that is not UTF-8 is
    // read with its bad bytes replaced, and `notes` names it with the table it is in.
    template <class BlobCell>
    CatalogRow row(sq::Record& record, BlobCell&& keep_blob, std::string_view table,
                   std::vector<std::string>& notes) const {
        // The record must hold a value for each column. Its texts are moved out, so it is spent
        // afterwards.
        CatalogRow out{names_, {}};
        out.cells.reserve(order_.size());
        for (std::size_t i : order_) {
            sq::Value& v = record[i];
            if (auto* s = std::get_if<std::string>(&v)) {
                if (!base::is_utf8(*s)) {
                    // The note is made before the repair, since it quotes the original bytes. The
                    // number of cells so far is the sorted position of the current column, which
                    // is why it indexes the sorted names; `i` is the position in the table.
                    notes.push_back(
                        fmt::format("{}.{}: text that is not UTF-8, read with its bad bytes replaced: {}",
                                    table, (*names_)[out.cells.size()], base::debug_quoted(*s)));
                    *s = base::utf8_lossy(*s);
                }
                out.cells.emplace_back(Cell(std::move(*s)));
            } else if (const auto* n = std::get_if<std::int64_t>(&v)) {
                out.cells.emplace_back(Cell(*n));
            } else if (const auto* d = std::get_if<double>(&v)) {
                out.cells.emplace_back(Cell(*d));
            } else if (auto* b = std::get_if<sq::Blob>(&v)) {
                // The callback gets the position in the table, not the sorted one, and may return
                // nullopt to leave the cell without an entry. That differs from an SQL NULL, which
                // becomes a monostate cell.
                out.cells.push_back(keep_blob(i, *b));
            } else {
                out.cells.emplace_back(Cell(std::monostate{}));
            }
        }
        return out;
    }

  private:
    std::vector<std::size_t> order_;
    std::shared_ptr<const std::vector<std::string>> names_;
};

// Owns the opened database and turns its tables into rows. Both readers are const, so the tables
// can be read in whatever order the caller likes.
class Reader {
  public:
    explicit Reader(sq::Database db) : db_(std::move(db)) {}

    // The rows of the table of that exact name; a missing table fails when required, else is empty.
    // Texts read with replaced bytes are named in `notes`.
    Result<std::vector<CatalogRow>> table(std::string_view name, bool required,
                                          std::vector<std::string>& notes) const {
        const sq::LiveTable* t = db_.table(name);
        if (!t) {
            if (required) return unexpected(fmt::format("unsupported Lightroom catalog: missing {}", name));
            return std::vector<CatalogRow>{};
        }
        auto records = db_.read_table(t->root_page, t->columns.size());
        if (!records) return unexpected(fmt::format("{}: {}", name, base::debug_quoted(records.error())));
        const RowShape shape(t->columns);
        std::vector<CatalogRow> rows;
        rows.reserve(records->size());
        for (auto& r : *records) {
            rows.push_back(shape.row(
                r, [](std::size_t, const sq::Blob&) { return std::optional<Cell>(); }, name, notes));
        }
        return rows;
    }

    // Adobe_AdditionalMetadata with its "xmp" blobs decoded into text, and a warning for each
    // packet that could not be decoded.
    Result<std::pair<std::vector<CatalogRow>, std::vector<std::string>>> xmp_table() const {
        // This table has its own reader because its blobs matter: table drops every blob, while
        // here those in the "xmp" column are decoded. A catalog without the table gives an empty
        // result and no warning.
        constexpr std::string_view kName = "Adobe_AdditionalMetadata";
        std::pair<std::vector<CatalogRow>, std::vector<std::string>> out;
        const sq::LiveTable* t = db_.table(kName);
        if (!t) return out;
        auto records = db_.read_table(t->root_page, t->columns.size());
        if (!records) return unexpected(fmt::format("{}: {}", kName, base::debug_quoted(records.error())));
        // Without an "image" column this is the number of columns, a position past the last one.
        // The bounds test in the loop then yields no id.
        const auto image_at = std::find(t->columns.begin(), t->columns.end(), "image") - t->columns.begin();
        const RowShape shape(t->columns);
        for (auto& r : *records) {
            const auto at = static_cast<std::size_t>(image_at);
            const auto* id = at < r.size() ? std::get_if<std::int64_t>(&r[at]) : nullptr;
            // Used only to name the image in warnings, with 0 standing for an id that is absent or
            // not an integer.
            const std::int64_t image = id ? *id : 0;
            out.first.push_back(shape.row(
                r,
                [&](std::size_t i, const sq::Blob& b) -> std::optional<Cell> {
                    if (t->columns[i] != "xmp") return std::nullopt;
                    auto packet = xmp_packet(b);
                    if (!packet) {
                        // A packet that fails to decode costs the image only its xmp cell. The row
                        // itself is kept.
                        out.second.push_back(fmt::format("image {}: {}", image, packet.error()));
                        return std::nullopt;
                    }
                    return Cell(std::move(*packet));
                },
                kName, out.second));
        }
        return out;
    }

  private:
    sq::Database db_;
};

// Wraps each table read in a cancel check before and a progress count after. It holds references
// only, so the reader, the warnings and the counters must outlive it.
struct Steps {
    const std::atomic<bool>& cancel;
    std::atomic<std::uint64_t>& done;
    const Reader& reader;
    std::vector<std::string>& warnings;

    Result<std::vector<CatalogRow>> required(std::string_view name) {
        if (auto r = ensure_read_active(cancel); !r) return unexpected(r.error());
        auto rows = reader.table(name, true, warnings);
        if (!rows) return rows;
        // Counted on success only, since a failure here ends the whole read.
        done.fetch_add(1);
        return rows;
    }

    // A table that cannot be read gives no rows and a warning; only a cancel gives an error.
    Result<std::vector<CatalogRow>> optional(std::string_view name) {
        if (auto r = ensure_read_active(cancel); !r) return unexpected(r.error());
        auto rows = reader.table(name, false, warnings);
        // Counted before the result is examined: the step is over even if the table could not be
        // read.
        done.fetch_add(1);
        if (!rows) {
            warnings.push_back(fmt::format("skipping optional Lightroom table {}: {}", name, rows.error()));
            return std::vector<CatalogRow>{};
        }
        return rows;
    }
};

// Indexes rows by a numeric column. If several rows have the same key, the last one wins.
std::unordered_map<std::int64_t, CatalogRow> by_column(std::vector<CatalogRow> rows,
                                                       std::string_view column) {
    std::unordered_map<std::int64_t, CatalogRow> map;
    map.reserve(rows.size());
    for (auto& r : rows) {
        const std::int64_t key = number_for_job(r, column);
        map.insert_or_assign(key, std::move(r));
    }
    return map;
}

// Collects the rows of each image, keeping them in table order within the image.
std::unordered_map<std::int64_t, std::vector<CatalogRow>> grouped(std::vector<CatalogRow> rows) {
    std::unordered_map<std::int64_t, std::vector<CatalogRow>> map;
    for (auto& r : rows) {
        const std::int64_t key = number_for_job(r, "image");
        map[key].push_back(std::move(r));
    }
    return map;
}

}  // namespace

// Reads a whole file and words each kind of failure. Some of the messages name the path and others
// do not; read_with_progress adds it where it is absent.
Result<std::vector<std::uint8_t>> bytes(const std::filesystem::path& path, std::uint64_t limit) {
    auto read = read_whole(path, limit);
    if (read) return std::move(*read);
    using Kind = WholeFileFailure::Kind;
    switch (read.error().kind) {
        case Kind::Open:
            return unexpected(fmt::format("{}: {}", path.string(), read.error().system_text));
        case Kind::NotRegular:
            return unexpected(fmt::format("{}: not a regular file", path.string()));
        case Kind::TooLarge:
            return unexpected(std::string("catalog or WAL exceeds 1 GiB import limit"));
        case Kind::Grew:
            return unexpected(std::string("catalog grew beyond import limit"));
        case Kind::System:
            break;
    }
    return unexpected(read.error().system_text);
}

namespace {

// The order of steps matters: the stamps are taken before the files are read and compared again
// once the database is open, so a change in between is noticed.
Result<CatalogImport> read_catalog(const std::filesystem::path& path, const std::atomic<bool>& cancel,
                                   std::atomic<std::uint64_t>& total, std::atomic<std::uint64_t>& done) {
    // Each table step adds one to `done`, so a step added below has to be counted in kReadSteps
    // too, or the progress would pass its total.
    total.store(kReadSteps);
    done.store(0);
    if (auto r = ensure_read_active(cancel); !r) return unexpected(r.error());
    auto catalog_stamp = stamp_of(path);
    if (!catalog_stamp) return unexpected(catalog_stamp.error());
    // SQLite keeps its write-ahead log beside the database, under the same name with "-wal" added.
    const std::filesystem::path wal_path(path.string() + "-wal");
    const std::optional<Stamp> wal_stamp = log_stamp(wal_path);

    // Both files, their page images and rows are held at once: admit them through the work gate.
    const auto permit = preview::memory::work_gate().acquire(
        base::saturating_add(catalog_stamp->size, wal_stamp ? wal_stamp->size : 0));
    // The permit is a local of this function, so it stays held through the joins until the return.
    // The sum of the sizes saturates and cannot wrap to a small request.
    if (!permit) return unexpected(permit.error().text(path.filename().string()));
    auto db_bytes = bytes(path);
    if (!db_bytes) return unexpected(db_bytes.error());
    std::vector<std::uint8_t> wal_bytes;
    std::size_t prefix = 0;
    struct stat st {};
    // Having no log is normal and leaves the prefix at 0. Any other error ends the read, because
    // the log might hold committed changes that the main file lacks.
    if (::stat(wal_path.c_str(), &st) != 0) {
        if (errno != ENOENT) return unexpected(system_text(errno));
    } else {
        auto read = bytes(wal_path);
        if (!read) return unexpected(read.error());
        wal_bytes = std::move(*read);
        // Only the committed part of the log is used, so a transaction still being written does
        // not reach the import.
        auto cut = committed_wal_prefix(wal_bytes, *db_bytes);
        if (!cut) return unexpected(cut.error());
        prefix = *cut;
    }
    if (auto r = ensure_read_active(cancel); !r) return unexpected(r.error());
    // The span points into wal_bytes, so that buffer must stay untouched until this call has
    // returned.
    auto db = sq::Database::open_with_wal(std::move(*db_bytes), std::span(wal_bytes).first(prefix));
    if (!db) return unexpected(fmt::format("invalid SQLite catalog: {}", base::debug_quoted(db.error())));
    wal_bytes = {};

    auto catalog_after = stamp_of(path);
    if (!catalog_after) return unexpected(catalog_after.error());
    // Both size and modification time must agree for each file. A log that was created or removed
    // during the read counts as a change as well.
    if (*catalog_after != *catalog_stamp || log_stamp(wal_path) != wal_stamp) {
        return unexpected(std::string("catalog changed during reading; close Lightroom and retry"));
    }

    CatalogImport out;
    out.source = base::utf8_lossy(path.string());
    // Copied before the database is moved into the reader on the next line.
    for (const auto& w : db->warnings()) out.warnings.push_back(w);
    const Reader reader(std::move(*db));
    // Steps writes straight into out.warnings, so its messages stand in the order in which the
    // tables were read.
    Steps steps{cancel, done, reader, out.warnings};

    // The three tables that locate a file. No photo can get a path without them, so they are
    // required and come before the optional ones.
    auto roots = steps.required("AgLibraryRootFolder");
    if (!roots) return unexpected(roots.error());
    auto folders = steps.required("AgLibraryFolder");
    if (!folders) return unexpected(folders.error());
    auto files = steps.required("AgLibraryFile");
    if (!files) return unexpected(files.error());
    const auto root_map = by_column(std::move(*roots), "id_local");
    const auto folder_map = by_column(std::move(*folders), "id_local");
    const auto file_map = by_column(std::move(*files), "id_local");

    auto settings_rows = steps.optional("Adobe_imageDevelopSettings");
    if (!settings_rows) return unexpected(settings_rows.error());
    std::unordered_map<std::int64_t, std::string> settings;
    // If an image has several settings rows, the text of the last one stays.
    for (const auto& r : *settings_rows)
        settings.insert_or_assign(number_for_job(r, "image"), text(r, "text"));
    // The map has its own strings, so the rows are dropped before further tables are loaded.
    settings_rows->clear();
    if (auto r = ensure_read_active(cancel); !r) return unexpected(r.error());

    std::unordered_map<std::int64_t, CatalogRow> metadata;
    {
        // This read does not go through Steps, so it counts its own progress and relies on the
        // cancel check just above.
        auto table = reader.xmp_table();
        done.fetch_add(1);
        if (!table) {
            out.warnings.push_back(
                fmt::format("skipping optional Lightroom table Adobe_AdditionalMetadata: {}", table.error()));
        } else {
            out.warnings.insert(out.warnings.end(), table->second.begin(), table->second.end());
            metadata = by_column(std::move(table->first), "image");
        }
    }

    auto keyword_rows = steps.optional("AgLibraryKeyword");
    if (!keyword_rows) return unexpected(keyword_rows.error());
    const auto keywords = by_column(std::move(*keyword_rows), "id_local");
    auto assigned = steps.optional("AgLibraryKeywordImage");
    if (!assigned) return unexpected(assigned.error());
    std::unordered_map<std::int64_t, std::vector<std::string>> keyword_paths;
    // Builds a path of names for each assigned keyword, from the topmost keyword down to the
    // assigned one.
    for (const auto& row : *assigned) {
        if (auto r = ensure_read_active(cancel); !r) return unexpected(r.error());
        // The views point into the rows of `keywords`, which is const and outlives this loop.
        std::vector<std::string_view> names;
        std::unordered_set<std::int64_t> visited;
        // Climbs from the assigned keyword to its parents until an id of 0. If keyword 7 "Oslo"
        // has parent 3 "Norway" and 3 has parent 0, the names gathered are "Oslo", "Norway".
        for (std::int64_t id = number_for_job(row, "tag"); id != 0;) {
            // A repeated id means a cycle. The size test lets 64 names be gathered and refuses a
            // further step. Keywords without a name do not count towards it, but the set of
            // visited ids still ends the walk.
            if (names.size() > kMaxKeywordNames || !visited.insert(id).second) {
                return unexpected(std::string("cyclic or overly deep keyword hierarchy"));
            }
            const auto it = keywords.find(id);
            // A parent that is not in the table ends the climb, and the names found so far are
            // used.
            if (it == keywords.end()) break;
            const Cell* name = it->second.find("name");
            const auto* s = name ? std::get_if<std::string>(name) : nullptr;
            // A nameless keyword adds nothing to the path, but the climb goes on through it.
            if (s && !s->empty()) names.push_back(*s);
            id = number_for_job(it->second, "parent");
        }
        if (names.empty()) continue;
        std::string joined;
        // The names were gathered from the bottom up, so they are joined in reverse: "Oslo",
        // "Norway" become "Norway|Oslo".
        for (auto n = names.rbegin(); n != names.rend(); ++n) {
            if (!joined.empty()) joined += '|';
            joined += *n;
        }
        keyword_paths[number_for_job(row, "image")].push_back(std::move(joined));
    }

    auto history_rows = steps.optional("Adobe_libraryImageDevelopHistoryStep");
    if (!history_rows) return unexpected(history_rows.error());
    auto history = grouped(std::move(*history_rows));
    auto snapshot_rows = steps.optional("Adobe_libraryImageDevelopSnapshot");
    if (!snapshot_rows) return unexpected(snapshot_rows.error());
    auto snapshots = grouped(std::move(*snapshot_rows));
    auto collections = steps.optional("AgLibraryCollection");
    if (!collections) return unexpected(collections.error());
    // Collections, their members and their content are handed over as plain rows and not joined to
    // the photos here.
    out.collections = std::move(*collections);
    auto members = steps.optional("AgLibraryCollectionImage");
    if (!members) return unexpected(members.error());
    out.members = std::move(*members);
    auto content = steps.optional("AgLibraryCollectionContent");
    if (!content) return unexpected(content.error());
    out.collection_content = std::move(*content);

    // The images come last because every lookup they need is ready by now. Photos keep the order
    // of this table.
    auto images = steps.required("Adobe_images");
    if (!images) return unexpected(images.error());
    out.photos.reserve(images->size());
    for (auto& row : *images) {
        if (auto r = ensure_read_active(cancel); !r) return unexpected(r.error());
        CatalogPhoto photo;
        photo.source_id = number_for_job(row, "id_local");
        const auto file = file_map.find(number_for_job(row, "rootFile"));
        // A broken link from image to file, folder or root fails the whole read and names the
        // image, so no photo is silently left out.
        if (file == file_map.end())
            return unexpected(fmt::format("image {}: missing file record", photo.source_id));
        const auto folder = folder_map.find(number_for_job(file->second, "folder"));
        if (folder == folder_map.end()) {
            return unexpected(fmt::format("image {}: missing folder record", photo.source_id));
        }
        const auto root = root_map.find(number_for_job(folder->second, "rootFolder"));
        if (root == root_map.end())
            return unexpected(fmt::format("image {}: missing root record", photo.source_id));
        const std::string absolute = text(root->second, "absolutePath");
        const std::string file_name = text(file->second, "idx_filename");
        // The folder's own part is not tested, since it may be empty for a file that lies directly
        // in the root.
        if (absolute.empty() || file_name.empty()) {
            return unexpected(fmt::format("image {}: incomplete original path", photo.source_id));
        }
        join(photo.path, absolute);
        join(photo.path, text(folder->second, "pathFromRoot"));
        join(photo.path, file_name);
        if (const auto m = metadata.find(photo.source_id); m != metadata.end()) {
            // The packet was decoded with its table; a text column is taken as it is.
            photo.xmp = text(m->second, "xmp");
        }
        photo.uuid = text(row, "id_global");
        // From here on entries are moved out of the maps, not copied, which relies on each
        // id_local coming once among the images.
        if (auto s = settings.find(photo.source_id); s != settings.end())
            photo.settings = std::move(s->second);
        if (auto k = keyword_paths.find(photo.source_id); k != keyword_paths.end())
            photo.keywords = std::move(k->second);
        if (auto h = history.find(photo.source_id); h != history.end()) photo.history = std::move(h->second);
        if (auto s = snapshots.find(photo.source_id); s != snapshots.end())
            photo.snapshots = std::move(s->second);
        // The row is moved last because the ids and the uuid above are read from it.
        photo.image = std::move(row);
        out.photos.push_back(std::move(photo));
    }
    // A cancel that came during the last photo still gives an error and not a finished import.
    if (auto r = ensure_read_active(cancel); !r) return unexpected(r.error());
    return out;
}

}  // namespace

// A catalog that cannot be used is named with why, unless the reason already names it.
Result<CatalogImport> read_with_progress(const std::filesystem::path& path, const std::atomic<bool>& cancel,
                                         std::atomic<std::uint64_t>& total,
                                         std::atomic<std::uint64_t>& done) {
    auto read = read_catalog(path, cancel, total, done);
    // After a cancel the error is returned as it is, without the path, even if it was another
    // failure that ended the read.
    if (read || cancel.load()) return read;
    const std::string named = base::utf8_lossy(path.string());
    // Some messages already hold the path, such as that of a file that could not be opened, and
    // would otherwise name it twice.
    if (read.error().find(named) != std::string::npos) return read;
    return unexpected(fmt::format("{}: {}", named, read.error()));
}

}  // namespace vm::engine::lightroom_catalog
