// The decoder against crafted bytes: limits, wire damage and refused features, each row one file.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <denoise/onnx_proto.hpp>

#include "onnx_writer.hpp"

namespace {

namespace w = vm::onnx_test;
namespace proto = vm::denoise::onnx_proto;
using vm::denoise::NetError;

// Damage and exceeded limits share this one error, so a row that expects it shows that the bytes
// are refused but not which check refused them.
const NetError kMalformed = proto::bad();

// The graph can point into `bytes` for its raw tensor data, so a caller that reads that data has
// to keep the string alive as long as the graph.
vm::expected<proto::Graph, NetError> decoded(const std::string& bytes) {
    return proto::decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Reduces a result to one string; the graph is dropped here, so nothing outlives the bytes it may
// point into.
std::string outcome(const std::string& bytes) {
    auto g = decoded(bytes);
    return g ? "decoded" : g.error().text();
}

// Makes a node by counts alone, for the rows at the edge of a limit. Inputs all share the name x
// and outputs the name y, which the decoder takes; repeated names are a matter for the reader of
// the graph. Attributes get different names, a0, a1 and so on.
w::Proto a_node(std::size_t inputs = 1, std::size_t outputs = 1, std::size_t attributes = 0,
                std::string_view domain = {}) {
    std::vector<std::string> in(inputs, "x"), out(outputs, "y");
    std::vector<w::Proto> attrs;
    for (std::size_t i = 0; i < attributes; ++i) attrs.push_back(w::attr_int("a" + std::to_string(i), 1));
    return w::node("Conv", in, out, attrs, domain);
}

// The parts are given in the order nodes, initializers, inputs, outputs.
std::string model_of(w::GraphParts parts) {
    return w::model(w::graph(parts)).data();
}

// Puts the given message in field 7 of the model, where the graph belongs. The argument is the
// graph's own body, so a row can hold fields that the normal graph builder would not write.
std::string graph_with(const w::Proto& extra_field_holder) {
    return w::Proto().message(7, extra_field_holder).data();
}

// Wraps the attribute in field 5 of a node that holds nothing else. The decoder does not ask for
// an operator name, so the outcome depends on the attribute.
w::Proto with_attribute(const w::Proto& attr) {
    return w::graph({{w::Proto().message(5, attr)}, {}, {}, {}});
}

// Field 5 of a graph is an initializer, so the tensor is decoded as one even without a name or
// dimensions.
w::Proto tensor_graph(const w::Proto& tensor) {
    return w::Proto().message(5, tensor);
}

std::string text(const NetError& e) {
    return e.text();
}

TEST(DenoiseOnnxProto, WireAndLimitRows) {
    const std::string unsupported_domain = text(NetError::unsupported("a custom operator domain"));
    const std::string unknown_attr = text(NetError::unsupported("unknown attribute value"));
    const std::string external = text(NetError::unsupported("external tensor data"));
    const std::string bad = text(kMalformed);
    // Field 1 as a varint of ten bytes.
    const std::string ten_bytes_one = "\x08" + std::string(9, '\x80') + '\x01';
    // Nine bytes of seven bits carry 63 bits, which leaves one bit for the tenth. A last byte of 1
    // sets bit 63 and fits; a last byte of 2 would set bit 64 and is refused.
    const std::string ten_bytes_two = "\x08" + std::string(9, '\x80') + '\x02';
    const std::string a_graph = w::Proto().message(7, w::graph({{a_node()}, {}, {}, {}})).data();
    // The node limit is inclusive: 2048 pass, 2049 do not. The list of integers below is tested in
    // the same way with 16 and 17.
    std::vector<w::Proto> nodes_2048(2048, a_node()), nodes_2049(2049, a_node());
    std::vector<std::int64_t> sixteen(16, 3), seventeen(17, 3);
    // Rows about a single damaged or unusual field put a whole graph after it, because a model
    // without a graph is refused anyway and would hide the outcome. A second graph is refused as
    // well, so the graph is added once. Field number 536870911 is 2^29 - 1, the highest that a
    // protobuf key may carry.
    const struct {
        const char* name;
        std::string bytes;
        // Unsupported features have their own texts, apart from the common one for malformed
        // bytes. An empty domain is taken, but a written one is refused even when it is ai.onnx.
        // The external_data field is refused by its presence, while data_location is judged by its
        // value: 0 passes and 1 does not. Packed floats of 6 bytes are malformed because 6 is not
        // a multiple of 4.
        std::string expected;
    } rows[] = {
        {"empty", "", bad},
        {"ten-byte varint ending in 1", ten_bytes_one + a_graph, "decoded"},
        {"ten-byte varint ending in 2", ten_bytes_two + a_graph, bad},
        {"group wire type in a skipped field", w::Proto().key(3, w::Proto::kGroupStart).data() + a_graph,
         bad},
        {"field number 0", w::Proto().key(0, w::Proto::kVarint).varint(1, 0).data() + a_graph, bad},
        {"field number 536870911", w::Proto().varint(536870911, 5).data() + a_graph, "decoded"},
        {"no graph", w::Proto().varint(1, 8).data(), bad},
        {"two graphs", a_graph + a_graph, bad},
        {"two outputs", model_of({{}, {}, {}, {w::value_info("a", 1, {1}), w::value_info("b", 1, {1})}}),
         bad},
        {"2048 nodes", model_of({nodes_2048, {}, {}, {}}), "decoded"},
        {"2049 nodes", model_of({nodes_2049, {}, {}, {}}), bad},
        {"5 node inputs", model_of({{a_node(5)}, {}, {}, {}}), bad},
        {"3 node outputs", model_of({{a_node(1, 3)}, {}, {}, {}}), bad},
        {"16 attributes", model_of({{a_node(1, 1, 16)}, {}, {}, {}}), "decoded"},
        {"17 attributes", model_of({{a_node(1, 1, 17)}, {}, {}, {}}), bad},
        {"domain ai.onnx", model_of({{a_node(1, 1, 0, "ai.onnx")}, {}, {}, {}}), unsupported_domain},
        {"empty domain field", model_of({{w::Proto().bytes(1, "x").bytes(7, "")}, {}, {}, {}}), "decoded"},
        {"tensor attribute", graph_with(with_attribute(w::Proto().bytes(1, "t").message(5, w::Proto()))),
         unknown_attr},
        {"float list attribute", graph_with(with_attribute(w::attr_floats("f", {1.0f}))), unknown_attr},
        {"f as a varint", graph_with(with_attribute(w::Proto().bytes(1, "f").varint(2, 1))), unknown_attr},
        {"attribute type 5", graph_with(with_attribute(w::attr_other("t", 5))), unknown_attr},
        {"16 ints", graph_with(with_attribute(w::attr_ints("k", sixteen))), "decoded"},
        {"17 ints", graph_with(with_attribute(w::attr_ints("k", seventeen))), bad},
        {"ints as fixed32", graph_with(with_attribute(w::Proto().bytes(1, "k").fixed32(8, 1))), bad},
        {"float_data in 6 bytes", graph_with(tensor_graph(w::Proto().bytes(4, std::string(6, '\0')))), bad},
        {"data_location 1", graph_with(tensor_graph(w::Proto().varint(14, 1))), external},
        {"data_location 0", graph_with(tensor_graph(w::Proto().varint(14, 0))), "decoded"},
        {"external_data", graph_with(tensor_graph(w::Proto().bytes(13, ""))), external},
        {"sparse initializer", graph_with(w::Proto().bytes(15, "")),
         text(NetError::unsupported("sparse initializers"))},
        {"nine dimensions", model_of({{}, {}, {w::value_info("x", 1, {1, 2, 3, 4, 5, 6, 7, 8, 9})}, {}}),
         bad},
        {"text of 4097 bytes", model_of({{w::Proto().bytes(1, std::string(4097, 'a'))}, {}, {}, {}}), bad},
        {"text of 4096 bytes", model_of({{w::Proto().bytes(1, std::string(4096, 'a'))}, {}, {}, {}}),
         "decoded"},
        {"text not UTF-8", model_of({{w::Proto().bytes(4, "\xc3\x28")}, {}, {}, {}}), bad},
        {"length past the end", w::Proto().key(7, w::Proto::kLen).raw(w::Proto::varint_bytes(100)).data(),
         bad},
    };
    // EXPECT lets the remaining rows run after a failure, and the row's name tells which bytes
    // were meant.
    for (const auto& row : rows) EXPECT_EQ(outcome(row.bytes), row.expected) << row.name;
}

TEST(DenoiseOnnxProto, ChannelsOfTheInput) {
    const struct {
        const char* name;
        w::Proto info;
        // Empty when the file gives no usable count: a named dimension, a zero, an element type
        // other than 32-bit float, or no second dimension. Decoding succeeds in these cases too;
        // refusing such an input is left to the code that reads the graph.
        std::optional<std::uint64_t> channels;
    } rows[] = {
        {"named channels", w::value_info("x", w::kFloat, {1, std::string("C"), 256, 256}), std::nullopt},
        {"float, 4 channels", w::value_info("x", w::kFloat, {1, 4, 256, 256}), 4},
        {"float16, 4 channels", w::value_info("x", w::kFloat16, {1, 4, 256, 256}), std::nullopt},
        {"zero channels", w::value_info("x", w::kFloat, {1, 0, 256, 256}), std::nullopt},
        {"one dimension", w::value_info("x", w::kFloat, {1}), std::nullopt},
    };
    for (const auto& row : rows) {
        auto g = decoded(model_of({{}, {}, {row.info}, {}}));
        ASSERT_TRUE(g) << row.name;
        // The lines below index the first input, so this has to stop the test if there is none.
        ASSERT_EQ(g->input.size(), 1u);
        EXPECT_EQ(g->input[0].name, "x");
        EXPECT_EQ(g->input[0].channels, row.channels) << row.name;
    }
}

TEST(DenoiseOnnxProto, KeepsWhatTheReaderNeeds) {
    const std::vector<float> values{1.5f, -2.0f, 3.25f};
    // The model stays in a named string because the pointer checks at the end compare addresses
    // inside it. A temporary would be gone by then.
    const auto model = model_of({{w::node("Conv", {"x", "w"}, {"y"},
                                          {w::attr_ints("pads", {1, 1, 1, 1}), w::attr_float("alpha", 0.5f),
                                           w::attr_string("mode", "CRD"), w::attr_int("group", -2)})},
                                 {w::float_tensor("w", {3}, values)},
                                 {w::value_info("x", w::kFloat, {1, 4, 8, 8})},
                                 {w::value_info("y", w::kFloat, {1, 3, 16, 16})}});
    auto g = decoded(model);
    ASSERT_TRUE(g);
    ASSERT_EQ(g->node.size(), 1u);
    const auto& n = g->node[0];
    EXPECT_EQ(n.op_type, "Conv");
    EXPECT_EQ(n.input, (std::vector<std::string>{"x", "w"}));
    // Attributes keep the order of the file, so the checks below can go by index. Each one fills
    // the member that belongs to its type: ints, f, s or i.
    ASSERT_EQ(n.attribute.size(), 4u);
    EXPECT_EQ(n.attribute[0].ints, (std::vector<std::int64_t>{1, 1, 1, 1}));
    EXPECT_EQ(n.attribute[1].f, 0.5f);
    EXPECT_EQ(n.attribute[2].s, "CRD");
    // Protobuf writes a negative int64 as a ten-byte varint, so this also shows that the sign
    // survives the decoding.
    EXPECT_EQ(n.attribute[3].i, -2);
    ASSERT_EQ(g->initializer.size(), 1u);
    const auto& t = g->initializer[0];
    EXPECT_EQ(t.dims, (std::vector<std::int64_t>{3}));
    EXPECT_EQ(t.data_type, 1);
    // Three floats of four bytes each.
    ASSERT_EQ(t.raw_data.size(), 12u);
    // raw_data points into the buffer, not a copy.
    EXPECT_GE(t.raw_data.data(), reinterpret_cast<const std::uint8_t*>(model.data()));
    // With the check above, this places the first byte of the data inside the model's own storage.
    EXPECT_LT(t.raw_data.data(), reinterpret_cast<const std::uint8_t*>(model.data() + model.size()));
}

TEST(DenoiseOnnxProto, SizeLimitOfTheWholeFile) {
    // Untouched anonymous pages: only the first page, holding a graph and the start of one skipped
    // field that covers the rest, is written.
    for (const std::size_t size : {proto::kMaxModelBytes, proto::kMaxModelBytes + 1}) {
        void* map =
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        // mmap reports failure with MAP_FAILED, which is not a null pointer.
        ASSERT_NE(map, MAP_FAILED);
        auto* bytes = static_cast<std::uint8_t*>(map);
        const std::string graph = w::Proto().message(7, w::graph({{a_node()}, {}, {}, {}})).data();
        // Field 2 of the model is one that the decoder skips. Only its key and length are written;
        // its payload is the untouched zero pages up to the end of the mapping.
        std::string head = graph + w::Proto().key(2, w::Proto::kLen).data();
        // The skipped field's length is written with a fixed 5-byte varint.
        const std::size_t rest = size - head.size() - 5;
        std::string length;
        // Seven bits per byte, lowest first, with the top bit set on all but the last. The width
        // is fixed at five bytes so that the length can be computed before it is written: it
        // leaves out the head and these five bytes, and the field ends exactly at `size`.
        for (int i = 0; i < 5; ++i)
            length += static_cast<char>(((rest >> (7 * i)) & 0x7f) | (i < 4 ? 0x80 : 0));
        head += length;
        std::memcpy(bytes, head.data(), head.size());
        auto g = proto::decode(std::span<const std::uint8_t>(bytes, size));
        // At the limit the file decodes, one byte above it does not. The result is looked at
        // before the mapping goes away, since a graph may point into it.
        EXPECT_EQ(g.has_value(), size == proto::kMaxModelBytes) << size;
        munmap(map, size);
    }
}

}  // namespace
