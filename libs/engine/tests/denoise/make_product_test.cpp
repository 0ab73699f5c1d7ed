/*
 * Makes denoised pictures from a raw sample through make_product and run_job, and checks the file
 * left on disk, the error and its text, and how often a model was loaded. The fixture's job()
 * builds each JobSpec around one CopyModel that the fixture keeps, so a test can cancel or throw
 * from inside a tile and afterwards read which threads ran. Jobs of one test share a single output
 * path, which lets a later or parallel job meet the picture of another. The sizing and layout
 * helpers are checked from plain values without the fixture.
 */
#include <gtest/gtest.h>

#include <base/thread.hpp>
#include <cell_copy.hpp>
#include <cmath>
#include <cstdlib>
#include <denoise_core/product.hpp>
#include <engine/denoise/make_product.hpp>
#include <engine/denoise/pump.hpp>
#include <json/value.hpp>
#include <mutex>
#include <raw/raw_image.hpp>
#include <set>
#include <thread>

#include "model_folder.hpp"

namespace {

using namespace vm;
using namespace vm::engine::denoise;
namespace fs = std::filesystem;
namespace product = vm::denoise_core::product;

const fs::path kTinydng =
    fs::path(VM_SAMPLES_DIR) / "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";

// A model whose tiles are the packed cells copied back to RGB; it notes the threads that ran tiles and
// can run a hook on every tile.
class CopyModel final : public Model, public denoise_core::TileRunner {
  public:
    // The hook runs before the lock is taken, so hooks of several tiles may overlap, and one that
    // throws ends the tile before its thread is noted.
    vm::expected<std::vector<float>, denoise_core::run::Error> run(std::span<const float> in) const override {
        if (on_tile) on_tile();
        {
            // Tiles can run on two threads at once and std::set takes no concurrent insert. The
            // scope ends before the copy, so the tiles themselves still run in parallel.
            std::lock_guard lock(mutex);
            const auto name = base::current_thread_name();
            threads.insert(name ? std::string(*name) : "?");
        }
        return vm::denoise_core::testing::cell_copy(in);
    }
    // The parameter hides the member `threads`. The count asked for is handed back unchanged, with
    // a reference to this object, which must outlive the run.
    RunWith runner(RunOn, std::uint32_t threads) override { return {*this, threads}; }
    base::expected<json::Value, std::string> self_test(RunOn) override { return json::Value(); }
    std::uint64_t bytes_per_tile() const override { return 1 << 20; }
    json::Value device(RunOn) override { return json::Value(); }

    std::function<void()> on_tile;
    mutable std::mutex mutex;
    mutable std::set<std::string> threads;
};

class DenoiseMakeProduct : public ::testing::Test {
  protected:
    // The loader keeps `this`, so a JobSpec must not outlive the fixture. Each call also gets its
    // own empty ModelSlot: a second job cannot pick up the model of the first, which is why the
    // load count tells whether a job got as far as loading.
    JobSpec job(const fs::path& source, const std::string& key = "k1") {
        JobSpec j;
        j.manifest.id = "m";
        j.manifest.tile = 64;
        j.manifest.overlap = 16;
        j.source = source;
        // Only the temporary root exists when the job starts; the folders `lib/denoise` have to be
        // made on the way to a successful write.
        j.out = dir.path / "lib" / "denoise" / "7.vmdn";
        j.key = key;
        j.model_path = dir.path / "m" / "model.onnx";
        j.model = std::make_shared<ModelSlot>();
        j.loader =
            std::make_shared<const Loader>([this](const fs::path&, const denoise_core::DenoiserManifest&)
                                               -> base::expected<std::shared_ptr<Model>, std::string> {
                ++loads;
                // Read when the loader runs, not when the job is built, so a test may set
                // `load_error` after calling job().
                if (!load_error.empty()) return base::unexpected(load_error);
                // Ownership is shared with the fixture, so the noted threads can still be read
                // after the job has let go of its model.
                return std::shared_ptr<Model>(model);
            });
        j.threads = 2;
        return j;
    }

    denoise_test::Folder dir;
    std::shared_ptr<CopyModel> model = std::make_shared<CopyModel>();
    // Atomic because two jobs may call their loaders from different threads.
    std::atomic<int> loads{0};
    std::string load_error;
};

TEST_F(DenoiseMakeProduct, TheTinydngPictureIsMadeOnceOnItsOwnPool) {
    const JobSpec j = job(kTinydng);
    JobProgress progress;
    ASSERT_EQ(setenv("VELMORA_PROFILE", "", 1), 0);
    // The capture is closed and the variable unset before the result is asserted: an ASSERT that
    // returned earlier would leave both in force for the tests that follow.
    testing::internal::CaptureStderr();
    const auto made = make_product(j, &progress);
    const std::string err = testing::internal::GetCapturedStderr();
    unsetenv("VELMORA_PROFILE");
    ASSERT_TRUE(made) << made.error().text;
    EXPECT_TRUE(*made);
    EXPECT_NE(err.find("[denoise] read + decode "), std::string::npos) << err;
    EXPECT_NE(err.find(" ms, model (set-up, tiles, blend) "), std::string::npos) << err;
    EXPECT_NE(err.find(" ms, write "), std::string::npos) << err;
    EXPECT_TRUE(product::is_current(j.out, "k1"));
    const auto header = product::read_header_at(j.out);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, 1734u);
    EXPECT_EQ(header->height, 1156u);
    EXPECT_GT(progress.total.load(), 1u);
    EXPECT_EQ(progress.done.load(), progress.total.load());
    EXPECT_EQ(loads.load(), 1);
    // With position 0, rfind can match only at the start, so this is a prefix test. A tile run
    // directly on the calling thread would appear here under that thread's name.
    for (const auto& name : model->threads) EXPECT_EQ(name.rfind("denoise-", 0), 0u) << name;
    EXPECT_EQ(pictures_being_made(), 0u);

    // Current already: false at once, even with the cancel flag set, and no model is loaded.
    JobProgress stop;
    stop.cancel = true;
    const JobSpec again = job(kTinydng);
    // Comparing the expected with `false` holds only for a value, so a Cancelled error could not
    // pass for "nothing to make".
    EXPECT_EQ(make_product(again, &stop), false);
    EXPECT_EQ(loads.load(), 1);
}

TEST_F(DenoiseMakeProduct, FailuresAndTheirTexts) {
    const fs::path jpeg = fs::path(VM_SAMPLES_DIR) / "jpeg/IMG_5910.jpg";
    const fs::path missing = dir.path / "gone.dng";
    const fs::path cut = dir.path / "cut.dng";
    // The first 2,000 bytes still pass as a raw file but cannot be decoded, so the row expects
    // Failed with a decoder text and not Unsupported.
    denoise_test::write_file(cut, denoise_test::read_file(kTinydng).substr(0, 2'000));
    struct Row {
        std::string name;
        fs::path source;
        std::function<void(JobSpec&)> change;
        bool cancel;
        MakeError::Kind kind;
        std::string text;  // a prefix
    };
    const std::vector<Row> rows = {
        {"jpeg", jpeg, {}, false, MakeError::Kind::Unsupported, "not a raw file"},
        {"missing",
         missing,
         {},
         false,
         MakeError::Kind::Failed,
         missing.string() + ": No such file or directory"},
        {"reader", kTinydng,
         [](JobSpec& j) {
             j.reader = [](const fs::path&) -> base::expected<std::vector<std::uint8_t>, std::string> {
                 return base::unexpected(std::string("the hook said no"));
             };
         },
         false, MakeError::Kind::Failed, "the hook said no"},
        {"cut", cut, {}, false, MakeError::Kind::Failed, "corrupt raw data: "},
        {"cancelled", kTinydng, {}, true, MakeError::Kind::Cancelled, ""},
        {"loader", kTinydng, [this](JobSpec&) { load_error = "bad weights"; }, false, MakeError::Kind::Failed,
         "the denoise model could not be loaded: bad weights"},
    };
    for (const auto& r : rows) {
        JobSpec j = job(r.source);
        // Applied after job() has filled the spec, so a row can replace a default such as the
        // reader; rows without a change hold an empty function, which must not be called.
        if (r.change) r.change(j);
        JobProgress progress;
        progress.cancel = r.cancel;
        const auto got = make_product(j, &progress);
        ASSERT_FALSE(got) << r.name;
        EXPECT_EQ(got.error().kind, r.kind) << r.name;
        EXPECT_EQ(got.error().text.rfind(r.text, 0), 0u) << r.name << ": " << got.error().text;
        EXPECT_FALSE(fs::exists(j.out)) << r.name;
        // The text lives in the fixture and not in the job, so it would carry over into the next
        // row.
        load_error.clear();
    }
    EXPECT_EQ(pictures_being_made(), 0u);
}

TEST_F(DenoiseMakeProduct, CancelWhileTilesRunKeepsTheOldPicture) {
    const JobSpec j = job(kTinydng, "new");
    // The picture on disk has the key "old" and the job has "new", so it does not count as current
    // and the job goes on to run tiles.
    const product::Picture old(4, 4);
    ASSERT_TRUE(product::write(j.out, old, "old"));
    JobProgress progress;
    // Setting the flag from inside a tile shows that a cancel is noticed once the model is at
    // work, not just before the start.
    model->on_tile = [&] { progress.cancel = true; };
    const auto got = make_product(j, &progress);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), MakeError::cancelled());
    EXPECT_TRUE(product::is_current(j.out, "old"));
}

TEST_F(DenoiseMakeProduct, TwoCallersForOnePictureMakeItOnce) {
    const JobSpec a = job(kTinydng), b = job(kTinydng);
    // Each thread writes its own result and both are read after the joins, so they need no lock.
    vm::expected<bool, MakeError> first = false, second = false;
    std::thread t1([&] { first = make_product(a, nullptr); });
    std::thread t2([&] { second = make_product(b, nullptr); });
    t1.join();
    t2.join();
    ASSERT_TRUE(first && second);
    // Exactly one caller reports true for having made the file; the other gets false, whichever
    // came first.
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(product::is_current(a.out, "k1"));
}

TEST(DenoiseMakeProductParts, TilesAtOnceAndLayouts) {
    constexpr std::uint64_t kGiB = 1ull << 30;
    // The memory limit divided by the bytes per tile is held between 1 and the smaller of the
    // threads and 4. With 8 threads, 3 GiB at 1 GiB a tile gives 3, 100 GiB gives 4, and half a
    // GiB still gives 1. Zero bytes per tile counts as one byte, so a limit of 3 gives 3 and
    // nothing divides by zero.
    const struct {
        std::uint32_t threads;
        std::uint64_t limit, per_tile;
        std::uint32_t at_once;
    } rows[] = {
        {0, 100 * kGiB, 1, 1},    {8, 3 * kGiB, kGiB, 3}, {8, 100 * kGiB, kGiB, 4},
        {2, 100 * kGiB, kGiB, 2}, {8, kGiB / 2, kGiB, 1}, {8, 3, 0, 3},
    };
    for (const auto& r : rows)
        EXPECT_EQ(tiles_at_once(r.threads, r.limit, r.per_tile), r.at_once) << r.threads << " " << r.limit;

    EXPECT_EQ(layout_of(raw::Cfa::bayer_static("RGGB")), (denoise_core::bayer::Layout{0, 0}));
    EXPECT_EQ(layout_of(raw::Cfa::bayer_static("GBRG")), (denoise_core::bayer::Layout{0, 1}));
    // Shifting by one column turns the rows BG/GR into GB/RG, which is GBRG, hence the same layout
    // as the line above.
    EXPECT_EQ(layout_of(raw::Cfa::bayer_static("BGGR").shifted(1, 0)), (denoise_core::bayer::Layout{0, 1}));
    EXPECT_EQ(layout_of(raw::Cfa::xtrans()), std::nullopt);
    EXPECT_EQ(layout_of(raw::Cfa{}), std::nullopt);
}

}  // namespace

namespace {

TEST_F(DenoiseMakeProduct, AFaultInTheJobIsAFailureAndFreesThePicture) {
    const JobSpec j = job(kTinydng);
    // The exception leaves a tile in the middle of the job. run_job has to turn it into a Failed
    // outcome with a fixed text, so "tile fault" itself does not reach the result.
    model->on_tile = [] { throw std::runtime_error("tile fault"); };
    JobProgress progress;
    ResultSlot result;
    run_job(j, progress, result);
    ASSERT_TRUE(result.outcome);
    const auto* failed = std::get_if<outcome::Failed>(&*result.outcome);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->why, "the denoiser stopped unexpectedly");
    EXPECT_FALSE(failed->unsupported);
    EXPECT_EQ(pictures_being_made(), 0u);
    EXPECT_FALSE(fs::exists(j.out));
    // The same job without the fault makes the picture: nothing of the fault stayed behind.
    model->on_tile = nullptr;
    // Job, progress and result are the ones from the failed run: the new outcome must replace the
    // Failed one, and the picture must be free to be made again.
    run_job(j, progress, result);
    EXPECT_TRUE(std::holds_alternative<outcome::Done>(*result.outcome));
}

}  // namespace
