// Real camera and TIFF files, and peer tools (tiffdump, tiffinfo, exiftool) reading what we read
// and what we write.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <tiff/image.hpp>
#include <tiff/makernote.hpp>
#include <tiff/writer.hpp>

namespace vm::tiff {
namespace {

namespace fs = std::filesystem;
using ByteVec = std::vector<std::uint8_t>;

// Gives none unless the directory has a "raw" folder, which lets machines without the samples skip
// instead of fail.
std::optional<fs::path> samples() {
    fs::path p = VM_SAMPLES_DIR;
    if (!fs::is_directory(p / "raw")) return std::nullopt;
    return p;
}

// This is a macro because GTEST_SKIP returns from the function it stands in; in a helper it would
// leave only the helper. It declares two variables, root and root_opt, in the scope of the test.
#define REQUIRE_SAMPLES(root)                                                       \
    auto root##_opt = samples();                                                    \
    if (!root##_opt) GTEST_SKIP() << "sample files not found (set VM_SAMPLES_DIR)"; \
    const fs::path root = *root##_opt

// A file that can't be opened gives an empty vector, not an error, so callers notice it only by a
// failed parse or a size check.
ByteVec load(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return ByteVec((std::istreambuf_iterator<char>(f)), {});
}

// Runs a program by argument vector (no shell) and returns its exit status and standard output.
struct Ran {
    // Stays -1 when the program could not be started or did not exit normally; 127 means that the
    // exec failed.
    int status = -1;
    std::string out;
};
// The child writes its standard output into a pipe that the parent drains before it waits.
// Standard error is not captured.
Ran run(const std::vector<std::string>& argv) {
    Ran r;
    int fds[2];
    if (pipe(fds) != 0) return r;
    const pid_t pid = fork();
    if (pid < 0) return r;
    if (pid == 0) {
        // Once descriptor 1 refers to the pipe, the original pair is no longer needed in the
        // child.
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        // execvp wants a null-terminated array of mutable pointers; they point into the strings of
        // argv, which outlive the call.
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only if execvp fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process, which would otherwise run or be flushed twice.
        _exit(127);
    }
    // As long as the parent holds a write end, read() never reports the end of the output and the
    // loop would hang.
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int st = 0;
    // Waiting comes after the reading, since a child that fills the pipe blocks until someone
    // empties it.
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Looks in three fixed directories, while run() goes by PATH; a tool installed elsewhere counts as
// absent and its checks are skipped.
bool have(const std::string& tool) {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"})
        if (fs::exists(fs::path(dir) / tool)) return true;
    return false;
}

// The TIFF-based samples: classic TIFF, DNG and the TIFF-based raw formats.
std::vector<fs::path> tiff_samples(const fs::path& root) {
    std::vector<fs::path> out;
    for (const char* dir : {"raw/cr2", "raw/nef", "raw/dng", "raw/rw2", "tiff"})
        if (fs::is_directory(root / dir))
            for (const auto& e : fs::directory_iterator(root / dir)) out.push_back(e.path());
    // The order of directory_iterator is unspecified; sorting makes runs repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

// Everything a caller might do with a parsed file: walk, layouts, chunk bytes, maker notes.
void exercise(const ByteVec& d, const Tiff& t) {
    // Most results are thrown away: the calls matter for what they touch. The one assertion is
    // that chunk bytes end inside the buffer. A failed ASSERT returns from this function only, and
    // it needs the void return type.
    for (const Ifd* i : t.all_ifds()) {
        for (const Entry& e : i->entries) {
            (void)e.value.as_str();
            (void)e.value.to_u64_vec();
        }
        if (auto info = i->image())
            for (const Chunk& c : info->chunks(d.size())) {
                auto b = image::chunk_bytes(d, c);
                if (b) {
                    ASSERT_LE(b->data() + b->size(), d.data() + d.size());
                }
            }
    }
    // The offset and count of tag 37500 become the start and length of the note; a note that can't
    // be read is fine here.
    if (const Entry* mn = t.find(37500))
        (void)makernote::parse_makernote(d, mn->offset, mn->count(), t.order);
}

TEST(TiffSamples, ContainersParseAsTiffdumpSeesThem) {
    REQUIRE_SAMPLES(root);
    const auto files = tiff_samples(root);
    // Keeps the test from passing on nearly empty sample folders.
    ASSERT_GE(files.size(), 6u);
    const bool dump = have("tiffdump");
    for (const fs::path& p : files) {
        const ByteVec d = load(p);
        auto t = Tiff::parse(d);
        ASSERT_TRUE(t) << p << ": " << t.error().message();
        exercise(d, *t);
        if (!dump) continue;
        const Ran r = run({"tiffdump", p.string()});
        // When tiffdump refuses the file, our own parse and the walk above remain the only checks.
        if (r.status != 0 || r.out.find("Directory 0") == std::string::npos) continue;  // e.g. the RW2 magic
        // "Directory k: offset O (0x..) next N": compare the chain and the entry count of each IFD.
        std::vector<std::pair<std::uint64_t, std::size_t>> dirs;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            // A line that matches the pattern opens a new directory. Later lines with both " ("
            // and ">" are counted as its entries, and those before the first directory are
            // ignored.
            unsigned k = 0;
            unsigned long long off = 0;
            if (std::sscanf(line.c_str(), "Directory %u: offset %llu", &k, &off) == 2)
                dirs.emplace_back(off, 0);
            else if (!dirs.empty() && line.find(" (") != std::string::npos &&
                     line.find(">") != std::string::npos)
                ++dirs.back().second;
        }
        // The sizes must agree before the loop uses one index for both lists.
        ASSERT_EQ(dirs.size(), t->ifds.size()) << p;
        for (std::size_t k = 0; k < dirs.size(); ++k) {
            EXPECT_EQ(t->ifds[k].offset, dirs[k].first) << p << " IFD " << k;
            EXPECT_EQ(t->ifds[k].entries.size(), dirs[k].second) << p << " IFD " << k;
        }
    }
}

TEST(TiffSamples, KnownFacts) {
    REQUIRE_SAMPLES(root);
    {
        const ByteVec d = load(root / "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng");
        auto t = Tiff::parse(d);
        ASSERT_TRUE(t);
        auto info = t->ifds[0].image();
        ASSERT_TRUE(info);
        EXPECT_EQ(info->width, 1888u);
        EXPECT_EQ(info->height, 1182u);
        std::uint64_t total = 0;
        for (const Chunk& c : info->chunks(d.size())) total += image::chunk_bytes(d, c)->size();
        // 14-bit samples, packed.
        EXPECT_EQ(info->bits_per_sample, std::vector<std::uint16_t>{14});
        // 1888 x 1182 samples of 14 bits make 3,905,328 bytes. A row is 3304 whole bytes, so no
        // padding enters the sum.
        EXPECT_EQ(total, 1888ull * 1182 * 14 / 8);
        EXPECT_TRUE(t->ifds[0].bytes(50706));  // DNGVersion
    }
    {
        // The loaded bytes are a temporary that is gone after this statement, so the lookups below
        // also need the tree to own its values.
        auto t = Tiff::parse(load(root / "raw/rw2/exiftool_Panasonic_LX3_stripped.rw2"));
        ASSERT_TRUE(t);
        EXPECT_EQ(t->ifds[0].string(271), "Panasonic");
    }
    {
        auto t = Tiff::parse(load(root / "raw/cr2/exiftool_CanonRaw_350d_stripped.cr2"));
        ASSERT_TRUE(t);
        EXPECT_EQ(t->ifds.size(), 4u);
        ASSERT_TRUE(t->exif());
        // The comparison is exact: the fraction must be divided in double precision, as 1.0 / 15
        // is here.
        EXPECT_EQ(t->find(33434)->value.get_f64(0), 1.0 / 15);  // ExposureTime from the EXIF IFD
        EXPECT_EQ(t->ifds[0].string(272), "Canon EOS 350D DIGITAL");
    }
}

TEST(TiffSamples, OtherFilesAreRefusedWithTheHeaderText) {
    REQUIRE_SAMPLES(root);
    // The last file is a JPEG with a raw file's extension: the content decides, not the name.
    for (const char* f : {"raw/cr3/exiftool_CanonRaw_m50_stripped.cr3", "raw/cr3/exiv2_Canon-R6-pruned.cr3",
                          "raw/raf/exiftool_FujiFilm_S5Pro_stripped.raf",
                          "raw/misnamed/mei_issue247-1_D70s_jpeg_named.nef"}) {
        auto t = Tiff::parse(load(root / f));
        ASSERT_FALSE(t) << f;
        EXPECT_EQ(t.error().message(), "not a TIFF stream (bad header)") << f;
        // sniff() must agree with parse() that these are not TIFF.
        EXPECT_FALSE(Tiff::sniff(load(root / f)));
    }
}

// Regression inputs and every prefix of the small samples: each parse ends, with a result or an
// error, without reading outside the buffer (run under the sanitizers to see the latter).
TEST(TiffSamples, MalformedAndTruncatedInputsEndCleanly) {
    REQUIRE_SAMPLES(root);
    struct Case {
        const char* file;
        const char* want;  // "ok" or the error text
    };
    const Case cases[] = {
        {"exiv2_issue_1097_poc.crw", "not a TIFF stream (bad header)"},
        {"exiv2_issue_1791_new.raf", "not a TIFF stream (bad header)"},
        {"exiv2_issue_857_poc.raf", "not a TIFF stream (bad header)"},
        {"exiv2_issue_839_poc.rw2", "ok"},  // damaged entries dropped, the rest kept
        {"mei_issue419.rw2", "ok"},
    };
    for (const Case& c : cases) {
        const ByteVec d = load(root / "raw/malformed" / c.file);
        // A missing file would load as empty data and could pass for a refused header, so this
        // comes before the parse.
        ASSERT_FALSE(d.empty()) << c.file;
        auto t = Tiff::parse(d);
        EXPECT_EQ(t ? std::string("ok") : t.error().message(), c.want) << c.file;
        if (t) exercise(d, *t);
    }
    for (const fs::path& p : tiff_samples(root)) {
        const ByteVec d = load(p);
        if (d.size() > 100000) continue;
        // Limits the work to roughly 1500 cuts per file: 90,000 bytes give a step of 60, and files
        // under 3000 bytes are cut at every length. The minimum of 1 keeps the loop moving for
        // files under 1500 bytes.
        const std::size_t step = std::max<std::size_t>(1, d.size() / 1500);
        for (std::size_t n = 0; n < d.size(); n += step) {
            // Each prefix is copied into a buffer of its own size, so a read past the cut leaves
            // the allocation and a sanitizer can see it. A view into d would hide such a read.
            const ByteVec cut(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(n));
            auto t = Tiff::parse(cut);
            if (t) exercise(cut, *t);
        }
    }
}

// Finds the TIFF stream of the first "Exif" APP1 segment of a JPEG.
std::optional<Bytes> jpeg_exif(Bytes j) {
    // FF D8 is the start-of-image marker of a JPEG; segments follow it directly. The result is a
    // view into j, so the caller must keep those bytes alive.
    if (j.size() < 4 || j[0] != 0xFF || j[1] != 0xD8) return std::nullopt;
    std::size_t p = 2;
    while (p + 4 <= j.size() && j[p] == 0xFF) {
        const std::uint8_t m = j[p + 1];
        // The big-endian length counts its own two bytes but not the two of the marker.
        const std::size_t len = static_cast<std::size_t>(j[p + 2] << 8 | j[p + 3]);
        // Stops at the start of scan (DA), behind which compressed data and not segments follow,
        // at a length too small to cover its own field, and at a segment that runs past the end.
        if (m == 0xDA || len < 2 || p + 2 + len > j.size()) break;
        // The length of 8 covers the length field and the six bytes "Exif\0\0". The TIFF stream
        // starts after them, at p + 10, and has len - 8 bytes.
        if (m == 0xE1 && len >= 8 &&
            std::equal(j.begin() + static_cast<std::ptrdiff_t>(p + 4),
                       j.begin() + static_cast<std::ptrdiff_t>(p + 10), "Exif\0\0"))
            return j.subspan(p + 10, len - 8);
        // Skips the marker's two bytes and the segment; an APP1 of another kind is passed over
        // this way.
        p += 2 + len;
    }
    return std::nullopt;
}

// Does no range check: the caller must make sure that at + 3 lies inside d.
std::uint32_t be32(const ByteVec& d, std::size_t at) {
    return static_cast<std::uint32_t>(d[at] << 24 | d[at + 1] << 16 | d[at + 2] << 8 | d[at + 3]);
}

TEST(TiffSamples, MakerNotesOfTheSampleCamerasParse) {
    REQUIRE_SAMPLES(root);
    struct Case {
        const char* file;
        int route;  // 0: the file's own EXIF; 1: RAF embedded JPEG; 2: RW2 embedded JPEG (tag 46)
        MakerNoteKind kind;
        std::size_t entries;  // as exiftool -v2 counts them
    };
    const Case cases[] = {
        {"raw/cr2/exiftool_CanonRaw_350d_stripped.cr2", 0, MakerNoteKind::Plain, 25},
        {"raw/nef/exiftool_Nikon_D70_stripped.nef", 0, MakerNoteKind::Nikon3, 40},
        {"raw/raf/exiftool_FujiFilm_S5Pro_stripped.raf", 1, MakerNoteKind::Fujifilm, 39},
        {"raw/rw2/exiftool_Panasonic_LX3_stripped.rw2", 2, MakerNoteKind::Panasonic, 67},
    };
    for (const Case& c : cases) {
        const ByteVec file = load(root / c.file);
        // A view, not a copy: it starts on the file and is moved to the embedded stream for routes
        // 1 and 2.
        Bytes tiff_bytes(file);
        // Declared outside the branch because tiff_bytes may point into this tree until the end of
        // the loop body.
        std::optional<Tiff> outer;
        if (c.route == 1) {
            // The header fields read next end at byte 91.
            ASSERT_GE(file.size(), 92u);
            // The RAF header holds the offset of the embedded JPEG at 84 and its length at 88.
            auto j = Bytes(file).subspan(be32(file, 84), be32(file, 88));
            auto e = jpeg_exif(j);
            ASSERT_TRUE(e) << c.file;
            tiff_bytes = *e;
        } else if (c.route == 2) {
            auto t = Tiff::parse(file);
            ASSERT_TRUE(t);
            outer = std::move(*t);  // the embedded JPEG's bytes belong to the parsed tree
            auto j = outer->ifds[0].bytes(46);
            ASSERT_TRUE(j) << c.file;
            auto e = jpeg_exif(*j);
            ASSERT_TRUE(e) << c.file;
            tiff_bytes = *e;
        }
        auto t = Tiff::parse(tiff_bytes);
        ASSERT_TRUE(t) << c.file << ": " << t.error().message();
        // Taken from the EXIF directory alone, and null when there is none.
        const Entry* mn = t->exif() ? t->exif()->get(37500) : nullptr;
        ASSERT_NE(mn, nullptr) << c.file;
        // The note's offset counts from the start of the TIFF stream, so the buffer must be
        // tiff_bytes and not the whole file.
        auto m = makernote::parse_makernote(tiff_bytes, mn->offset, mn->count(), t->order);
        ASSERT_TRUE(m) << c.file;
        EXPECT_EQ(m->kind, c.kind) << c.file;
        EXPECT_EQ(m->ifd.entries.size(), c.entries) << c.file;
    }
}

// A small RGB image with EXIF, written by us as classic TIFF and BigTIFF in both byte orders, in
// strips (4 x 3) or in 16 x 16 tiles (20 x 20, four tiles).
ByteVec small_rgb(ByteOrder order, bool big, bool tiled) {
    // At 20 x 20 a 16 x 16 tile grid needs two tiles each way, with the right and bottom ones only
    // partly used.
    const std::uint32_t w = tiled ? 20 : 4, h = tiled ? 20 : 3;
    IfdBuilder ifd0;
    ifd0.set(256, Value::make_long({w})).set(257, Value::make_long({h}));
    ifd0.set(258, Value::make_short({8, 8, 8})).set(259, Value::make_short({1}));
    ifd0.set(262, Value::make_short({2})).set(277, Value::make_short({3}));
    ifd0.set(271, Value::make_ascii("Velmora Test")).set(272, Value::make_ascii("Writer"));
    ifd0.set(282, Value::make_rational({writer::rational(72)}))
        .set(283, Value::make_rational({writer::rational(72)}));
    ifd0.set(296, Value::make_short({2}));
    IfdBuilder exif;
    // The peer test looks for this exposure time and the version 0232 below in exiftool's output;
    // change them together.
    exif.set(33434, Value::make_rational({writer::rational(0.004)}));
    exif.set(36864, Value::make_undefined({'0', '2', '3', '2'}));
    ifd0.set_child(34665, exif);
    std::vector<ByteVec> chunks;
    if (tiled) {
        // A tile always holds its full 16 x 16 x 3 = 768 bytes, also at the image edge. The fill
        // values 0, 60, 120 and 180 tell the tiles apart.
        for (int k = 0; k < 4; ++k) chunks.push_back(ByteVec(16 * 16 * 3, static_cast<std::uint8_t>(60 * k)));
        ifd0.set_image(ImageData::tiles(16, 16, chunks));
    } else {
        for (std::uint32_t y = 0; y < h; ++y)
            chunks.push_back(ByteVec(w * 3, static_cast<std::uint8_t>(40 * y)));
        // One row per strip gives three strips of 4 x 3 = 12 bytes each.
        ifd0.set_image(ImageData::strips(1, chunks));
    }
    auto out = TiffWriter{order, big}.write({ifd0});
    // A failed write becomes an empty vector, which the caller must check.
    return out ? *out : ByteVec{};
}

// Owns a fresh directory and deletes it with its contents at the end of the test, also when an
// ASSERT returns early. path stays empty if the directory could not be made.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "vm-tiff-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable string, and t then
        // holds the real name.
        if (mkdtemp(t.data())) path = t;
    }
    ~TempDir() {
        // The overload with an error code does not report failures by throwing, which a destructor
        // must avoid.
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

TEST(TiffWriterPeers, TiffinfoAndExiftoolReadOurFiles) {
    const bool tiffinfo = have("tiffinfo"), exiftool = have("exiftool");
    // One tool is enough to run; the checks of the other are then left out.
    if (!tiffinfo && !exiftool) GTEST_SKIP() << "neither tiffinfo nor exiftool is installed";
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::vector<std::pair<fs::path, bool>> written;  // file, tiled
    for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big})
        for (bool big : {false, true})
            for (bool tiled : {false, true}) {
                const ByteVec bytes = small_rgb(order, big, tiled);
                ASSERT_FALSE(bytes.empty());
                // The name carries all three choices, so the eight files do not overwrite one
                // another.
                const fs::path f =
                    dir.path / (std::string(big ? "big" : "classic") +
                                (order == ByteOrder::Big ? "-mm" : "-ii") + (tiled ? "-tiles" : "") + ".tif");
                {
                    // The inner block closes the stream, and so flushes it, before another program
                    // opens the file.
                    std::ofstream o(f, std::ios::binary);
                    o.write(reinterpret_cast<const char*>(bytes.data()),
                            static_cast<std::streamsize>(bytes.size()));
                }
                if (tiffinfo) {
                    // -D reads the strips too; libtiff reports problems on stderr and with a non-zero status.
                    const Ran r = run({"tiffinfo", "-D", f.string()});
                    EXPECT_EQ(r.status, 0) << f;
                    EXPECT_NE(r.out.find(tiled ? "Image Width: 20 Image Length: 20"
                                               : "Image Width: 4 Image Length: 3"),
                              std::string::npos)
                        << r.out;
                    if (tiled) {
                        EXPECT_NE(r.out.find("Tile Width: 16 Tile Length: 16"), std::string::npos) << r.out;
                    }
                    EXPECT_NE(r.out.find("Make: Velmora Test"), std::string::npos) << r.out;
                    const Ran d = run({"tiffdump", f.string()});
                    EXPECT_NE(d.out.find(big ? "<BigTIFF>" : "<ClassicTIFF>"), std::string::npos) << d.out;
                    EXPECT_NE(d.out.find(order == ByteOrder::Big ? "<big-endian>" : "<little-endian>"),
                              std::string::npos);
                }
                // Only collected here, since exiftool runs once after the loops.
                if (exiftool) written.emplace_back(f, tiled);
            }
    if (!exiftool) return;
    // One exiftool run over all files: its output has a "======== <file>" header per file.
    std::vector<std::string> args = {"exiftool",      "-n",           "-S",      "-Make", "-ImageWidth",
                                     "-ExposureTime", "-ExifVersion", "-Warning"};
    for (const auto& w : written) args.push_back(w.first.string());
    const Ran r = run(args);
    EXPECT_EQ(r.status, 0) << r.out;
    for (const auto& [f, tiled] : written) {
        // The full path in the header ties each part of the output to its file.
        const std::size_t at = r.out.find("======== " + f.string());
        ASSERT_NE(at, std::string::npos) << r.out;
        // The search starts behind the eight signs of this file's own header, or it would find
        // that one again. The last file has no next header and runs to the end of the output.
        const std::size_t end = r.out.find("========", at + 8);
        const std::string part = r.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        EXPECT_NE(part.find("Make: Velmora Test"), std::string::npos) << part;
        EXPECT_NE(part.find(tiled ? "ImageWidth: 20" : "ImageWidth: 4"), std::string::npos) << part;
        EXPECT_NE(part.find("ExposureTime: 0.004"), std::string::npos) << part;
        EXPECT_NE(part.find("ExifVersion: 0232"), std::string::npos) << part;
        // "-Warning" is among the arguments, so a complaint about the file's structure would
        // appear in this part.
        EXPECT_EQ(part.find("Warning"), std::string::npos) << part;
    }
}

}  // namespace
}  // namespace vm::tiff
