/*
 * Builds a small SQLite catalog row by row, so that a test holds just the photos, keywords and
 * collections it names. The constructor creates the tables from a fixed list, and each adder then
 * formats one SQL text and runs it at once on the connection the object owns. Ids handed back for
 * files, images, keywords and collections come from one shared counter, so no two of them are
 * equal. Callers work from the bottom up: a file's id goes into an image, and an image's id into
 * its settings, tags and memberships. The tables declare no foreign keys, so a wrong id is stored
 * without complaint.
 */
#include "test_catalog.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>

namespace vm::engine::lightroom_test {
namespace {

struct TableDef {
    const char* name;
    // What goes between the parentheses of CREATE TABLE, pasted in as it stands.
    const char* columns;
};

// Column order matters for the root folder, folder and file tables, because add_file inserts their
// values by position. The other inserts name their columns, so what they leave out takes its
// default or NULL. An id_global has no default and must be unique, which is why inserts into
// tables with that column make one up where the caller gives none.
const TableDef kTables[] = {
    {"AgLibraryRootFolder",
     "id_local INTEGER PRIMARY KEY, id_global UNIQUE NOT NULL, absolutePath NOT NULL DEFAULT '', name NOT "
     "NULL DEFAULT ''"},
    {"AgLibraryFolder",
     "id_local INTEGER PRIMARY KEY, id_global UNIQUE NOT NULL, pathFromRoot NOT NULL DEFAULT '', rootFolder "
     "INTEGER NOT NULL DEFAULT 0"},
    {"AgLibraryFile",
     "id_local INTEGER PRIMARY KEY, id_global UNIQUE NOT NULL, baseName NOT NULL DEFAULT '', extension NOT "
     "NULL DEFAULT '', folder INTEGER NOT NULL DEFAULT 0, idx_filename NOT NULL DEFAULT ''"},
    {"Adobe_imageDevelopSettings", "id_local INTEGER PRIMARY KEY, image INTEGER, text, digest"},
    {"Adobe_AdditionalMetadata",
     "id_local INTEGER PRIMARY KEY, id_global UNIQUE NOT NULL, image INTEGER, xmp NOT NULL DEFAULT ''"},
    {"AgLibraryKeyword",
     "id_local INTEGER PRIMARY KEY, id_global UNIQUE NOT NULL, dateCreated NOT NULL DEFAULT '', genealogy "
     "NOT NULL DEFAULT '', name, parent INTEGER"},
    {"AgLibraryKeywordImage",
     "id_local INTEGER PRIMARY KEY, image INTEGER NOT NULL DEFAULT 0, tag INTEGER NOT NULL DEFAULT 0"},
    {"Adobe_libraryImageDevelopHistoryStep",
     "id_local INTEGER PRIMARY KEY, id_global UNIQUE NOT NULL, dateCreated, image INTEGER, name, text"},
    {"Adobe_libraryImageDevelopSnapshot",
     "id_local INTEGER PRIMARY KEY, id_global UNIQUE NOT NULL, image INTEGER, name, snapshotID, text"},
    {"AgLibraryCollection",
     "id_local INTEGER PRIMARY KEY, creationId NOT NULL DEFAULT '', genealogy NOT NULL DEFAULT '', "
     "imageCount, name NOT NULL DEFAULT '', parent INTEGER, systemOnly NOT NULL DEFAULT ''"},
    {"AgLibraryCollectionImage",
     "id_local INTEGER PRIMARY KEY, collection INTEGER NOT NULL DEFAULT 0, image INTEGER NOT NULL DEFAULT 0, "
     "pick NOT NULL DEFAULT 0, positionInCollection"},
    {"AgLibraryCollectionContent",
     "id_local INTEGER PRIMARY KEY, collection INTEGER NOT NULL DEFAULT 0, content, owningModule"},
    {"Adobe_images",
     "id_local INTEGER PRIMARY KEY, id_global UNIQUE NOT NULL, captureTime, colorLabels NOT NULL DEFAULT '', "
     "copyName, fileFormat NOT NULL DEFAULT 'unset', fileHeight, fileWidth, masterImage INTEGER, "
     "orientation, pick NOT NULL DEFAULT 0, rating, rootFile INTEGER NOT NULL DEFAULT 0"},
};

// Quotes text as an SQL string literal, doubling each single quote inside it: it's becomes
// 'it''s'. Without the doubling the quote would end the literal early and break the statement.
std::string q(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

}  // namespace

// The length in front is that of the packet before compression: 300 bytes give 00 00 01 2c. The
// buffer starts at the largest size zlib may need for this input and is cut down afterwards.
ByteVec stored_xmp(const std::string& packet) {
    uLongf size = compressBound(static_cast<uLong>(packet.size()));
    ByteVec out(4 + size);
    const auto n = static_cast<std::uint32_t>(packet.size());
    out[0] = static_cast<std::uint8_t>(n >> 24), out[1] = static_cast<std::uint8_t>(n >> 16);
    out[2] = static_cast<std::uint8_t>(n >> 8), out[3] = static_cast<std::uint8_t>(n);
    // size goes in as the room available and comes back as the bytes written, so the resize below
    // must follow this call.
    compress(out.data() + 4, &size, reinterpret_cast<const Bytef*>(packet.data()),
             static_cast<uLong>(packet.size()));
    out.resize(4 + size);
    return out;
}

std::string blob_sql(const ByteVec& bytes) {
    std::string out = "x'";
    // Two digits for every byte, zero padded, so that 0 and 255 give x'00ff'; a lone digit would
    // shift the pairs after it.
    for (auto b : bytes) out += fmt::format("{:02x}", b);
    return out + "'";
}

// The path is moved into file_ first, so the body reads file_ and not the emptied parameter.
TestCatalog::TestCatalog(fs::path file, const std::vector<std::string>& leave_out) : file_(std::move(file)) {
    fs::create_directories(file_.parent_path());
    conn_ = std::make_unique<Conn>(file_);
    for (const auto& t : kTables) {
        // Names are matched exactly, case included; a name that is in no table definition leaves
        // out nothing.
        if (std::find(leave_out.begin(), leave_out.end(), t.name) != leave_out.end()) continue;
        conn_->exec(fmt::format("CREATE TABLE {} ({});", t.name, t.columns));
    }
}

std::int64_t TestCatalog::add_file(const std::string& root, const std::string& from_root,
                                   const std::string& name) {
    // Takes three ids in order: the first call on a new catalog uses 100 for the root, 101 for the
    // folder and 102 for the file, and returns 102. Nothing is looked up, so a second file under
    // the same root gets root and folder rows of its own.
    const std::int64_t r = next_id_++, f = next_id_++, file = next_id_++;
    conn_->exec(
        fmt::format("INSERT INTO AgLibraryRootFolder VALUES ({0}, 'root-{0}', {1}, 'root');"
                    "INSERT INTO AgLibraryFolder VALUES ({2}, 'folder-{2}', {3}, {0});"
                    "INSERT INTO AgLibraryFile VALUES ({4}, 'file-{4}', '', '', {2}, {5});",
                    r, q(root), f, q(from_root), file, q(name)));
    return file;
}

std::int64_t TestCatalog::add_image(const Image& im) {
    const std::int64_t id = next_id_++;
    // Empty or zero fields become NULL, except the label, whose column refuses NULL and gets an
    // empty string. An image without a uuid gets one from its id, such as 'gen-103', to satisfy
    // the unique column. Width, height and orientation are not set and stay NULL.
    conn_->exec(fmt::format(
        "INSERT INTO Adobe_images (id_local, id_global, captureTime, colorLabels, copyName, fileFormat, "
        "masterImage,"
        " pick, rating, rootFile) VALUES ({}, {}, {}, {}, {}, 'JPG', {}, {}, {}, {});",
        id, im.uuid.empty() ? fmt::format("'gen-{}'", id) : q(im.uuid),
        im.capture_time.empty() ? "NULL" : q(im.capture_time), q(im.label),
        im.copy_name.empty() ? "NULL" : q(im.copy_name), im.master ? std::to_string(*im.master) : "NULL",
        im.pick, im.rating ? std::to_string(im.rating) : "NULL", im.file));
    return id;
}

// Adds a row and replaces none: two calls for one image leave two rows. The row's own id is left
// to SQLite.
void TestCatalog::set_settings(std::int64_t image, const std::string& lua) {
    conn_->exec(
        fmt::format("INSERT INTO Adobe_imageDevelopSettings (image, text) VALUES ({}, {});", image, q(lua)));
}

// The bytes go in as given, so a test can also store a malformed blob. The id_global is made from
// the image id, so a second blob for the same image breaks the unique rule.
void TestCatalog::set_xmp_blob(std::int64_t image, const ByteVec& stored) {
    conn_->exec(fmt::format(
        "INSERT INTO Adobe_AdditionalMetadata (id_global, image, xmp) VALUES ('meta-{}', {}, {});", image,
        image, blob_sql(stored)));
}

std::int64_t TestCatalog::add_keyword(const std::string& name, std::int64_t parent) {
    const std::int64_t id = next_id_++;
    // An empty name is stored as NULL, as is parent 0; the counter starts at 100, so 0 is never a
    // real keyword's id.
    conn_->exec(fmt::format(
        "INSERT INTO AgLibraryKeyword (id_local, id_global, name, parent) VALUES ({}, 'kw-{}', {}, {});", id,
        id, name.empty() ? "NULL" : q(name), parent ? std::to_string(parent) : "NULL"));
    return id;
}

void TestCatalog::tag(std::int64_t image, std::int64_t keyword) {
    conn_->exec(
        fmt::format("INSERT INTO AgLibraryKeywordImage (image, tag) VALUES ({}, {});", image, keyword));
}

std::int64_t TestCatalog::add_collection(const std::string& name, const std::string& creation_id,
                                         std::int64_t parent, bool system_only) {
    const std::int64_t id = next_id_++;
    // Parent 0 becomes NULL here too, which makes the collection top level.
    conn_->exec(fmt::format(
        "INSERT INTO AgLibraryCollection (id_local, creationId, name, parent, systemOnly) "
        "VALUES ({}, {}, {}, {}, {});",
        id, q(creation_id), q(name), parent ? std::to_string(parent) : "NULL", system_only ? "1" : "0"));
    return id;
}

// The position is stored as text in a column without a type, so SQLite orders it as text by
// default: "10" comes before "2".
void TestCatalog::add_member(std::int64_t collection, std::int64_t image, const std::string& position) {
    conn_->exec(
        fmt::format("INSERT INTO AgLibraryCollectionImage (collection, image, positionInCollection) "
                    "VALUES ({}, {}, {});",
                    collection, image, q(position)));
}

}  // namespace vm::engine::lightroom_test
