// The archive reader on archives made by Python's zipfile and Info-ZIP's zip.

#include <gtest/gtest.h>

#include <denoise_core/archive.hpp>
#include <filesystem>
#include <fstream>

#include "model_peer.hpp"

namespace {

namespace fs = std::filesystem;
using vm::denoise_core::ArchiveError;
namespace archive = vm::denoise_core::archive;

// This is 2^31 bytes, the same figure that the manifest tests pin as the largest `sizeBytes` a
// manifest may give.
constexpr std::uint64_t kInstallLimit = 2'147'483'648;

// Owns one temporary folder for a single test. An ASSERT that fails returns from the test body, so
// the clean-up sits in the destructor, which still runs then.
struct ArchiveFolder {
    std::string path = vm::onnx_test::make_temp_dir();
    ~ArchiveFolder() { vm::onnx_test::remove_dir(path); }
};

// A file that cannot be opened reads as an empty string, not as an error, so callers compare the
// size or the content afterwards.
std::string contents(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

TEST(DenoiseArchive, ExtractsOrRefusesWithThePartsTexts) {
    ArchiveFolder dir;
    // The rows below need the archives and `model.onnx` that the script writes into the folder, so
    // a failed run ends the test here.
    ASSERT_TRUE(vm::onnx_test::run_program(
        {"/usr/bin/python3", VM_DENOISE_ARCHIVES_DIR "/make_archives.py", dir.path}))
        << "make_archives.py failed (python3 and zip from scripts/install-deps)";
    const std::string model = contents(dir.path + "/model.onnx");
    // The size is pinned because the limit of 99999 at the end of this test has to be exactly one
    // byte too small.
    ASSERT_EQ(model.size(), 100000u);
    // One row per archive, named without `.zip`. A row expects either the word "extracted" or the
    // complete error text, so a changed message fails too.
    const struct {
        const char* archive;
        std::string expected;  // "extracted" or the error text
    } rows[] = {
        {"stored", "extracted"},
        {"deflated", "extracted"},
        {"descriptor", "extracted"},
        {"comment", "extracted"},
        {"fakeend", "not a usable archive: the list of files is not where it says"},
        {"deep", "extracted"},
        {"infozip", "extracted"},
        {"suffix", "the archive has no file called `model.onnx`"},
        {"bzip2", "not a usable archive: compression method 12 is not supported"},
        {"encrypted", "not a usable archive: encrypted files are not supported"},
        {"zip64", "not a usable archive: zip64 archives are not supported"},
        {"badcrc", "not a usable archive: the file in the archive is damaged"},
        {"huge", "not a usable archive: the extracted model is too large"},
        {"missing", "the archive could not be read: No such file or directory"},
    };
    for (const auto& row : rows) {
        // Each row has its own destination, so a file left by one row cannot hide or fake the
        // result of another.
        const fs::path destination = dir.path + "/out-" + row.archive + ".onnx";
        auto n =
            archive::extract(dir.path + "/" + row.archive + ".zip", "model.onnx", destination, kInstallLimit);
        if (row.expected == "extracted") {
            ASSERT_TRUE(n) << row.archive << ": " << n.error().text();
            EXPECT_EQ(*n, model.size()) << row.archive;
            EXPECT_EQ(contents(destination), model) << row.archive;
        } else {
            ASSERT_FALSE(n) << row.archive;
            EXPECT_EQ(n.error().text(), row.expected) << row.archive;
            // A refused archive must leave nothing under the final name.
            EXPECT_FALSE(fs::exists(destination)) << row.archive;
        }
        // Checked after success and refusal alike: for `out-stored.onnx` the name looked for is
        // `out-stored.part`.
        EXPECT_FALSE(fs::exists(fs::path(destination).replace_extension("part"))) << row.archive;
    }
    // The archive that was extracted above is now refused, so the limit alone decides: 100000
    // bytes against 99999.
    auto limited = archive::extract(dir.path + "/stored.zip", "model.onnx", dir.path + "/x.onnx", 99999);
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().text(), "not a usable archive: the file in the archive is larger than allowed");
}

TEST(DenoiseArchive, ShortFilesAndTheChecksum) {
    ArchiveFolder dir;
    // A zip file ends with a record of at least 22 bytes. 21 bytes cannot hold it; 22 could by
    // length, but these contain no signature. Both must give the same text.
    for (const std::size_t size : {21u, 22u}) {
        const std::string path = dir.path + "/short.zip";
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before it is read.
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
        auto n = archive::extract(path, "model.onnx", dir.path + "/m.onnx", kInstallLimit);
        ASSERT_FALSE(n);
        EXPECT_EQ(n.error().text(), "not a usable archive: this is not a zip file") << size;
    }
    const std::uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // This is the published check value of the common CRC-32 for the digits 1 to 9.
    EXPECT_EQ(archive::crc32(text), 0xCBF43926u);
    EXPECT_EQ(archive::crc32({}), 0u);
}

}  // namespace
