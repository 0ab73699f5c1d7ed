/*
 * Encodes small synthetic pictures to the export formats and decodes the bytes again, to check
 * size limits, colour profiles, alpha, bit depth and metadata. The 8-bit tests go through
 * encode_with_metadata and the deep ones through encode_deep; both take the metadata as a pointer
 * that may be null. The remaining tests call the parts by themselves: the quality search with a
 * fake encoder, the conversion of a single colour, the parsing of shutter texts and the choice of
 * metadata by policy.
 */
#include <gtest/gtest.h>

#include <codecs/codecs.hpp>
#include <codecs/icc.hpp>
#include <engine/export/metadata.hpp>
#include <formats/export/encode.hpp>
#include <meta/extract.hpp>
#include <pipeline/output.hpp>
#include <raster/image.hpp>
#include <span>

namespace vm::engine::exports {

using formats::exports::encode_deep;
using formats::exports::encode_with_metadata;
using formats::exports::ExportFormat;
using formats::exports::ExportOptions;
using formats::exports::format_word;
using formats::exports::jpeg_within;
using formats::exports::MetadataPolicy;
using formats::exports::OutputSpace;
using formats::exports::srgb8_in;
using formats::exports::Watermark;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A gradient with some texture, so that the JPEG size moves with the quality.
raster::Image<raster::Rgba8> picture(std::uint64_t w = 96, std::uint64_t h = 64) {
    // Alpha is 255 throughout, so the picture is opaque. The red value x * 2 wraps at 256, so in a
    // picture 640 wide the red gradient repeats every 128 columns.
    raster::Image<raster::Rgba8> im(w, h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x)
            im.get_mut(x, y) =
                raster::Rgba8{static_cast<std::uint8_t>(x * 2), static_cast<std::uint8_t>((x * y) % 251),
                              static_cast<std::uint8_t>(y * 3), 255};
    return im;
}

// A file that cannot be decoded is recorded as a failure and gives an empty result, so the
// caller's own checks still run and fail in turn.
codecs::Decoded decoded(const std::string& file) {
    auto d = codecs::decode(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()), {});
    EXPECT_TRUE(d) << (d ? "" : d.error().text());
    return d ? std::move(*d) : codecs::Decoded{};
}

// Empty in three cases: no profile in the file, a profile that cannot be parsed, and one that
// matches no named space.
std::optional<codecs::NamedSpace> profile_of(const codecs::Decoded& d) {
    if (!d.icc) return std::nullopt;
    auto info = codecs::icc::parse(*d.icc);
    return info ? info->named : std::nullopt;
}

TEST(ExportSizeSearch, BisectsDownFromTheQualityAndKeepsTheBestFit) {
    struct Row {
        std::uint8_t quality;
        std::size_t fits_up_to;  // qualities up to this one fit (size = quality bytes × 1 KiB)
        std::vector<int> tried;
        int chosen;  // 0: "cannot fit"
    };
    // The search halves the range from 1 to the given quality. For a limit of 60 it tries 50
    // (fits), 75 and 62 (too large), 56, 59 and 60 (fit), then 61 (too large), and keeps 60. When
    // even quality 1 is too large, as with limit 0, there is no result.
    const Row rows[] = {
        {100, 100, {50, 75, 88, 94, 97, 99, 100}, 100},
        {100, 60, {50, 75, 62, 56, 59, 60, 61}, 60},
        {90, 1, {45, 22, 11, 5, 2, 1}, 1},
        {100, 0, {50, 25, 12, 6, 3, 1}, 0},
        {1, 1, {1}, 1},
    };
    for (const Row& row : rows) {
        std::vector<int> tried;
        // The fake encoder returns exactly q KB for quality q, so a size equal to the limit must
        // count as fitting. Each byte holds q, which lets the first byte of the result tell which
        // attempt was kept.
        auto got = jpeg_within(static_cast<std::uint32_t>(row.fits_up_to), row.quality,
                               [&](std::uint8_t q) -> base::expected<Bytes, std::string> {
                                   tried.push_back(q);
                                   return Bytes(std::size_t{q} * 1024, q);
                               });
        EXPECT_EQ(tried, row.tried) << int(row.quality) << " " << row.fits_up_to;
        if (row.chosen == 0) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), "cannot fit within 0 KB");
        } else {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(got->front(), row.chosen);
        }
    }
    // An encoder's own error must come back unchanged, not turned into "cannot fit".
    auto failing = jpeg_within(10, 90, [](std::uint8_t) -> base::expected<Bytes, std::string> {
        return base::unexpected<std::string>("encode error: broken");
    });
    EXPECT_EQ(failing.error(), "encode error: broken");
}

TEST(ExportSizeSearch, RealJpegUnderALimit) {
    const auto im = picture(640, 480);
    ExportOptions o;
    o.quality = 100;
    o.metadata = MetadataPolicy::None;
    auto unlimited = encode_with_metadata(im, o, nullptr);
    ASSERT_TRUE(unlimited);
    // A third of the size at quality 100, in whole KB, so that the first quality can't fit and the
    // search has to go lower.
    o.limit_kb = static_cast<std::uint32_t>(unlimited->size() / 1024 / 3);
    auto limited = encode_with_metadata(im, o, nullptr);
    ASSERT_TRUE(limited) << limited.error();
    EXPECT_LE(limited->size(), std::size_t{*o.limit_kb} * 1024);
    // The limit is met by quality alone; the picture keeps its width.
    EXPECT_EQ(decoded(*limited).width, 640u);
    o.limit_kb = 1;
    EXPECT_EQ(encode_with_metadata(im, o, nullptr).error(), "cannot fit within 1 KB");
}

TEST(ExportEncode, ProfileResolutionAndMetadataByFormat) {
    const auto im = picture();
    meta::Metadata md;
    md.software = "Orvane Kestrane Ruzidav";
    md.creator = "A. Person";
    struct Row {
        ExportFormat format;
        OutputSpace space;
        codecs::NamedSpace profile;
    };
    // Only the first element names Row: that is enough for the list's type to be deduced, and the
    // others follow it.
    for (const Row& row : {Row{ExportFormat::Jpeg, OutputSpace::DisplayP3, codecs::NamedSpace::DisplayP3},
                           {ExportFormat::Png, OutputSpace::AdobeRgb, codecs::NamedSpace::AdobeRgb},
                           {ExportFormat::Tiff, OutputSpace::ProPhoto, codecs::NamedSpace::ProPhoto},
                           {ExportFormat::Webp, OutputSpace::Rec2020, codecs::NamedSpace::Rec2020},
                           {ExportFormat::Avif, OutputSpace::ProPhoto, codecs::NamedSpace::Srgb}}) {
        ExportOptions o;
        o.format = row.format;
        o.color_space = row.space;
        auto bytes = encode_with_metadata(im, o, &md);
        ASSERT_TRUE(bytes) << bytes.error();
        if (row.format == ExportFormat::Avif) {  // no profile box; the decoder here reads no AVIF
            // An AVIF file starts with a four-byte box size, followed by the box type "ftyp" and
            // the brand "avif", hence the eight characters from offset 4.
            EXPECT_EQ(bytes->substr(4, 8), "ftypavif");
            continue;
        }
        const auto d = decoded(*bytes);
        EXPECT_EQ(d.width, 96u);
        EXPECT_EQ(profile_of(d), row.profile) << format_word(row.format);
        // For TIFF only the width and the profile are compared; the creator is read back from the
        // other three.
        if (row.format == ExportFormat::Jpeg || row.format == ExportFormat::Png ||
            row.format == ExportFormat::Webp) {
            const auto read =
                meta::extract(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
            EXPECT_EQ(read.creator, md.creator) << format_word(row.format);
        }
    }
    // Without metadata the file holds neither EXIF nor XMP, but still its profile.
    ExportOptions o;
    // A null pointer stands for no metadata. The profile does not depend on it, because without
    // one a reader could not tell which space the colours are in.
    auto bare = encode_with_metadata(im, o, nullptr);
    ASSERT_TRUE(bare);
    const auto d = decoded(*bare);
    EXPECT_FALSE(d.exif);
    EXPECT_FALSE(d.xmp);
    EXPECT_EQ(profile_of(d), codecs::NamedSpace::Srgb);
}

// Every 8-bit format the program decodes again writes an opaque picture without alpha and keeps the
// alpha of a picture with one transparent pixel.
TEST(ExportEncode, AlphaIsWrittenOnlyForAPictureWithTransparency) {
    auto clear = picture();
    // One pixel out of 96 × 64 is enough. The image type has an alpha channel either way, so the
    // encoder must decide by the pixel values, not by the type.
    clear.get_mut(5, 7).a = 0;
    for (const ExportFormat format : {ExportFormat::Png, ExportFormat::Tiff, ExportFormat::Webp}) {
        ExportOptions o;
        o.format = format;
        for (const bool transparent : {false, true}) {
            auto bytes = encode_with_metadata(transparent ? clear : picture(), o, nullptr);
            ASSERT_TRUE(bytes) << bytes.error();
            EXPECT_EQ(decoded(*bytes).has_alpha, transparent) << format_word(format) << " " << transparent;
        }
    }
}

TEST(ExportEncode, WebpIsLosslessWhateverTheQualityAndCarriesTheWatermark) {
    const auto im = picture();
    ExportOptions o;
    o.format = ExportFormat::Webp;
    o.quality = 50;
    const auto low = encode_with_metadata(im, o, nullptr);
    o.quality = 100;
    const auto high = encode_with_metadata(im, o, nullptr);
    ASSERT_TRUE(low && high);
    // Byte for byte equal, so the quality must not reach the encoder in any form.
    EXPECT_EQ(*low, *high);
    o.watermark = Watermark{};
    o.watermark->text = "(c)";
    o.watermark->size = 0.3f;
    const auto marked = encode_with_metadata(im, o, nullptr);
    ASSERT_TRUE(marked) << marked.error();
    // Shows only that the mark changes the file, not how it looks. Since the encoding ignores the
    // quality, the difference can come from the watermark alone.
    EXPECT_NE(*marked, *high);
}

TEST(ExportEncode, DeepSamplesKeepTheirDepth) {
    pipeline::DeepImage deep;
    deep.width = 8;
    deep.height = 4;
    deep.space = OutputSpace::AdobeRgb;
    // The 96 samples run from 0 to 95 × 601 = 57095, so none wraps, and their low bytes vary,
    // which makes them true 16-bit values.
    for (std::size_t i = 0; i < 8 * 4 * 3; ++i) deep.u16.push_back(static_cast<std::uint16_t>(i * 601));
    struct Row {
        ExportFormat format;
        pipeline::DeepImage::Format samples;
        std::uint8_t bits;
    };
    for (const Row& row : {Row{ExportFormat::Png, pipeline::DeepImage::Format::U16, 16},
                           {ExportFormat::Tiff, pipeline::DeepImage::Format::U16, 16},
                           {ExportFormat::Tiff, pipeline::DeepImage::Format::F32, 32},
                           {ExportFormat::Avif, pipeline::DeepImage::Format::U16, 10}}) {
        pipeline::DeepImage in = deep;
        in.format = row.samples;
        if (row.samples == pipeline::DeepImage::Format::F32) {
            // Floats are scaled to 0..1 and the 16-bit samples cleared, so that only the buffer
            // named by the format is filled.
            for (std::uint16_t v : in.u16) in.f32.push_back(static_cast<float>(v) / 65535.0f);
            in.u16.clear();
        }
        ExportOptions o;
        o.format = row.format;
        auto bytes = encode_deep(in, o, nullptr);
        ASSERT_TRUE(bytes) << bytes.error();
        if (row.format == ExportFormat::Avif) {
            EXPECT_EQ(bytes->substr(4, 8), "ftypavif");
            continue;
        }
        const auto d = decoded(*bytes);
        EXPECT_EQ(d.width, 8u);
        EXPECT_EQ(d.bit_depth, row.bits) << format_word(row.format);
        if (row.format == ExportFormat::Tiff) {
            ASSERT_TRUE(d.icc);
            auto info = codecs::icc::parse(*d.icc);
            ASSERT_TRUE(info);
            const auto* m = std::get_if<codecs::icc::MatrixTrc>(&info->kind);
            ASSERT_NE(m, nullptr);
            // Floats carry a linear curve; 16-bit samples Adobe RGB's own.
            const codecs::Trc& t = m->curves[0];
            // A linear curve can be stored in three ways: as such, as a gamma of 1, or as a
            // parametric curve whose only parameter is 1. All three count.
            const bool linear =
                t.kind == codecs::Trc::Kind::Linear ||
                (t.kind == codecs::Trc::Kind::Gamma && t.gamma == 1.0f) ||
                (t.kind == codecs::Trc::Kind::Parametric && t.params == std::vector<float>{1.0f});
            EXPECT_EQ(linear, row.bits == 32) << int(t.kind) << " " << t.gamma;
        }
    }
}

TEST(ExportColour, Srgb8InOtherSpaces) {
    using C = std::array<std::uint8_t, 3>;
    for (OutputSpace s : {OutputSpace::Srgb, OutputSpace::DisplayP3, OutputSpace::AdobeRgb,
                          OutputSpace::ProPhoto, OutputSpace::Rec2020}) {
        // White and black must stay exact in each space, or exported pictures would get tinted
        // whites or raised blacks.
        EXPECT_EQ(srgb8_in(s, C{255, 255, 255}), (C{255, 255, 255})) << int(s);
        EXPECT_EQ(srgb8_in(s, C{0, 0, 0}), (C{0, 0, 0})) << int(s);
    }
    EXPECT_EQ(srgb8_in(OutputSpace::Srgb, C{255, 0, 0}), (C{255, 0, 0}));
    // Pure sRGB red lies inside the wider P3 gamut, so there it needs less than full red and a
    // little green and blue.
    const C p3 = srgb8_in(OutputSpace::DisplayP3, C{255, 0, 0});
    EXPECT_LT(p3[0], 255);
    EXPECT_GT(p3[1], 0);
    EXPECT_GT(p3[2], 0);
    EXPECT_GT(p3[0], p3[1]);
}

TEST(ExportMetadata, ShutterTexts) {
    struct Row {
        const char* text;
        std::optional<double> seconds;
    };
    // A unit, a quote mark or blanks around the number are accepted. Zero, a zero divisor, a
    // negative value, a word and an empty text give no value rather than 0 or infinity.
    for (const Row& row : {Row{"1/250", 0.004},
                           {"1/250 s", 0.004},
                           {"1/250\"", 0.004},
                           {" 0.004 ", 0.004},
                           {"2\"", 2.0},
                           {"0/1", std::nullopt},
                           {"fast", std::nullopt},
                           {"", std::nullopt},
                           {"1/0", std::nullopt},
                           {"-1/250", std::nullopt}}) {
        const auto got = shutter_seconds(row.text);
        ASSERT_EQ(got.has_value(), row.seconds.has_value()) << row.text;
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *row.seconds) << row.text;
        }
    }
}

TEST(ExportMetadata, WhatEachPolicyCarries) {
    catalog::Photo p = catalog::Photo::make(catalog::PhotoId{1}, catalog::Source::file("/p/a.cr3"), "a.cr3",
                                            "cr3", 10, 10, "2026-01-01T00:00:00");
    p.captured = "2025-06-01T10:20:30";
    p.rating = 4;
    p.meta.camera = "Canon EOS R5";
    p.meta.shutter = "1/250";
    p.meta.iso = 400;
    p.meta.title = "Harbour";
    p.meta.city = "Bergen";
    p.meta.gps = std::pair{60.39, 5.32};
    p.meta.creator = "  ";
    p.meta.copyright = "(c) A";
    p.meta.copyright_status = catalog::CopyrightStatus::Copyrighted;
    p.meta.keywords = {"boats"};

    ExportOptions o;
    o.metadata = MetadataPolicy::None;
    EXPECT_FALSE(export_metadata(p, o));

    o.metadata = MetadataPolicy::Copyright;
    auto c = export_metadata(p, o);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->software, "Orvane Kestrane Ruzidav");
    EXPECT_EQ(c->copyright, "(c) A");
    EXPECT_EQ(c->copyright_status, true);
    EXPECT_FALSE(c->creator);  // blank text is not carried
    EXPECT_FALSE(c->title || c->orientation || c->model || c->gps || c->captured);
    EXPECT_TRUE(c->keywords.empty());

    // The options object is used again and remove_location is not yet set, so the position and the
    // city are still carried; model, shutter and ISO are not.
    o.metadata = MetadataPolicy::AllExceptCamera;
    auto a = export_metadata(p, o);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->title, "Harbour");
    EXPECT_EQ(a->city, "Bergen");
    EXPECT_TRUE(a->gps && a->captured);
    EXPECT_EQ(a->rating, 4);
    EXPECT_EQ(a->orientation, geom::Orientation::Normal);
    EXPECT_EQ(a->keywords, std::vector<std::string>{"boats"});
    EXPECT_FALSE(a->model || a->shutter || a->iso);

    o.metadata = MetadataPolicy::All;
    // Set only for this last case. It takes out the city text as well as the GPS position, while
    // the title and the camera's data stay.
    o.remove_location = true;
    auto all = export_metadata(p, o);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->model, "Canon EOS R5");
    EXPECT_EQ(all->iso, 400u);
    // The photo holds the text "1/250"; the export carries it as seconds, 1 / 250 = 0.004.
    EXPECT_DOUBLE_EQ(all->shutter.value_or(0), 0.004);
    EXPECT_FALSE(all->gps || all->city);
    EXPECT_EQ(all->title, "Harbour");
}

}  // namespace
}  // namespace vm::engine::exports
