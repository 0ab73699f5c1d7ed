/*
 * Checks the mask codec in both directions: float logits become signed bytes in steps of one
 * eighth, are compressed and stored as base64 text, and come back as floats if the stored length
 * matches side × side. Later tests read and write the same record as JSON. The replaced operator
 * new shares two atomics with the inflate test, which measures the largest request made during a
 * single decode.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <develop/schema.hpp>
#include <develop/segmentation.hpp>
#include <limits>
#include <new>
#include <string>
#include <vector>

#if defined(__GNUC__) && !defined(__clang__)
// The replacements below pair malloc with free; g++ cannot see that through inlined callers.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Records the largest single allocation made through operator new while tracking is switched on,
// so a test can show that decoding never allocates what a damaged stream claims.
namespace {
std::atomic<bool> g_tracking{false};
// A maximum over single requests, not a running total. Switching tracking on does not clear it, so
// a test has to zero it first.
std::atomic<std::size_t> g_largest{0};
}  // namespace

void* operator new(std::size_t n) {
    if (g_tracking.load(std::memory_order_relaxed)) {
        std::size_t seen = g_largest.load(std::memory_order_relaxed);
        // A failed exchange reloads seen with the current maximum, so the loop retries while n is
        // still larger and stops once another thread has stored something at least as big.
        while (n > seen && !g_largest.compare_exchange_weak(seen, n)) {
        }
    }
    // malloc(0) may return null, which would be taken for exhaustion here, while operator new must
    // return a non-null pointer even for zero bytes.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace vm::develop {
namespace {

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float kInff = std::numeric_limits<float>::infinity();

// Undoes the text and the compression but not the side check, so a test can look at grids that
// seg::logits refuses. The 16 MiB limit leaves room for the 1025 × 1025 = 1,050,625 bytes of the
// largest grid passed in.
std::vector<std::int8_t> stored_bytes(const SegMask& m) {
    auto bytes = seg::unpack(m.data, std::size_t{1} << 24);
    EXPECT_TRUE(bytes);
    return bytes ? *bytes : std::vector<std::int8_t>{};
}

// A logit is multiplied by 8, rounded to the nearest integer with halves going away from zero, and
// clamped to ±127: 0.0625 gives 0.5 and so 1, 0.0624 gives 0.4992 and so 0, and -16 gives -128,
// which is clamped to -127. NaN becomes 0.
TEST(SegMask, Quantise) {
    struct Case {
        float logit;
        int stored;
    } cases[] = {
        {0.0625f, 1}, {-0.0625f, -1}, {0.0624f, 0},   {0.1875f, 2},   {-0.1875f, -2},
        {1.0f, 8},    {15.9f, 127},   {100.0f, 127},  {-16.0f, -127}, {-15.9f, -127},
        {kNaNf, 0},   {kInff, 127},   {-kInff, -127}, {-0.0f, 0},     {3.4e38f, 127},
    };
    std::vector<float> logits;
    for (const Case& c : cases) {
        EXPECT_EQ(seg::quantise(c.logit), c.stored) << c.logit;
        logits.push_back(c.logit);
    }
    // Through the whole record: 15 logits padded to a 4 × 4 grid read back as byte / 8.
    logits.push_back(0.5f);
    const auto back = seg::logits(seg::from_logits(4, logits));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 16u);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ((*back)[i], static_cast<float>(cases[i].stored) * 0.125f) << i;
    EXPECT_EQ((*back)[15], 0.5f);
}

// from_logits cuts its input to side × side values but does not pad a short one or refuse a large
// side; those mismatches come to light when seg::logits reads the record.
TEST(SegMask, GridSizeAndSide) {
    const std::vector<float> twelve(12, 1.0f);
    const SegMask short_grid = seg::from_logits(3, std::span(twelve).first(5));
    EXPECT_EQ(short_grid.side, 3u);
    EXPECT_FALSE(short_grid.rect);
    EXPECT_EQ(stored_bytes(short_grid).size(), 5u);
    EXPECT_FALSE(seg::logits(short_grid));

    const SegMask trimmed = seg::from_logits(3, twelve);
    EXPECT_EQ(stored_bytes(trimmed), std::vector<std::int8_t>(9, 8));
    EXPECT_EQ(seg::logits(trimmed), std::vector<float>(9, 1.0f));

    // The length agrees, 0 = 0 × 0, and reading is still refused, so a zero side is an error of
    // its own.
    const SegMask empty = seg::from_logits(0, twelve);
    EXPECT_FALSE(empty.data.empty());  // the compressed form of no bytes
    EXPECT_TRUE(stored_bytes(empty).empty());
    EXPECT_FALSE(seg::logits(empty));

    const std::vector<float> big(1025u * 1025u, -2.0f);
    const auto largest = seg::logits(seg::from_logits(1024, big));
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->size(), 1024u * 1024u);
    EXPECT_EQ(largest->back(), -2.0f);
    const SegMask too_big = seg::from_logits(1025, big);
    EXPECT_EQ(stored_bytes(too_big).size(), 1025u * 1025u);  // stored, but not readable
    EXPECT_FALSE(seg::logits(too_big));
}

TEST(SegMask, Base64) {
    struct Case {
        const char* plain;
        const char* text;
    } cases[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
                 {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"}};
    for (const Case& c : cases) {
        const std::string plain = c.plain;
        const std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
        EXPECT_EQ(seg::base64_encode(bytes), c.text);
        EXPECT_EQ(seg::base64_decode(c.text), bytes) << c.text;
    }
    // Decoding skips spaces, tabs and line breaks, accepts absent padding and stops at the first
    // '=', so characters after it are not checked. The '-' and '_' of the URL-safe alphabet and
    // the byte 0x80 are refused. A lone 'Z' carries six bits, too few for a byte, and yields
    // nothing.
    struct Lenient {
        const char* text;
        const char* plain;  // null: refused
    } lenient[] = {
        {"Zm9vYg", "foob"},       {" Z m\t9\nv\rY\fm F y ", "foobar"},
        {"Zm8=ignored-_!", "fo"}, {"Zm8=Zm9v", "fo"},
        {"Zm9-", nullptr},        {"Zm9_", nullptr},
        {"Zm9v\x80", nullptr},    {"Z", ""},
    };
    for (const Lenient& c : lenient) {
        const auto r = seg::base64_decode(c.text);
        ASSERT_EQ(r.has_value(), c.plain != nullptr) << c.text;
        if (r) {
            EXPECT_EQ(std::string(r->begin(), r->end()), c.plain) << c.text;
        }
    }
}

TEST(SegMask, StoredTextLayout) {
    std::vector<float> logits(64 * 64);
    for (std::size_t i = 0; i < logits.size(); ++i) logits[i] = static_cast<float>(i % 251) / 16.0f - 7.0f;
    const SegMask m = seg::from_logits(64, logits);
    ASSERT_GT(m.data.size(), 200u);
    const auto expected = seg::logits(m);
    ASSERT_TRUE(expected);

    std::string lines, spaced;
    for (std::size_t i = 0; i < m.data.size(); ++i) {
        if (i && i % 76 == 0) lines += "\r\n";
        lines += m.data[i];
        spaced += m.data[i];
        spaced += ' ';
    }
    EXPECT_EQ(seg::logits(SegMask{64, lines, std::nullopt}), expected);
    EXPECT_EQ(seg::logits(SegMask{64, spaced, std::nullopt}), expected);
    // The replaced character sits mid-text, ahead of any '=' padding, because the decoder ignores
    // what follows the first '='.
    for (char bad : {'-', '_', '.'}) {
        std::string text = m.data;
        text[text.size() / 2] = bad;
        EXPECT_FALSE(seg::logits(SegMask{64, text, std::nullopt})) << bad;
    }
    // A cut stream and bytes that are no DEFLATE stream at all.
    EXPECT_FALSE(seg::logits(SegMask{64, m.data.substr(0, m.data.size() / 2), std::nullopt}));
    // Slashes are valid base64 and decode to twelve 0xFF bytes, so this refusal comes from the
    // inflate step and not from the text.
    EXPECT_FALSE(seg::logits(SegMask{64, "////////////////", std::nullopt}));
}

TEST(SegMask, InflateLimit) {
    // Packs the bytes directly, since from_logits would trim 17 values to 16 and hide the surplus.
    // The reader wants exactly side × side bytes, so one too few and one too many both fail.
    auto grid_of = [](std::size_t n) {
        return SegMask{4, seg::pack(std::vector<std::int8_t>(n, 3)), std::nullopt};
    };
    EXPECT_EQ(seg::logits(grid_of(16)), std::vector<float>(16, 0.375f));
    EXPECT_FALSE(seg::logits(grid_of(15)));
    EXPECT_FALSE(seg::logits(grid_of(17)));

    // 16 MiB of zeros compress to a few kilobytes; read as a 1024 × 1024 grid the stream is
    // refused once the first mebibyte is full, and nothing near its full size is ever allocated.
    const SegMask bomb{1024, seg::pack(std::vector<std::int8_t>(std::size_t{16} << 20, 0)), std::nullopt};
    ASSERT_LT(bomb.data.size(), std::size_t{64} << 10);
    // The order matters: zero the maximum, switch on, decode, switch off. The 16 MiB input was
    // built earlier and the checks come later, so neither adds to the figure.
    g_largest = 0;
    g_tracking = true;
    const auto r = seg::logits(bomb);
    g_tracking = false;
    EXPECT_FALSE(r);
    // One mebibyte is one byte per cell of a 1024 × 1024 grid. A float grid would need four times
    // that, so the bound also shows that none was allocated before the refusal.
    EXPECT_LE(g_largest.load(), std::size_t{1} << 20);
}

TEST(SegMask, Bounds) {
    const std::vector<float> none;
    EXPECT_EQ(seg::bounds(seg::from_logits(8, none)), (geom::Rect{0.0, 0.0, 1.0, 1.0}));
    const SegMask in = seg::from_logits_in(8, none, geom::Rect{0.25, 0.0, 0.75, 0.5});
    ASSERT_TRUE(in.rect);
    EXPECT_EQ(seg::bounds(in), (geom::Rect{0.25, 0.0, 0.75, 0.5}));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // An empty width, reversed vertical edges, NaN and infinity in turn. The field is an optional
    // array that takes them unchecked, so bounds has to do the checking.
    for (const std::array<double, 4>& r : {std::array<double, 4>{0.5, 0.0, 0.5, 1.0},
                                           {0.0, 1.0, 1.0, 0.0},
                                           {nan, 0.0, 1.0, 1.0},
                                           {0.0, 0.0, inf, 1.0}}) {
        SegMask m;
        m.rect = r;
        EXPECT_FALSE(seg::bounds(m)) << r[0] << " " << r[1] << " " << r[2] << " " << r[3];
    }
}

// ---- JSON value trees ----

json::Value parse_json(std::string_view text, json::ParseMode mode = json::ParseMode::Tree) {
    auto v = json::parse(text, mode);
    if (!v) ADD_FAILURE() << text << ": " << v.error().to_string();
    return v ? *v : json::Value();
}

// Objects may carry unknown keys, and arrays are read by position as side, data, rect, with the
// last one optional. Data is taken as text without decoding, so "x" passes. The two roads word an
// overlong list differently, hence the third column.
TEST(SegMaskJson, ReadingFromTrees) {
    struct Case {
        const char* text;
        const char* tree;      // error from a value tree; empty: reads
        const char* buffered;  // the same from buffered content, when it differs
    } cases[] = {
        {R"({"side":64,"data":""})", "", nullptr},
        {R"({"side":64,"data":"x","rect":null,"other":[1]})", "", nullptr},
        {R"([64,"x"])", "", nullptr},
        {R"([64,"x",[0,0,1,1]])", "", nullptr},
        {R"({"data":"x"})", "missing field `side`", nullptr},
        {R"({"side":64})", "missing field `data`", nullptr},
        {R"({"side":-1,"data":"x"})", "invalid value: integer `-1`, expected u32", nullptr},
        {R"({"side":1.0,"data":"x"})", "invalid type: floating point `1.0`, expected u32", nullptr},
        {R"({"side":1,"data":2})", "invalid type: integer `2`, expected a string", nullptr},
        {R"({"side":1,"data":"x","rect":[0,0,1]})", "invalid length 3, expected an array of length 4",
         nullptr},
        {R"({"side":1,"data":"x","rect":[0,0,1,1,1]})", "invalid length 5, expected fewer elements in array",
         "invalid length 5, expected 4 elements in sequence"},
        {R"({"side":1,"data":"x","rect":[0,0,"1",1]})", R"(invalid type: string "1", expected f64)", nullptr},
        {R"({"side":1,"data":"x","rect":{}})", "invalid type: map, expected an array of length 4", nullptr},
        {"[64]", "invalid length 1, expected struct SegMask with 3 elements", nullptr},
        {R"([64,"x",null,1])", "invalid length 4, expected fewer elements in array",
         "invalid length 4, expected 3 elements in sequence"},
        {"7", "invalid type: integer `7`, expected struct SegMask", nullptr},
    };
    for (const Case& c : cases) {
        const auto tree = json::from_value<SegMask>(parse_json(c.text), json::Road::Tree);
        EXPECT_EQ(tree ? std::string() : tree.error().message, c.tree) << c.text;
        const auto buffered =
            json::from_value<SegMask>(parse_json(c.text, json::ParseMode::Buffered), json::Road::Buffered);
        EXPECT_EQ(buffered ? std::string() : buffered.error().message, c.buffered ? c.buffered : c.tree)
            << c.text;
    }
    const auto pair = json::from_value<SegMask>(parse_json(R"([64,"x"])"));
    ASSERT_TRUE(pair);
    EXPECT_EQ(*pair, (SegMask{64, "x", std::nullopt}));
}

// An absent rectangle is left out rather than written as null, and a record with one survives the
// round trip unchanged.
TEST(SegMaskJson, Writing) {
    EXPECT_EQ(json::to_string(json::to_value(SegMask{64, "", std::nullopt})), R"({"data":"","side":64})");
    const SegMask m =
        seg::from_logits_in(2, std::vector<float>{1, 2, 3, 4}, geom::Rect{0.0, 0.25, 1.0, 0.75});
    const json::Value v = json::to_value(m);
    EXPECT_EQ(json::to_string(*v.find("rect")), "[0.0,0.25,1.0,0.75]");
    const auto back = json::from_value<SegMask>(v);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, m);
    EXPECT_EQ(seg::logits(*back), (std::vector<float>{1, 2, 3, 4}));
}

TEST(SegMaskJson, DetailListsKeepFour) {
    const std::string mask = R"({"side":2,"data":"AA=="})";
    auto shape_with = [&](const std::string& detail) {
        return json::from_value<MaskShape>(
            parse_json(R"({"kind":"prompt","text":"dog","detail":)" + detail + "}",
                       json::ParseMode::Buffered),
            json::Road::Buffered);
    };
    // Elements after the fourth are not read as masks: the 5 and the {} would be errors, yet the
    // list is accepted. A bad element among the first four still fails the whole shape, as the
    // next two checks show.
    const auto six = shape_with("[" + mask + "," + mask + "," + mask + "," + mask + ",5,{}]");
    ASSERT_TRUE(six) << six.error().message;
    EXPECT_EQ(std::get<shape::Prompt>(*six).detail.size(), 4u);
    EXPECT_EQ(shape_with("[" + mask + ",7]").error().message,
              "invalid type: integer `7`, expected struct SegMask");
    EXPECT_EQ(shape_with("[" + mask + R"(,{"side":2}])").error().message, "missing field `data`");
    EXPECT_EQ(shape_with("{}").error().message, "invalid type: map, expected a list of segmentations");
}

}  // namespace
}  // namespace vm::develop
