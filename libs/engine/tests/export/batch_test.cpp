/*
 * Drives run_batch end to end against a temporary folder, with prepared exports whose run function
 * returns ready bytes in place of a rendered photo. The fixture passes the batch a writer and an
 * existence test, so a test can swap in a full disk or a file that appears at the wrong moment.
 * Photos may be produced on other threads and out of order, while names, writes, results and
 * progress calls must come out in batch order on the calling thread. Two plain tests cover the
 * number of photos in flight and the copying of original files.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <base/fault.hpp>
#include <base/read_capped.hpp>
#include <base/thread.hpp>
#include <chrono>
#include <condition_variable>
#include <engine/export/batch.hpp>
#include <engine/export/copy_work.hpp>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <preview/memory.hpp>
#include <sstream>
#include <thread>

namespace vm::engine::exports {

using formats::exports::Conflict;
using formats::exports::ExportOptions;
using formats::exports::read_regular_file;

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a comparison with non-empty text also
// shows that the file exists.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream t;
    t << in.rdbuf();
    return t.str();
}

// Makes missing parent folders and replaces a file already there. The stream is a temporary, so
// the text is flushed and the file closed when the statement ends.
void put(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

class ExportBatch : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps parallel test processes apart and the counter keeps the tests of
        // one process apart. A folder left by an earlier process with the same id is removed on
        // the next line.
        root = fs::temp_directory_path() / fmt::format("vm-exportbatch-{}-{}", ::getpid(), n_++);
        fs::remove_all(root);
        fs::create_directories(root / "out");
        guard = std::make_shared<OriginalGuard>();
    }
    void TearDown() override { fs::remove_all(root); }

    // A prepared export producing `bytes` (and an "xmp" companion when `xmp` is not empty).
    PreparedExport item(std::string name, std::string bytes, std::string xmp = {}, std::uint64_t photo = 1) {
        PreparedExport p;
        p.file_name = name;
        p.photo = catalog::PhotoId{photo};
        // The guard is taken as it is at this moment, so a test that needs another one must set it
        // before it calls item().
        p.guard = guard;
        // Name, bytes and companion are captured by value: the function runs long after item() has
        // returned, possibly on another thread.
        p.run = [name, bytes, xmp]() -> base::expected<Exported, std::string> {
            // The 4 and 3 come back as width and height in the JSON results.
            Exported e{name, bytes, {}, 4, 3};
            if (!xmp.empty()) e.sidecars.emplace_back("xmp", xmp);
            return e;
        };
        return p;
    }
    // The results in the JSON form the commands reply with.
    static base::expected<std::vector<json::Value>, std::string> replies(
        base::expected<std::vector<PhotoResult>, std::string> results) {
        // An error of the whole batch is passed on as it is. The failure of a single photo is not
        // one: it arrives as a result with an "error" entry.
        if (!results) return base::unexpected(std::move(results.error()));
        std::vector<json::Value> out;
        for (const PhotoResult& r : *results) out.push_back(r.to_json());
        return out;
    }
    base::expected<std::vector<json::Value>, std::string> run(
        std::vector<PreparedExport> items, Conflict conflict, std::string subfolder = {}, bool stop = true,
        std::optional<std::string> file = std::nullopt) {
        ExportOptions o;
        o.conflict = conflict;
        o.subfolder = std::move(subfolder);
        // The destination ends in a slash here and has none in the tests that call run_batch
        // directly; the resulting paths must not show the difference. The progress callback
        // returns true for every photo, so a test of cancelling has to call run_batch itself.
        return replies(run_batch(std::move(items), o,
                                 Destination{(root / "out").string() + "/", std::move(file)}, writer,
                                 path_exists, stop, [](std::size_t, const std::string&) { return true; }));
    }
    std::string out(std::string_view name) const { return (root / "out" / name).string(); }
    // Gives one line for each result, in order, so that a test can compare a whole batch at once.
    // A written photo shows its path, the other two kinds a prefix.
    std::vector<std::string> paths(const std::vector<json::Value>& results) const {
        std::vector<std::string> p;
        for (const json::Value& r : results) {
            // The last branch dereferences "error" unchecked: a result must carry one of the three
            // keys.
            if (const json::Value* v = r.find("path"))
                p.push_back(v->as_string());
            else if (const json::Value* s = r.find("skipped"))
                p.push_back("skipped " + s->as_string());
            else
                p.push_back("error " + r.find("error")->as_string());
        }
        return p;
    }

    fs::path root;
    std::shared_ptr<OriginalGuard> guard;
    // The batch gets whatever writer is set when run() is called. The fixture is built anew for
    // each test, so a replaced writer does not reach the next one.
    FileWriter writer = write_file;
    // Static because googletest makes a new fixture object for each test; a plain member would
    // start at 0 every time.
    static inline int n_ = 0;
};

TEST_F(ExportBatch, UniqueNamesAgainstFilesAndTheBatch) {
    put(root / "out/IMG_1.jpg", "old");
    put(root / "out/X.xmp", "other app");  // a companion already there takes the name of X.CR3
    std::vector<PreparedExport> items;
    items.push_back(item("IMG_1.jpg", "a"));
    items.push_back(item("IMG_1.jpg", "b"));
    items.push_back(item("NOEXT", "c"));
    items.push_back(item("NOEXT", "d"));
    items.push_back(item("X.CR3", "raw", "<xmp/>"));
    // IMG_1.jpg is on disk, so the first export becomes -2 and the second, finding -2 taken by the
    // batch, -3. A name without an extension gets its number at the end. For X.CR3 the photo's own
    // name is free but its companion's is not, and since the two must share a stem both move to
    // X-2.
    auto r = run(std::move(items), Conflict::Unique);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(paths(*r), (std::vector<std::string>{out("IMG_1-2.jpg"), out("IMG_1-3.jpg"), out("NOEXT"),
                                                   out("NOEXT-2"), out("X-2.CR3")}));
    EXPECT_EQ(slurp(root / "out/IMG_1.jpg"), "old");
    EXPECT_EQ(slurp(root / "out/X-2.xmp"), "<xmp/>");
    EXPECT_EQ(slurp(root / "out/X.xmp"), "other app");
    // "bytes" is 3, the length of "raw" alone; the 6 bytes of the companion are not counted.
    EXPECT_EQ(json::to_string((*r)[4]),
              fmt::format(R"({{"bytes":3,"height":3,"path":"{}","sidecars":["{}"],"width":4}})",
                          out("X-2.CR3"), out("X-2.xmp")));
}

TEST_F(ExportBatch, SkipOverwriteAndExactPath) {
    put(root / "out/A.jpg", "old");
    std::vector<PreparedExport> skip;
    skip.push_back(item("A.jpg", "new"));
    auto skipped = run(std::move(skip), Conflict::Skip);
    ASSERT_TRUE(skipped);
    // A skipped result names the file that was in the way, not the photo.
    EXPECT_EQ(json::to_string((*skipped)[0]), fmt::format(R"({{"skipped":"{}"}})", out("A.jpg")));
    EXPECT_EQ(slurp(root / "out/A.jpg"), "old");

    std::vector<PreparedExport> over;
    over.push_back(item("A.jpg", "new"));
    ASSERT_TRUE(run(std::move(over), Conflict::Overwrite));
    EXPECT_EQ(slurp(root / "out/A.jpg"), "new");

    // One photo with an exact path writes exactly there, whatever the policy.
    std::vector<PreparedExport> exact;
    exact.push_back(item("ignored.jpg", "exact"));
    // The exact path overrides three things at once: the prepared name, the subfolder "sub", and
    // the Unique policy, under which the existing A.jpg would have led to A-2.jpg.
    auto e = run(std::move(exact), Conflict::Unique, "sub", true, (root / "out/A.jpg").string());
    ASSERT_TRUE(e);
    EXPECT_EQ(paths(*e), (std::vector<std::string>{(root / "out/A.jpg").string()}));
    EXPECT_EQ(slurp(root / "out/A.jpg"), "exact");
}

TEST_F(ExportBatch, SubfoldersStayInsideTheDestination) {
    std::vector<PreparedExport> items;
    items.push_back(item("A.jpg", "1"));
    // The ".." and "." parts are dropped and not followed, so "../../escape/./x" becomes
    // "escape/x" below the destination.
    auto r = run(std::move(items), Conflict::Unique, "../../escape/./x");
    ASSERT_TRUE(r);
    EXPECT_EQ(paths(*r), (std::vector<std::string>{out("escape/x/A.jpg")}));
    // This is where the export would land if a single ".." were followed from out.
    EXPECT_FALSE(fs::exists(root / "escape"));
}

TEST_F(ExportBatch, ErrorsProgressAndCancel) {
    std::vector<PreparedExport> items;
    items.push_back(item("A.jpg", "1"));
    PreparedExport bad = item("B.jpg", "2", {}, 9);
    // Just the run function is replaced. The name and the photo number 9 stay in the item, which
    // is how the error result below can report them.
    bad.run = [] {
        return base::expected<Exported, std::string>(base::unexpected(std::string("render failed")));
    };
    items.push_back(std::move(bad));
    items.push_back(item("C.jpg", "3"));
    // With stop off a failure takes its place in the results and the batch goes on, so C.jpg is
    // still written.
    auto r = run(std::move(items), Conflict::Unique, {}, false);
    ASSERT_TRUE(r);
    EXPECT_EQ(json::to_string((*r)[1]), R"({"error":"render failed","file":"B.jpg","photo":9})");
    EXPECT_TRUE(fs::exists(root / "out/C.jpg"));

    PreparedExport bad2 = item("D.jpg", "2");
    bad2.run = [] {
        return base::expected<Exported, std::string>(base::unexpected(std::string("render failed")));
    };
    std::vector<PreparedExport> stopping;
    stopping.push_back(std::move(bad2));
    stopping.push_back(item("E.jpg", "3"));
    auto stopped = run(std::move(stopping), Conflict::Unique, {}, true);
    ASSERT_FALSE(stopped);
    // The message joins the reason, the failed photo, what was written and what was not tried. A
    // part with nothing to list is left out, here "written".
    EXPECT_EQ(stopped.error(), "render failed; failed: D.jpg; not tried: E.jpg");
    EXPECT_FALSE(fs::exists(root / "out/E.jpg"));

    // A disk that fills up at the third of five files: the error names the photo that failed, the two
    // written before it and the two not tried after it.
    std::vector<PreparedExport> five;
    for (const char* name : {"H1.jpg", "H2.jpg", "H3.jpg", "H4.jpg", "H5.jpg"})
        five.push_back(item(name, "5"));
    int writes = 0;
    // These items have no companions, so one call of the writer is one photo and the third call
    // belongs to H3.jpg.
    writer = [&](const std::string& path, std::string_view bytes,
                 bool replace) -> base::expected<void, WriteFailure> {
        if (++writes == 3)
            return base::unexpected(WriteFailure{fmt::format("{}: No space left on device", path)});
        return write_file(path, bytes, replace);
    };
    auto full = run(std::move(five), Conflict::Unique, {}, true);
    // The real writer goes back in place before the next batches, which expect their files on
    // disk.
    writer = write_file;
    ASSERT_FALSE(full);
    // Written files are listed with their full paths, since that is where to find them; failed and
    // untried photos have just their names.
    EXPECT_EQ(
        full.error(),
        fmt::format("{}: No space left on device; failed: H3.jpg; written: {}, {}; not tried: H4.jpg, H5.jpg",
                    out("H3.jpg"), out("H1.jpg"), out("H2.jpg")));
    // Failing at the last photo leaves none untried.
    std::vector<PreparedExport> last;
    // The failing photo is the last one, so "not tried" is missing from the message while
    // "written" is there.
    last.push_back(item("L1.jpg", "1"));
    PreparedExport bad3 = item("L2.jpg", "2");
    bad3.run = [] {
        return base::expected<Exported, std::string>(base::unexpected(std::string("malformed Jpeg data")));
    };
    last.push_back(std::move(bad3));
    auto at_last = run(std::move(last), Conflict::Unique, {}, true);
    ASSERT_FALSE(at_last);
    EXPECT_EQ(at_last.error(),
              fmt::format("malformed Jpeg data; failed: L2.jpg; written: {}", out("L1.jpg")));

    // Cancelling after the first photo keeps its result.
    std::vector<PreparedExport> two;
    two.push_back(item("F.jpg", "1"));
    two.push_back(item("G.jpg", "2"));
    std::vector<std::string> seen;
    auto cancelled = run_batch(std::move(two), ExportOptions{}, Destination{(root / "out").string(), {}},
                               writer, path_exists, true, [&](std::size_t i, const std::string& name) {
                                   // The callback is asked before a photo is written. It sees
                                   // G.jpg and returns false, so that name is in `seen` although
                                   // no file follows.
                                   seen.push_back(name);
                                   return i == 0;
                               });
    // Cancelling is not a failure: even with stop on, the batch returns the results it has so far.
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->size(), 1u);
    EXPECT_EQ(seen, (std::vector<std::string>{"F.jpg", "G.jpg"}));
    EXPECT_FALSE(fs::exists(root / "out/G.jpg"));
}

TEST_F(ExportBatch, OriginalsAreRefused) {
    put(root / "out/IMG_7.CR3", "original");
    auto g = std::make_shared<OriginalGuard>();
    g->add(root / "out/IMG_7.CR3", "IMG_7.CR3");
    // Must come before item() below, which copies the pointer into the prepared export.
    guard = g;
    std::vector<PreparedExport> items;
    items.push_back(item("IMG_7.CR3", "copy"));
    // Overwrite is the policy that would replace the file, so the guard has to win over it. With
    // stop off the refusal arrives as the photo's result and can be read from there.
    auto r = run(std::move(items), Conflict::Overwrite, {}, false);
    ASSERT_TRUE(r);
    const std::string error = (*r)[0].find("error")->as_string();
    EXPECT_TRUE(error.starts_with(out("IMG_7.CR3") + " is the original of IMG_7.CR3 in the library"))
        << error;
    EXPECT_EQ(slurp(root / "out/IMG_7.CR3"), "original");
}

// A file made under the chosen name between the test and the write is never replaced: "unique"
// moves on to the next free name, "skip" skips.
TEST_F(ExportBatch, FileMadeMeanwhileIsKept) {
    for (Conflict conflict : {Conflict::Unique, Conflict::Skip}) {
        // Clears the files of the round before, so that R.jpg is free again when the name is
        // chosen.
        fs::remove_all(root / "out");
        bool raced = false;
        writer = [&](const std::string& path, std::string_view bytes, bool replace) {
            // Only the first write is raced. If each attempt were, R-2.jpg would be taken as well
            // and Unique could not settle on a name.
            if (!raced) {
                raced = true;
                put(path, "made meanwhile");
            }
            // The flag is passed on unchanged: it is what tells write_file whether it may replace
            // a file, and so what keeps the one just made.
            return write_file(path, bytes, replace);
        };
        std::vector<PreparedExport> items;
        items.push_back(item("R.jpg", "export"));
        auto r = run(std::move(items), conflict);
        // Losing the race is no error under either policy, although run() has stop on.
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(slurp(root / "out/R.jpg"), "made meanwhile");
        if (conflict == Conflict::Unique) {
            EXPECT_EQ(paths(*r), (std::vector<std::string>{out("R-2.jpg")}));
            EXPECT_EQ(slurp(root / "out/R-2.jpg"), "export");
        } else {
            EXPECT_EQ(paths(*r), (std::vector<std::string>{"skipped " + out("R.jpg")}));
        }
    }
}

// Photos are produced ahead of the one being placed, yet names, files, results and callbacks come
// out as one photo after the other: later photos finish first here, and one fails.
TEST_F(ExportBatch, PhotosProducedAheadKeepTheBatchOrder) {
    const auto thread = std::this_thread::get_id();
    // Atomic because a callback that did run on another thread would set it from there while this
    // thread may read it.
    std::atomic<bool> callbacks_elsewhere = false;
    std::mutex m;
    std::vector<std::size_t> started;
    // Builds the items afresh on each call, because run_batch takes them over and the test runs
    // two batches.
    const auto batch = [&] {
        const std::vector<std::string> names{"A.jpg", "A.jpg", "B.jpg", "A.jpg", "C.jpg", "D.jpg"};
        std::vector<PreparedExport> items;
        for (std::size_t k = 0; k < names.size(); ++k) {
            PreparedExport p = item(names[k], fmt::format("bytes {}", k));
            // The count by value: the names are gone when the batch runs.
            p.run = [&, k, count = names.size(),
                     run = std::move(p.run)]() -> base::expected<Exported, std::string> {
                {
                    // Photos may start on several threads at once, so the list of starts needs the
                    // lock.
                    std::lock_guard lock(m);
                    started.push_back(k);
                }
                // Earlier photos take longer, 18 ms for the first down to 3 ms for the sixth, so a
                // batch that placed photos as they finished would get the order wrong.
                std::this_thread::sleep_for(std::chrono::milliseconds(3 * (count - k)));
                if (k == 2) return base::unexpected(std::string("render failed"));
                return run();
            };
            items.push_back(std::move(p));
        }
        return items;
    };
    writer = [&](const std::string& path, std::string_view bytes, bool replace) {
        // Writer, existence test and progress callback must run on the thread that called
        // run_batch; that is why these callbacks need no lock for what they touch.
        if (std::this_thread::get_id() != thread) callbacks_elsewhere = true;
        return write_file(path, bytes, replace);
    };
    const Exists exists = [&](const std::string& path) {
        if (std::this_thread::get_id() != thread) callbacks_elsewhere = true;
        return path_exists(path);
    };
    // With `cancel_at` the progress callback cancels at that photo.
    const auto run_until = [&](std::optional<std::size_t> cancel_at, std::vector<std::size_t>& seen) {
        // The second batch needs an empty folder, or its A.jpg would find the first one's file and
        // become A-4.jpg.
        fs::remove_all(root / "out");
        started.clear();
        return replies(run_batch(batch(), ExportOptions{}, Destination{(root / "out").string(), {}}, writer,
                                 exists, false, [&](std::size_t i, const std::string&) {
                                     if (std::this_thread::get_id() != thread) callbacks_elsewhere = true;
                                     seen.push_back(i);
                                     // An empty optional is unequal to any index, so without
                                     // `cancel_at` this is true for every photo and nothing is
                                     // cancelled.
                                     return i != cancel_at;
                                 }));
    };

    std::vector<std::size_t> seen;
    auto all = run_until(std::nullopt, seen);
    ASSERT_TRUE(all) << all.error();
    // Numbers go by place in the batch, not by who finishes first: the photos at 0, 1 and 3 share
    // a name and become A, A-2 and A-3. The failed B.jpg keeps its place as an error.
    EXPECT_EQ(paths(*all), (std::vector<std::string>{out("A.jpg"), out("A-2.jpg"), "error render failed",
                                                     out("A-3.jpg"), out("C.jpg"), out("D.jpg")}));
    // The bytes tell which photo is behind a name; a mix-up between the three A photos would not
    // show in the paths alone.
    for (const auto& [name, k] : std::vector<std::pair<std::string, int>>{
             {"A.jpg", 0}, {"A-2.jpg", 1}, {"A-3.jpg", 3}, {"C.jpg", 4}, {"D.jpg", 5}})
        EXPECT_EQ(slurp(root / "out" / name), fmt::format("bytes {}", k)) << name;
    EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));

    // Cancelled at the fourth photo: the three before it stay, nothing more is written, and no photo
    // beyond the one a step ahead has been started.
    seen.clear();
    auto cancelled = run_until(3, seen);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(paths(*cancelled),
              (std::vector<std::string>{out("A.jpg"), out("A-2.jpg"), "error render failed"}));
    EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1, 2, 3}));
    // The photo at index 3 may already have been produced when the cancel comes, but it must not
    // reach the disk.
    EXPECT_FALSE(fs::exists(root / "out/A-3.jpg"));
    // These items do not state their memory, which keeps two in flight. Photo 3 may start while
    // photo 2 is being placed, but photo 4 would have to wait for the callback that cancels.
    EXPECT_LE(*std::max_element(started.begin(), started.end()), 3u);
    EXPECT_FALSE(callbacks_elsewhere);
}

// The next photo starts while one is still being produced; a fault in producing a photo, or an
// allocation that fails, fails that photo alone with its message and the batch goes on.
TEST_F(ExportBatch, NextPhotoOverlapsAndAFaultFailsOnlyItsPhoto) {
    std::mutex m;
    std::condition_variable cv;
    bool second_started = false;
    bool overlapped = false;
    std::vector<PreparedExport> items;
    PreparedExport first = item("A.jpg", "1");
    first.run = [&, run = std::move(first.run)] {
        std::unique_lock lock(m);
        // Waiting releases the lock, so the second photo can take it and set the flag. A batch
        // that ran one photo at a time would time out after 10 s with false, so the test fails and
        // does not hang.
        overlapped = cv.wait_for(lock, std::chrono::seconds(10), [&] { return second_started; });
        return run();
    };
    items.push_back(std::move(first));
    PreparedExport second = item("B.jpg", "2");
    second.run = [&]() -> base::expected<Exported, std::string> {
        {
            std::lock_guard lock(m);
            second_started = true;
        }
        // Notified after the lock is released, so the woken first photo can take it at once.
        cv.notify_all();
        // Does not return to the function, which is why there is no return statement. The batch
        // must turn the fault into this photo's error, with the text as its message.
        base::fault("broken invariant");
    };
    items.push_back(std::move(second));
    PreparedExport third = item("C.jpg", "3");
    // A failed allocation carries no useful text of its own, so the expected message is made by
    // the batch and names the photo.
    third.run = []() -> base::expected<Exported, std::string> { throw std::bad_alloc(); };
    items.push_back(std::move(third));
    items.push_back(item("D.jpg", "4"));
    // With stop off, so that the two failures stay with their photos and D.jpg after them is still
    // written.
    auto results = run(std::move(items), Conflict::Unique, {}, false);
    ASSERT_TRUE(results) << results.error();
    EXPECT_EQ(paths(*results),
              (std::vector<std::string>{out("A.jpg"), "error broken invariant",
                                        "error the export of C.jpg ran out of memory", out("D.jpg")}));
    EXPECT_TRUE(overlapped);
    EXPECT_EQ(slurp(root / "out/A.jpg"), "1");
    EXPECT_FALSE(fs::exists(root / "out/B.jpg"));
    EXPECT_FALSE(fs::exists(root / "out/C.jpg"));
    EXPECT_EQ(slurp(root / "out/D.jpg"), "4");
}

// As many photos run at once as the machine and the memory budget allow; photos
// whose memory is not known keep the batch to two.
TEST(ExportWindow, PhotosInFlightFollowTheCoresAndTheBudget) {
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    struct Row {
        unsigned cores;
        std::uint64_t budget;
        std::uint64_t largest;
        std::size_t want;
    };
    // Two limits apply and the smaller one wins. Half the processors, rounded down, gives 8 for 16
    // and 7 for 15. The memory limit is the work budget over the largest photo: 480 / 45 gives 10
    // and 480 / 150 gives 3. The result is at least 1, and with few processors it is 2 if two
    // photos fit.
    const Row rows[] = {
        {16, 1536 * kMiB, 45 * kMiB, 8},   // the processors bind
        {15, 1536 * kMiB, 45 * kMiB, 7},   // an odd count rounds down
        {8, 1536 * kMiB, 45 * kMiB, 4},    //
        {64, 1536 * kMiB, 45 * kMiB, 10},  // the budget binds: 480 MiB of work
        {16, 1536 * kMiB, 150 * kMiB, 3},  //
        {16, 1536 * kMiB, 500 * kMiB, 1},  // not even two fit: one at a time
        {16, 256 * kMiB, 200 * kMiB, 1},   //
        {2, 1536 * kMiB, 500 * kMiB, 1},   // two processors do not put two in flight past the budget
        {3, 1536 * kMiB, 45 * kMiB, 2},    // few processors: two when two fit
        {1, 1536 * kMiB, 45 * kMiB, 2},    //
        {0, 1536 * kMiB, 45 * kMiB, 2},    //
        {16, 1536 * kMiB, 0, 2},           // not known
        {16, 0, 45 * kMiB, 1},             // no budget: one at a time
    };
    for (const Row& r : rows)
        EXPECT_EQ(photos_in_flight(r.cores, r.budget, r.largest), r.want)
            << r.cores << " cores, budget " << r.budget / kMiB << " MiB, largest " << r.largest / kMiB
            << " MiB";
}

TEST_F(ExportBatch, AsManyPhotosRunAtOnceAsTheWindowHolds) {
    constexpr std::uint64_t kSmall = std::uint64_t{1} << 20;
    // Must be worked out from the same cores, budget and photo size as the batch uses, or the
    // comparison at the end would fail on some machines.
    const std::size_t window = photos_in_flight(base::usable_cores(), preview::memory::budget(), kSmall);
    std::mutex m;
    std::condition_variable cv;
    std::size_t running = 0;
    std::size_t most = 0;
    std::vector<PreparedExport> items;
    std::vector<std::string> want;
    // Three more than the window, so the batch also has to start new photos as earlier ones
    // finish.
    for (std::size_t k = 0; k < window + 3; ++k) {
        const std::string name = fmt::format("P{}.jpg", k);
        PreparedExport p = item(name, fmt::format("bytes {}", k));
        // Without a stated size the memory counts as not known and the batch would keep to two,
        // short of the window on a larger machine.
        p.bytes = kSmall;
        // Each photo waits until the whole window runs (or a while has passed), so that the most
        // seen at once is the window itself when the batch fills it.
        p.run = [&, run = std::move(p.run)] {
            {
                std::unique_lock lock(m);
                // Counted under the lock, so `most` is the highest number of photos seen running
                // at once. It does not go down again.
                most = std::max(most, ++running);
                cv.notify_all();
                // The condition looks at `most` and not at `running`, so once the window has been
                // full the last photos, too few to fill it again, pass without waiting. If the
                // window is not reached, the 10 s limit ends the wait.
                cv.wait_for(lock, std::chrono::seconds(10), [&] { return most >= window; });
                --running;
            }
            return run();
        };
        items.push_back(std::move(p));
        want.push_back(out(name));
    }
    auto results = run(std::move(items), Conflict::Unique);
    ASSERT_TRUE(results) << results.error();
    EXPECT_EQ(paths(*results), want);
    // Equality checks both sides: a lower number means places left empty, a higher one more photos
    // at once than the window allows.
    EXPECT_EQ(most, window);
    for (std::size_t k = 0; k < window + 3; ++k)
        EXPECT_EQ(slurp(root / "out" / fmt::format("P{}.jpg", k)), fmt::format("bytes {}", k));
}

TEST(ExportCopyWork, CopiesRegularFilesOnly) {
    const fs::path dir = fs::temp_directory_path() / fmt::format("vm-exportcopy-{}", ::getpid());
    // A failed ASSERT leaves the test before the cleanup at its end, and mkfifo below fails if the
    // pipe is already there, so the folder has to start out empty.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The length is given because the text has a zero byte in it: 3 + 1 + 5 = 9. Without it the
    // string would end after "raw" and the test would not show that binary data survives the copy.
    put(dir / "IMG_1.CR3", std::string("raw\0bytes", 9));
    // The packet is handed over as text and comes back as the "xmp" companion; no such file is
    // read from the folder.
    auto copied = run_copy(CopyWork{(dir / "IMG_1.CR3").string(), "<packet/>", "IMG_1.CR3", 6, 4, nullptr},
                           "IMG_1.CR3");
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->bytes, std::string("raw\0bytes", 9));
    ASSERT_EQ(copied->sidecars.size(), 1u);
    EXPECT_EQ(copied->sidecars[0].first, "xmp");
    EXPECT_EQ(copied->sidecars[0].second, "<packet/>");
    // A FIFO would block a plain read until a writer comes.
    ASSERT_EQ(::mkfifo((dir / "pipe.CR3").c_str(), 0600), 0);
    // The read has to find out that this is not a regular file without waiting for a writer;
    // otherwise the test would hang here and not fail.
    auto fifo = read_regular_file((dir / "pipe.CR3").string(), base::kMaxPhotoBytes);
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error(), (dir / "pipe.CR3").string() + ": not a regular file");
    auto missing = read_regular_file((dir / "none").string(), base::kMaxPhotoBytes);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), (dir / "none").string() + ": No such file or directory");
    // A file past the cap is refused unread, and an original larger than the whole memory budget is
    // refused with its size (a sparse 8 GiB file: nothing of it is read).
    auto capped = read_regular_file((dir / "IMG_1.CR3").string(), 4);
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error(), (dir / "IMG_1.CR3").string() + ": larger than 4 bytes");
    // Growing a file this way adds a hole and no data on file systems with sparse files, so the
    // test needs little disk space. It does count on a memory budget below 8 GiB.
    fs::resize_file(dir / "IMG_1.CR3", std::uint64_t{8} << 30);
    auto huge = run_copy(CopyWork{(dir / "IMG_1.CR3").string(), "<packet/>", "IMG_1.CR3", 6, 4, nullptr},
                         "IMG_1.CR3");
    ASSERT_FALSE(huge);
    // 8 GiB is 8192 MiB, and the shift by 20 turns the budget from bytes into MiB. The message
    // starts with the photo's name, unlike the read errors above, which give the full path.
    EXPECT_EQ(huge.error(), fmt::format("IMG_1.CR3 needs 8192 MiB, over the memory budget of {} MiB",
                                        preview::memory::budget() >> 20));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vm::engine::exports
