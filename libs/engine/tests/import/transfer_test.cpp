/*
 * Carries out planned copies and moves on small files and checks what lands in the destination. In
 * a Plan, a slot that already holds an item passes it on, while an empty slot takes the result of
 * the next transfer, so both lists must be filled in step. run_plan shares the transfers among
 * workers, puts the results in slot order, and updates the done counter and the known hashes. Some
 * tests call run_transfer directly, with the link call replaced, to compare moves by hard link and
 * by copy. A store kept in memory shows when the planned names are written.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <base/thread.hpp>
#include <catalog/store.hpp>
#include <chrono>
#include <condition_variable>
#include <engine/import/place.hpp>
#include <engine/import/placer.hpp>
#include <engine/import/transfer.hpp>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "import/file_calls.hpp"

namespace vm::engine::import {
namespace {

namespace fs = std::filesystem;

class Transfers : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vm-transfer-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        fs::create_directories(base_ / "card");
    }
    void TearDown() override { fs::remove_all(base_); }

    // A copy of a file "card/{name}" holding `bytes`, to be converted to DNG when asked.
    Transfer copy_of(const std::string& name, const std::string& bytes, bool to_dng = false) {
        // The size and hash describe `bytes` as they are now. A test that rewrites the source
        // afterwards therefore has a file that no longer matches its probe. The destination folder
        // is left for the transfer to create.
        const fs::path src = base_ / "card" / name;
        std::ofstream(src, std::ios::binary) << bytes;
        Transfer t;
        t.info.format = "CR2";
        t.info.raw = true;
        t.info.file_size = bytes.size();
        t.info.content_hash = preview::Hasher128().update(bytes).finish().text();
        t.source = src;
        t.folder = base_ / "dest";
        t.to_dng = to_dng;
        return t;
    }
    static std::string ready_name(const PreparedItem& item) {
        // Any other kind of item gives a text instead of an exception, so a failed comparison
        // shows what happened.
        const auto* ready = std::get_if<std::unique_ptr<ReadyFile>>(&item);
        return ready ? (*ready)->path.filename().string() : std::string("not ready");
    }

    fs::path base_;
    std::atomic<std::uint64_t> done{0};
    KnownHashes hashes;
};

// The DNG reader records which thread converts each copy and refuses, so every raw copy stays.
// Each copy waits (a few seconds at most) until four threads hold one, so that a worker
// which would start late on a busy machine still takes its share.
TEST_F(Transfers, WorkersAreNamedAndResultsKeepTheSlotOrder) {
    constexpr std::size_t kWorkers = 4;
    std::mutex lock;
    std::condition_variable all_in;
    std::set<std::string> threads;
    bool gather = true;
    const cmd::convert::RawFileReader reader =
        [&](const std::string&) -> base::expected<std::vector<std::uint8_t>, std::string> {
        // The wait lets go of this lock, which is how the other workers get in to add their names.
        // Once four names are in the set, later calls pass without waiting. The five seconds keep
        // a run with too few workers from hanging.
        std::unique_lock guard(lock);
        threads.insert(std::string(base::current_thread_name().value_or("caller")));
        all_in.notify_all();
        if (gather)
            all_in.wait_for(guard, std::chrono::seconds(5), [&] { return threads.size() >= kWorkers; });
        return base::unexpected(std::string("unreadable on purpose"));
    };
    Plan plan;
    // Filled slots stand at both ends of twelve empty ones, so transfer i must come out at index i
    // + 1.
    plan.slots.push_back({PreparedItem(Failed{"/x.jpg", "earlier"})});
    for (int i = 0; i < 12; ++i) {
        plan.slots.push_back({});
        plan.transfers.push_back(copy_of(fmt::format("IMG_{:02}.CR2", i), fmt::format("raw {}", i), true));
    }
    plan.slots.push_back({PreparedItem(Kept{"/y.jpg", "a reason"})});
    std::vector<PreparedItem> out;
    const std::atomic<bool> cancel{false};
    run_plan(plan, TransferRun{&reader, &done, &hashes, kWorkers}, out, cancel);

    EXPECT_EQ(threads, (std::set<std::string>{"vm-import-copy-0", "vm-import-copy-1", "vm-import-copy-2",
                                              "vm-import-copy-3"}));
    ASSERT_EQ(out.size(), 14u);
    EXPECT_TRUE(std::holds_alternative<Failed>(out.front()));
    EXPECT_TRUE(std::holds_alternative<Kept>(out.back()));
    for (int i = 0; i < 12; ++i) EXPECT_EQ(ready_name(out[i + 1]), fmt::format("IMG_{:02}.CR2", i));
    EXPECT_EQ(std::get<std::unique_ptr<ReadyFile>>(out[1])->info.format,
              "CR2");  // the raw copy is the photo's file
    // Transfers alone are counted, giving 12 for 14 slots. The twelve contents all differ, so they
    // add twelve hashes.
    EXPECT_EQ(done.load(), 12u);
    EXPECT_EQ(hashes.size(), 12u);
    EXPECT_TRUE(plan.slots.empty() && plan.transfers.empty());

    // One transfer runs on the calling thread.
    gather = false;
    // After this the set can hold one name at most, and a gathering reader would wait its full
    // five seconds; the flag cleared above prevents that.
    threads.clear();
    plan.slots.push_back({});
    plan.transfers.push_back(copy_of("one.CR2", "one", true));
    run_plan(plan, TransferRun{&reader, &done, &hashes, 4}, out, cancel);
    // "caller" is the reader's own text for a thread without a name, so the transfer ran on no
    // named worker.
    EXPECT_EQ(threads, (std::set<std::string>{"caller"}));
}

TEST_F(Transfers, FailuresAndCancelStayWithTheirFiles) {
    Plan plan;
    Transfer changed = copy_of("a.CR2", "as probed");
    // "rewritten" has nine bytes, just as "as probed" has, so the size cannot give the change
    // away; the content has to be compared.
    std::ofstream(changed.source, std::ios::binary) << "rewritten";
    plan.slots.push_back({});
    plan.transfers.push_back(changed);
    Transfer moved = copy_of("b.CR2", "b");
    moved.moving = true;
    // A name set here replaces the source's file name at the destination.
    moved.name = "TRIP_1.CR2";
    plan.slots.push_back({});
    plan.transfers.push_back(moved);
    std::vector<PreparedItem> out;
    const std::atomic<bool> go{false};
    run_plan(plan, TransferRun{nullptr, &done, &hashes, 2}, out, go);
    ASSERT_EQ(out.size(), 2u);
    const auto* failed = std::get_if<Failed>(&out[0]);
    ASSERT_NE(failed, nullptr);
    EXPECT_NE(failed->error.find("as it was read for the import"), std::string::npos);
    ASSERT_EQ(ready_name(out[1]), "TRIP_1.CR2");
    // The item keeps the record of the move, which import_move::finish needs later to deal with
    // the original.
    EXPECT_TRUE(std::get<std::unique_ptr<ReadyFile>>(out[1])->placed.has_value());

    const std::atomic<bool> stop{true};
    plan.slots.push_back({PreparedItem(Adopt{catalog::PhotoId(5)})});
    // One filled slot and two empty ones, to match the two transfers.
    plan.slots.resize(3);
    plan.transfers = {copy_of("c.CR2", "c"), copy_of("d.CR2", "d")};
    out.clear();
    // The counter belongs to the fixture and still holds the first run's count.
    done = 0;
    run_plan(plan, TransferRun{nullptr, &done, &hashes, 2}, out, stop);
    // After a cancel the finished item is still delivered, while the empty slots give nothing at
    // all, not even a Failed.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<Adopt>(out[0]));
    EXPECT_EQ(done.load(), 0u);
    EXPECT_FALSE(fs::exists(base_ / "dest" / "c.CR2"));
}

// A move checks what it placed against the file as probed, as a copy does, by hard link or by copy;
// a source changed after it was placed is not removed by `finish`.
TEST_F(Transfers, AMoveOfAChangedSourceFailsAndTheOriginalStays) {
    // The table of system calls is global. Restoring it in a destructor also covers an ASSERT that
    // returns early, which would otherwise leave the failing link to later tests.
    struct RealCalls {
        ~RealCalls() { import_move::sys::calls() = import_move::sys::real_calls(); }
    } restore;
    for (const bool linked : {true, false}) {
        import_move::sys::calls() = import_move::sys::real_calls();
        // EXDEV is the error for a link across volumes, so the move has to fall back to copying.
        if (!linked)
            import_move::sys::calls().link = [](const char*, const char*) {
                errno = EXDEV;  // another volume
                return -1;
            };
        // The first has the same length and other content, the second differs in its last byte
        // alone, the third is cut to two bytes. copy_of writes the source afresh each time, so the
        // cases do not build on each other.
        for (const char* now : {"rewritten", "as proben", "as"}) {
            SCOPED_TRACE(fmt::format("linked {} source now \"{}\"", linked, now));
            Transfer t = copy_of("m.CR2", "as probed");
            t.moving = true;
            std::ofstream(t.source, std::ios::binary | std::ios::trunc) << now;
            const PreparedItem item = run_transfer(t, nullptr);
            const auto* failed = std::get_if<Failed>(&item);
            ASSERT_NE(failed, nullptr) << ready_name(item);
            EXPECT_EQ(
                failed->error,
                "move " + t.source.string() +
                    ": the copy differs from the original as it was read for the import (a bad copy, or "
                    "the file changed meanwhile) (the original is kept)");
            // The refused file must not stay behind under a final or a temporary name; the folder
            // itself may remain.
            EXPECT_TRUE(!fs::exists(t.folder) || fs::is_empty(t.folder));
            std::ifstream in(t.source, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), now);
        }
        // Placed as probed, then rewritten in place (same size) before the commit finishes the move.
        Transfer t = copy_of("n.CR2", "as probed");
        t.moving = true;
        PreparedItem item = run_transfer(t, nullptr);
        auto* ready = std::get_if<std::unique_ptr<ReadyFile>>(&item);
        ASSERT_NE(ready, nullptr);
        ASSERT_TRUE((*ready)->placed.has_value());
        // The size will stay at nine bytes, so the pause gives the rewrite a later modification
        // time by which it can be told.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        {
            // Opening for both reading and writing does not truncate: the content becomes "AS
            // probed" in the same file. In the linked pass the placed name shares that file and
            // changes with it.
            std::fstream out(t.source, std::ios::binary | std::ios::in | std::ios::out);
            out << "AS";
        }
        auto finished = import_move::finish(*(*ready)->placed);
        ASSERT_FALSE(finished);
        EXPECT_EQ(finished.error(), (*ready)->path.string() + " is missing or changed: the original is kept");
        EXPECT_TRUE(fs::exists(t.source));
        // The next pass expects an empty or absent folder after its failed moves, so n.CR2 must
        // go.
        fs::remove_all(t.folder);
    }
}

// The plan file of a library folder in memory, which notes at each append how many files the
// destination holds besides the placer's temporary names.
class PlanFile final : public catalog::Store {
  public:
    explicit PlanFile(fs::path dest) : dest_(std::move(dest)) {}

    catalog::IoResult<std::optional<std::string>> read(std::string_view) override { return text_; }
    catalog::IoStatus write_atomic(std::string_view, std::string_view bytes) override {
        text_ = std::string(bytes);
        return {};
    }
    catalog::IoResult<std::uint64_t> write_atomic_with(std::string_view, const Writer&) override { return 0; }
    catalog::IoStatus append(std::string_view, std::string_view bytes) override {
        // The lock covers the text and the counts, so a reader on another thread sees both after a
        // whole append.
        std::lock_guard guard(lock_);
        text_ += bytes;
        std::size_t made = 0;
        std::error_code ec;
        // With the error code forms, a destination that does not exist counts as zero files
        // instead of throwing.
        for (fs::directory_iterator it(dest_, ec), end; !ec && it != end; it.increment(ec))
            if (!it->path().filename().string().starts_with(placing::kTempPrefix)) ++made;
        files_at_append_.push_back(made);
        return {};
    }
    catalog::IoStatus truncate(std::string_view, std::uint64_t length) override {
        // The smaller length is taken because resize would otherwise pad the text: cutting 40
        // bytes to 100 leaves 40.
        text_.resize(std::min<std::size_t>(text_.size(), length));
        return {};
    }
    std::string describe() const override { return "plan in memory"; }
    std::unique_ptr<catalog::Store> background_writer() override { return nullptr; }

    std::vector<std::size_t> files_at_append() {
        std::lock_guard guard(lock_);
        return files_at_append_;
    }
    std::string text() {
        std::lock_guard guard(lock_);
        return text_;
    }

  private:
    fs::path dest_;
    std::mutex lock_;
    std::string text_;
    std::vector<std::size_t> files_at_append_;
};

// The copies and moves of one plan are planned together, each at the name it takes (a name another file
// holds passed over), in one append made before any of their files exists.
TEST_F(Transfers, ThePlansOfABatchAreWrittenInOneAppendBeforeItsFiles) {
    constexpr int kFiles = 10;
    for (const bool moving : {false, true}) {
        SCOPED_TRACE(moving ? "move" : "copy");
        fs::remove_all(base_ / "dest");
        fs::create_directories(base_ / "dest");
        // This file holds the first name, so the first transfer has to take IMG_00-1.CR2 while the
        // others keep theirs.
        std::ofstream(base_ / "dest" / "IMG_00.CR2") << "another file";
        auto plans = std::make_unique<PlanFile>(base_ / "dest");
        // Taken before the pointer moves into the placer. The object stays where it is, so the
        // reference holds as long as the placer lives.
        PlanFile& file = *plans;
        const auto placer = std::make_shared<placing::Placer>(std::move(plans));
        Plan plan;
        for (int i = 0; i < kFiles; ++i) {
            Transfer t = copy_of(fmt::format("IMG_{:02}.CR2", i), fmt::format("raw {} {}", moving, i));
            t.moving = moving;
            // All transfers share one placer, which lets their plans go into a single append.
            t.placer = placer;
            plan.slots.push_back({});
            plan.transfers.push_back(std::move(t));
        }
        std::vector<PreparedItem> out;
        const std::atomic<bool> go{false};
        run_plan(plan, TransferRun{nullptr, &done, &hashes, 4}, out, go);
        ASSERT_EQ(out.size(), static_cast<std::size_t>(kFiles));
        EXPECT_EQ(ready_name(out[0]), "IMG_00-1.CR2");
        for (int i = 1; i < kFiles; ++i) EXPECT_EQ(ready_name(out[i]), fmt::format("IMG_{:02}.CR2", i));
        // One entry means one append, and its value 1 is the file put there beforehand. A second
        // append would add an entry, and an append after a file was placed would count at least 2.
        EXPECT_EQ(file.files_at_append(), std::vector<std::size_t>{1}) << file.text();
        for (const auto& item : out)
            EXPECT_NE(file.text().find(base_.string() + "/dest/" + ready_name(item)), std::string::npos)
                << ready_name(item);
    }
}

// In these cases the count is the smallest of the transfers, the cores and 8, and at least 1: 12
// transfers on 64 cores give 8, and 3 on 8 cores give 3. No core count acts as 4 for 12 transfers.
TEST(TransferWorkers, Count) {
    EXPECT_EQ(worker_count(0, 4), 1u);
    EXPECT_EQ(worker_count(12, 4), 4u);
    EXPECT_EQ(worker_count(12, 64), 8u);
    EXPECT_EQ(worker_count(12, std::nullopt), 4u);
    EXPECT_EQ(worker_count(3, 8), 3u);
}

}  // namespace
}  // namespace vm::engine::import
