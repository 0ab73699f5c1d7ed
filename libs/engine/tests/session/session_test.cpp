#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <base/fault.hpp>
#include <base/log.hpp>
#include <catalog/dates.hpp>
#include <catalog/file_store.hpp>
#include <catalog/journal.hpp>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <engine/session/library.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <sys_calls.hpp>
#include <thread>

#include "parse_json.hpp"
#include "session/browser_state.hpp"
#include "session/change_queue.hpp"
#include "session/edit_state.hpp"
#include "session/open_library.hpp"

namespace vm::engine {
namespace {

namespace fs = std::filesystem;
using catalog::Op;
using catalog::PhotoId;

using test_json::parse;

// Holds every append that reaches it while closed, until it opens.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool closed = false;
    std::atomic<int> waiting{0};

    void pass() {
        std::unique_lock lock(mutex);
        ++waiting;
        opened.wait(lock, [this] { return !closed; });
        --waiting;
    }
    void close() {
        std::lock_guard lock(mutex);
        closed = true;
    }
    void open() {
        {
            std::lock_guard lock(mutex);
            closed = false;
        }
        opened.notify_all();
    }
    // Opens after `delay` from a thread of its own, which ends at once when the gate opened sooner.
    std::thread open_after(std::chrono::milliseconds delay) {
        return std::thread([this, delay] {
            std::unique_lock lock(mutex);
            if (opened.wait_for(lock, delay, [this] { return !closed; })) return;
            closed = false;
            lock.unlock();
            opened.notify_all();
        });
    }
    // Waits (at most a few seconds) until an append waits here.
    bool holds_one() const {
        for (int i = 0; i < 500 && waiting.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return waiting.load() == 1;
    }
};

// The journal's store over the library folder, whose appends fail while `fail_appends` is set and wait
// at `gate` while it is closed.
class FlakyStore final : public catalog::Store {
  public:
    explicit FlakyStore(fs::path dir) : inner_(std::move(dir)) {}
    catalog::IoResult<std::optional<std::string>> read(std::string_view n) override { return inner_.read(n); }
    catalog::IoStatus write_atomic(std::string_view n, std::string_view b) override {
        return inner_.write_atomic(n, b);
    }
    catalog::IoResult<std::uint64_t> write_atomic_with(std::string_view n, const Writer& w) override {
        if (fail_snapshots)
            return catalog::io_fail(
                catalog::IoError::make(catalog::IoErrorKind::Other, "read-only file system"));
        if (n == catalog::kSnapshotFile) ++snapshots;
        return inner_.write_atomic_with(n, w);
    }
    catalog::IoStatus append(std::string_view n, std::string_view b) override {
        gate->pass();
        ++appends;
        if (*fail_appends)
            return catalog::io_fail(
                catalog::IoError::make(catalog::IoErrorKind::StorageFull, "No space left on device"));
        return inner_.append(n, b);
    }
    catalog::IoStatus truncate(std::string_view n, std::uint64_t l) override { return inner_.truncate(n, l); }
    std::string describe() const override { return inner_.describe(); }
    std::unique_ptr<catalog::Store> background_writer() override;

    std::shared_ptr<bool> fail_appends = std::make_shared<bool>(false);
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::shared_ptr<Gate> snapshot_gate =
        std::make_shared<Gate>();  // holds background snapshots while closed
    bool fail_snapshots = false;
    std::atomic<int> appends{0};
    int snapshots = 0;  // snapshot files written

  private:
    catalog::FsStore inner_;
};

// The background snapshot's store: its writes wait at `gate` while it is closed.
class HeldWriter final : public catalog::Store {
  public:
    HeldWriter(std::unique_ptr<catalog::Store> inner, std::shared_ptr<Gate> gate)
        : inner_(std::move(inner)), gate_(std::move(gate)) {}
    catalog::IoResult<std::optional<std::string>> read(std::string_view n) override {
        return inner_->read(n);
    }
    catalog::IoStatus write_atomic(std::string_view n, std::string_view b) override {
        return inner_->write_atomic(n, b);
    }
    catalog::IoResult<std::uint64_t> write_atomic_with(std::string_view n, const Writer& w) override {
        gate_->pass();
        return inner_->write_atomic_with(n, w);
    }
    catalog::IoStatus append(std::string_view n, std::string_view b) override { return inner_->append(n, b); }
    catalog::IoStatus truncate(std::string_view n, std::uint64_t l) override {
        return inner_->truncate(n, l);
    }
    std::string describe() const override { return inner_->describe(); }
    std::unique_ptr<catalog::Store> background_writer() override { return inner_->background_writer(); }

  private:
    std::unique_ptr<catalog::Store> inner_;
    std::shared_ptr<Gate> gate_;
};

std::unique_ptr<catalog::Store> FlakyStore::background_writer() {
    return std::make_unique<HeldWriter>(inner_.background_writer(), snapshot_gate);
}

class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / fmt::format("vm-session-{}-{}.vmlx", ::getpid(), n_++);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        base::log::set_sink({[](base::log::Level, std::string_view) { return true; },
                             [this](base::log::Level, std::string_view, std::string_view message) {
                                 logs.emplace_back(message);
                             }});
        open(*s);
    }
    void TearDown() override {
        s.reset();
        base::log::set_sink({});
        fs::remove_all(dir_);
    }

    void open(Session& session) {
        auto store = std::make_unique<FlakyStore>(dir_);
        journal_store = store.get();
        std::optional<catalog::LibraryLock> no_lock;
        ASSERT_TRUE(session.open_stores(
            {dir_, std::move(store), std::make_unique<catalog::FsStore>(dir_), true}, false, no_lock));
    }

    // Adds photos (not undoable) and writes them to the journal.
    std::vector<PhotoId> add_photos(int n) {
        std::vector<PhotoId> ids;
        for (int i = 0; i < n; ++i) {
            PhotoId id = s->new_photo_id();
            auto p = catalog::Photo::make(id, catalog::Source::file(fmt::format("/photos/img{}.jpg", i)),
                                          fmt::format("img{}.jpg", i), "jpeg", 100, 100,
                                          fmt::format("2024-05-0{}T10:00:00", 1 + i % 9));
            EXPECT_TRUE(s->apply_system(Op{Op::AddPhoto{std::move(p)}}));
            ids.push_back(id);
        }
        EXPECT_TRUE(s->persist());
        return ids;
    }
    std::uint8_t rating(PhotoId id) const { return s->catalog().photo(id)->rating; }
    double exposure(PhotoId id) const { return s->catalog().photo(id)->develop->light.exposure; }
    develop::DevelopSettings with_exposure(PhotoId id, double ev) const {
        develop::DevelopSettings d = *s->develop_of(id);
        d.light.exposure = ev;
        return d;
    }
    bool logged(std::string_view message) const {
        return std::find(logs.begin(), logs.end(), message) != logs.end();
    }
    // The ratings the journal's records set, in log order.
    std::vector<std::pair<PhotoId, std::uint8_t>> logged_ratings() const {
        std::vector<std::pair<PhotoId, std::uint8_t>> out;
        std::ifstream in(dir_ / "catalog.log");
        for (std::string line; std::getline(in, line);) {
            const auto decoded = catalog::journal::decode_line(line);
            if (const auto* r = decoded.op.get_if<Op::SetRating>(); r != nullptr)
                out.emplace_back(r->id, r->rating);
        }
        return out;
    }
    // A command that applies `op` and leaves its journal write for later, as the face pump does.
    static Session::Body later(Op op) {
        return [op](Session& x) -> CommandResult {
            if (auto r = x.apply_system(op); !r) return base::unexpected(r.error());
            ChangeQueue{x}.write_in_background();
            return json::Value();
        };
    }
    static Session::Body rate(PhotoId id, std::uint8_t stars) {
        return [id, stars](Session& x) -> CommandResult {
            if (auto c = x.commit("Rate", Op{Op::SetRating{id, stars}}); !c)
                return base::unexpected(c.error());
            return json::Value();
        };
    }
    std::size_t log_lines() const {
        std::ifstream in(dir_ / "catalog.log");
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);) n += !line.empty();
        return n;
    }

    std::unique_ptr<Session> s = std::make_unique<Session>();
    FlakyStore* journal_store = nullptr;
    fs::path dir_;
    std::vector<std::string> logs;
    static inline int n_ = 0;
};

TEST_F(SessionTest, ThousandAndOneCommitsKeepThousandUndoSteps) {
    auto ids = add_photos(1);
    for (int i = 0; i <= 1000; ++i)
        ASSERT_TRUE(
            s->commit(fmt::format("r{}", i), Op{Op::SetRating{ids[0], static_cast<std::uint8_t>(i % 6)}}));
    ASSERT_EQ(s->undo().size(), 1000u);
    EXPECT_EQ(s->undo().front().label, "r1");
    EXPECT_EQ(s->undo().back().label, "r1000");
    EXPECT_EQ(ChangeQueue{*s}.size(), 1001u);
}

// Undo and redo share the photo records of a step with the operation they apply: a step the catalog
// refuses stays on its stack exactly as it was, and once it applies, undo, redo and the journal give
// back the same catalog.
TEST_F(SessionTest, RefusedUndoKeepsItsStepWholeAndSharedRecordsStayApart) {
    auto ids = add_photos(3);
    ASSERT_TRUE(s->commit("Rate", Op{Op::SetRating{ids[1], 3}}));
    const std::string before = s->catalog().to_snapshot();
    catalog::Op::Batch removal;
    for (std::size_t i : {0u, 1u}) removal.ops.emplace_back(Op::RemovePhoto{ids[i]});
    ASSERT_TRUE(s->commit("Delete Permanently", Op{std::move(removal)}));
    ASSERT_TRUE(s->persist());
    const std::string removed = s->catalog().to_snapshot();
    const std::string step = s->undo().back().op.to_json();

    // Another photo under the second id makes the undo fail halfway; nothing of it stays applied.
    auto other = catalog::Photo::make(ids[1], catalog::Source::file("/photos/other.jpg"), "other.jpg", "jpeg",
                                      10, 10, "2024-06-01T10:00:00");
    ASSERT_TRUE(s->apply_system(Op{Op::AddPhoto{std::move(other)}}));
    const std::string blocked = s->catalog().to_snapshot();
    const std::size_t depth = s->undo().size();
    ASSERT_FALSE(s->execute("edit.undo", json::Value()));
    EXPECT_EQ(s->catalog().to_snapshot(), blocked);
    ASSERT_EQ(s->undo().size(), depth);
    EXPECT_EQ(s->undo().back().label, "Delete Permanently");
    EXPECT_EQ(s->undo().back().op.to_json(), step);
    EXPECT_TRUE(s->redo().empty());

    ASSERT_TRUE(s->apply_system(Op{Op::RemovePhoto{ids[1]}}));
    ASSERT_TRUE(s->execute("edit.undo", json::Value()));
    EXPECT_EQ(s->catalog().to_snapshot(), before);
    ASSERT_TRUE(s->execute("edit.redo", json::Value()));
    EXPECT_EQ(s->catalog().to_snapshot(), removed);

    // While the undo waits for the journal, its operation holds the records put back: a change to one
    // of them leaves the queued record as it was undone.
    *journal_store->fail_appends = true;
    ASSERT_FALSE(s->execute("edit.undo", json::Value()));
    EXPECT_EQ(s->catalog().to_snapshot(), before);
    ASSERT_TRUE(s->commit("Rate", Op{Op::SetRating{ids[1], 5}}));
    ASSERT_EQ(ChangeQueue{*s}.size(), 2u);
    const auto* queued = ChangeQueue{*s}.ops().front().get_if<Op::Batch>();
    ASSERT_NE(queued, nullptr);
    ASSERT_EQ(queued->ops.size(), 2u);
    const auto* put_back = queued->ops.front().get_if<Op::AddPhoto>();
    ASSERT_NE(put_back, nullptr);
    EXPECT_EQ(put_back->photo->id, ids[1]);
    EXPECT_EQ(put_back->photo->rating, 3);
    EXPECT_EQ(rating(ids[1]), 5);
    *journal_store->fail_appends = false;
    ASSERT_TRUE(s->persist());
    ASSERT_TRUE(s->execute("edit.undo", json::Value()));
    EXPECT_EQ(s->catalog().to_snapshot(), before);

    s.reset();
    s = std::make_unique<Session>();
    open(*s);
    EXPECT_EQ(s->catalog().to_snapshot(), before);
}

TEST_F(SessionTest, UndoAndRedoAreSymmetric) {
    auto ids = add_photos(2);
    s->select(Selection::single(ids[0]));
    ASSERT_TRUE(s->run_command("photo.rate", std::nullopt, [&](Session& x) -> CommandResult {
        if (auto r = x.commit("Rate", Op{Op::SetRating{ids[1], 4}}); !r) return base::unexpected(r.error());
        return json::Value();
    }));
    ASSERT_EQ(rating(ids[1]), 4);
    const std::size_t logged_before = log_lines();

    auto undone = s->execute("edit.undo", json::Value());
    ASSERT_TRUE(undone);
    EXPECT_EQ(*undone, parse(R"({"undone":"Rate"})"));
    EXPECT_EQ(rating(ids[1]), 0);
    EXPECT_EQ(s->undo().size(), 0u);
    EXPECT_EQ(s->redo().size(), 1u);
    // The undone photo is visible but not selected: it becomes the selection and the active photo.
    EXPECT_EQ(s->selection(), Selection::single(ids[1]));

    auto redone = s->execute("edit.redo", json::Value());
    ASSERT_TRUE(redone);
    EXPECT_EQ(*redone, parse(R"({"redone":"Rate"})"));
    EXPECT_EQ(rating(ids[1]), 4);
    EXPECT_EQ(s->undo().size(), 1u);
    EXPECT_EQ(s->redo().size(), 0u);
    // The journal recorded the undo and the redo as the operations they applied, in that order.
    EXPECT_EQ(log_lines(), logged_before + 2);

    auto nothing = s->execute("edit.redo", json::Value());
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().to_string(), "command `edit.redo` is not available right now: nothing to redo");
    EXPECT_EQ(s->command_journal().size(), 2u);

    ASSERT_TRUE(s->execute("edit.undo", json::Value()));
    ASSERT_TRUE(s->commit("Flag", Op{Op::SetFlag{ids[0], catalog::Flag::Pick}}));
    EXPECT_TRUE(s->redo().empty());
    auto infos = s->commands();
    EXPECT_EQ(infos[1].to_json(),
              R"({"id":"edit.redo","label":"Redo","menu":["Edit"],"shortcut":"Cmd+Shift+Z","params":"{}",)"
              R"("enabled":false,"disabled_reason":"nothing to redo"})");
    EXPECT_EQ(
        infos[0].to_json(),
        R"({"id":"edit.undo","label":"Undo","menu":["Edit"],"shortcut":"Cmd+Z","params":"{}","enabled":true})");
}

TEST_F(SessionTest, SliderDragIsOneUndoStepOneHistoryStepOneJournalRecord) {
    auto ids = add_photos(1);
    s->select(Selection::single(ids[0]));
    const std::size_t records_before = log_lines();
    auto step = [&](auto&& body) {
        return s->run_command("develop.set", std::nullopt, [&](Session& x) -> CommandResult {
            if (auto r = body(x); !r) return base::unexpected(r.error());
            return json::Value();
        });
    };
    ASSERT_TRUE(step([&](Session& x) { return x.begin_interaction("Exposure"); }));
    for (int i = 1; i <= 50; ++i)
        ASSERT_TRUE(step(
            [&](Session& x) { return x.set_develop(ids[0], with_exposure(ids[0], i / 10.0), "Exposure"); }));
    EXPECT_TRUE(s->undo().empty());
    EXPECT_TRUE(ChangeQueue{*s}.ops().empty());
    EXPECT_EQ(log_lines(), records_before);
    EXPECT_EQ(exposure(ids[0]), 5.0);
    ASSERT_TRUE(step([&](Session& x) { return x.end_interaction(); }));
    ASSERT_EQ(s->undo().size(), 1u);
    EXPECT_EQ(s->undo().back().label, "Exposure");
    ASSERT_EQ(s->catalog().photo(ids[0])->history.size(), 1u);
    EXPECT_EQ(s->catalog().photo(ids[0])->history[0].label, "Exposure");
    EXPECT_EQ(log_lines(), records_before + 1);

    // A drag that ends where it began leaves no trace.
    ASSERT_TRUE(s->begin_interaction("Contrast"));
    ASSERT_TRUE(s->set_develop(ids[0], with_exposure(ids[0], 1.0), "Contrast"));
    ASSERT_TRUE(s->set_develop(ids[0], with_exposure(ids[0], 5.0), "Contrast"));
    ASSERT_TRUE(s->end_interaction());
    EXPECT_EQ(s->undo().size(), 1u);
    EXPECT_EQ(s->catalog().photo(ids[0])->history.size(), 1u);

    // Undo during an open drag first makes the drag a step, then undoes exactly that step.
    ASSERT_TRUE(s->begin_interaction("Exposure"));
    ASSERT_TRUE(s->set_develop(ids[0], with_exposure(ids[0], -1.0), "Exposure"));
    auto undone = s->execute("edit.undo", json::Value());
    ASSERT_TRUE(undone);
    EXPECT_FALSE(s->interaction());
    EXPECT_EQ(exposure(ids[0]), 5.0);
    EXPECT_EQ(s->undo().size(), 1u);
}

TEST_F(SessionTest, TheActivePhotoLeftIsTheOneAsItIsWhenTheCommandStarts) {
    auto ids = add_photos(3);
    const auto select = [&](PhotoId id) {
        return s->run_command("library.select", json::Value::object(), [id](Session& x) -> CommandResult {
            x.select(Selection::single(id));
            return json::Value();
        });
    };
    const auto nothing = [&] {
        return s->run_command("journal.list", json::Value::object(),
                              [](Session&) -> CommandResult { return json::Value(); });
    };
    s->select(Selection::single(ids[0]));
    ASSERT_TRUE(nothing());
    // Selected outside a command: the command that moves on leaves that photo.
    s->select(Selection::single(ids[1]));
    ASSERT_TRUE(select(ids[2]));
    EXPECT_EQ(EditState{*s}.last_active(), ids[1]);
    // Removed between commands while selected, the photo is no active photo to leave; back in the
    // catalog, it is again.
    ASSERT_TRUE(nothing());
    const catalog::Photo kept = *s->catalog().photo(ids[2]);
    ASSERT_TRUE(s->apply_system(Op{Op::RemovePhoto{ids[2]}}));
    ASSERT_TRUE(select(ids[0]));
    EXPECT_EQ(EditState{*s}.last_active(), ids[1]);
    s->select(Selection::single(ids[2]));
    ASSERT_TRUE(nothing());
    ASSERT_TRUE(s->apply_system(Op{Op::AddPhoto{catalog::Photo(kept)}}));
    ASSERT_TRUE(select(ids[0]));
    EXPECT_EQ(EditState{*s}.last_active(), ids[2]);
}

TEST_F(SessionTest, TwentyFirstAutomaticVersionDropsTheOldest) {
    auto ids = add_photos(2);
    std::vector<catalog::Version> versions;
    auto settings = s->develop_of(ids[0]);
    for (int i = 0; i < 23; ++i) {
        bool user = i == 0 || i == 5 || i == 22;  // three versions the user made
        versions.push_back({fmt::format("v{}", i), "2024-01-01T00:00:00", settings, !user});
    }
    ASSERT_TRUE(s->apply_system(Op{Op::SetVersions{ids[0], versions}}));
    ASSERT_TRUE(s->commit("Exposure", *s->develop_op(ids[0], with_exposure(ids[0], 0.7), "Exposure")));
    s->select(Selection::single(ids[0]));
    s->use_clock([] { return std::string("2026-02-03T14:05:09"); });

    auto leave = [&] {
        return s->run_command("library.select", json::Value::object(), [&](Session& x) -> CommandResult {
            x.select(Selection::single(ids[1]));
            return json::Value();
        });
    };
    ASSERT_TRUE(leave());
    EXPECT_EQ(EditState{*s}.last_active(), ids[0]);
    const auto& after = s->catalog().photo(ids[0])->versions;
    ASSERT_EQ(after.size(), 23u);
    EXPECT_EQ(after.front().name, "v0");  // the user's first version stays
    EXPECT_EQ(after[1].name, "v2");       // v1, the oldest automatic one, is gone
    EXPECT_EQ(after[4].name, "v5");
    EXPECT_EQ(after[21].name, "v22");
    EXPECT_TRUE(after.back().auto_);
    EXPECT_EQ(after.back().created, "2026-02-03T14:05:09");
    EXPECT_EQ(after.back().name, catalog::dates::display_time("2026-02-03T14:05:09"));
    EXPECT_EQ(*after.back().settings, *s->develop_of(ids[0]));
    EXPECT_TRUE(ChangeQueue{*s}.ops().empty());  // journaled by the command's persist
    EXPECT_EQ(s->undo().size(), 1u);             // not undoable

    // Leaving it again unchanged adds nothing; neither does leaving an unedited photo.
    s->select(Selection::single(ids[0]));
    ASSERT_TRUE(leave());
    EXPECT_EQ(s->catalog().photo(ids[0])->versions.size(), 23u);
    s->select(Selection::single(ids[1]));
    ASSERT_TRUE(s->run_command("library.next", std::nullopt, [&](Session& x) -> CommandResult {
        x.select(Selection::single(ids[0]));
        return json::Value();
    }));
    EXPECT_TRUE(s->catalog().photo(ids[1])->versions.empty());
}

TEST_F(SessionTest, FailedAppendKeepsChangesRetriesAndThenWrites) {
    auto ids = add_photos(1);
    *journal_store->fail_appends = true;
    auto r = s->run_command("photo.rate", std::nullopt, [&](Session& x) -> CommandResult {
        if (auto c = x.commit("Rate", Op{Op::SetRating{ids[0], 5}}); !c) return base::unexpected(c.error());
        return json::Value();
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), EngineError::Kind::Unsaved);
    EXPECT_EQ(r.error().to_string(),
              "saved in memory but not written to disk: catalog storage: No space left on device; "
              "Kestrane Ruzidav will retry");
    EXPECT_EQ(rating(ids[0]), 5);
    ASSERT_TRUE(s->unsaved());
    EXPECT_EQ(s->unsaved()->first, 1u);
    EXPECT_TRUE(logged("library: 1 change(s) not written to disk: catalog storage: No space left on device"));

    // Within the retry delay the frame loop leaves the journal alone.
    const int appends = journal_store->appends;
    *journal_store->fail_appends = false;
    s->persist_if_dirty();
    EXPECT_EQ(journal_store->appends, appends);
    ASSERT_TRUE(s->unsaved());

    // A second change joins the queue behind the held one; a command that queued nothing keeps its result.
    ASSERT_TRUE(s->execute("journal.list", json::Value()));
    OpenLibrary{*s}.retry_append_at(std::chrono::steady_clock::now() - std::chrono::seconds(1));
    s->persist_if_dirty();
    EXPECT_EQ(journal_store->appends, appends + 1);
    EXPECT_FALSE(s->unsaved());
    EXPECT_TRUE(logged("library: queued changes written to disk"));

    s.reset();
    s = std::make_unique<Session>();
    open(*s);
    EXPECT_EQ(rating(ids[0]), 5);
}

// Changes nobody is told are saved go to the journal on the writer's thread: the command returns while
// the append waits on the disk, a change made meanwhile waits in the queue, and a command whose changes
// are acknowledged first waits for that append, so the log keeps the order the changes were made in.
TEST_F(SessionTest, ChangesLeftForLaterAreWrittenInTheBackgroundInTheirOrder) {
    auto ids = add_photos(2);
    Gate& gate = *journal_store->gate;
    gate.close();
    std::thread watchdog = gate.open_after(std::chrono::seconds(5));  // frees an append made in the call
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(s->run_command("faces.pump", std::nullopt, later(Op{Op::SetRating{ids[0], 4}})));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_TRUE(gate.holds_one());
    EXPECT_FALSE(s->changes_written());
    EXPECT_TRUE(s->run_command("faces.pump", std::nullopt, later(Op{Op::SetRating{ids[1], 1}})));
    s->persist_if_dirty();  // never waits for the disk
    EXPECT_EQ(ChangeQueue{*s}.size(), 1u);

    std::thread opener = gate.open_after(std::chrono::milliseconds(50));
    EXPECT_TRUE(s->run_command("photo.rate", std::nullopt, rate(ids[0], 2)));
    opener.join();
    watchdog.join();
    EXPECT_TRUE(s->changes_written());
    using Ratings = std::vector<std::pair<PhotoId, std::uint8_t>>;
    EXPECT_EQ(logged_ratings(), (Ratings{{ids[0], 4}, {ids[1], 1}, {ids[0], 2}}));

    // Changes queued outside any command are written at once, though the command after them leaves
    // its own for later.
    ASSERT_TRUE(s->apply_system(Op{Op::SetRating{ids[1], 3}}));
    gate.close();
    opener = gate.open_after(std::chrono::milliseconds(50));
    EXPECT_TRUE(s->run_command("faces.pump", std::nullopt, later(Op{Op::SetRating{ids[0], 5}})));
    EXPECT_EQ(logged_ratings().size(), 5u);
    opener.join();

    s.reset();
    s = std::make_unique<Session>();
    open(*s);
    EXPECT_EQ(rating(ids[0]), 5);
    EXPECT_EQ(rating(ids[1]), 3);
}

// A command that queues nothing does not wait for a save still on the writer's thread (the interface
// runs such commands every frame), and the changes queued after that save still reach the disk.
TEST_F(SessionTest, ACommandThatQueuesNothingDoesNotWaitForTheBackgroundSave) {
    auto ids = add_photos(2);
    Gate& gate = *journal_store->gate;
    gate.close();
    std::thread watchdog = gate.open_after(std::chrono::seconds(5));  // frees an append made in the call
    EXPECT_TRUE(s->run_command("faces.pump", std::nullopt, later(Op{Op::SetRating{ids[0], 4}})));
    EXPECT_TRUE(gate.holds_one());
    ASSERT_TRUE(s->apply_system(Op{Op::SetRating{ids[1], 2}}));
    const std::size_t queued = ChangeQueue{*s}.size();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(s->run_command("denoise.pump", std::nullopt,
                               [](Session&) -> CommandResult { return json::Value(); }));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_TRUE(gate.holds_one());
    EXPECT_EQ(ChangeQueue{*s}.size(), queued);
    gate.open();
    watchdog.join();
    EXPECT_TRUE(s->persist());
    EXPECT_TRUE(s->changes_written());
    using Ratings = std::vector<std::pair<PhotoId, std::uint8_t>>;
    EXPECT_EQ(logged_ratings(), (Ratings{{ids[0], 4}, {ids[1], 2}}));
}

// What was queued since a mark is the changes after it, in order, also when the mark is past the end (a
// save wrote the queue in between).
TEST_F(SessionTest, TheChangesQueuedSinceAMarkAreTheOnesAfterIt) {
    auto ids = add_photos(2);
    const std::size_t mark = ChangeQueue{*s}.size();
    ASSERT_TRUE(s->apply_system(Op{Op::SetRating{ids[0], 4}}));
    ASSERT_TRUE(s->apply_system(Op{Op::SetRating{ids[1], 2}}));
    const auto since = ChangeQueue{*s}.since(mark + 1);
    ASSERT_EQ(since.size(), 1u);
    const auto* rated = since[0].get_if<Op::SetRating>();
    ASSERT_NE(rated, nullptr);
    EXPECT_EQ(rated->id, ids[1]);
    EXPECT_EQ(ChangeQueue{*s}.since(mark).size(), 2u);
    EXPECT_TRUE(ChangeQueue{*s}.since(mark + 3).empty());
}

// Only the outermost command leaves its changes for later: a nested one that asks for it (the face pump's
// step run inside another command) is saved with the command around it, before that command returns.
TEST_F(SessionTest, ANestedCommandDoesNotLeaveTheOuterCommandsChangesForLater) {
    auto ids = add_photos(2);
    Gate& gate = *journal_store->gate;
    gate.close();
    std::thread opener = gate.open_after(std::chrono::milliseconds(50));
    const Op op{Op::SetRating{ids[0], 4}};
    EXPECT_TRUE(s->run_command("outer", std::nullopt, [&op](Session& x) -> CommandResult {
        return x.run_command("faces.pump", std::nullopt, later(op));
    }));
    EXPECT_TRUE(s->changes_written());
    opener.join();
    using Ratings = std::vector<std::pair<PhotoId, std::uint8_t>>;
    EXPECT_EQ(logged_ratings(), (Ratings{{ids[0], 4}}));
}

// A background append that fails tells nobody but the log; its changes go back in front of the queue
// and reach the journal before the next command's, after the retry delay.
TEST_F(SessionTest, AFailedBackgroundAppendPutsItsChangesBackInFront) {
    auto ids = add_photos(1);
    *journal_store->fail_appends = true;
    ASSERT_TRUE(s->run_command("faces.pump", std::nullopt, later(Op{Op::SetRating{ids[0], 4}})));
    EXPECT_TRUE(s->settle_background_append(true));
    ASSERT_TRUE(s->unsaved());
    EXPECT_EQ(s->unsaved()->first, 1u);
    EXPECT_TRUE(logged("library: 1 change(s) not written to disk: catalog storage: No space left on device"));

    // Within the retry delay neither the frame loop nor the next pump tries again.
    const int appends = journal_store->appends;
    *journal_store->fail_appends = false;
    s->persist_if_dirty();
    ASSERT_TRUE(s->run_command("faces.pump", std::nullopt, later(Op{Op::SetRating{ids[0], 1}})));
    EXPECT_TRUE(s->settle_background_append(true));
    EXPECT_EQ(journal_store->appends, appends);
    EXPECT_EQ(ChangeQueue{*s}.size(), 2u);

    ASSERT_TRUE(s->run_command("photo.rate", std::nullopt, rate(ids[0], 2)));
    EXPECT_FALSE(s->unsaved());
    EXPECT_TRUE(logged("library: queued changes written to disk"));
    using Ratings = std::vector<std::pair<PhotoId, std::uint8_t>>;
    EXPECT_EQ(logged_ratings(), (Ratings{{ids[0], 4}, {ids[0], 1}, {ids[0], 2}}));
}

// While changes wait after a failed append, nothing that runs every frame tries the journal again before the
// retry is due (the frame loop, a command that queues nothing, changes left for later): one try and one log
// line per retry. A command whose own changes are acknowledged still tries at once, as it says whether they
// were saved.
TEST_F(SessionTest, HeldChangesAreRetriedAndLoggedAtTheRetrysPaceWhateverRunsEachFrame) {
    auto ids = add_photos(1);
    *journal_store->fail_appends = true;
    ASSERT_FALSE(s->run_command("photo.rate", std::nullopt, rate(ids[0], 5)));
    const auto failures = [&] {
        return std::ranges::count_if(
            logs, [](const std::string& m) { return m.find("change(s) not written to disk") != m.npos; });
    };
    const auto frames = [&](int n) {
        for (int frame = 0; frame < n; ++frame) {
            s->persist_if_dirty();
            EXPECT_TRUE(s->run_command("denoise.pump", std::nullopt,
                                       [](Session&) -> CommandResult { return json::Value(); }));
            const auto stars = static_cast<std::uint8_t>(frame % 5);
            EXPECT_TRUE(s->run_command("faces.pump", std::nullopt, later(Op{Op::SetRating{ids[0], stars}})));
            EXPECT_TRUE(s->settle_background_append(true));
        }
    };
    const int appends = journal_store->appends;
    EXPECT_EQ(failures(), 1);
    frames(20);
    EXPECT_EQ(journal_store->appends, appends);
    EXPECT_EQ(failures(), 1);

    OpenLibrary{*s}.retry_append_at(std::chrono::steady_clock::now() - std::chrono::seconds(1));
    frames(20);
    EXPECT_EQ(journal_store->appends, appends + 1);
    EXPECT_EQ(failures(), 2);

    ASSERT_FALSE(s->run_command("photo.rate", std::nullopt, rate(ids[0], 1)));
    EXPECT_EQ(journal_store->appends, appends + 2);
    EXPECT_EQ(failures(), 3);

    *journal_store->fail_appends = false;
    OpenLibrary{*s}.retry_append_at(std::chrono::steady_clock::now() - std::chrono::seconds(1));
    s->persist_if_dirty();
    EXPECT_TRUE(s->settle_background_append(true));
    EXPECT_TRUE(s->changes_written());
    EXPECT_EQ(logged_ratings().back(), (std::pair{ids[0], std::uint8_t{1}}));
}

// The same through the file layer itself: the disk is full for every write while the plan is in.
class FullDisk final : public catalog::sys::FaultPlan {
  public:
    int fail(catalog::sys::Call call) override { return call == catalog::sys::Call::Write ? ENOSPC : 0; }
};

TEST_F(SessionTest, AFullDiskHoldsTheChangeUntilTheJournalCanTakeIt) {
    auto ids = add_photos(2);
    const std::size_t before = log_lines();
    FullDisk full;
    catalog::sys::install(&full);
    auto r = s->run_command("photo.rate", std::nullopt, [&](Session& x) -> CommandResult {
        if (auto c = x.commit("Rate", Op{Op::SetRating{ids[1], 2}}); !c) return base::unexpected(c.error());
        return json::Value();
    });
    catalog::sys::install(nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), EngineError::Kind::Unsaved);
    EXPECT_EQ(rating(ids[1]), 2);
    EXPECT_EQ(log_lines(), before);  // the failed append was cut back

    OpenLibrary{*s}.retry_append_at(std::chrono::steady_clock::now() - std::chrono::seconds(1));
    s->persist_if_dirty();
    EXPECT_FALSE(s->unsaved());
    EXPECT_EQ(log_lines(), before + 1);
}

TEST_F(SessionTest, ClosingAfterAFailedAppendSavesTheChangesInTheClosingSnapshot) {
    auto ids = add_photos(3);
    *journal_store->fail_appends = true;
    for (int i = 0; i < 3; ++i) {
        auto r = s->run_command("photo.rate", std::nullopt, [&](Session& x) -> CommandResult {
            if (auto c = x.commit("Rate", Op{Op::SetRating{ids[static_cast<std::size_t>(i)], 3}}); !c)
                return base::unexpected(c.error());
            return json::Value();
        });
        ASSERT_FALSE(r);
    }
    ASSERT_EQ(s->unsaved()->first, 3u);
    ASSERT_TRUE(s->close_library());
    EXPECT_TRUE(logged("library: 3 queued change(s) saved in the closing snapshot"));
    EXPECT_TRUE(ChangeQueue{*s}.ops().empty());
    EXPECT_FALSE(s->unsaved());

    s.reset();
    s = std::make_unique<Session>();
    open(*s);
    for (auto id : ids) EXPECT_EQ(rating(id), 3);
}

// The file's inode and modification time: a file written again is a new file renamed over it.
std::pair<ino_t, std::int64_t> identity(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {0, 0};
    constexpr std::int64_t kNsPerSecond = 1'000'000'000;
    return {st.st_ino, static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNsPerSecond + st.st_mtim.tv_nsec};
}

TEST_F(SessionTest, ClosingWritesTheSnapshotAgainOnlyWhenTheCatalogIsNotTheOneItHolds) {
    const auto ids = add_photos(2);
    ASSERT_TRUE(s->close_library());
    const auto dragged = [](Session& x) {
        ASSERT_TRUE(x.selection().active);
        ASSERT_TRUE(x.begin_interaction("Exposure"));
        develop::DevelopSettings d = *x.develop_of(*x.selection().active);
        d.light.exposure = 1.5;
        ASSERT_TRUE(x.set_develop(*x.selection().active, d, "Exposure"));
    };
    struct Case {
        const char* name;
        std::function<void(Session&)> act;
        bool writes;
    };
    const Case cases[] = {
        {"nothing done", [](Session&) {}, false},
        {"a rating",
         [&](Session& x) { ASSERT_TRUE(x.run_command("photo.rate", std::nullopt, rate(ids[1], 4))); }, true},
        {"an identifier handed out", [](Session& x) { (void)x.new_photo_id(); }, true},
        {"a drag still under way", dragged, true},
        {"a compaction", [](Session& x) { ASSERT_TRUE(x.compact_library()); }, false},
    };
    for (const Case& c : cases) {
        s.reset();
        s = std::make_unique<Session>();
        open(*s);
        c.act(*s);
        const int written = journal_store->snapshots;
        const auto before = identity(dir_ / "catalog.snap");
        ASSERT_TRUE(s->close_library()) << c.name;
        EXPECT_EQ(journal_store->snapshots - written, c.writes ? 1 : 0) << c.name;
        EXPECT_EQ(identity(dir_ / "catalog.snap") == before, !c.writes) << c.name;
        EXPECT_EQ(log_lines(), 0u) << c.name;
        // Closing once more finds the snapshot it wrote.
        ASSERT_TRUE(s->close_library()) << c.name;
        EXPECT_EQ(journal_store->snapshots - written, c.writes ? 1 : 0) << c.name;
    }

    // Records a session left in the log without closing go into the snapshot.
    ASSERT_TRUE(s->run_command("photo.rate", std::nullopt, rate(ids[0], 2)));
    s.reset();
    s = std::make_unique<Session>();
    open(*s);
    const int written = journal_store->snapshots;
    ASSERT_TRUE(s->close_library());
    EXPECT_EQ(journal_store->snapshots - written, 1);
    EXPECT_EQ(log_lines(), 0u);

    s.reset();
    s = std::make_unique<Session>();
    open(*s);
    EXPECT_EQ(rating(ids[0]), 2);
    EXPECT_EQ(rating(ids[1]), 4);
    EXPECT_EQ(exposure(*s->selection().active), 1.5);
    EXPECT_EQ(s->new_photo_id().value, ids[1].value + 2);  // the one handed out is not handed out again
}

// A snapshot written in the background, or one whose log still holds the records it has, is the catalog
// that closing would write again: closing writes none then, and writes one when anything came after.
TEST_F(SessionTest, ClosingAfterABackgroundSnapshotWritesAnotherOnlyWhenSomethingCameAfterIt) {
    const auto ids = add_photos(2);
    ASSERT_TRUE(s->close_library());
    const auto snapshot_done = [](Session& x) {
        for (int i = 0; i < 2000; ++i) {
            x.persist_if_dirty();
            const auto stats = x.journal_stats();
            if (stats && !stats->snapshot_running && stats->snapshots > 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    };
    // Each case first rates the second photo, so that the background snapshot holds a change.
    struct Case {
        const char* name;
        std::function<void(Session&, FlakyStore&)> act;
        bool writes;
        std::uint8_t rating;  // of the second photo afterwards
    };
    const Case cases[] = {
        {"finished, nothing after",
         [&](Session& x, FlakyStore&) {
             x.compact_soon();
             ASSERT_TRUE(snapshot_done(x));
         },
         false, 1},
        {"still running at the close, nothing after",
         [](Session& x, FlakyStore& store) {
             store.snapshot_gate->close();
             x.compact_soon();
             ASSERT_TRUE(store.snapshot_gate->holds_one());
             std::thread([gate = store.snapshot_gate] {
                 std::this_thread::sleep_for(std::chrono::milliseconds(50));
                 gate->open();
             }).detach();
         },
         false, 2},
        {"a rating after it",
         [&](Session& x, FlakyStore&) {
             x.compact_soon();
             ASSERT_TRUE(snapshot_done(x));
             ASSERT_TRUE(x.run_command("photo.rate", std::nullopt, rate(ids[1], 5)));
         },
         true, 5},
        {"an identifier handed out while it ran",
         [](Session& x, FlakyStore& store) {
             store.snapshot_gate->close();
             x.compact_soon();
             ASSERT_TRUE(store.snapshot_gate->holds_one());
             (void)x.new_photo_id();
             store.snapshot_gate->open();
         },
         true, 4},
    };
    std::uint8_t stars = 0;
    for (const Case& c : cases) {
        s.reset();
        s = std::make_unique<Session>();
        open(*s);
        ASSERT_TRUE(s->run_command("photo.rate", std::nullopt, rate(ids[1], ++stars))) << c.name;
        c.act(*s, *journal_store);
        const int written = journal_store->snapshots;
        ASSERT_TRUE(s->close_library()) << c.name;
        EXPECT_EQ(journal_store->snapshots - written, c.writes ? 1 : 0) << c.name;
        EXPECT_EQ(log_lines(), 0u) << c.name;
        s.reset();
        s = std::make_unique<Session>();
        open(*s);
        EXPECT_EQ(rating(ids[1]), c.rating) << c.name;
    }

    // A log that still holds the records of the snapshot after it (the program ended before the log
    // restarted) is emptied, and no snapshot is written.
    ASSERT_TRUE(s->run_command("photo.rate", std::nullopt, rate(ids[0], 2)));
    const std::string folded = [&] {
        std::ifstream in(dir_ / "catalog.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    ASSERT_FALSE(folded.empty());
    ASSERT_TRUE(s->close_library());
    const auto snapshot = identity(dir_ / "catalog.snap");
    std::ofstream(dir_ / "catalog.log", std::ios::binary | std::ios::trunc) << folded;
    s.reset();
    s = std::make_unique<Session>();
    open(*s);
    const int written = journal_store->snapshots;
    ASSERT_TRUE(s->close_library());
    EXPECT_EQ(journal_store->snapshots - written, 0);
    EXPECT_EQ(identity(dir_ / "catalog.snap"), snapshot);
    EXPECT_EQ(log_lines(), 0u);
    s.reset();
    s = std::make_unique<Session>();
    open(*s);
    EXPECT_EQ(rating(ids[0]), 2);
    EXPECT_EQ(rating(ids[1]), 4);
    EXPECT_EQ(s->new_photo_id().value, ids[1].value + 2);  // the one handed out is not handed out again
}

TEST_F(SessionTest, ClosingWhenNeitherAppendNorSnapshotWorks) {
    auto ids = add_photos(1);
    *journal_store->fail_appends = true;
    journal_store->fail_snapshots = true;
    ASSERT_TRUE(s->commit("Rate", Op{Op::SetRating{ids[0], 2}}));
    auto r = s->close_library();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), EngineError::Kind::Unsaved);
    EXPECT_NE(r.error().detail().find("; snapshot: "), std::string::npos) << r.error().detail();
    EXPECT_EQ(ChangeQueue{*s}.size(), 1u);  // still held
}

TEST_F(SessionTest, AFaultAfterACommitStillPersistsTheCommit) {
    auto ids = add_photos(1);
    const std::size_t before = log_lines();
    auto r = s->run_command("photo.rate", json::Value::object(), [&](Session& x) -> CommandResult {
        (void)x.commit("Rate", Op{Op::SetRating{ids[0], 1}});
        VM_CHECK(false, "index out of range");
        return json::Value();
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "`photo.rate` failed unexpectedly: index out of range");
    EXPECT_EQ(log_lines(), before + 1);
    EXPECT_TRUE(s->command_journal().empty());
    EXPECT_EQ(ChangeQueue{*s}.depth(), 0u);
    EXPECT_TRUE(s->execute("edit.undo", json::Value()));
}

TEST_F(SessionTest, NestedStepsPersistOnceAfterTheOutermost) {
    auto ids = add_photos(1);
    const std::size_t before = log_lines();
    auto rate = [&](std::uint8_t r) {
        return [&, r](Session& x) -> CommandResult {
            if (auto c = x.commit("Rate", Op{Op::SetRating{ids[0], r}}); !c)
                return base::unexpected(c.error());
            return json::Value();
        };
    };
    ASSERT_TRUE(s->run_command("outer", json::Value::object(), [&](Session& x) -> CommandResult {
        EXPECT_TRUE(x.run_command("inner", json::Value::object(), rate(1)));
        EXPECT_EQ(log_lines(), before);  // nothing written while the outer step runs
        return rate(2)(x);
    }));
    EXPECT_EQ(log_lines(), before + 2);
    ASSERT_EQ(s->command_journal().size(), 1u);
    EXPECT_EQ(s->command_journal()[0].command, "outer");
}

TEST_F(SessionTest, AFailedCommandKeepsItsOwnErrorWhenTheJournalFailsToo) {
    auto ids = add_photos(1);
    *journal_store->fail_appends = true;
    auto r = s->run_command("photo.rate", std::nullopt, [&](Session& x) -> CommandResult {
        (void)x.commit("Rate", Op{Op::SetRating{ids[0], 3}});
        return base::unexpected(EngineError::message("the second photo is gone"));
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "the second photo is gone");
    ASSERT_TRUE(s->unsaved());  // the change waits for the retry
    EXPECT_EQ(rating(ids[0]), 3);
}

TEST_F(SessionTest, NonFiniteSettingsNeverReachTheCatalog) {
    auto ids = add_photos(1);
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        auto r = s->set_develop(ids[0], with_exposure(ids[0], bad), "Exposure");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), EngineError::Kind::Catalog);
        EXPECT_TRUE(std::isfinite(exposure(ids[0])));
        EXPECT_TRUE(ChangeQueue{*s}.ops().empty());
        EXPECT_TRUE(s->undo().empty());
    }
}

TEST_F(SessionTest, ViewFileWrittenOnlyWhenTheViewChanged) {
    auto ids = add_photos(3);
    ASSERT_TRUE(s->close_library());
    EXPECT_FALSE(fs::exists(dir_ / "view.json"));  // nothing shown was changed since opening

    s.reset();
    s = std::make_unique<Session>();
    open(*s);
    ASSERT_TRUE(s->selection().active);  // the first visible photo
    s->select(Selection{{ids[2], ids[0]}, ids[2]});
    catalog::Sort ascending = s->sort();
    ascending.ascending = true;
    BrowserState{*s}.set_sort(ascending);
    ASSERT_TRUE(s->close_library());
    std::ifstream in(dir_ / "view.json");
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), fmt::format(R"({{
  "source": {{
    "kind": "all"
  }},
  "browse": null,
  "library_folder": null,
  "sort": {{
    "key": "captureDate",
    "ascending": true,
    "group": "auto",
    "seed": 0
  }},
  "selection": {{
    "ids": [
      {},
      {}
    ],
    "active": {}
  }}
}})",
                                      ids[2].value, ids[0].value, ids[2].value));

    s.reset();
    s = std::make_unique<Session>();
    open(*s);
    EXPECT_EQ(s->selection(), (Selection{{ids[2], ids[0]}, ids[2]}));
    EXPECT_TRUE(s->sort().ascending);
}

}  // namespace
}  // namespace vm::engine
