// Reading the snapshot file: its header (format name and version) and the catalog it holds.
#pragma once

#include <catalog/catalog.hpp>
#include <catalog/io_error.hpp>
#include <cstdint>
#include <functional>
#include <json/error.hpp>
#include <memory>
#include <string_view>
#include <vector>

#include "photo_map_scan.hpp"
#include "record_arena.hpp"
#include "shared_settings.hpp"

namespace vm::catalog::snapshot {

struct Header {
    std::string format;
    std::uint32_t version = 0;
    friend bool operator==(const Header&, const Header&) = default;
};

struct File {
    std::uint64_t seq = 0;
    Catalog catalog;
};

// How the photo records are read: split at record boundaries and read on the data-parallel pool
// while the header pass goes on, or one after another. Both give the same catalog and errors.
enum class Parallel { Yes, No };

// A snapshot text checked and read: the header first (which also checks the JSON of the whole
// text), then the sequence number and catalog. The header pass notes where each photo record lies
// and hands the records, 64 at a time, to the data-parallel pool as it goes, so the file read needs
// no second pass over the text. The text must outlive the reader.
//
// Photo records whose develop settings have the same text share one settings handle
// (shared_settings.hpp); the records read on the pool are made in one arena (record_arena.hpp).
//
// With Parallel::Yes a quick structural scan (braces, brackets and strings only) cuts the photo map,
// nearly all of the text, into records, slices of it side by side on the pool; each slice's records
// are read there as soon as it is cut, and put into the photo map in order while later slices are
// still cut and read. The JSON reader checks every photo record it reads, and the lexer checks the rest of
// the text with the photo map left out. When anything there is unusual or wrong, the lexer reads the whole
// text instead, so results and errors are always those of the plain reading.
class Reader {
  public:
    // `slice`: the bytes of the photo map each task of the quick scan takes (photo_map_scan.hpp).
    explicit Reader(std::string_view text, Parallel parallel = Parallel::Yes,
                    std::size_t slice = kPhotoMapSlice);
    ~Reader();  // waits for the records still being read
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    // Reads the header: "format" and "version", both required; other keys are skipped.
    json::Result<Header> header();
    // Reads "seq" and "catalog", both required; call after header() succeeded.
    json::Result<File> file();
    // The photo map was cut by the quick structural scan.
    bool took_quick_road() const noexcept { return photos_scanned_; }
    // `behind` is called, on pool threads, with stretches [begin, end) of the photo map the quick
    // road has read (the text's owner may let the system take back their pages); call before header().
    void on_read_behind(std::function<void(std::size_t begin, std::size_t end)> behind) {
        behind_ = std::move(behind);
    }

  private:
    struct Pipeline;
    struct Range {
        std::size_t begin = 0;
        std::size_t end = 0;
        bool seen = false;
    };
    json::Result<Header> header_over(std::string_view text);
    bool quick_header(json::Result<Header>& out);
    bool scan_photo_map(std::size_t begin, std::size_t& end);
    json::Status scan_catalog(json::Lexer& lx);
    void dispatch(bool last);
    void drop_pipeline();
    json::Result<File> file_from_ranges();

    std::string_view text_;
    std::string masked_;           // the text with an empty photo map, checked by the lexer
    std::string_view base_;        // the text the ranges of "seq" and the body's members refer to
    bool photos_scanned_ = false;  // the photo map was cut by the quick scan
    Parallel parallel_;
    std::size_t slice_;
    std::function<void(std::size_t, std::size_t)> behind_;
    std::unique_ptr<Pipeline> pipeline_;
    std::size_t dispatched_ = 0;  // photo records handed to the pool so far
    bool ranges_ok_ = false;      // the header pass noted every range the quick read needs
    Range seq_;
    Range body_[8];
    std::vector<PhotoAt> photos_;
    PhotoMap built_;                        // the photo map read on the quick road
    detail::SharedSettings settings_;       // one handle per distinct settings text of the snapshot
    detail::RecordArena* arena_ = nullptr;  // the memory of the records read on the pool; a hold
};

// The header read by the record reader of the JSON core over the whole text (what header() does
// for a text that is not an object).
json::Result<Header> read_header_record(std::string_view text);

// The snapshot file ("seq" and "catalog") read from the start of the text, one record after another.
json::Result<File> read_sequential(std::string_view text);

// A picture of a catalog for the snapshot thread, cheap to take on the calling thread: the photo
// handles in identifier order in one vector (no map nodes to allocate), everything else copied.
struct CatalogCopy {
    std::vector<std::pair<PhotoId, std::shared_ptr<const Photo>>> photos;
    Catalog rest;  // the catalog without its photos
    static CatalogCopy of(const Catalog& catalog);
};

// Streams the snapshot line of the copy; the same bytes as journal::write_snapshot of the catalog.
// The copy is used up: each photo handle is let go as soon as its record is written, so that the
// catalog changes a record that nobody else holds any more in place instead of copying it.
IoResult<double> write_snapshot(OutStream& out, std::uint64_t seq, CatalogCopy&& copy);

// The catalog body read from the lexer's position, one record after another.
json::Status read_body(json::Lexer& lx, Catalog& out);

}  // namespace vm::catalog::snapshot
