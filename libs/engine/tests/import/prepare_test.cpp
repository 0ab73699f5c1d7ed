// Scanning and preparing a copy of the real samples tree, with what it lacks added: renamed
// duplicates, a sidecar beside a JPEG, a dangling link, a FIFO named like a photo, a name that is not
// UTF-8, a link loop and a link leading outside the tree.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <base/utf8.hpp>
#include <chrono>
#include <engine/import/job.hpp>
#include <engine/import/one_call.hpp>
#include <engine/import/placer.hpp>
#include <engine/import/scan.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <preview/hash.hpp>
#include <set>

#include "session/work_state.hpp"

namespace vm::engine::import {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class PrepareSamples : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vm-prepare-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        const fs::path samples = VM_SAMPLES_DIR;
        src_ = base_ / "src";
        fs::copy(samples, src_, fs::copy_options::recursive);
        for (const auto& e : fs::recursive_directory_iterator(src_))
            fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
        fs::permissions(src_, fs::perms::owner_write, fs::perm_options::add);
        ASSERT_EQ(expand_within({src_}, std::nullopt, kDepthLimit, kEntryLimit).files.size(), 62u);

        const fs::path jpeg = src_ / "jpeg" / "IMG_5910.jpg";
        fs::create_directories(src_ / "zz-dups");
        fs::copy_file(jpeg, src_ / "zz-dups" / "renamed.jpg");
        fs::copy_file(jpeg, src_ / "zz-dups" / "again.JPG");
        fs::copy_file(samples / "xmp" / "IMG_5910.xmp", src_ / "jpeg" / "IMG_5910.xmp");
        fs::create_symlink(base_ / "gone.jpg", src_ / "dangling.jpg");
        ASSERT_EQ(::mkfifo((src_ / "x.jpg").c_str(), 0600), 0);
        fs::copy_file(src_ / "jpeg" / "exiftool_MWG.jpg", src_ / "caf\xE9.jpg");
        fs::create_directory_symlink(src_, src_ / "loop");
        fs::create_directories(base_ / "elsewhere");
        std::ofstream(base_ / "elsewhere" / "out.jpg", std::ios::binary)
            << contents(src_ / "jpeg" / "exiftool_XMP.jpg") << "trailer after the end marker";
        fs::create_directory_symlink(base_ / "elsewhere", src_ / "outside");

        for (const auto& e : fs::recursive_directory_iterator(src_)) {
            std::error_code ec;
            if (e.is_regular_file(ec)) originals_[e.path()] = contents(e.path());
        }
        originals_[src_ / "outside" / "out.jpg"] = contents(base_ / "elsewhere" / "out.jpg");
        ASSERT_TRUE(session_.open_library(base_ / "lib"));
    }
    void TearDown() override { fs::remove_all(base_); }

    Prepared prepare(ImportMode mode, bool dng = false) {
        ImportOptions options;
        options.mode = mode;
        options.dng = dng;
        options.organize = Organize{Organize::Kind::Flat, {}};
        options.destination = (base_ / "dest").string();
        auto job = ImportJob::make(session_, options);
        EXPECT_TRUE(job) << job.error();
        auto files = ImportJob::expand(*job, {src_});
        EXPECT_FALSE(files.truncated);
        files_ = files.files;
        const std::atomic<bool> cancel{false};
        auto prepared = ImportJob::prepare_files(*job, files.files, cancel);
        EXPECT_EQ(job->done->load(), job->total->load());
        return prepared;
    }
    template <class T>
    std::vector<const T*> all(const Prepared& p) {
        std::vector<const T*> out;
        for (const auto& item : p.items)
            if (const auto* v = std::get_if<T>(&item)) out.push_back(v);
        return out;
    }
    std::vector<const ReadyFile*> ready(const Prepared& p) {
        std::vector<const ReadyFile*> out;
        for (const auto* r : all<std::unique_ptr<ReadyFile>>(p)) out.push_back(r->get());
        return out;
    }
    const Failed* failed_for(const Prepared& p, const fs::path& path) {
        for (const auto* f : all<Failed>(p))
            if (f->path == base::utf8_lossy(path.native())) return f;
        return nullptr;
    }
    void originals_intact() {
        for (const auto& [path, bytes] : originals_) EXPECT_EQ(contents(path), bytes) << path;
    }

    fs::path base_, src_;
    Session session_;
    std::vector<fs::path> files_;
    std::map<fs::path, std::string> originals_;
};

TEST_F(PrepareSamples, AddFindsDuplicatesAndRefusesWhatItCannotAdd) {
    const auto p = prepare(ImportMode::Add);
    // 62 sample files, two renamed duplicates, the dangling link, the FIFO, the odd name and the outside
    // file.
    EXPECT_EQ(p.scanned, 68u);
    EXPECT_EQ(files_.size(), 68u);
    std::vector<std::string> content_dups;
    for (const auto* d : all<Duplicate>(p)) {
        EXPECT_EQ(d->reason, "content");
        EXPECT_FALSE(d->existing);
        content_dups.push_back(d->path);
    }
    EXPECT_NE(std::find(content_dups.begin(), content_dups.end(), (src_ / "zz-dups" / "again.JPG").string()),
              content_dups.end());
    EXPECT_NE(
        std::find(content_dups.begin(), content_dups.end(), (src_ / "zz-dups" / "renamed.jpg").string()),
        content_dups.end());
    const auto* fifo = failed_for(p, src_ / "x.jpg");
    ASSERT_NE(fifo, nullptr);
    EXPECT_EQ(fifo->error, (src_ / "x.jpg").string() + ": not a regular file");
    ASSERT_NE(failed_for(p, src_ / "dangling.jpg"), nullptr);
    const auto* odd = failed_for(p, src_ / "caf\xE9.jpg");
    ASSERT_NE(odd, nullptr);
    EXPECT_NE(odd->error.find("not valid UTF-8"), std::string::npos);
    bool sidecar_read = false;
    for (const auto* r : ready(p)) {
        EXPECT_EQ(r->path, r->source);
        if (r->source == src_ / "jpeg" / "IMG_5910.jpg") sidecar_read = r->sidecar.has_value();
    }
    EXPECT_TRUE(sidecar_read);
    EXPECT_EQ(p.items.size(), p.scanned);
    originals_intact();
}

TEST_F(PrepareSamples, CopyVerifiesEveryFileAndMoveKeepsWhatLiesOutside) {
    const auto copied = prepare(ImportMode::Copy);
    std::size_t copies = 0;
    for (const auto* r : ready(copied)) {
        ASSERT_EQ(r->path.parent_path(), base_ / "dest");
        EXPECT_EQ(contents(r->path), originals_.at(r->source)) << r->source;
        ++copies;
    }
    EXPECT_TRUE(fs::exists(base_ / "dest" / "caf\xEF\xBF\xBD.jpg"));  // the copy takes the U+FFFD name
    // Each copy keeps its planned temporary name beside it until its photo is recorded; nothing else.
    std::size_t in_dest = 0;
    for (const auto& e : fs::directory_iterator(base_ / "dest")) {
        const std::string name = e.path().filename().string();
        if (name.starts_with(placing::kTempPrefix)) continue;
        EXPECT_NE(name.front(), '.') << "temporary file left: " << e.path();
        ++in_dest;
    }
    EXPECT_EQ(in_dest, copies);
    originals_intact();

    fs::remove_all(base_ / "dest");
    const auto moved = prepare(ImportMode::Move);
    const fs::path outside = src_ / "outside" / "out.jpg";
    bool kept = false;
    for (const auto* k : all<Kept>(moved))
        if (k->path == outside.string())
            kept = k->reason == kKeptLink;
        else
            ADD_FAILURE() << k->path << ": " << k->reason;
    EXPECT_TRUE(kept);
    for (const auto* r : ready(moved)) {
        EXPECT_EQ(r->placed.has_value(), r->source != outside) << r->source;
        if (r->placed) {
            struct stat a {
            }, b{};
            ASSERT_EQ(::stat(r->source.c_str(), &a), 0);
            ASSERT_EQ(::stat(r->path.c_str(), &b), 0);
            EXPECT_EQ(a.st_ino, b.st_ino);  // one volume: a hard link
        }
    }
    originals_intact();
}

// The scan of the same tree with the session's prober: one candidate per file in walk order, the
// prober's texts for what cannot be read, and content duplicates of this scan naming no photo.
TEST_F(PrepareSamples, ScanGivesEveryFileACandidateWithTheProbersTexts) {
    ScanProgress progress;
    const auto out = scan_with(ScanInput::make(session_, {src_}), {src_}, progress);
    ASSERT_EQ(out.candidates.size(), 68u);
    EXPECT_EQ(progress.total.load(), 68u);
    EXPECT_EQ(progress.done.load(), 68u);
    std::map<std::string, const ImportCandidate*> by_path;
    std::size_t errors = 0;
    for (const auto& c : out.candidates) {
        EXPECT_TRUE(by_path.emplace(c.path, &c).second) << "twice: " << c.path;
        const std::string ext = base::to_ascii_lower(fs::path(c.path).extension().string());
        EXPECT_NE(ext, ".xmp") << c.path;
        errors += c.error.has_value();
    }
    EXPECT_EQ(out.probe_cache.size(), out.candidates.size() - errors);

    const std::string fifo = (src_ / "x.jpg").string();
    ASSERT_TRUE(by_path.count(fifo));
    EXPECT_EQ(
        json::to_string(to_json(*by_path.at(fifo))),
        R"({"captured":null,"duplicate":null,"error":")" + fifo +
            R"(: not a regular file","existing":null,"fileSize":0,"format":"","height":0,"kind":"image","name":"x.jpg","path":")" +
            fifo + R"(","width":0})");
    const std::string dangling = (src_ / "dangling.jpg").string();
    ASSERT_TRUE(by_path.count(dangling));
    ASSERT_TRUE(by_path.at(dangling)->error.has_value());
    EXPECT_EQ(by_path.at(dangling)->error->rfind(dangling + ": ", 0), 0u) << *by_path.at(dangling)->error;

    // The name that is not UTF-8 is probed through its bytes and shown with U+FFFD.
    const std::string odd = base::utf8_lossy((src_ / "caf\xE9.jpg").native());
    ASSERT_TRUE(by_path.count(odd));
    EXPECT_EQ(by_path.at(odd)->name, "caf\xEF\xBF\xBD.jpg");
    EXPECT_EQ(by_path.at(odd)->error, std::nullopt);
    EXPECT_EQ(by_path.at(odd)->format, by_path.at((src_ / "jpeg" / "exiftool_MWG.jpg").string())->format);

    const auto* first = by_path.at((src_ / "jpeg" / "IMG_5910.jpg").string());
    EXPECT_EQ(first->duplicate, std::nullopt);
    EXPECT_GT(first->width, 0u);
    EXPECT_GT(first->height, 0u);
    EXPECT_EQ(first->file_size, fs::file_size(src_ / "jpeg" / "IMG_5910.jpg"));
    for (const char* dup : {"renamed.jpg", "again.JPG"}) {
        const auto* c = by_path.at((src_ / "zz-dups" / dup).string());
        EXPECT_EQ(c->duplicate, "content") << dup;
        EXPECT_EQ(c->existing, std::nullopt) << dup;
    }
    const auto* outside = by_path.at((src_ / "outside" / "out.jpg").string());
    EXPECT_EQ(outside->error, std::nullopt);
    EXPECT_EQ(outside->duplicate, std::nullopt);
    originals_intact();
}

// Two names that are not UTF-8 and differ only in their invalid byte read as one text; copies keep
// them apart, adding them in place refuses both.
TEST_F(PrepareSamples, TwoNamesThatReadAsOneTextStayTwoFiles) {
    const fs::path e9 = src_ / "caf\xE9.jpg";
    const fs::path e8 = src_ / "caf\xE8.jpg";
    std::ofstream(e8, std::ios::binary) << contents(src_ / "jpeg" / "exiftool_XMP.jpg") << "own trailer";
    originals_[e8] = contents(e8);
    ASSERT_EQ(base::utf8_lossy(e8.native()), base::utf8_lossy(e9.native()));

    const auto added = prepare(ImportMode::Add);
    const std::string text = base::utf8_lossy(e9.native());
    std::size_t refused = 0;
    for (const auto* f : all<Failed>(added))
        if (f->path == text) {
            EXPECT_NE(f->error.find("not valid UTF-8"), std::string::npos) << f->error;
            ++refused;
        }
    EXPECT_EQ(refused, 2u);

    const auto copied = prepare(ImportMode::Copy);
    std::map<fs::path, fs::path> copy_of;
    for (const auto* r : ready(copied))
        if (r->source == e8 || r->source == e9) copy_of[r->source] = r->path;
    ASSERT_EQ(copy_of.size(), 2u);
    EXPECT_NE(copy_of.at(e8), copy_of.at(e9));
    EXPECT_EQ(contents(copy_of.at(e8)), originals_.at(e8));
    EXPECT_EQ(contents(copy_of.at(e9)), originals_.at(e9));
    const std::set<std::string> names{copy_of.at(e8).filename().string(), copy_of.at(e9).filename().string()};
    EXPECT_EQ(names, (std::set<std::string>{"caf\xEF\xBF\xBD.jpg", "caf\xEF\xBF\xBD-1.jpg"}));
    originals_intact();
}

// A file rewritten with the same size between the scan and the import keeps the scan's probe (its size
// holds), so its copy is checked against the content the scan saw: it fails and leaves no file, and
// a second file of the scanned content is then no duplicate of anything imported.
// A file rewritten after the scan with its size and modification time kept: the import takes the scan's
// probe, and the copy's read-back against it refuses the file.
TEST_F(PrepareSamples, ASourceRewrittenAfterTheScanFailsItsCopyAndLeavesNoFile) {
    ASSERT_EQ(import::scan(session_, {src_.string()}).size(), 68u);
    const fs::path shot = src_ / "jpeg" / "IMG_5910.jpg";
    const auto scanned_time = fs::last_write_time(shot);
    std::string rewritten = contents(shot);
    rewritten[rewritten.size() / 2] ^= 1;
    std::ofstream(shot, std::ios::binary | std::ios::trunc) << rewritten;
    fs::last_write_time(shot, scanned_time);
    originals_[shot] = rewritten;

    const auto copied = prepare(ImportMode::Copy);
    const auto* failed = failed_for(copied, shot);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->error, "copy " + shot.string() +
                                 ": the copy differs from the original as it was read for the import (a bad "
                                 "copy, or the file changed meanwhile) (nothing was imported from it; the "
                                 "original is untouched)");
    std::size_t copies_of_scanned = 0;
    const std::string scanned = contents(src_ / "zz-dups" / "renamed.jpg");
    for (const auto* r : ready(copied)) {
        EXPECT_NE(r->source, shot);
        EXPECT_NE(contents(r->path), rewritten) << r->path;
        copies_of_scanned += contents(r->path) == scanned;
    }
    EXPECT_EQ(copies_of_scanned, 1u);  // one of the two renamed copies, the other its duplicate
    EXPECT_FALSE(fs::exists(base_ / "dest" / "IMG_5910.jpg"));
    for (const auto& e : fs::directory_iterator(base_ / "dest")) {  // but the copies' planned names
        if (e.path().filename().string().starts_with(placing::kTempPrefix)) continue;
        EXPECT_NE(e.path().filename().string().front(), '.') << "temporary file left: " << e.path();
    }
    originals_intact();
}

// Of the files a scan probed, the import after it probes again only those whose size or modification
// time changed since, and takes them as they are now.
TEST_F(PrepareSamples, TheImportAfterAScanProbesAgainOnlyTheFilesChangedSince) {
    const fs::path same_size = src_ / "jpeg" / "IMG_5910.jpg";
    const fs::path longer = src_ / "jpeg" / "exiftool_XMP.jpg";
    std::set<std::string> scanned;
    for (const auto& c : import::scan(session_, {src_.string()}))
        if (!c.error) scanned.insert(c.path);
    ASSERT_TRUE(scanned.contains(same_size.string()) && scanned.contains(longer.string()));
    std::string rewritten = contents(same_size);
    rewritten[rewritten.size() / 2] ^= 1;
    std::ofstream(same_size, std::ios::binary | std::ios::trunc) << rewritten;
    fs::last_write_time(same_size, fs::last_write_time(same_size) + std::chrono::seconds(2));
    std::ofstream(longer, std::ios::binary | std::ios::app) << "trailer after the scan";

    ImportOptions options;
    options.mode = ImportMode::Add;
    auto job = ImportJob::make(session_, options);
    ASSERT_TRUE(job) << job.error();
    std::mutex lock;
    std::set<std::string> probed;
    const Prober real = *job->probe;
    job->probe = [&](std::string_view path) {
        {
            std::lock_guard guard(lock);
            probed.insert(std::string(path));
        }
        return real(path);
    };
    auto files = ImportJob::expand(*job, {src_});
    const std::atomic<bool> cancel{false};
    const auto added = ImportJob::prepare_files(*job, files.files, cancel);
    std::set<std::string> probed_again;
    for (const auto& path : probed)
        if (scanned.contains(path)) probed_again.insert(path);
    EXPECT_EQ(probed_again, (std::set<std::string>{same_size.string(), longer.string()}));
    std::size_t seen = 0;
    for (const auto* r : ready(added)) {
        if (r->source != same_size && r->source != longer) continue;
        ++seen;
        const std::string now = contents(r->source);
        EXPECT_EQ(r->info.file_size, now.size()) << r->source;
        EXPECT_EQ(r->info.content_hash, preview::Hasher128().update(now).finish().text()) << r->source;
    }
    EXPECT_EQ(seen, 2u);
}

// Copy as DNG reads the copies of camera raw files only: not JPEGs, not a JPEG named like a raw, not
// DNG files. Here every conversion is refused, so each raw copy stays the photo's file, whole.
TEST_F(PrepareSamples, CopyAsDngConvertsOnlyRawFilesThatAreNotDng) {
    struct Reads {
        std::mutex lock;
        std::set<std::string> paths;
    };
    auto reads = std::make_shared<Reads>();
    WorkState{session_}.use_read_file(std::make_shared<const cmd::convert::RawFileReader>(
        [reads](const std::string& path) -> base::expected<std::vector<std::uint8_t>, std::string> {
            std::scoped_lock held(reads->lock);
            reads->paths.insert(path);
            return base::unexpected(std::string("offline volume: ") + path);
        }));
    const auto copied = prepare(ImportMode::Copy, true);
    std::size_t raws = 0;
    for (const auto* r : ready(copied)) {
        const std::string ext = base::to_ascii_lower(r->source.extension().string());
        const bool converts = r->info.raw && ext != ".dng";
        // A raw is converted from its copy under the copy's planned temporary name.
        ASSERT_TRUE(r->ticket) << r->source;
        EXPECT_EQ(reads->paths.count(r->ticket->temp().string()), converts ? 1u : 0u) << r->source;
        EXPECT_EQ(r->path.extension(), r->source.extension()) << r->source;
        EXPECT_EQ(contents(r->path), originals_.at(r->source)) << r->source;
        if (r->source.filename() == "mei_issue247-1_D70s_jpeg_named.nef") {
            EXPECT_FALSE(r->info.raw);
        }
        raws += converts;
    }
    EXPECT_GT(raws, 0u);
    EXPECT_EQ(reads->paths.size(), raws);
    originals_intact();
}

}  // namespace
}  // namespace vm::engine::import
