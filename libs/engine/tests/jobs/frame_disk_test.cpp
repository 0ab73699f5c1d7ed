// The commands the driver ends in a later frame over a library on disk: the frames that start, step and
// end them do not wait for the disk (no data sync on the frame's thread: a busy disk holds such a frame for
// as long as the sync takes), and each answers only once what it wrote is on disk, as it does at once.
// A command whose new files take their names only once the journal holds their photos saves the journal
// in the frame that ends it, as every command run at once saves its changes before it answers.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <engine/commands/command.hpp>
#include <engine/faces/index.hpp>
#include <engine/jobs/driver.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <json/value.hpp>
#include <optional>
#include <preview/fs_hooks.hpp>
#include <set>
#include <string>
#include <sys_calls.hpp>
#include <thread>
#include <vector>

#include "../denoise/model_folder.hpp"
#include "../faces/face_nets.hpp"
#include "faces/session_state.hpp"
#include "parse_json.hpp"

namespace vm::engine::jobs {
namespace {

namespace fs = std::filesystem;
namespace sys = catalog::sys;
using denoise_test::Folder;
using denoise_test::write_file;

constexpr auto kAnswerWait = std::chrono::seconds(120);
constexpr auto kStepGap = std::chrono::milliseconds(2);
constexpr int kPortraits = 3;
constexpr std::size_t kFacesEach = 2;  // the face regions the portrait's XMP packet holds
constexpr const char* kPortrait = "jpeg/immich_portrait_mwg_faces.jpg";

// Counts the calls that wait for the disk made on the thread that makes it, while it watches; installed
// for every thread while it lives.
class FrameSyncs final : public sys::FaultPlan {
  public:
    FrameSyncs() { sys::install(this); }
    ~FrameSyncs() override { sys::install(nullptr); }
    FrameSyncs(const FrameSyncs&) = delete;
    FrameSyncs& operator=(const FrameSyncs&) = delete;

    int fail(sys::Call call) override {
        if (call != sys::Call::Sync && call != sys::Call::SyncDir && call != sys::Call::WritebackWait)
            return 0;
        if (watching_ && std::this_thread::get_id() == frame_) ++count_;
        return 0;
    }
    // Watches its thread while `steps` runs there.
    template <class Steps>
    auto watched(Steps&& steps) {
        watching_ = true;
        auto out = steps();
        watching_ = false;
        return out;
    }
    int count() const { return count_; }

  private:
    const std::thread::id frame_ = std::this_thread::get_id();
    std::atomic<bool> watching_{false};
    std::atomic<int> count_{0};
};

// The faces the session's index file holds, read as the program reads it at its start.
std::size_t faces_on_disk(Session& s, const fs::path& library) {
    const faces::Index& held = faces::state(s).index;
    faces::Index read;
    read.reset(held.model_id, held.dimension, held.path);
    EXPECT_EQ(read.path.value_or(fs::path()).parent_path(), library);
    return read.entries.size();
}

TEST(FrameDisk, CommandsEndedInALaterFrameSyncNothingOnTheFrameButTheJournalAndAnswerOnceWritten) {
    const fs::path sample = fs::path(VM_SAMPLES_DIR) / kPortrait;
    if (!fs::exists(sample)) GTEST_SKIP() << "sample not found: " << sample;
    Folder tmp;
    const fs::path library = tmp.path / "lib.vmlx";
    const fs::path card = tmp.path / "card";
    const fs::path models = tmp.path / "models";
    fs::create_directories(card);
    std::string bytes;
    {
        std::ifstream in(sample, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    for (int i = 0; i < kPortraits; ++i)  // distinct files of one picture
        write_file(card / ("P" + std::to_string(i) + ".jpg"), bytes + std::string(i + 1, 'x'));

    Session s;
    s.with_fs(preview::files::fs_hooks());
    ASSERT_TRUE(s.open_library(library));
    faces::state(s).models_dir = models;
    const fs::path net = tmp.path / "net.onnx";
    write_file(net, face_test::embedder_bytes());
    ASSERT_TRUE(s.execute("faces.models.install",
                          test_json::parse(R"({"acknowledged":true,"path":)" +
                                           json::to_string(json::Value(net.string())) + "}")));

    Driver driver;
    DriverHost host;
    host.resume_held = [] {};
    host.run = [&s](std::string_view name, json::Value params) -> Answer {
        auto r = s.execute(name, params);
        if (!r) return base::unexpected(r.error().to_string());
        return std::move(*r);
    };
    const auto ids = [&s] {
        std::string out = "[";
        for (const auto& [id, photo] : s.catalog().photos)
            out += (out.size() > 1 ? "," : "") + std::to_string(id.value);
        return out + "]";
    };
    // Each row the driver ends in a later frame, in the order they run, and what it must have left.
    const struct Row {
        std::string_view name;
        std::function<std::string()> params;
        std::function<void()> check;
        bool saves_journal_first = false;  // its files are named once the journal holds their photos
    } rows[] = {
        {"library.import",
         [&] { return R"({"paths":[)" + json::to_string(json::Value(card.string())) + "]}"; },
         [&] { EXPECT_EQ(s.catalog().photos.size(), static_cast<std::size_t>(kPortraits)); }},
        {"photo.duplicate",
         [&] {
             const catalog::PhotoId first = s.catalog().photos.begin()->first;
             s.select(Selection::single(first));
             return R"({"ids":[)" + std::to_string(first.value) + "]}";
         },
         [&] { EXPECT_EQ(s.catalog().photos.size(), static_cast<std::size_t>(kPortraits + 1)); }, true},
        {"faces.index", [&] { return R"({"budgetMs":600000,"ids":)" + ids() + "}"; },
         [&] {
             const std::size_t faces = kFacesEach * (kPortraits + 1);
             EXPECT_EQ(faces::state(s).index.entries.size(), faces);
             EXPECT_EQ(faces_on_disk(s, library), faces) << "answered before its embeddings were saved";
         }},
        {"faces.suggest", [&] { return std::string(R"({"budgetMs":600000})"); }, [] {}},
        {"faces.evaluate", [&] { return std::string(R"({"budgetMs":600000})"); }, [] {}},
    };

    // The walk covers every row whose work runs off the frame and ends on it.
    std::set<std::string_view> walked, ended_on_frame;
    for (const Row& row : rows) walked.insert(row.name);
    for (const CommandSpec& spec : cmd::command_specs())
        if (spec.defer.kind == Defer::Kind::import || spec.defer.kind == Defer::Kind::files_off_frame)
            ended_on_frame.insert(spec.name);
    EXPECT_EQ(walked, ended_on_frame);

    FrameSyncs syncs;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CommandSpec* spec = cmd::find(row.name);
        ASSERT_NE(spec, nullptr);
        const json::Value params = test_json::parse(row.params());
        const int before = syncs.count();
        auto started = syncs.watched([&] { return driver.start(s, *spec, params, host); });
        ASSERT_TRUE(started && *started) << "not started as a job";
        std::optional<Answer> answer;
        for (const auto until = std::chrono::steady_clock::now() + kAnswerWait;
             !answer && std::chrono::steady_clock::now() < until;) {
            syncs.watched([&] {
                driver.step_jobs(s, host);
                return 0;
            });
            if (auto got = (**started).try_recv())
                answer = std::move(*got);
            else
                std::this_thread::sleep_for(kStepGap);
        }
        ASSERT_TRUE(answer) << "no answer";
        ASSERT_TRUE(*answer) << answer->error();
        if (!row.saves_journal_first) {
            EXPECT_EQ(syncs.count(), before) << "the frames waited for the disk " << syncs.count() - before
                                             << " times: " << json::to_string(**answer);
        }
        row.check();
    }
}

}  // namespace
}  // namespace vm::engine::jobs
