// The checkpoint reader on files written here: the table's rules with their messages, the values read
// back, and a file written by a separate Python writer of the same format.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <checkpoint_writer.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <segment/weights.hpp>
#include <string>

namespace vm::segment {
namespace {

namespace fs = std::filesystem;
using testing::TensorSpec;

// Gives each test a directory of its own process, for the checkpoints and for the script that one
// test writes.
class WeightsFiles : public ::testing::Test {
  protected:
    // A directory left over from an earlier run is no error, since create_directories accepts one
    // that exists.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vm_segment_weights_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Builds a path and creates nothing, so it can also name a file that must be absent.
    fs::path file(const std::string& name) const { return dir_ / name; }
    // The text of the error of opening, or "" when the file opens.
    static std::string open_error(const fs::path& p) {
        auto w = Weights::open(p);
        return w ? std::string() : w.error().text();
    }
    fs::path dir_;
};

// The three arguments go in as raw JSON, so a case can pass null, a number or a malformed list. A
// dtype therefore carries its own quotes. The doubled braces are fmt's escape for single ones.
std::string entry(std::string_view dtype, std::string_view shape, std::string_view offsets) {
    return fmt::format("{{\"dtype\":{},\"shape\":{},\"data_offsets\":{}}}", dtype, shape, offsets);
}

TEST_F(WeightsFiles, TableRulesAndTheirMessages) {
    const fs::path p = file("model.safetensors");
    const std::string ps = p.string();
    // One header with the outcome expected from opening it; the loop below writes and opens each
    // in turn.
    struct Case {
        const char* what;
        std::string header;
        // Bytes placed after the header. Offsets in the table count from the start of this data,
        // not from the start of the file.
        std::uint64_t data_bytes;
        std::string error;  // "" = opens
    };
    const std::string f32 = "\"F32\"";
    // A tensor's byte range must equal four times the product of its shape: [2,"x",3] counts as 6
    // values and needs 24 bytes, a null shape is one value of 4 bytes, and [3,0] needs none. The
    // first size in the overflow case is 2^62, and times 4 it would wrap to 0 and seem to fit
    // [0,0]. In the case of two bad entries "b" stands first in the header, but "B" is reported
    // because its byte is smaller. The largest 64-bit offset would wrap once the header's length
    // is added.
    const Case cases[] = {
        {"no shape is one value", "{\"a\":" + entry(f32, "null", "[0,4]") + "}", 4, ""},
        {"no shape spanning 8 bytes", "{\"a\":{\"dtype\":\"F32\",\"data_offsets\":[0,8]}}", 8,
         "SAM 3 model: a: size does not match its shape"},
        {"zero-sized shape, begin = end", "{\"a\":" + entry(f32, "[3,0]", "[4,4]") + "}", 4, ""},
        {"zero-sized shape with bytes", "{\"a\":" + entry(f32, "[3,0]", "[0,4]") + "}", 4,
         "SAM 3 model: a: size does not match its shape"},
        {"a string inside the shape is skipped", "{\"a\":" + entry(f32, "[2,\"x\",3]", "[0,24]") + "}", 24,
         ""},
        {"three offsets", "{\"a\":" + entry(f32, "[1]", "[0,4,8]") + "}", 8,
         "SAM 3 model: a: bad data_offsets"},
        {"a negative offset", "{\"a\":" + entry(f32, "[1]", "[0,-4]") + "}", 8,
         "SAM 3 model: a: bad data_offsets"},
        {"offsets not an array", "{\"a\":" + entry(f32, "[1]", "4") + "}", 8,
         "SAM 3 model: a: bad data_offsets"},
        {"end before begin", "{\"a\":" + entry(f32, "[0]", "[8,4]") + "}", 8,
         "SAM 3 model: a: size does not match its shape"},
        {"a shape whose size overflows", "{\"a\":" + entry(f32, "[4611686018427387904,4]", "[0,0]") + "}", 8,
         "SAM 3 model: a: size does not match its shape"},
        {"F16", "{\"a\":" + entry("\"F16\"", "[1]", "[0,2]") + "}", 8,
         "SAM 3 model: a: unsupported dtype Some(\"F16\") (the SAM 3 checkpoint is F32)"},
        {"lower-case f32", "{\"a\":" + entry("\"f32\"", "[1]", "[0,4]") + "}", 8,
         "SAM 3 model: a: unsupported dtype Some(\"f32\") (the SAM 3 checkpoint is F32)"},
        {"no dtype", "{\"a\":{\"shape\":[1],\"data_offsets\":[0,4]}}", 8,
         "SAM 3 model: a: unsupported dtype None (the SAM 3 checkpoint is F32)"},
        {"an entry that is not an object", "{\"a\":5}", 8,
         "SAM 3 model: a: unsupported dtype None (the SAM 3 checkpoint is F32)"},
        {"of two bad entries the first by bytes",
         "{\"b\":" + entry("\"F16\"", "[1]", "[0,4]") + ",\"B\":" + entry(f32, "[1]", "[0]") + "}", 8,
         "SAM 3 model: B: bad data_offsets"},
        {"ending at the file's end", "{\"a\":" + entry(f32, "[2]", "[0,8]") + "}", 8, ""},
        {"ending one byte past it", "{\"a\":" + entry(f32, "[2]", "[1,9]") + "}", 8,
         "SAM 3 model: " + ps + ": tensor a lies outside the file (incomplete or damaged download?)"},
        {"an offset that overflows the file offset",
         "{\"a\":" + entry(f32, "[0]", "[18446744073709551615,18446744073709551615]") + "}", 8,
         "SAM 3 model: " + ps + ": tensor a lies outside the file (incomplete or damaged download?)"},
        {"metadata as a string", "{\"__metadata__\":\"x\"}", 0, ""},
        {"metadata as a number", "{\"__metadata__\":5}", 0, ""},
        {"metadata as an object", "{\"__metadata__\":{\"format\":\"pt\"}}", 0, ""},
        {"a header that is an array", "[]", 0,
         "SAM 3 model: " + ps + ": bad header: invalid type: sequence, expected a map"},
        {"text after the object", "{} x", 0,
         "SAM 3 model: " + ps + ": bad header: trailing characters at line 1 column 4"},
    };
    for (const Case& c : cases) {
        // Every case reuses the same path, which is why the expected messages could be built with
        // it beforehand.
        testing::write_raw(p, c.header, c.data_bytes);
        // An EXPECT lets the remaining cases run after a failure, and `what` names the one that
        // failed.
        EXPECT_EQ(open_error(p), c.error) << c.what;
    }
}

TEST_F(WeightsFiles, HeaderLengthLimitsAndShortFiles) {
    const fs::path p = file("model.safetensors");
    const std::string ps = p.string();
    // Exactly the limit: an empty object padded with blanks.
    std::string big = "{}";
    // The limit is 104857600 bytes and is inclusive. Blanks after the object are legal JSON, so
    // the header still parses to an empty table.
    big.resize(kMaxHeaderBytes, ' ');
    testing::write_raw(p, big, 0);
    auto w = Weights::open(p);
    ASSERT_TRUE(w) << w.error().text();
    EXPECT_EQ((*w)->size(), 0u);
    big.clear();
    // The field says one byte over the limit, and the file really holds that many bytes after it.
    // The refusal must therefore come from the limit and not from a short file.
    testing::write_raw_length(p, kMaxHeaderBytes + 1, "{}", kMaxHeaderBytes);
    EXPECT_EQ(open_error(p), "SAM 3 model: " + ps + ": not a safetensors file (header of 104857601 bytes)");

    // A file of n + 7 bytes: the length field promises one byte more than there is.
    testing::write_raw_length(p, 3, "{}", 0);
    // The message is the one used for an oversized header; the number in it is the value of the
    // length field, not the bytes found.
    EXPECT_EQ(open_error(p), "SAM 3 model: " + ps + ": not a safetensors file (header of 3 bytes)");
    // Exactly n + 8 bytes with an empty object: an empty table, and every look-up names the tensor.
    testing::write_raw(p, "{}", 0);
    // The smallest file that opens: 8 bytes of length and the 2 of the object.
    w = Weights::open(p);
    ASSERT_TRUE(w);
    Backend b(*w);
    EXPECT_FALSE(b.contains("x"));
    EXPECT_EQ(b.get_any("x").error().text(), "SAM 3 model: missing tensor `x`");
    const std::size_t shape[] = {1};
    // A missing tensor is reported as such even when a shape is asked for, since there is nothing
    // to compare it with.
    EXPECT_EQ(b.get(shape, "x").error().text(), "SAM 3 model: missing tensor `x`");

    // Fewer than the 8 bytes of the length field, and no file at all.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << "abc";
    // The temporary stream above is closed at the end of its statement, so the 3 bytes are in the
    // file before it is opened. This error differs from the one for a length field that promises
    // too much.
    EXPECT_EQ(open_error(p), "SAM 3 model: " + ps + ": unexpected end of file");
    // The end of this message is the system's own text for a missing file.
    EXPECT_EQ(open_error(file("absent")),
              "SAM 3 model: " + file("absent").string() + ": No such file or directory");
}

TEST_F(WeightsFiles, ValuesShapesAndMismatches) {
    const fs::path p = file("model.safetensors");
    // The third tensor has an empty shape, which stands for a single value.
    testing::write_checkpoint(p, {{"proj.weight", {2, 3}}, {"proj.bias", {1, 256}}, {"scalar", {}}}, 7);
    auto w = Weights::open(p);
    ASSERT_TRUE(w) << w.error().text();
    Backend b(*w);
    const std::size_t two_three[] = {2, 3};
    auto t = b.get(two_three, "proj.weight");
    ASSERT_TRUE(t) << t.error().text();
    // seeded_values takes the seed, the tensor's position in the list and the count, so
    // proj.weight is position 0 with 2 × 3 = 6 values. The scalar below is position 2.
    EXPECT_EQ(t->to_vec(), testing::seeded_values(7, 0, 6));
    auto s = b.get_any("scalar");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->rank(), 0u);
    EXPECT_EQ(s->to_vec(), testing::seeded_values(7, 2, 1));

    const std::size_t flat[] = {256};
    // [256] and [1, 256] hold the same number of values, yet the request fails: shapes are
    // compared dimension by dimension and nothing is reshaped.
    auto bad = b.get(flat, "proj.bias");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, ErrorKind::Tensor);
    EXPECT_EQ(bad.error().text(), "shape mismatch for proj.bias: expected [256], got [1, 256]");
    // A failure leaves the reader serving.
    const std::size_t right[] = {1, 256};
    EXPECT_TRUE(b.get(right, "proj.bias"));
    EXPECT_TRUE(b.contains("proj.bias"));
}

// A second writer of the format, independent of the test helper: the Python standard library only.
constexpr const char* kPythonWriter = R"(import json, struct, sys
names = [("a.weight", [2, 2], [1.5, -2.0, 0.25, 3.0]), ("a.bias", [3], [0.5, 1e-3, -7.0])]
header, data = {"__metadata__": {"format": "pt"}}, b""
for name, shape, values in names:
    header[name] = {"dtype": "F32", "shape": shape, "data_offsets": [len(data), len(data) + 4 * len(values)]}
    data += struct.pack("<%df" % len(values), *values)
text = json.dumps(header).encode()
text += b" " * (-len(text) % 8)
with open(sys.argv[1], "wb") as f:
    f.write(struct.pack("<Q", len(text)) + text + data)
)";

// Guards against the reader and the test helper sharing one misreading of the format. The script
// pads its header with blanks to a multiple of 8 and adds a metadata entry, and the reader must
// accept both.
TEST_F(WeightsFiles, ReadsAFileOfAnotherWriter) {
    const fs::path script = file("write.py");
    // The temporary stream closes at the end of this statement, so the script is complete before
    // Python runs it.
    std::ofstream(script) << kPythonWriter;
    const fs::path p = file("py.safetensors");
    // Needs python3 on the path; without it the test fails and is not skipped.
    ASSERT_EQ(std::system(("python3 " + script.string() + " " + p.string()).c_str()), 0);
    auto w = Weights::open(p);
    ASSERT_TRUE(w) << w.error().text();
    // The header has three keys, but __metadata__ is not a tensor and is not counted.
    EXPECT_EQ((*w)->size(), 2u);
    Backend b(*w);
    const std::size_t s22[] = {2, 2};
    const std::size_t s3[] = {3};
    EXPECT_EQ(b.get(s22, "a.weight")->to_vec(), (std::vector<float>{1.5f, -2.0f, 0.25f, 3.0f}));
    // a.bias occupies bytes 16 to 28, behind the four floats of a.weight. Exact equality holds for
    // 1e-3 too, because Python and the compiler round it to the same float.
    EXPECT_EQ(b.get(s3, "a.bias")->to_vec(), (std::vector<float>{0.5f, 1e-3f, -7.0f}));
}

}  // namespace
}  // namespace vm::segment
