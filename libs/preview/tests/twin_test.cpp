/*
 * Tests how a plain picture and its denoised twin travel together, from decoding through loading
 * to the cache's references. Small synthetic pictures stand for the plain and denoised results,
 * and their values or widths reveal which one came back. Fake loaders and checks replace real
 * decoding where only the choice between pictures matters; the decoding test alone reads a real
 * DNG. The cache test builds references without loading them.
 */
#include <gtest/gtest.h>

#include <catalog/model.hpp>
#include <cmath>
#include <denoise_core/product.hpp>
#include <fstream>
#include <iterator>
#include <preview/decode.hpp>
#include <preview/fs_hooks.hpp>
#include <preview/media_cache.hpp>
#include <preview/smart_preview.hpp>
#include <preview/source.hpp>
#include <preview/twin.hpp>
#include <raw/develop.hpp>
#include <raw/probe.hpp>

#include "temp_dir.hpp"

namespace twin_test {

namespace fs = std::filesystem;
using vm::preview::DecodedSource;
using vm::preview::DenoiseCheck;
using vm::preview::DenoiseSpec;
using vm::preview::PairLoader;
using vm::preview::SourceRef;
using vm::preview::Twin;
using Picture = vm::raster::Image<vm::raster::RgbF>;
namespace product = vm::denoise_core::product;
namespace files = vm::preview::files;

constexpr const char* kDng = "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";

// Only red is constant: green rises by 0.001 per column and blue by 0.002 per row, so a shifted or
// transposed picture compares unequal. With v = 0.2, pixel (3, 2) is about (0.2, 0.103, 0.004).
// Pictures made with different v have the same blue.
Picture flat(std::uint64_t w, std::uint64_t h, float v) {
    return Picture::from_fn(w, h, [&](std::uint64_t x, std::uint64_t y) {
        return vm::raster::RgbF{v, v * 0.5f + 0.001f * static_cast<float>(x), 0.002f * static_cast<float>(y)};
    });
}

// A plain picture of 8 × 4 with a twin whose values are higher.
DecodedSource with_twin(std::uint64_t w = 8, std::uint64_t h = 4) {
    DecodedSource s;
    s.image = std::make_shared<const Picture>(flat(8, 4, 0.2f));
    s.twin = std::make_shared<Twin>(std::make_shared<const Picture>(flat(w, h, 0.6f)));
    return s;
}

// The expected blend, computed on a copy because blend writes into its first argument. Callers
// compare it pixel for pixel without tolerance, so the weight passed must be the already rounded
// one.
Picture blended(const DecodedSource& s, float weight) {
    Picture out = *s.image;
    EXPECT_TRUE(product::blend(out, *s.twin->denoised, weight));
    return out;
}

TEST(DecodedSourceTwin, AmountsPickThePictureTheTwinOrTheirBlendInThousandths) {
    const DecodedSource s = with_twin();
    // Shared pointers are compared here, so the plain picture itself must come back and not an
    // equal copy. NaN counts as no denoising.
    for (const float amount : {0.0f, -1.0f, NAN}) EXPECT_EQ(s.image_for(amount), s.image) << amount;
    EXPECT_EQ(s.image_for(1.0f), s.twin->denoised);
    EXPECT_EQ(s.image_for(2.5f), s.twin->denoised);
    // An amount strictly between 0 and 1 stays a blend: 0.0004 would round to 0 thousandths but is
    // held at 1, and 0.9996 would round to 1000 but is held at 999.
    EXPECT_EQ(*s.image_for(0.0004f), blended(s, 0.001f));
    EXPECT_EQ(*s.image_for(0.9996f), blended(s, 0.999f));
    EXPECT_EQ(*s.image_for(0.5f), blended(s, 0.5f));
    // A plain picture of 8 × 4 has 32 pixels of 12 bytes each; the twin counts for twice that.
    EXPECT_EQ(s.bytes(), 640u + 12u * 32u + 24u * 32u);

    // The last blend is kept: the same amount gives the same picture, another replaces it.
    const auto half = s.image_for(0.5f);
    EXPECT_EQ(s.image_for(0.5004f), half);  // 500 per mille as well
    const auto third = s.image_for(0.3f);
    EXPECT_NE(third, half);
    // The blend for 0.3 displaced the one for 0.5, which is now computed anew. Since half still
    // owns the old picture, its address cannot be reused and the pointers must differ.
    EXPECT_NE(s.image_for(0.5f), half);
    // Copies share the twin and its blend.
    const DecodedSource copy = s;
    EXPECT_EQ(copy.image_for(0.5f), s.image_for(0.5f));

    // A twin of another size is ignored at every amount.
    const DecodedSource odd = with_twin(8, 5);
    // The twin has 5 rows against 4, so even amount 1 must give the plain picture.
    for (const float amount : {0.3f, 1.0f}) EXPECT_EQ(odd.image_for(amount), odd.image) << amount;
}

// A pair loader that answers a fixed picture, with or without a denoised one, and counts its calls.
struct FakePair {
    bool denoised = true;
    // Shared, so that copies of this struct and the loaders made from them add to one count.
    std::shared_ptr<int> calls = std::make_shared<int>(0);
    std::shared_ptr<const PairLoader> make() const {
        return std::make_shared<const PairLoader>(
            [d = denoised, c = calls](std::string_view, std::uint64_t,
                                      const DenoiseSpec&) -> files::LoadResult {
                ++*c;
                files::Loaded out;
                out.picture = flat(8, 4, 0.2f);
                // Without a denoised picture the load still succeeds, which is how a row tells a
                // missing twin from a failed load.
                if (d) out.denoised = flat(8, 4, 0.6f);
                return out;
            });
    }
};

// Fails on every call, so its error text in a result shows that the original was tried and nothing
// replaced it.
std::shared_ptr<const vm::preview::SourceLoader> failing_loader() {
    return std::make_shared<const vm::preview::SourceLoader>(
        [](std::string_view, std::uint64_t) -> files::LoadResult {
            return vm::base::unexpected<std::string>("a.dng: damaged");
        });
}

std::shared_ptr<const DenoiseCheck> answering(vm::base::expected<bool, std::string> answer) {
    return std::make_shared<const DenoiseCheck>([answer] { return answer; });
}

// Each row pairs a check with a loader and names the one outcome allowed. The smart preview is
// readable in every row, so an error outcome proves that it was deliberately not used.
TEST(SourceRefDenoise, TheCheckDecidesAndACheckedPictureNeverFallsBackToTheSmartPreview) {
    vm::preview::test::TempDir dir;
    // The width of 20 tells the smart preview from the fake pair's pictures, which are 8 wide.
    auto vmsp = vm::preview::smart::encode(flat(20, 10, 0.3f), std::nullopt);
    ASSERT_TRUE(vmsp);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // anything loads it.
    std::ofstream(dir / "ok.vmsp", std::ios::binary)
        .write(reinterpret_cast<const char*>(vmsp->data()), std::ssize(*vmsp));
    const std::string smart = (dir / "ok.vmsp").string();
    const FakePair pair, bare{false};
    const struct {
        const char* what;
        std::shared_ptr<const DenoiseCheck> check;
        FakePair loader;
        std::string outcome;  // "twin", "plain" (the original), "smart", or the error text
    } rows[] = {
        {"no check: the pair", nullptr, pair, "twin"},
        {"no check, no denoised picture: the plain picture", nullptr, bare, "plain"},
        {"check yes: the pair", answering(true), pair, "twin"},
        {"check yes, no denoised picture", answering(true), bare,
         "the cached AI Denoise picture could not be read; clear the denoise cache and retry"},
        {"check no: the original alone", answering(false), pair, "a.dng: damaged"},
        {"check fails", answering(vm::base::unexpected<std::string>("a.dng: could not denoise: broken")),
         pair, "a.dng: could not denoise: broken"},
    };
    for (const auto& r : rows) {
        SourceRef ref{SourceRef::File{"/photos/a.dng", smart,
                                      SourceRef::Denoise{{"/d/k.vmdn", "k", r.check}, r.loader.make()}, 512,
                                      failing_loader()}};
        // Found through the namespace of its argument, as no using declaration names it.
        const auto loaded = load_source(ref);
        std::string outcome;
        if (!loaded) {
            outcome = loaded.error();
        } else if (loaded->twin) {
            outcome = "twin";
        } else {
            outcome = loaded->image->width == 20 ? "smart" : "plain";
        }
        EXPECT_EQ(outcome, r.outcome) << r.what;
    }
    // Without a check a failing original still falls back to the smart preview.
    FakePair failing_pair;
    // Both the pair loader and the original's loader fail here, leaving the smart preview as the
    // only source.
    SourceRef unchecked{SourceRef::File{
        "/photos/a.dng", smart,
        SourceRef::Denoise{{"/d/k.vmdn", "k", nullptr},
                           std::make_shared<const PairLoader>(
                               [](std::string_view, std::uint64_t, const DenoiseSpec&) -> files::LoadResult {
                                   return vm::base::unexpected<std::string>("a.dng: damaged");
                               })},
        512, failing_loader()}};
    const auto fell_back = load_source(unchecked);
    ASSERT_TRUE(fell_back) << fell_back.error();
    EXPECT_EQ(fell_back->image->width, 20u);
}

// A file that cannot be opened gives an empty vector, so callers must test for emptiness.
std::vector<std::uint8_t> slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PairDecode, TheDenoisedPictureOfARealDngComesAtThePicturesSizeOrNotAtAll) {
    const auto bytes = slurp(fs::path(VM_SAMPLES_DIR) / kDng);
    ASSERT_FALSE(bytes.empty());
    auto raw = vm::raw::decode(bytes);
    ASSERT_TRUE(raw);
    const auto& active = raw->active_area;
    vm::preview::test::TempDir dir;
    // The second file is two columns narrower than the active area; its key is right, so only its
    // size can rule it out.
    const fs::path good = dir / "good.vmdn", small = dir / "small.vmdn";
    ASSERT_TRUE(product::write(good, flat(active.width, active.height, 0.4f), "key"));
    ASSERT_TRUE(product::write(small, flat(active.width - 2, active.height, 0.4f), "key"));

    // Binned (512, 2560) and full (no limit): the twin has the picture's size and its own values.
    for (const std::uint64_t max : {std::uint64_t{512}, std::uint64_t{2560}, files::kNoLimit}) {
        // Loading without a twin is the reference: asking for the pair must not change the plain
        // picture.
        const auto plain = files::load_vec(bytes, max);
        const auto paired = files::load_vec_pair(bytes, max, DenoiseSpec{good.string(), "key", nullptr});
        ASSERT_TRUE(plain && paired) << max;
        EXPECT_EQ(paired->picture, plain->picture) << max;
        ASSERT_TRUE(paired->denoised) << max;
        EXPECT_EQ(paired->denoised->width, paired->picture.width) << max;
        EXPECT_EQ(paired->denoised->height, paired->picture.height) << max;
        // Guards against a twin that is merely a copy of the plain picture.
        EXPECT_NE(*paired->denoised, paired->picture) << max;
    }
    // Another key, another size, or no file: no twin and no error.
    for (const auto& spec :
         {DenoiseSpec{good.string(), "other", nullptr}, DenoiseSpec{small.string(), "key", nullptr},
          DenoiseSpec{(dir / "none.vmdn").string(), "key", nullptr}}) {
        const auto paired = files::load_vec_pair(bytes, 512, spec);
        ASSERT_TRUE(paired) << spec.path;
        EXPECT_FALSE(paired->denoised) << spec.path << " " << spec.key;
    }
}

}  // namespace twin_test

namespace twin_test {

TEST(MediaCacheDenoise, FileReferencesOfIndexedPhotosCarryTheirSpecAndThePairLoader) {
    vm::preview::MediaCache cache;
    auto photo = vm::catalog::Photo::make(vm::catalog::PhotoId(1), vm::catalog::Source::file("/photos/a.dng"),
                                          "a.dng", "DNG", 600, 400, "2024-01-01T00:00:00Z");
    cache.denoise().set(photo.id, DenoiseSpec{"/lib/denoise/k.vmdn", "k", nullptr});
    // Empty both for a reference that is not a file and for a file without a denoise part.
    const auto denoise_of = [&](std::uint8_t tier) {
        const auto ref = cache.source_ref_with(photo, tier, false);
        const auto* file = std::get_if<SourceRef::File>(&ref.value);
        return file != nullptr ? file->denoise : std::nullopt;
    };
    // Without a pair loader: the plain reference.
    EXPECT_FALSE(denoise_of(1));
    files::FsHooks hooks;
    // Neither loader is meant to run; they only need to be set for the references to be built.
    hooks.loader = [](std::string_view, std::uint64_t) -> files::LoadResult {
        return vm::base::unexpected<std::string>("unused");
    };
    hooks.pair_loader = [](std::string_view, std::uint64_t, const DenoiseSpec&) -> files::LoadResult {
        return vm::base::unexpected<std::string>("unused");
    };
    // The spec was stored before the hooks, so references must pick up the pair loader when they
    // are built.
    cache.set_hooks(hooks);
    // With and without a smart-preview folder, at every tier.
    for (const bool smart : {false, true}) {
        // The folder stays set for the rest of the test, so the plain case has to come first.
        if (smart) cache.set_smart_dir("/lib/Smart Previews");
        for (const std::uint8_t tier : {0, 1, 2}) {
            const auto denoise = denoise_of(tier);
            ASSERT_TRUE(denoise) << smart << " " << int{tier};
            EXPECT_EQ(denoise->spec.key, "k");
            EXPECT_EQ(denoise->loader, cache.pair_loader());
        }
    }
    // A photo without an entry loads plainly.
    cache.denoise().remove(photo.id);
    // The pair loader is still set, so a reference needs both it and the photo's entry to carry a
    // denoise part.
    EXPECT_FALSE(denoise_of(1));
}

}  // namespace twin_test
