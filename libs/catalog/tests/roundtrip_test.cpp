// write -> read (text and buffered) -> write gives the same bytes, for randomised records with
// awkward numbers and texts; the fingerprint survives the trip.
#include <gtest/gtest.h>

#include <array>
#include <catalog/json.hpp>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "split_mix.hpp"

namespace vm::catalog {
namespace {

class Rng : public testing::SplitMix64 {
  public:
    using SplitMix64::SplitMix64;
    bool coin() { return (next() & 1) != 0; }

    double f64() {
        static constexpr std::array<double, 14> kEdges{0.0,
                                                       -0.0,
                                                       0.1,
                                                       1e-5,
                                                       1e-6,
                                                       1e15,
                                                       1e16,
                                                       5e-324,
                                                       1.7976931348623157e308,
                                                       -2.5,
                                                       0.30000000000000004,
                                                       9007199254740993.0,
                                                       123456.789,
                                                       6500.0};
        switch (below(3)) {
            case 0:
                return kEdges[below(kEdges.size())];
            case 1:
                return std::ldexp(static_cast<double>(next() >> 11), static_cast<int>(below(200)) - 150) *
                       (coin() ? 1 : -1);
            default: {
                double d;
                const std::uint64_t bits = next();
                std::memcpy(&d, &bits, sizeof d);
                return std::isfinite(d) ? d : 1.5;
            }
        }
    }
    float f32() {
        static constexpr std::array<float, 8> kEdges{0.0F, -0.0F, 0.1F, 5.6F, 1e-7F, 1e12F, 1e13F, 1.4e-45F};
        if (coin()) return kEdges[below(kEdges.size())];
        float f;
        const auto bits = static_cast<std::uint32_t>(next());
        std::memcpy(&f, &bits, sizeof f);
        return std::isfinite(f) ? f : 2.5F;
    }
    std::string text() {
        static constexpr std::array<const char*, 12> kFragments{
            "a", "\"", "\\", "\t", "\n", "\x01", "\x1f", "/", "\xC3\xA9", "\xF0\x9F\x93\xB7", "\x7F", " "};
        std::string s;
        const std::size_t n = below(8);
        for (std::size_t i = 0; i < n; ++i) s += kFragments[below(kFragments.size())];
        return s;
    }
    std::optional<std::string> opt_text() {
        return coin() ? std::optional<std::string>(text()) : std::nullopt;
    }
};

SettingsHandle random_settings(Rng& r) {
    DevelopSettings s;
    s.light.exposure = r.f64();
    s.wb.temp = r.f64();
    s.curve.master = {{r.f64(), r.f64()}, {r.f64(), r.f64()}};
    s.detail.sharpen_amount = r.f64();
    s.grain.seed = static_cast<std::uint32_t>(r.next());
    if (r.coin()) s.disabled_sections = {"light"};
    return make_settings(s);
}

Photo random_photo(Rng& r, std::uint64_t id) {
    Photo p = Photo::make(
        PhotoId{id}, r.coin() ? Source::file(r.text()) : Source::demo(static_cast<std::uint32_t>(r.next())),
        r.text(), r.text(), static_cast<std::uint32_t>(r.next()), static_cast<std::uint32_t>(r.next()),
        r.text());
    p.kind = static_cast<MediaKind>(r.below(3));
    p.file_size = r.next();
    p.captured = r.opt_text();
    Meta& m = p.meta;
    m.camera = r.text();
    m.lens = r.text();
    if (r.coin()) m.focal_mm = r.f32();
    if (r.coin()) m.aperture = r.f32();
    if (r.coin()) m.iso = static_cast<std::uint32_t>(r.next());
    if (r.coin()) m.gps = std::pair{r.f64(), r.f64()};
    m.title = r.text();
    m.copyright_status = static_cast<CopyrightStatus>(r.below(3));
    m.usage_terms = r.coin() ? r.text() : "";
    m.creator = r.text();
    for (std::size_t i = r.below(4); i > 0; --i) m.keywords.push_back(r.text());
    for (std::size_t i = r.below(3); i > 0; --i) {
        Region g{geom::Rect{r.f64(), r.f64(), r.f64(), r.f64()},
                 r.coin() ? RegionKind::named(static_cast<RegionKind::Tag>(r.below(4)))
                          : RegionKind::make_other(r.text()),
                 r.opt_text(), r.opt_text()};
        m.regions.push_back(std::move(g));
    }
    p.rating = static_cast<std::uint8_t>(r.next());
    p.flag = static_cast<Flag>(r.below(3));
    if (r.coin()) p.label = static_cast<ColorLabel>(r.below(5));
    p.develop = random_settings(r);
    p.edited = r.opt_text();
    for (std::size_t i = r.below(3); i > 0; --i)
        p.versions.push_back(Version{r.text(), r.text(), random_settings(r), r.coin()});
    for (std::size_t i = r.below(4); i > 0; --i)
        p.history.push_back(HistoryStep{r.text(), random_settings(r)});
    p.deleted = r.coin();
    p.local = r.coin();
    if (r.coin()) p.duration = r.f64();
    if (r.coin()) p.as_shot_wb = std::pair{r.f64(), r.f64()};
    p.content_hash = r.opt_text();
    if (r.coin()) p.copy_of = PhotoId{r.next()};
    p.copy_name = r.opt_text();
    if (r.coin()) p.import_look = random_settings(r);
    if (r.coin()) {
        p.analysis = Analysis{
            r.f32(), r.f32(),
            r.coin() ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(r.next())) : std::nullopt,
            r.coin()};
    }
    p.preview_only = r.opt_text();
    if (r.coin()) p.set_local_baseline();
    return p;
}

TEST(CatalogRoundTrip, RandomPhotosOnBothRoads) {
    Rng r(20261216);
    for (std::uint64_t i = 0; i < 300; ++i) {
        const Photo p = random_photo(r, r.next());
        const std::string text = to_compact(p);

        json::Lexer lx(text);
        auto from_text = read_photo(lx);
        ASSERT_TRUE(from_text) << from_text.error().to_string() << "\n" << text;
        ASSERT_TRUE(lx.finish());
        EXPECT_EQ(to_compact(*from_text), text);
        EXPECT_TRUE(*from_text == p);

        auto buffered = json::parse(text, json::ParseMode::Buffered);
        ASSERT_TRUE(buffered) << buffered.error().to_string();
        auto from_buffer = read_photo(*buffered);
        ASSERT_TRUE(from_buffer) << from_buffer.error().to_string();
        EXPECT_EQ(to_compact(*from_buffer), text);

        // The value tree holds the same members and values as the text.
        auto from_tree = read_photo(to_value(p));
        ASSERT_TRUE(from_tree) << from_tree.error().to_string();
        EXPECT_EQ(to_compact(*from_tree), text);

        EXPECT_EQ(from_text->fingerprint(), p.fingerprint());
        if (p.local_baseline) {
            EXPECT_EQ(*p.local_baseline, from_text->fingerprint());
        }
    }
}

TEST(CatalogRoundTrip, SnapshotMapsAndLabels) {
    Rng r(7);
    PhotoMap photos;
    for (std::uint64_t id : {100ULL, 9ULL, 10ULL})
        photos.emplace(PhotoId{id}, std::make_shared<const Photo>(random_photo(r, id)));
    AlbumMap albums;
    Album smart;
    smart.id = AlbumId{3};
    smart.name = "Smart";
    Filter rules;
    rules.text = "x";
    rules.rating = 2;
    rules.labels = {ColorLabel::Red};
    rules.rule_set = RuleSet{Match::Any, {}};
    smart.smart = std::make_shared<const SmartFilter>(rules);
    albums.emplace(smart.id, smart);
    LabelNames names{{ColorLabel::Purple, "P"}, {ColorLabel::Yellow, "Y"}};

    std::string text;
    json::BufferSink sink(text);
    json::Writer<json::BufferSink> w(sink);
    w.begin_object();
    w.key("photos");
    write(w, photos);
    w.key("albums");
    write(w, albums);
    w.key("label_names");
    write(w, names);
    w.end_object();
    EXPECT_NE(
        text.find(R"("smart":{"text":"x","rating":2,"ratingOp":"atLeast","flag":null,"label":null,)"
                  R"("labels":["red"],"kind":null,"edited":null,"album":null,"deleted":false,"date":null,)"
                  R"("libraryFolder":null,"keyword":null,"person":null,"camera":null,"lens":null,)"
                  R"("dateFrom":null,"dateTo":null,"imported":null,"importedFrom":null,"merged":null,)"
                  R"("folder":null,"subfolders":false,"ruleSet":{"match":"any","rules":[]}})"),
        std::string::npos);

    json::Lexer lx(text);
    ASSERT_TRUE(lx.enter_object());
    std::string_view key;
    ASSERT_TRUE(*lx.next_member(key));
    auto p = read_photo_map(lx);
    ASSERT_TRUE(p) << p.error().to_string();
    ASSERT_TRUE(*lx.next_member(key));
    auto a = read_album_map(lx);
    ASSERT_TRUE(a) << a.error().to_string();
    ASSERT_TRUE(*lx.next_member(key));
    auto l = read_label_names(lx);
    ASSERT_TRUE(l);
    EXPECT_EQ(to_compact(*p), to_compact(photos));
    EXPECT_EQ(*a, albums);
    EXPECT_EQ(*l, names);
}

}  // namespace
}  // namespace vm::catalog

namespace vm::catalog {
namespace {

TEST(CatalogRoundTrip, DamagedTextIsRefusedWithoutHarm) {
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        Rng r(seed * 99);
        PhotoMap photos;
        for (std::uint64_t id = 1; id <= 3; ++id)
            photos.emplace(PhotoId{id}, std::make_shared<const Photo>(random_photo(r, id)));
        const std::string text = to_compact(photos);
        // Every strict prefix lacks the closing brace of the map: always an error, never a crash.
        for (std::size_t n = 0; n < text.size(); n += 1 + n / 64) {
            json::Lexer lx(std::string_view(text).substr(0, n));
            EXPECT_FALSE(read_photo_map(lx)) << n;
        }
        // Random byte damage: either an error or a map that writes back to valid text.
        for (int i = 0; i < 400; ++i) {
            std::string damaged = text;
            for (int k = 0; k < 3; ++k) damaged[r.below(damaged.size())] = static_cast<char>(r.next());
            json::Lexer lx(damaged);
            auto m = read_photo_map(lx);
            if (m) {
                const std::string again = to_compact(*m);
                json::Lexer again_lx(again);
                auto back = read_photo_map(again_lx);
                EXPECT_TRUE(back) << back.error().to_string() << "\n"
                                  << again.substr(back.error().column > 80 ? back.error().column - 80 : 0,
                                                  160);
            }
            auto v = json::parse(damaged, json::ParseMode::Buffered);
            if (v && v->is_object()) {
                for (const auto& [k, e] : v->as_object()) (void)read_photo(e);
            }
        }
    }
}

}  // namespace
}  // namespace vm::catalog
