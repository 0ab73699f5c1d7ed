#pragma once
// A Lightroom Classic catalog read into memory: the catalog file and the committed part of its
// write-ahead log opened with our own SQLite reader, thirteen tables joined by their ids into photos
// with their original paths, develop settings, XMP packets, keyword paths, history and snapshots,
// and the three collection tables. The catalog is never written.

#include <atomic>
#include <base/expected.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vm::engine {
class EngineError;
}
namespace vm::json {
class Value;
}
namespace vm::formats::preset_import {
struct Lua;
}

namespace vm::engine::lightroom_catalog {

template <class T>
using Result = base::expected<T, std::string>;

inline constexpr std::uint64_t kMaxFileBytes = std::uint64_t{1} << 30;  // catalog or log
inline constexpr std::uint64_t kMaxXmpBytes = std::uint64_t{16} << 20;  // one packet
inline constexpr std::uint64_t kReadSteps = 14;                         // progress total of one read
inline constexpr double kSentinel = -999999.0;

// One stored value of a row: null, integer, finite number or text.
using Cell = std::variant<std::monostate, std::int64_t, double, std::string>;

// One table row: its columns ordered by name (byte order), each with a value; a column that held a
// blob has none. The names are shared by every row of a table.
struct CatalogRow {
    std::shared_ptr<const std::vector<std::string>> names;
    std::vector<std::optional<Cell>> cells;  // parallel to *names

    // The column's value, or null when the table has no such column or it held a blob.
    const Cell* find(std::string_view column) const noexcept;
};

// The column's text when it holds text, else the empty text.
std::string text(const CatalogRow& row, std::string_view column);
// The column's number truncated toward zero and clamped to 64 bits; 0 for anything else (absent,
// null, text, not finite). Every id is read this way, so 0 stands for "none".
std::int64_t number_for_job(const CatalogRow& row, std::string_view column);

struct TranslatedSettings;

struct CatalogPhoto {
    std::string uuid;                   // "id_global"
    std::string path;                   // absolute path of the original
    std::string settings;               // develop settings as Lua table text, or empty
    std::string xmp;                    // decoded XMP packet, or empty
    std::vector<std::string> keywords;  // "Top|Middle|Leaf" paths in assignment order
    std::vector<CatalogRow> history;
    std::vector<CatalogRow> snapshots;
    std::int64_t source_id = 0;  // "id_local"
    CatalogRow image;            // the Adobe_images row
    // `settings` translated ahead on the preparing thread (lightroom/develop.hpp); null when not.
    std::shared_ptr<const TranslatedSettings> translated{};
};

struct CatalogImport {
    std::string source;  // the catalog path as UTF-8
    std::vector<CatalogPhoto> photos;
    std::vector<CatalogRow> collections;
    std::vector<CatalogRow> members;
    std::vector<CatalogRow> collection_content;
    std::vector<std::string> warnings;
};

// Reads the catalog at `path` and its "-wal" log. `total` is set to 14 and `done` advanced once per
// table step (13 in all); a set `cancel` ends the read with "Lightroom import cancelled" at the next
// check. Errors are the texts the import shows, e.g. "unsupported Lightroom catalog: missing {}".
Result<CatalogImport> read_with_progress(const std::filesystem::path& path, const std::atomic<bool>& cancel,
                                         std::atomic<std::uint64_t>& total, std::atomic<std::uint64_t>& done);

// The whole file, at most `limit` bytes ("catalog or WAL exceeds 1 GiB import limit").
Result<std::vector<std::uint8_t>> bytes(const std::filesystem::path& path,
                                        std::uint64_t limit = kMaxFileBytes);

// An XMP packet from the bytes the catalog stores: a 4-byte big-endian length and a zlib stream of
// that many bytes of UTF-8 ("truncated XMP header", "invalid compressed XMP", ...).
Result<std::string> xmp_packet(std::span<const std::uint8_t> stored);

Result<void> ensure_read_active(const std::atomic<bool>& cancel);

// Removes the sentinel -999999 from a Lua value: sentinel items of a table become nil in place,
// named fields that are (or become) nil are removed. Returns the count of sentinels replaced.
std::uint64_t strip_lua_sentinels(formats::preset_import::Lua& value);

// Removes the sentinel -999999 from a JSON value: an array holding it is emptied, an object member
// holding it is removed, everything else is searched in turn; a scalar is left as it is.
void strip_xmp_sentinels(json::Value& value);

// "invalid parameters for `library.importLightroom`: {message}".
EngineError error(std::string message);

// Checks that photo ids are unique, that every virtual copy has a master that is not itself a copy,
// and that the collection tree has no cycle and is at most 64 deep.
Result<void> validate(const CatalogImport& catalog);
// The photo's key in the import index: its uuid, else "{source with / for \}:{source_id}".
std::string identity(std::string_view source, const CatalogPhoto& photo);

}  // namespace vm::engine::lightroom_catalog
