/*
 * Checks which input the download call refuses before it contacts a server, and when it needs no
 * server at all. No server runs here: accepted input is recognised by where the call stops next,
 * either at the message about a missing source or at a cancel flag that was set beforehand. The
 * last test covers files that are already present and the creation of the folder.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fetch/download.hpp>
#include <string>
#include <vector>

#include "download_support.hpp"

namespace {

using vm::fetch::DownloadError;
using vm::fetch::FileSpec;
namespace t = vm::fetch::test;

using DownloadValidation = t::DownloadFixture;

constexpr std::uint64_t kMax = 1 << 20;
// The digest only has to be well formed, 64 lower-case hexadecimal digits, since no file is
// compared with it here.
const std::string kDigest(64, 'a');

TEST_F(DownloadValidation, NamesSizesAndDigests) {
    struct Row {
        FileSpec file;
        const char* outcome;  // "" when the file passes validation (no source: NoSource)
    };
    const char* kName = "invalid download: a filename must be a unique, ordinary filename";
    const char* kSize = "invalid download: invalid file size or SHA-256";
    const char* kNoSource = "no download location is configured for this model in this build";
    const std::string name255(255, 'n');
    const std::string name256(256, 'n');
    // Windows device names are refused in any letter case and with any extension, so "Lpt1" and
    // "NUL.tar.gz" fail. The neighbours "COM0", "com10" and "console.bin" are ordinary names and
    // pass. The length limit lies between 255 and 256 characters. The size rows cover zero, one
    // byte above the file's own limit, and a limit of zero.
    const Row rows[] = {
        {{std::nullopt, "con.txt", std::nullopt, kMax}, kName},
        {{std::nullopt, "Lpt1", std::nullopt, kMax}, kName},
        {{std::nullopt, "aux", std::nullopt, kMax}, kName},
        {{std::nullopt, "NUL.tar.gz", std::nullopt, kMax}, kName},
        {{std::nullopt, "com9.bin", std::nullopt, kMax}, kName},
        {{std::nullopt, "model.bin.part", std::nullopt, kMax}, kName},
        {{std::nullopt, ".hidden", std::nullopt, kMax}, kName},
        {{std::nullopt, "a/b", std::nullopt, kMax}, kName},
        {{std::nullopt, "a:b", std::nullopt, kMax}, kName},
        {{std::nullopt, "a\\b", std::nullopt, kMax}, kName},
        {{std::nullopt, "space ", std::nullopt, kMax}, kName},
        {{std::nullopt, "point.", std::nullopt, kMax}, kName},
        {{std::nullopt, "", std::nullopt, kMax}, kName},
        {{std::nullopt, "tab\there", std::nullopt, kMax}, kName},
        {{std::nullopt, "c1\xc2\x85.bin", std::nullopt, kMax}, kName},
        {{std::nullopt, name256, std::nullopt, kMax}, kName},
        {{std::nullopt, name255, std::nullopt, kMax}, kNoSource},
        {{std::nullopt, "COM", std::nullopt, kMax}, kNoSource},
        {{std::nullopt, "COM0", std::nullopt, kMax}, kNoSource},
        {{std::nullopt, "com10", std::nullopt, kMax}, kNoSource},
        {{std::nullopt, "lpt", std::nullopt, kMax}, kNoSource},
        {{std::nullopt, "console.bin", std::nullopt, kMax}, kNoSource},
        {{0, "zero.bin", std::nullopt, kMax}, kSize},
        {{kMax + 1, "big.bin", std::nullopt, kMax}, kSize},
        {{std::nullopt, "nomax.bin", std::nullopt, 0}, kSize},
        {{10, "upper.bin", std::string(63, 'a') + "A", kMax}, kSize},
        {{10, "short.bin", std::string(63, 'a'), kMax}, kSize},
        {{10, "ok.bin", kDigest, kMax}, kNoSource},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file.name);
        // An empty source list stops valid files at the missing source, so a row that passes
        // validation still ends without a connection.
        const auto result = fetch_all(std::span(&row.file, 1), {});
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().display(), row.outcome);
    }
}

TEST_F(DownloadValidation, ListLimitsComeBeforeTheFileSystem) {
    const auto target = dir() / "models";
    // Target doesn't exist at first, so its presence after a run tells whether the call got past
    // the list checks.
    auto run = [&](std::size_t files, std::size_t sources) {
        std::vector<FileSpec> list;
        for (std::size_t i = 0; i < files; ++i)
            list.push_back({std::nullopt, fmt::format("f{}", i), {}, kMax});
        std::vector<std::string> mirrors;
        for (std::size_t i = 0; i < sources; ++i) mirrors.push_back(fmt::format("http://127.0.0.1:1/m{}", i));
        std::atomic<bool> cancelled{true};  // passing validation ends at the cancel flag, before any request
        return vm::fetch::download(list, mirrors, target, options_, cancelled, nullptr);
    };
    EXPECT_EQ(run(257, 1).error().display(), "invalid download: too many files");
    EXPECT_EQ(run(1, 17).error().display(), "invalid download: too many mirrors");
    // This has to be checked before the accepted run below, which creates the folder. That run
    // uses the largest lists allowed, 256 files and 16 sources.
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_EQ(run(256, 16).error().kind, DownloadError::Kind::Cancelled);
    EXPECT_TRUE(std::filesystem::is_directory(target));

    const FileSpec dup[] = {{std::nullopt, "same", {}, kMax}, {std::nullopt, "same", {}, kMax}};
    EXPECT_EQ(fetch_all(dup, {}).error().display(),
              "invalid download: a filename must be a unique, ordinary filename");
    // Each size is within its own file's limit, but UINT64_MAX - 1 plus 2 wraps around to 0, so
    // only the sum can be refused.
    const FileSpec overflow[] = {{UINT64_MAX - 1, "a", {}, UINT64_MAX}, {2, "b", {}, kMax}};
    EXPECT_EQ(fetch_all(overflow, {}).error().display(), "invalid download: total size overflow");
}

TEST_F(DownloadValidation, PresentAndVerifiedFilesNeedNoSource) {
    const std::string body = t::pattern(3000);
    t::write_file(dir() / "a.bin", body);
    t::write_file(dir() / "b.txt", "notes");
    const FileSpec files[] = {{body.size(), "a.bin", t::sha256_hex(body), body.size()},
                              {std::nullopt, "b.txt", std::nullopt, kMax}};
    int reports = 0;
    progress_ = [&](const vm::fetch::Progress&) { ++reports; };
    // The flag is set before the call, which still succeeds: with no file pending there is nothing
    // to cancel, and no progress is reported either.
    cancel_.store(true);
    EXPECT_TRUE(fetch_all(files, {}).has_value());
    EXPECT_EQ(reports, 0);

    // An empty list creates the folder and succeeds.
    const auto nested = dir() / "x" / "y";
    EXPECT_TRUE(vm::fetch::download({}, {}, nested, options_, cancel_, nullptr).has_value());
    EXPECT_TRUE(std::filesystem::is_directory(nested));

    // A present file of the wrong digest is pending: with the cancel flag set, the call is cancelled.
    t::write_file(dir() / "a.bin", t::pattern(3000, 2));
    EXPECT_EQ(fetch_all(files, {"http://127.0.0.1:1"}).error().kind, DownloadError::Kind::Cancelled);
    // The folder path taken by a file: the folder cannot be created.
    t::write_file(dir() / "plain-file", "x");
    // cancel_ is still set, yet the folder error is what comes back, so the folder is created
    // before the flag is looked at.
    const auto blocked =
        vm::fetch::download(files, {}, dir() / "plain-file" / "sub", options_, cancel_, nullptr);
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error().display(),
              fmt::format("can't create {}: Not a directory", (dir() / "plain-file" / "sub").string()));
}

}  // namespace
