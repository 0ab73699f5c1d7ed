// Reading the snapshot file: its header (format name and version) and the catalog it holds.
#pragma once

#include <catalog/catalog.hpp>
#include <cstdint>
#include <json/error.hpp>
#include <memory>
#include <string_view>
#include <vector>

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
class Reader {
  public:
    explicit Reader(std::string_view text, Parallel parallel = Parallel::Yes);
    ~Reader();  // waits for the records still being read
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    // Reads the header: "format" and "version", both required; other keys are skipped.
    json::Result<Header> header();
    // Reads "seq" and "catalog", both required; call after header() succeeded.
    json::Result<File> file();

  private:
    struct Pipeline;
    struct Range {
        std::size_t begin = 0;
        std::size_t end = 0;
        bool seen = false;
    };
    struct PhotoAt {
        std::uint64_t id;
        std::size_t begin;
        std::size_t end;
    };
    json::Status scan_catalog(json::Lexer& lx);
    void dispatch(bool last);
    json::Result<File> file_from_ranges();

    std::string_view text_;
    Parallel parallel_;
    std::unique_ptr<Pipeline> pipeline_;
    std::size_t dispatched_ = 0;  // photo records handed to the pool so far
    bool ranges_ok_ = false;      // the header pass noted every range the quick read needs
    Range seq_;
    Range body_[8];
    std::vector<PhotoAt> photos_;
};

// The header read by the record reader of the JSON core over the whole text (what header() does
// for a text that is not an object).
json::Result<Header> read_header_record(std::string_view text);

// The snapshot file ("seq" and "catalog") read from the start of the text, one record after another.
json::Result<File> read_sequential(std::string_view text);

// The catalog body read from the lexer's position, one record after another.
json::Status read_body(json::Lexer& lx, Catalog& out);

}  // namespace vm::catalog::snapshot
