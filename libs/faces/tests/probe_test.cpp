// The wire walker and the probe: every sentence from one table, the limits at their edges, and the
// file form giving what the memory form gives.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <faces/hash.hpp>
#include <faces/onnx.hpp>
#include <filesystem>
#include <fstream>
#include <string>

#include "onnx_writer.hpp"

namespace vm::faces::onnx {
namespace {

namespace w = vm::onnx_test;
using w::Proto;

// Builds ONNX files field by field with the Proto writer, many of them damaged on purpose, and
// checks what the probe reports for each. Bytes go to probe_reader directly and, in several tests,
// through a TempFile to probe_path, and the two forms must agree. The limits on outputs, inputs,
// dimensions, text length and file size are tried at the last accepted value and one past it. A
// last test checks the SHA-256 of files against known digests.
Proto tiny_graph(int outputs = 1, std::vector<w::Dim> dims = {1, 3, 8, 8}) {
    w::GraphParts g;
    g.nodes.push_back(w::node("Relu", {"x"}, {"y"}));
    g.inputs.push_back(w::value_info("x", w::kFloat, dims));
    for (int i = 0; i < outputs; ++i)
        g.outputs.push_back(w::value_info("y" + std::to_string(i), w::kFloat, {1}));
    return w::graph(g);
}

std::vector<std::uint8_t> bytes_of(const Proto& p) {
    return p.to_bytes();
}

// Brings success and failure into one string, so that a table can hold either. It uses the bare
// text of the error; message() puts a general phrase in front of it.
std::string probe_sentence(const std::vector<std::uint8_t>& b) {
    auto r = probe_reader(b);
    return r ? std::string("ok") : r.error().text;
}

// A temporary file holding the bytes, removed when dropped.
struct TempFile {
    std::string path;
    explicit TempFile(const std::vector<std::uint8_t>& b) {
        // A writable array, because mkstemp replaces the six X in place; the path is copied only
        // after that call.
        char name[] = "/tmp/vm-faces-probe-XXXXXX";
        const int fd = ::mkstemp(name);
        path = name;
        if (!b.empty()) {
            EXPECT_EQ(::write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
        }
        ::close(fd);
    }
    // Runs at the end of the scope, also when an ASSERT leaves the test early.
    ~TempFile() { std::filesystem::remove(path); }
};

TEST(Probe, ReadsAModel) {
    w::GraphParts g;
    g.nodes.push_back(w::node("Conv", {"x", "w"}, {"y"}));
    g.initializers.push_back(w::float_tensor("w", {1, 3, 1, 1}, {1, 2, 3}));
    g.inputs.push_back(w::value_info("x", w::kFloat, {std::string("N"), 3, 8, 8}));
    g.inputs.push_back(w::value_info("w", w::kFloat, {1, 3, 1, 1}));  // a weight listed among the inputs
    g.outputs.push_back(w::value_info("y", w::kFloat, {1, 1, 8, 8}));
    const auto b = bytes_of(w::model(w::graph(g), 13));
    auto info = probe_reader(b);
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->opset, 13u);
    EXPECT_EQ(info->producer, "velmora-tests");
    // Two inputs were written, but "w" is also an initialiser and must not be reported as one.
    ASSERT_EQ(info->inputs.size(), 1u);
    EXPECT_EQ(info->inputs[0].name, "x");
    EXPECT_EQ(info->inputs[0].elem_type, 1u);
    ASSERT_EQ(info->inputs[0].dims.size(), 4u);
    // A dimension is reported either as a number or as a name: "N" has no value, and 8 has an
    // empty name.
    EXPECT_EQ(info->inputs[0].dims[0], (Dim{std::nullopt, "N"}));
    EXPECT_EQ(info->inputs[0].dims[3], (Dim{8, ""}));
    ASSERT_EQ(info->outputs.size(), 1u);

    TempFile f(b);
    auto from_file = probe_path(f.path);
    ASSERT_TRUE(from_file);
    // Compares the whole result, so a field read differently from a file than from memory shows up
    // here.
    EXPECT_EQ(*from_file, *info);
}

TEST(Probe, OpsetImports) {
    EXPECT_EQ(probe_reader(bytes_of(w::model(tiny_graph(), 12, "ai.onnx")))->opset, 12u);
    // An import of another domain gives no opset at all, even though it states a version.
    EXPECT_EQ(probe_reader(bytes_of(w::model(tiny_graph(), 1, "com.example")))->opset, std::nullopt);
    Proto m;  // no import at all
    // In a model, field 7 is the graph and field 8 an opset import.
    m.message(7, tiny_graph());
    EXPECT_EQ(probe_reader(m.to_bytes())->opset, std::nullopt);
    // Of several default-domain imports the last one wins; other domains are ignored.
    Proto a, b, c;
    // No domain is written here, which counts as the default domain just as "ai.onnx" does. The
    // last default import gives 15; the 3 of "x.y" comes later still and is ignored.
    a.varint(2, 11);
    b.bytes(1, "ai.onnx").varint(2, 15);
    c.bytes(1, "x.y").varint(2, 3);
    Proto many;
    many.message(7, tiny_graph()).message(8, a).message(8, b).message(8, c);
    EXPECT_EQ(probe_reader(many.to_bytes())->opset, 15u);
}

TEST(Probe, DimensionsAndTypes) {
    // A dimension stating both a value and a name: the later one wins; one stating nothing is an empty name.
    Proto both, neither, later_value;
    // Field 1 is the value and field 2 the name. Here the name comes last, so the 4 is dropped and
    // "H" remains; in later_value the order is reversed and 5 remains with an empty name.
    both.varint(1, 4).bytes(2, "H");
    later_value.bytes(2, "W").varint(1, 5);
    Proto shape;
    shape.message(1, both).message(1, neither).message(1, later_value);
    Proto tensor;
    // Such a type is reported as 0 and does not make the probe fail.
    tensor.varint(1, std::uint64_t{1} << 32).message(2, shape);  // an element type that does not fit 32 bits
    Proto type;
    type.message(1, tensor);
    Proto in;
    in.bytes(1, "x").message(2, type);
    Proto seq_type;  // a sequence type: element type 0, no dimensions
    seq_type.bytes(4, "\x0a\x00");
    Proto out;
    out.bytes(1, "y").message(2, seq_type);
    Proto g;
    g.message(11, in).message(12, out);
    Proto m;
    m.message(7, g);
    auto info = probe_reader(m.to_bytes());
    ASSERT_TRUE(info) << info.error().message();
    const auto& d = info->inputs[0].dims;
    // The count is fatal because the lines below index all three dimensions.
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0], (Dim{std::nullopt, "H"}));
    EXPECT_EQ(d[1], (Dim{std::nullopt, ""}));
    EXPECT_EQ(d[2], (Dim{5, ""}));
    EXPECT_EQ(info->inputs[0].elem_type, 0u);
    EXPECT_EQ(info->outputs[0].elem_type, 0u);
    EXPECT_TRUE(info->outputs[0].dims.empty());
}

TEST(Probe, Sentences) {
    const auto model_with = [](const Proto& graph) { return bytes_of(w::model(graph)); };
    std::vector<w::Dim> dims16(16, std::int64_t{1}), dims17(17, std::int64_t{1});
    Proto group_field;  // field 1 with wire type 3
    // Only the key is written: the wire type alone must lead to the refusal.
    group_field.key(1, Proto::kGroupStart);
    Proto end_group;
    end_group.key(1, Proto::kGroupEnd);
    Proto overflowing;  // a ten-byte varint whose last byte is 2
    // Nine bytes carry 7 bits each, 63 in all, so the tenth has room for bit 63 only. A last byte
    // of 2 would set bit 64.
    overflowing.key(1, Proto::kVarint).raw(std::string(9, '\xff') + '\x02');
    Proto bit63;  // ten bytes, last byte 1: accepted
    // The largest 64-bit number. It is read without complaint, so the walk goes on to the end and
    // finds no graph.
    bit63.key(1, Proto::kVarint).raw(std::string(9, '\xff') + '\x01');
    Proto cut_varint;
    // Both bytes have the top bit set, which announces another byte, and then the data ends.
    cut_varint.key(1, Proto::kVarint).raw("\xff\xff");
    Proto big_key;
    // The field number is the key shifted right by 3: 2^35 gives 2^32, one more than 32 bits can
    // hold.
    big_key.raw(Proto::varint_bytes(std::uint64_t{1} << 35));
    Proto field_zero;
    field_zero.raw(Proto::varint_bytes(2));  // field 0, wire 2
    Proto field_2_29;
    // One past 2^29 - 1, the highest field number protobuf allows. It still fits 32 bits, so it
    // gets a different sentence from the key above.
    field_2_29.key(std::uint64_t{1} << 29, Proto::kVarint).varint(1, 0);
    Proto cut_fixed;
    // A fixed 64-bit field needs eight bytes and three are there.
    cut_fixed.key(1, Proto::kFixed64).raw("abc");
    Proto past_end;  // a graph whose input payload claims more than the graph holds
    {
        Proto inner;
        // The length says 50 bytes and one follows. The 100 zero bytes added after the graph would
        // satisfy a check against the end of the file, so only a check against the enclosing
        // message refuses this.
        inner.key(11, Proto::kLen).raw(Proto::varint_bytes(50)).raw("x");
        past_end.key(7, Proto::kLen).raw(Proto::varint_bytes(inner.data().size())).raw(inner.data());
        past_end.raw(std::string(100, '\0'));  // the file itself is long enough
    }
    Proto long_name, bad_utf8;
    {
        Proto g = tiny_graph();
        long_name.message(7, g).bytes(2, std::string(4097, 'a'));
        // 0xC3 opens a two-byte character and must be followed by a byte from 0x80 to 0xBF; 0x28
        // is not one.
        bad_utf8.message(7, g).bytes(2, "\xc3\x28");
    }
    Proto many_outputs = tiny_graph(65);
    Proto sixty_four = tiny_graph(64);
    Proto no_outputs;
    no_outputs.message(11, w::value_info("x", w::kFloat, {1}));
    Proto only_weights;
    // The only input has the name of an initialiser, so none is left once weights are taken out.
    only_weights.message(5, w::float_tensor("x", {1}, {1})).message(11, w::value_info("x", w::kFloat, {1}));
    only_weights.message(12, w::value_info("y", w::kFloat, {1}));

    // The text case is refused at its first byte: '{' is 0x7B, which reads as field 15 with wire
    // type 3.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* sentence;
    } cases[] = {
        {"empty", {}, "the file is empty"},
        {"text", {'{', '"', 'a', '"', '}'}, "unsupported field type"},
        {"group start", group_field.to_bytes(), "unsupported field type"},
        {"group end", end_group.to_bytes(), "unsupported field type"},
        {"no graph", w::Proto().varint(1, 8).to_bytes(), "no graph"},
        {"varint overflow", overflowing.to_bytes(), "number overflows 64 bits"},
        {"bit 63", bit63.to_bytes(), "no graph"},
        {"cut varint", cut_varint.to_bytes(), "file ends inside a field"},
        {"key too large", big_key.to_bytes(), "field number too large"},
        {"field 0", field_zero.to_bytes(), "invalid field number"},
        {"field 2^29", field_2_29.to_bytes(), "invalid field number"},
        {"cut fixed", cut_fixed.to_bytes(), "field runs past its message"},
        {"past its message", past_end.to_bytes(), "field runs past its message"},
        {"long text", long_name.to_bytes(), "a string exceeds 4096 bytes"},
        {"not utf-8", bad_utf8.to_bytes(), "a string is not UTF-8"},
        {"16 dims", model_with(tiny_graph(1, dims16)), "ok"},
        {"17 dims", model_with(tiny_graph(1, dims17)), "too many dimensions"},
        {"64 outputs", model_with(sixty_four), "ok"},
        {"65 outputs", model_with(many_outputs), "too many outputs"},
        {"no outputs", model_with(no_outputs), "the graph has no inputs or no outputs"},
        {"all inputs weights", model_with(only_weights), "the graph has no inputs or no outputs"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(probe_sentence(c.bytes), c.sentence) << c.name;
        // The case without bytes is checked in the memory form only.
        if (c.bytes.empty()) continue;
        TempFile f(c.bytes);
        auto from_file = probe_path(f.path);
        EXPECT_EQ(from_file ? std::string("ok") : from_file.error().text, c.sentence) << c.name << " (file)";
    }
    EXPECT_EQ(probe_reader({}).error().message(), "not an ONNX model: the file is empty");
}

TEST(Probe, TooManyInputsAfterInitialisersAreRemoved) {
    w::GraphParts g;
    // Inputs x0 to x64, one more than allowed. Giving x0 an initialiser leaves 64, so the limit
    // must be applied after weights are removed and not while inputs are being read.
    for (int i = 0; i < 65; ++i) g.inputs.push_back(w::value_info("x" + std::to_string(i), w::kFloat, {1}));
    g.outputs.push_back(w::value_info("y", w::kFloat, {1}));
    EXPECT_EQ(probe_sentence(bytes_of(w::model(w::graph(g)))), "too many inputs");
    g.initializers.push_back(w::float_tensor("x0", {1}, {0}));
    EXPECT_EQ(probe_sentence(bytes_of(w::model(w::graph(g)))), "ok");
}

TEST(Probe, FileLimits) {
    // A sparse file one byte over the limit is refused from its size alone.
    {
        TempFile f({});
        // truncate lengthens the file without writing data, so the test needs no 512 MiB of disk
        // or memory.
        ASSERT_EQ(::truncate(f.path.c_str(), static_cast<off_t>(kMaxModelBytes + 1)), 0);
        auto r = probe_path(f.path);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, "the model exceeds 512 MiB");
    }
    // Exactly at the limit it is walked: a model followed by zero padding in an unused field.
    {
        auto b = bytes_of(w::model(tiny_graph()));
        Proto pad;
        pad.key(100, Proto::kLen);
        // What remains of the limit after the model and the key of field 100. The length number
        // takes 5 of these bytes and the zero payload the rest, so the field ends exactly at the
        // limit.
        const std::uint64_t rest = kMaxModelBytes - b.size() - pad.data().size();
        // The length varint takes 5 bytes for numbers from 2^28 to 2^35.
        pad.raw(Proto::varint_bytes(rest - 5));
        TempFile f(b);
        {
            // The inner scope closes the stream, so key and length are on disk before the file is
            // lengthened.
            std::ofstream out(f.path, std::ios::binary | std::ios::app);
            out << pad.data();
        }
        // Supplies the payload of the padding field as zeros, up to the exact limit.
        ASSERT_EQ(::truncate(f.path.c_str(), static_cast<off_t>(kMaxModelBytes)), 0);
        auto r = probe_path(f.path);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->opset, 13u);
    }
    auto missing = probe_path("/nonexistent/vm-model.onnx");
    ASSERT_FALSE(missing);
    // A file that cannot be opened is an Io error, and its message begins differently from that of
    // a file which is not a model.
    EXPECT_EQ(missing.error().kind, ProbeError::Kind::Io);
    EXPECT_EQ(missing.error().message(), "could not read the model: No such file or directory");
}

TEST(Hash, DigestOfAModelFile) {
    // A file of no bytes is still hashed and gives the digest of empty input; only a file that
    // cannot be read gives no digest.
    TempFile empty({});
    EXPECT_EQ(*hash::sha256_file(empty.path),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    TempFile abc({'a', 'b', 'c'});
    EXPECT_EQ(*hash::sha256_file(abc.path),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_FALSE(hash::sha256_file("/nonexistent/vm-model.onnx"));
}

}  // namespace
}  // namespace vm::faces::onnx
