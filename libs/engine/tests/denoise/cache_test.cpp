#include "denoise/cache.hpp"

#include <gtest/gtest.h>

#include <catalog/model.hpp>
#include <catalog/op.hpp>
#include <engine/denoise/state.hpp>
#include <engine/session/session.hpp>
#include <preview/media_cache.hpp>

#include "denoise/session_state.hpp"
#include "model_folder.hpp"

namespace {

using namespace vm;
using namespace vm::engine::denoise;
using denoise_test::Folder;
using denoise_test::write_file;
namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1'048'576;

// A library with raw photos and an active model; pictures are sparse files of a given size.
class DenoiseCache : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(s.open_library(dir.path / "lib.vmlx"));
        denoise_test::add_model(models(), "m", "m");
        write_file(models() / "settings.json", R"({"model":"m","cacheGb":0})");
        state(s).models_dir = models();
        refresh_active(s, true);
        for (int i = 0; i < 3; ++i) {
            auto p = catalog::Photo::make(
                s.new_photo_id(), catalog::Source::file((dir.path / ("r" + std::to_string(i))).string()), "r",
                "dng", 30, 20, "2026-01-01T00:00:00");
            p.kind = catalog::MediaKind::Raw;
            raws.push_back(p.id);
            ASSERT_TRUE(s.apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
        }
    }
    void TearDown() override { (void)s.close_library(); }

    fs::path models() const { return dir.path / "models"; }
    // The picture of photo i, `mib` MiB large, written `age` seconds ago.
    fs::path picture(int i, std::uint64_t mib, int age) {
        const auto path =
            fs::path(spec(s, *s.catalog().photo(raws[static_cast<std::size_t>(i)]))->first.path);
        write_file(path, "");
        fs::resize_file(path, mib * kMiB);
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age));
        return path;
    }
    bool indexed(int i) { return s.media().denoise().spec(raws[static_cast<std::size_t>(i)]) != nullptr; }

    Folder dir;
    engine::Session s;
    std::vector<PhotoId> raws;
};

TEST_F(DenoiseCache, RescanFollowsTheFiles) {
    const auto a = picture(0, 1, 10);
    picture(1, 1, 10);
    write_file(a.parent_path() / "0123456789abcdef0123456789abcdef.vmdn", "stray");
    reindex(s);
    EXPECT_TRUE(indexed(0));
    EXPECT_TRUE(indexed(1));
    EXPECT_FALSE(indexed(2));
    EXPECT_EQ(state(s).generation, 1u);
    reindex(s);
    EXPECT_EQ(state(s).generation, 1u);  // nothing changed

    fs::remove(a);  // deleted by hand
    reindex(s);
    EXPECT_FALSE(indexed(0));
    EXPECT_TRUE(indexed(1));
    EXPECT_EQ(state(s).generation, 2u);
    EXPECT_EQ(cache_usage(s).files, 2u);  // the stray picture counts until evicted or cleared
}

TEST_F(DenoiseCache, EvictionSparesWantedPicturesAndTheOneJustWritten) {
    // cacheGb 0 reads as 1 GiB.
    const auto oldest = picture(0, 400, 30);
    const auto wanted = picture(1, 400, 40);
    const auto newest = picture(2, 400, 20);
    reindex(s);
    auto settings = *s.develop_of(raws[1]);
    settings.enhance.denoise = 50;
    ASSERT_TRUE(s.set_develop(raws[1], settings, "Denoise"));
    evict(s, std::nullopt);
    // Unwanted pictures go first, oldest first, until the folder fits.
    EXPECT_FALSE(fs::exists(oldest));
    EXPECT_TRUE(fs::exists(wanted));
    EXPECT_TRUE(fs::exists(newest));
    EXPECT_FALSE(indexed(0));
    EXPECT_TRUE(indexed(1));

    // A limit of 20,000 GiB reads as 10,000: nothing goes.
    write_file(models() / "settings.json", R"({"model":"m","cacheGb":20000})");
    picture(0, 900, 50);
    evict(s, std::nullopt);
    EXPECT_EQ(cache_usage(s).files, 3u);

    // The picture just written stays even when it alone is over the limit.
    evict_to(s, 0, newest);
    EXPECT_TRUE(fs::exists(newest));
    EXPECT_EQ(cache_usage(s).files, 1u);
}

}  // namespace
