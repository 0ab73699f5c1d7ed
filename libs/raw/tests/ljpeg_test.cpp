#include <gtest/gtest.h>

#include <random>
#include <raw/ljpeg.hpp>

using namespace vm::raw;

namespace {

using Stream = std::vector<std::uint8_t>;

std::vector<std::uint16_t> random_samples(std::size_t n, unsigned precision, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint16_t> v(n);
    // A smooth ramp with noise, so that every predictor sees small and large differences.
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint16_t>((i * 37 + rng() % 97 + (rng() % 50 == 0 ? rng() : 0)) &
                                          ((1u << precision) - 1));
    return v;
}

void append_segment(Stream& s, std::uint8_t code, const Stream& payload) {
    s.push_back(0xFF);
    s.push_back(code);
    const std::size_t len = payload.size() + 2;
    s.push_back(static_cast<std::uint8_t>(len >> 8));
    s.push_back(static_cast<std::uint8_t>(len));
    s.insert(s.end(), payload.begin(), payload.end());
}

// SOI, SOF3 (1 component 4×2, precision 8), one DHT with a single 1-bit code for category 0.
Stream header_until_sos() {
    Stream s{0xFF, 0xD8};
    append_segment(s, 0xC3, {8, 0, 2, 0, 4, 1, 1, 0x11, 0});
    Stream dht{0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    append_segment(s, 0xC4, dht);
    return s;
}

std::string error_of(const Stream& s, std::uint64_t budget = 1 << 20) {
    auto f = ljpeg::decode(s, budget);
    return f ? std::string("ok") : f.error().message();
}

}  // namespace

TEST(LjpegRoundTrip, EveryPredictorComponentCountAndPrecision) {
    for (unsigned precision = 2; precision <= 16; ++precision)
        for (unsigned comps = 1; comps <= 4; ++comps)
            for (unsigned pred = 1; pred <= 7; ++pred) {
                const unsigned w = 17, h = 11;
                auto in = random_samples(w * h * comps, precision, precision * 100 + comps * 10 + pred);
                auto stream = ljpeg::encode(in, w, h, comps, precision, pred, 0);
                auto f = ljpeg::decode(stream, w * h * comps);
                ASSERT_TRUE(f) << f.error().message() << " P=" << precision << " C=" << comps
                               << " pred=" << pred;
                EXPECT_EQ(f->data, in) << "P=" << precision << " C=" << comps << " pred=" << pred;
                EXPECT_EQ(f->components, comps);
                EXPECT_EQ(f->predictor, pred);
                auto info = ljpeg::frame_info(stream);
                ASSERT_TRUE(info);
                EXPECT_EQ(*info, std::make_tuple(w, h, comps, precision));
            }
}

TEST(LjpegRoundTrip, RestartIntervalsAndExtremeDifferences) {
    // 65,535 predicted by 32,767 gives the difference 32,768 (category 16); full-range jumps elsewhere.
    std::vector<std::uint16_t> in = {32767, 65535, 0, 65535, 1, 0, 32768, 32767, 65535, 0, 0, 65535};
    for (unsigned ri : {0u, 1u, 2u, 3u, 5u}) {
        auto stream = ljpeg::encode(in, 4, 3, 1, 16, 4, ri);
        auto f = ljpeg::decode(stream, 12);
        ASSERT_TRUE(f) << f.error().message();
        EXPECT_EQ(f->data, in) << "restart interval " << ri;
    }
    // With a restart interval equal to the width every later row starts with an RST marker.
    auto stream = ljpeg::encode(in, 4, 3, 1, 16, 1, 4);
    int markers = 0;
    for (std::size_t i = 0; i + 1 < stream.size(); ++i)
        if (stream[i] == 0xFF && (stream[i + 1] & 0xF8) == 0xD0) ++markers;
    EXPECT_EQ(markers, 2);
}

TEST(LjpegEncode, ConstantImageAtTheInitialPredictorCostsOneBitPerSample) {
    std::vector<std::uint16_t> in(64, 1 << 11);
    auto stream = ljpeg::encode(in, 8, 8, 1, 12, 1, 0);
    auto f = ljpeg::decode(stream, 64);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->data, in);
    // SOI 2 + SOF3 13 + DHT 22 + SOS 10 + 8 bytes of zero bits + EOI 2.
    EXPECT_EQ(stream.size(), 2u + 13 + 22 + 10 + 8 + 2);
    const std::uint8_t counts[16] = {1};
    const std::uint8_t values[1] = {0};
    const auto codes = ljpeg::canonical_codes(std::span<const std::uint8_t, 16>(counts, 16), values);
    EXPECT_EQ(codes[0], std::make_pair(0u, std::uint8_t{1}));
    EXPECT_EQ(codes[1].second, 0);
}

TEST(LjpegDecode, PointTransformShiftsTheSamples) {
    // Precision 14 with Al 2: initial predictor 2^11; the samples come back multiplied by 4.
    Stream s = header_until_sos();
    s[6] = 14;  // precision byte of the SOF3 above
    append_segment(s, 0xDA, {1, 1, 0x00, 1, 0, 0x02});
    s.insert(s.end(), {0x00, 0xFF, 0xD9});
    auto f = ljpeg::decode(s, 8);
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(f->data, std::vector<std::uint16_t>(8, (1 << 11) * 4));
}

TEST(LjpegDecode, ErrorTexts) {
    const std::string c = "corrupt raw data: lossless JPEG: ";
    Stream good = header_until_sos();
    auto with_sos = [&](Stream sos) {
        Stream s = good;
        append_segment(s, 0xDA, sos);
        s.insert(s.end(), {0x00, 0x00, 0xFF, 0xD9});
        return s;
    };
    auto base_with = [](std::uint8_t code, Stream payload) {
        Stream s{0xFF, 0xD8};
        append_segment(s, code, payload);
        return s;
    };
    struct Case {
        const char* name;
        Stream stream;
        std::string message;
    };
    const std::uint8_t over[17] = {0, 3};
    Stream over_dht(over, over + 17);
    over_dht.insert(over_dht.end(), {0, 1, 2});
    std::vector<Case> cases = {
        {"short", {0xFF, 0xD8, 0xFF}, c + "missing SOI"},
        {"no SOI", {0x00, 0xD8, 0xFF, 0xC3, 0, 2}, c + "missing SOI"},
        {"no scan", {0xFF, 0xD8, 0x12, 0x34}, c + "no scan"},
        {"EOI", {0xFF, 0xD8, 0xFF, 0xFF, 0xD9}, c + "EOI before scan"},
        {"length cut", {0xFF, 0xD8, 0xFF, 0xC4, 0x00}, c + "truncated header"},
        {"length 1", {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x01}, c + "truncated segment"},
        {"past end", {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x09, 0x00}, c + "truncated segment"},
        {"SOF0", base_with(0xC0, {8, 0, 1, 0, 1, 1, 1, 0x11, 0}),
         "unsupported raw variant: JPEG process SOF0 (not lossless Huffman)"},
        {"SOF10", base_with(0xCA, {}), "unsupported raw variant: JPEG process SOFA (not lossless Huffman)"},
        {"short SOF3", base_with(0xC3, {8, 0, 1, 0, 1}), c + "short SOF3"},
        {"component count", base_with(0xC3, {8, 0, 1, 0, 1, 5}), c + "bad component count"},
        {"sampling", base_with(0xC3, {8, 0, 1, 0, 1, 1, 1, 0x15, 0}), c + "invalid sampling factors"},
        {"precision", base_with(0xC3, {17, 0, 1, 0, 1, 1, 1, 0x11, 0}), c + "bad precision"},
        {"DHT cut", base_with(0xC4, {0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
         c + "truncated DHT"},
        {"empty table", base_with(0xC4, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
         c + "bad Huffman table"},
        {"over-subscribed", base_with(0xC4, over_dht), c + "over-subscribed Huffman table"},
        {"SOS first", base_with(0xDA, {1, 1, 0, 1, 0, 0}), c + "SOS before SOF3"},
        {"short SOS", with_sos({}), c + "short SOS"},
        {"multiple scans", with_sos({2, 1, 0, 2, 0, 1, 0, 0}),
         "unsupported raw variant: lossless JPEG with multiple scans"},
        {"unknown component", with_sos({1, 9, 0x00, 1, 0, 0}), c + "unknown scan component"},
        {"missing table", with_sos({1, 1, 0x10, 1, 0, 0}), c + "missing Huffman table"},
        {"predictor", with_sos({1, 1, 0x00, 8, 0, 0}), c + "bad predictor"},
        {"point transform", with_sos({1, 1, 0x00, 1, 0, 8}), c + "bad point transform"},
        {"exhausted", with_sos({1, 1, 0x00, 1, 0, 0}), "ok"},
    };
    for (const Case& k : cases) EXPECT_EQ(error_of(k.stream), k.message) << k.name;

    // An AC table (class 1) with a meaningless count list is passed over.
    Stream ac = good;
    append_segment(ac, 0xC4, {0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    append_segment(ac, 0xDA, {1, 1, 0x00, 1, 0, 0});
    ac.insert(ac.end(), {0x00, 0xFF, 0xD9});
    EXPECT_EQ(error_of(ac), "ok");

    // Scan component order: two components listed in the other order.
    Stream two{0xFF, 0xD8};
    append_segment(two, 0xC3, {8, 0, 1, 0, 1, 2, 1, 0x11, 0, 2, 0x11, 0});
    append_segment(two, 0xC4, {0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    append_segment(two, 0xDA, {2, 2, 0x00, 1, 0x00, 1, 0, 0});
    EXPECT_EQ(error_of(two), c + "scan component order");
}

TEST(LjpegDecode, SizeAndDataChecksComeBeforeAllocation) {
    const std::string c = "corrupt raw data: lossless JPEG: ";
    auto frame = [](unsigned w, unsigned h, unsigned comps, std::size_t entropy_bytes) {
        Stream s{0xFF, 0xD8};
        Stream sof{16,
                   static_cast<std::uint8_t>(h >> 8),
                   static_cast<std::uint8_t>(h),
                   static_cast<std::uint8_t>(w >> 8),
                   static_cast<std::uint8_t>(w),
                   static_cast<std::uint8_t>(comps)};
        for (unsigned i = 0; i < comps; ++i)
            sof.insert(sof.end(), {static_cast<std::uint8_t>(i + 1), 0x11, 0});
        append_segment(s, 0xC3, sof);
        append_segment(s, 0xC4, {0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        Stream sos{static_cast<std::uint8_t>(comps)};
        for (unsigned i = 0; i < comps; ++i) sos.insert(sos.end(), {static_cast<std::uint8_t>(i + 1), 0x00});
        sos.insert(sos.end(), {1, 0, 0});
        append_segment(s, 0xDA, sos);
        s.insert(s.end(), entropy_bytes, 0x00);
        return s;
    };
    // 65,535 × 65,535 × 4 samples: refused by the budget, then by the entropy length, never allocated.
    EXPECT_EQ(error_of(frame(65535, 65535, 4, 10), 1 << 20),
              "limit exceeded: lossless JPEG frame larger than expected");
    EXPECT_EQ(error_of(frame(65535, 65535, 4, 10), ~std::uint64_t{0}),
              c + "entropy data too short for frame");
    EXPECT_EQ(error_of(frame(0, 4, 1, 10)), c + "zero frame size");
    // Within the 512-bit allowance the missing data reads as zero bits; beyond it the decode fails.
    EXPECT_EQ(error_of(frame(64, 4, 1, 0)), "ok");
    EXPECT_EQ(error_of(frame(64, 8, 1, 0)), c + "entropy data exhausted");
    // A missing restart marker when the countdown expires.
    auto stream = ljpeg::encode(std::vector<std::uint16_t>(16, 7), 4, 4, 1, 8, 1, 4);
    for (std::size_t i = 0; i + 1 < stream.size(); ++i)
        if (stream[i] == 0xFF && (stream[i + 1] & 0xF8) == 0xD0) stream[i] = stream[i + 1] = 0x00;
    EXPECT_EQ(error_of(stream), c + "missing restart marker");
}

TEST(LjpegSubsampled, ChecksAndPerPlanePrediction) {
    const std::string c = "corrupt raw data: lossless JPEG: ";
    auto frame = [](std::uint8_t s0, unsigned w, unsigned h, unsigned pred) {
        Stream s{0xFF, 0xD8};
        append_segment(s, 0xC3,
                       {8, static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h),
                        static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w), 3, 1, s0, 0, 2, 0x11,
                        0, 3, 0x11, 0});
        append_segment(s, 0xC4, {0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        append_segment(s, 0xDA, {3, 1, 0x00, 2, 0x00, 3, 0x00, static_cast<std::uint8_t>(pred), 0, 0});
        s.insert(s.end(), 64, 0x00);
        return s;
    };
    auto ok = ljpeg::decode_subsampled(frame(0x22, 4, 4, 1), 1 << 20, false);
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(ok->v_factor, 2u);
    EXPECT_EQ(ok->planes[0], std::vector<std::uint16_t>(16, 128));
    EXPECT_EQ(ok->planes[1].size(), 4u);
    EXPECT_EQ(ljpeg::frame_info_subsampled(frame(0x21, 4, 3, 1)).value(), std::make_tuple(4u, 3u, 1u));
    auto err = [](auto r) { return r ? std::string("ok") : r.error().message(); };
    EXPECT_EQ(err(ljpeg::decode_subsampled(frame(0x21, 5, 2, 1), 1 << 20, true)),
              c + "subsampled frame dimensions do not match MCU size");
    EXPECT_EQ(err(ljpeg::decode_subsampled(frame(0x12, 4, 2, 1), 1 << 20, true)),
              "unsupported raw variant: lossless JPEG subsampling layout");
    EXPECT_EQ(err(ljpeg::decode_subsampled(frame(0x21, 4, 2, 2), 1 << 20, true)),
              "unsupported raw variant: lossless JPEG subsampled predictor / restarts");
    EXPECT_EQ(err(ljpeg::decode(frame(0x21, 4, 2, 1), 1 << 20)),
              "unsupported raw variant: lossless JPEG with subsampled components");
}
