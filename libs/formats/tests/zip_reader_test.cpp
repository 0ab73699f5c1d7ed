#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <formats/preset_import.hpp>
#include <formats/zip_reader.hpp>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vm::formats::preset_import {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

Bytes deflate_raw(const Bytes& in) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(deflateBound(&z, in.size()));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// One entry of a test archive; `data` is written as it is (already compressed for method 8).
struct TestEntry {
    std::string name;
    Bytes data;
    std::uint16_t method = 0;
    std::uint32_t declared = 0;
    std::optional<std::uint32_t> local_at;  // points the record at another entry's local header
};

TestEntry stored(std::string name, std::string_view text) {
    Bytes b = bytes_of(text);
    const auto size = static_cast<std::uint32_t>(b.size());
    return {std::move(name), std::move(b), 0, size, {}};
}
TestEntry deflated(std::string name, const Bytes& plain) {
    return {std::move(name), deflate_raw(plain), 8, static_cast<std::uint32_t>(plain.size()), {}};
}

void put16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}

// A single-disk archive: local headers and data, the central directory, the end record with a
// comment of `comment` bytes.
Bytes make_zip(const std::vector<TestEntry>& entries, std::size_t comment = 0) {
    Bytes z;
    std::vector<std::uint32_t> offsets;
    for (const TestEntry& e : entries) {
        offsets.push_back(static_cast<std::uint32_t>(z.size()));
        put32(z, 0x04034b50);
        for (int i = 0; i < 11; ++i) put16(z, 0);  // versions, flags, method, times, CRC and sizes unused
        put16(z, static_cast<std::uint32_t>(e.name.size()));
        put16(z, 0);
        z.insert(z.end(), e.name.begin(), e.name.end());
        z.insert(z.end(), e.data.begin(), e.data.end());
    }
    const auto dir_at = static_cast<std::uint32_t>(z.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const TestEntry& e = entries[i];
        put32(z, 0x02014b50);
        put16(z, 20);
        put16(z, 20);
        put16(z, 0);
        put16(z, e.method);
        put32(z, 0);  // time, date
        put32(z, 0);  // CRC
        put32(z, static_cast<std::uint32_t>(e.data.size()));
        put32(z, e.declared);
        put16(z, static_cast<std::uint32_t>(e.name.size()));
        put16(z, 0);
        put16(z, 0);
        put16(z, 0);
        put16(z, 0);
        put32(z, 0);
        put32(z, e.local_at.value_or(offsets[i]));
        z.insert(z.end(), e.name.begin(), e.name.end());
    }
    const auto dir_size = static_cast<std::uint32_t>(z.size() - dir_at);
    put32(z, 0x06054b50);
    put16(z, 0);
    put16(z, 0);
    put16(z, static_cast<std::uint32_t>(entries.size()));
    put16(z, static_cast<std::uint32_t>(entries.size()));
    put32(z, dir_size);
    put32(z, dir_at);
    put16(z, static_cast<std::uint32_t>(comment));
    z.insert(z.end(), comment, 'c');
    return z;
}

std::vector<std::string> names(const std::vector<ZipEntry>& entries) {
    std::vector<std::string> out;
    for (const ZipEntry& e : entries) out.push_back(e.name);
    return out;
}

TEST(ZipReader, StoredAndDeflatedEntriesInDirectoryOrder) {
    const Bytes big(100'000, 'x');
    const auto zip = make_zip(
        {stored("b.cube", "LUT_3D_SIZE 2"), deflated("Film\\Warm\\a.cube", big), deflated("empty.txt", {})});
    const auto got = read_zip(zip);
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(names(*got), (std::vector<std::string>{"b.cube", "Film/Warm/a.cube", "empty.txt"}));
    EXPECT_EQ((*got)[0].bytes, bytes_of("LUT_3D_SIZE 2"));
    EXPECT_EQ((*got)[1].bytes, big);
    EXPECT_TRUE((*got)[2].bytes.empty());
}

TEST(ZipReader, FoldersHiddenNamesAndResourceForksAreLeftOut) {
    // Left-out entries have no local header at all: the reader must not look for one.
    std::vector<TestEntry> entries;
    for (const char* name :
         {"Film/", ".DS_Store", "Film/._a.xmp", "__MACOSX/Film/a.xmp", "a/./b", "../up.cube"}) {
        TestEntry e = stored(name, "x");
        e.local_at = 0xfffffff0;
        entries.push_back(e);
    }
    entries.push_back(stored("__macosx/a.xmp", "1"));
    entries.push_back(stored("/top.cube", "2"));
    entries.push_back(stored("a//b.cube", "3"));
    entries.push_back(stored("bad\xff.cube", "4"));
    const auto got = read_zip(make_zip(entries));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(names(*got),
              (std::vector<std::string>{"__macosx/a.xmp", "/top.cube", "a//b.cube", "bad\xEF\xBF\xBD.cube"}));
}

TEST(ZipReader, EndRecordSearchWindow) {
    const auto with_comment = read_zip(make_zip({stored("a", "1")}, 65'535));
    ASSERT_TRUE(with_comment) << with_comment.error();
    EXPECT_EQ(with_comment->size(), 1u);
    // One byte more after the end record's comment puts the record out of reach.
    Bytes far = make_zip({stored("a", "1")}, 65'535);
    far.push_back(0);
    EXPECT_EQ(read_zip(far).error(), "not a zip file");
    EXPECT_EQ(read_zip(Bytes(21, 0)).error(), "not a zip file");
    EXPECT_EQ(read_zip(bytes_of("just some text that is not an archive")).error(), "not a zip file");
    const auto empty = read_zip(make_zip({}));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(ZipReader, StoredEntryIgnoresTheDeclaredSize) {
    TestEntry e = stored("a.cube", "twelve bytes");
    e.declared = 3;
    const auto got = read_zip(make_zip({e}));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)[0].bytes, bytes_of("twelve bytes"));
}

// The whole read fails at the first error, whatever follows it.
TEST(ZipReader, ErrorTexts) {
    const Bytes good = make_zip({stored("a.cube", "abc")});
    const std::size_t dir_at = good.size() - 22 - 46 - 6;
    struct Row {
        const char* what;
        Bytes zip;
        const char* error;
    };
    Bytes bad_dir = good;
    bad_dir[dir_at] = 'X';
    Bytes dir_past_end = good;
    dir_past_end[good.size() - 6] = 0xff;
    dir_past_end[good.size() - 5] = 0xff;
    // The end record's count claims a second record where the end record itself starts.
    Bytes two = good;
    two[good.size() - 12] = 2;
    // A central record whose name runs past the end of the archive.
    Bytes long_name = good;
    long_name[dir_at + 28] = 0xff;
    Bytes bad_local = good;
    bad_local[0] = 'X';
    TestEntry local_past_end = stored("a.cube", "abc");
    local_past_end.local_at = 0x7fffffff;
    // A local signature 8 bytes before the end (in the archive comment): its 30 fixed bytes are cut off.
    Bytes local_cut = make_zip({stored("a.cube", "abc")}, 8);
    const std::size_t sig_at = local_cut.size() - 8;
    const std::uint8_t local_sig[] = {'P', 'K', 3, 4};
    std::copy(std::begin(local_sig), std::end(local_sig),
              local_cut.begin() + static_cast<std::ptrdiff_t>(sig_at));
    for (int b = 0; b < 4; ++b) {
        local_cut[local_cut.size() - 8 - 22 - (46 + 6) + 42 + static_cast<std::size_t>(b)] =
            static_cast<std::uint8_t>(sig_at >> (8 * b));
    }
    TestEntry truncated = stored("t.cube", "abc");
    truncated.data.resize(1);  // the record still says 1 byte; the local header claims a long name
    Bytes truncated_zip = make_zip({truncated});
    truncated_zip[26] = 0xff;
    TestEntry method12 = stored("m.cube", "abc");
    method12.method = 12;
    TestEntry garbage = stored("g.cube", "\xff\xff\xff\xff");
    garbage.method = 8;
    TestEntry cut_stream = deflated("c.cube", Bytes(5'000, 'q'));
    cut_stream.data.resize(cut_stream.data.size() / 2);
    const Row rows[] = {
        {"wrong central signature", bad_dir, "bad zip central directory"},
        {"directory beyond the end", dir_past_end, "bad zip central directory"},
        {"second record missing", two, "bad zip central directory"},
        {"name past the end", long_name, "bad zip"},
        {"wrong local signature", bad_local, "a.cube: bad local header"},
        {"local header beyond the end", make_zip({local_past_end}), "a.cube: bad local header"},
        {"local header cut off", local_cut, "bad zip"},
        {"data past the end", truncated_zip, "t.cube: truncated"},
        {"method 12, then a good entry", make_zip({method12, stored("ok.cube", "1")}),
         "m.cube: unsupported compression method 12"},
        {"not deflate data", make_zip({garbage}), "g.cube: invalid block type"},
        {"deflate stream cut short", make_zip({cut_stream}), "c.cube: unexpected end of deflate data"},
    };
    for (const Row& row : rows) {
        const auto got = read_zip(row.zip);
        ASSERT_FALSE(got) << row.what;
        EXPECT_EQ(got.error(), row.error) << row.what;
    }
}

// A deflated entry may give at most twice its declared size plus 1,024 bytes.
TEST(ZipReader, InflationIsBoundedByTheDeclaredSize) {
    const std::uint32_t declared = 1'000;
    const std::size_t limit = 2 * declared + 1'024;
    TestEntry at_limit = deflated("ok.cube", Bytes(limit, 'a'));
    at_limit.declared = declared;
    TestEntry over = deflated("bomb.cube", Bytes(limit + 1, 'a'));
    over.declared = declared;
    const auto fine = read_zip(make_zip({at_limit}));
    ASSERT_TRUE(fine) << fine.error();
    EXPECT_EQ((*fine)[0].bytes.size(), limit);
    EXPECT_EQ(read_zip(make_zip({at_limit, over})).error(),
              "bomb.cube: inflated data larger than 3024 bytes");
    // A declared size of 0 still allows 1,026 bytes.
    TestEntry zero = deflated("z.cube", Bytes(1'026, 'a'));
    zero.declared = 0;
    EXPECT_TRUE(read_zip(make_zip({zero})));
}

// The absolute caps hold whatever the entries declare, stored entries and records that share one
// entry's data included.
TEST(ZipReader, AbsoluteCapsPerEntryAndPerArchive) {
    const ZipLimits limits{.entry_max = 10'000, .archive_max = 25'000};
    TestEntry lying = deflated("big.cube", Bytes(10'001, 'a'));
    lying.declared = 4'000'000'000u;
    EXPECT_EQ(read_zip(make_zip({lying}), limits).error(), "big.cube: inflated data larger than 10000 bytes");
    const TestEntry stored_big = stored("s.cube", std::string(10'001, 's'));
    EXPECT_EQ(read_zip(make_zip({stored_big}), limits).error(), "s.cube: entry larger than 10000 bytes");
    // Three records over the same 9,000 bytes: the third goes over the archive's 25,000.
    std::vector<TestEntry> shared{stored("1.cube", std::string(9'000, 'x'))};
    for (const char* name : {"2.cube", "3.cube"}) {
        TestEntry again = shared[0];
        again.name = name;
        again.data.clear();  // no data of its own: the record keeps the size and points at entry 1
        shared.push_back(again);
    }
    Bytes zip = make_zip(shared);
    // Give the two extra records entry 1's size and local header.
    const std::size_t first_record = zip.size() - 22 - 3 * (46 + 6);
    for (int i = 1; i < 3; ++i) {
        const std::size_t rec = first_record + static_cast<std::size_t>(i) * (46 + 6);
        for (int b = 0; b < 4; ++b) {
            zip[rec + 20 + static_cast<std::size_t>(b)] =
                zip[first_record + 20 + static_cast<std::size_t>(b)];
            zip[rec + 42 + static_cast<std::size_t>(b)] = 0;
        }
    }
    EXPECT_EQ(read_zip(zip, limits).error(), "3.cube: entry larger than 7000 bytes");
    EXPECT_EQ(read_zip(zip)->size(), 3u);
}

// An entry the reader does not want is passed over unread: over a cap, damaged or of an unknown
// method, it fails nothing.
TEST(ZipReader, EntriesNotWantedAreNotRead) {
    const ZipLimits limits{.entry_max = 10'000, .archive_max = 25'000};
    TestEntry broken = deflated("notes.txt", Bytes(100, 'n'));
    broken.data.assign(broken.data.size(), std::uint8_t{0xFF});
    const Bytes zip =
        make_zip({stored("junk.bin", std::string(10'001, 'j')), broken,
                  stored("look.xmp", std::string("<x/>")), stored("b.XMP", std::string("<y/>"))});
    EXPECT_FALSE(read_zip(zip, limits));
    const auto presets = read_zip(
        zip, limits, [](std::string_view name) { return name.ends_with(".xmp") || name.ends_with(".XMP"); });
    ASSERT_TRUE(presets) << presets.error();
    ASSERT_EQ(presets->size(), 2u);
    EXPECT_EQ((*presets)[0].name, "look.xmp");
    EXPECT_EQ((*presets)[1].name, "b.XMP");
}

// An archive made by Info-ZIP's zip from real files: deflated entries, a folder entry, a hidden file.
TEST(ZipReader, ReadsAnInfoZipArchive) {
    const fs::path luts = fs::path(VM_SAMPLES_DIR) / "lut";
    if (!fs::exists(luts)) GTEST_SKIP() << "samples not found at " << luts;
    std::string pattern = (fs::temp_directory_path() / "vm-zip-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    fs::create_directories(dir / "in" / "Warm");
    fs::copy_file(luts / "kdenlive_CINEMATIC_16.cube", dir / "in" / "Warm" / "cinematic.cube");
    fs::copy_file(luts / "ocio_iridas_3d.cube", dir / "in" / "iridas.cube");
    std::ofstream(dir / "in" / ".hidden") << "x";
    const std::string command = "cd '" + (dir / "in").string() + "' && zip -q -r ../a.zip . >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "Info-ZIP zip is needed (scripts/install-deps)";
    std::ifstream in(dir / "a.zip", std::ios::binary);
    const Bytes archive((std::istreambuf_iterator<char>(in)), {});
    const auto got = read_zip(archive);
    ASSERT_TRUE(got) << got.error();
    std::vector<std::string> got_names = names(*got);
    std::sort(got_names.begin(), got_names.end());
    EXPECT_EQ(got_names, (std::vector<std::string>{"Warm/cinematic.cube", "iridas.cube"}));
    for (const ZipEntry& e : *got) {
        std::ifstream original(
            luts / (e.name == "iridas.cube" ? "ocio_iridas_3d.cube" : "kdenlive_CINEMATIC_16.cube"),
            std::ios::binary);
        EXPECT_EQ(e.bytes, Bytes((std::istreambuf_iterator<char>(original)), {})) << e.name;
    }
    fs::remove_all(dir);
}

// An archive on disk holding one stored entry `name` of `size` zero bytes, sparse (nothing of the entry is
// on disk), mapped read-only: an entry of any size at the cost of its headers.
class SparseZip {
  public:
    SparseZip(const std::string& name, std::uint64_t size) {
        std::string pattern = (fs::temp_directory_path() / "vm-zip-XXXXXX").string();
        fd_ = ::mkstemp(pattern.data());
        EXPECT_GE(fd_, 0);
        ::unlink(pattern.c_str());
        Bytes head;
        put32(head, 0x04034b50);
        for (int i = 0; i < 11; ++i) put16(head, 0);
        put16(head, static_cast<std::uint32_t>(name.size()));
        put16(head, 0);
        head.insert(head.end(), name.begin(), name.end());
        const std::uint64_t dir_at = head.size() + size;
        Bytes tail;
        put32(tail, 0x02014b50);
        for (const std::uint32_t v : {20u, 20u, 0u, 0u}) put16(tail, v);  // versions, flags, stored
        put32(tail, 0);                                                   // time, date
        put32(tail, 0);                                                   // CRC
        put32(tail, static_cast<std::uint32_t>(size));
        put32(tail, static_cast<std::uint32_t>(size));
        put16(tail, static_cast<std::uint32_t>(name.size()));
        for (int i = 0; i < 4; ++i) put16(tail, 0);
        put32(tail, 0);
        put32(tail, 0);  // the local header at the start
        tail.insert(tail.end(), name.begin(), name.end());
        const auto dir_size = static_cast<std::uint32_t>(tail.size());
        put32(tail, 0x06054b50);
        for (const std::uint32_t v : {0u, 0u, 1u, 1u}) put16(tail, v);
        put32(tail, dir_size);
        put32(tail, static_cast<std::uint32_t>(dir_at));
        put16(tail, 0);
        EXPECT_EQ(::pwrite(fd_, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
        EXPECT_EQ(::pwrite(fd_, tail.data(), tail.size(), static_cast<off_t>(dir_at)),
                  static_cast<ssize_t>(tail.size()));
        size_ = dir_at + tail.size();
        map_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
        EXPECT_NE(map_, MAP_FAILED);
    }
    SparseZip(const SparseZip&) = delete;
    SparseZip& operator=(const SparseZip&) = delete;
    ~SparseZip() {
        if (map_ != MAP_FAILED) ::munmap(map_, size_);
        if (fd_ >= 0) ::close(fd_);
    }
    std::span<const std::uint8_t> bytes() const {
        if (map_ == MAP_FAILED) return {};
        return {static_cast<const std::uint8_t*>(map_), size_};
    }

  private:
    int fd_ = -1;
    std::size_t size_ = 0;
    void* map_ = MAP_FAILED;
};

// Each kind of entry that an archive of presets is read for, and each entry of a Luminar collection, is
// held to the cap of a file of its kind on disk: one byte over it is refused by its size, before it is read,
// and a deflated entry stops inflating there.
TEST(PresetArchive, EachEntryIsHeldToTheCapOfAFileOfItsKind) {
    for (const std::string_view ext : kArchiveMembers) {
        const std::string name = fmt::format("Pack/p.{}", ext);
        const std::uint64_t cap = preset_file_limit(name);
        SCOPED_TRACE(name);
        const SparseZip zip(name, cap + 1);
        const auto read = read_presets("pack.zip", zip.bytes(), std::nullopt);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), fmt::format("{}: entry larger than {} bytes", name, cap));
    }
    const SparseZip look("look.lmp", preset_file_limit("look.lmp") + 1);
    const auto collection = read_presets("looks.mplumpack", look.bytes(), std::nullopt);
    ASSERT_FALSE(collection);
    EXPECT_EQ(collection.error(), fmt::format("look.lmp: entry larger than {} bytes", kPresetFileMaxBytes));
    const Bytes preset_file(kPresetFileMaxBytes + 1, ' ');
    const auto deflated_preset =
        read_presets("pack.zip", make_zip({deflated("big.vmpreset", preset_file)}), std::nullopt);
    ASSERT_FALSE(deflated_preset);
    EXPECT_EQ(deflated_preset.error(),
              fmt::format("big.vmpreset: inflated data larger than {} bytes", kPresetFileMaxBytes));
}

}  // namespace
}  // namespace vm::formats::preset_import
