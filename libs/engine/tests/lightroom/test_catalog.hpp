#pragma once
// A Lightroom-like catalog made with libsqlite3: the thirteen tables the import reads, with the
// columns it uses, and helpers that add roots, folders, files, images, keywords and collections.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lightroom/sqlite_oracle.hpp"

namespace vm::engine::lightroom_test {

// The SQLite test support the catalog tests build on.
namespace fs = std::filesystem;
using formats::lightroom_test::ByteVec;
using formats::lightroom_test::Conn;
using formats::lightroom_test::Image;
using formats::lightroom_test::read_bytes;
using formats::lightroom_test::ScratchDir;
using formats::lightroom_test::snapshot;
using formats::lightroom_test::write_bytes;

// The stored form of an XMP packet: its length as 4 big-endian bytes, then the zlib stream.
ByteVec stored_xmp(const std::string& packet);
// A blob literal for SQL: x'..'.
std::string blob_sql(const ByteVec& bytes);

class TestCatalog {
  public:
    // Creates the catalog file with every table (those named in `leave_out` are not created).
    explicit TestCatalog(fs::path file, const std::vector<std::string>& leave_out = {});

    Conn& conn() { return *conn_; }
    const fs::path& file() const { return file_; }

    // Root folder, folder and file; returns the file's id.
    std::int64_t add_file(const std::string& root, const std::string& from_root, const std::string& name);
    struct Image {
        std::int64_t file = 0;
        std::string uuid{};
        std::optional<std::int64_t> master{};
        std::string copy_name{};
        int rating = 0;
        int pick = 0;
        std::string label{};
        std::string capture_time{};
    };
    std::int64_t add_image(const Image& image);
    void set_settings(std::int64_t image, const std::string& lua);
    void set_xmp_blob(std::int64_t image, const ByteVec& stored);
    // A keyword under `parent` (0: top level); returns its id.
    std::int64_t add_keyword(const std::string& name, std::int64_t parent);
    void tag(std::int64_t image, std::int64_t keyword);
    std::int64_t add_collection(const std::string& name, const std::string& creation_id, std::int64_t parent,
                                bool system_only = false);
    void add_member(std::int64_t collection, std::int64_t image, const std::string& position);

  private:
    fs::path file_;
    std::unique_ptr<Conn> conn_;
    std::int64_t next_id_ = 100;
};

}  // namespace vm::engine::lightroom_test
