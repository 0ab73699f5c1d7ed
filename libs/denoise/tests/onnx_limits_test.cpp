// The denoise decoder and the face probe read model files with the same limits: each file below is
// read by both, and both take it or both refuse it.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <denoise/onnx.hpp>
#include <denoise/onnx_proto.hpp>
#include <faces/onnx.hpp>
#include <filesystem>
#include <fstream>
#include <onnx/limits.hpp>
#include <string>

#include "onnx_writer.hpp"

namespace {

namespace w = vm::onnx_test;
namespace fs = std::filesystem;
using w::Proto;

constexpr vm::onnx::Limits kLimits{};

// A model both readers take and walk whole: a graph of one float input and one float output, nothing
// else (a node or an operator-set import is walked by one of them only).
Proto base_model(const std::string& input_name = "x") {
    Proto graph;
    graph.message(11, w::value_info(input_name, w::kFloat, {1, 3, 8, 8}));
    graph.message(12, w::value_info("y", w::kFloat, {1, 3, 8, 8}));
    return Proto().message(7, graph);
}

// The fields of `bytes`, nested ones included, as a reader counts them that walks every message of
// `base_model`: the graph (field 7 of the model), its inputs and outputs (11, 12), their type (2), its
// tensor type (1), its shape (2) and the shape's dimensions (1).
std::uint64_t fields_in(std::string_view bytes, int depth = 0) {
    constexpr std::pair<int, std::uint64_t> kMessages[] = {{0, 7}, {1, 11}, {1, 12}, {2, 2},
                                                           {3, 1}, {4, 2},  {5, 1}};
    std::uint64_t count = 0;
    std::size_t at = 0;
    const auto varint = [&]() {
        std::uint64_t v = 0;
        for (int shift = 0;; shift += 7) {
            const auto b = static_cast<std::uint8_t>(bytes[at++]);
            v |= std::uint64_t{b & 0x7fu} << shift;
            if ((b & 0x80u) == 0) return v;
        }
    };
    while (at < bytes.size()) {
        ++count;
        const std::uint64_t key = varint();
        switch (key & 7) {
            case 0:
                varint();
                break;
            case 2: {
                const std::size_t len = varint();
                if (std::ranges::find(kMessages, std::pair{depth, key >> 3}) != std::end(kMessages)) {
                    count += fields_in(bytes.substr(at, len), depth + 1);
                }
                at += len;
                break;
            }
            default:
                ADD_FAILURE() << "the model holds a wire kind it does not use";
                return count;
        }
    }
    return count;
}

// `base_model` followed by unused two-byte fields up to `total` fields in all.
std::string with_fields(std::uint64_t total) {
    std::string bytes = base_model().data();
    const std::uint64_t have = fields_in(bytes);
    bytes.reserve(bytes.size() + 2 * (total - have));
    for (std::uint64_t i = have; i < total; ++i) bytes += std::string("\x78\x00", 2);  // field 15, varint 0
    return bytes;
}

std::string denoise_outcome(std::span<const std::uint8_t> bytes) {
    auto g = vm::denoise::onnx_proto::decode(bytes);
    return g ? "taken" : "refused";
}

std::string probe_outcome(std::span<const std::uint8_t> bytes) {
    auto info = vm::faces::onnx::probe_reader(bytes);
    return info ? "taken" : "refused";
}

std::span<const std::uint8_t> span_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(OnnxLimitsOfBothReaders, TakeAndRefuseTheSameFiles) {
    const struct {
        const char* name;
        std::string bytes;
        const char* outcome;
    } rows[] = {
        {"fields at the limit", with_fields(kLimits.max_fields), "taken"},
        {"one field over", with_fields(kLimits.max_fields + 1), "refused"},
        {"an input name at the text limit", base_model(std::string(kLimits.max_text_bytes, 'x')).data(),
         "taken"},
        {"one byte over", base_model(std::string(kLimits.max_text_bytes + 1, 'x')).data(), "refused"},
        {"the largest field number", base_model().data() + Proto().varint(kLimits.max_field_number, 0).data(),
         "taken"},
        {"one past it", base_model().data() + Proto().varint(kLimits.max_field_number + 1, 0).data(),
         "refused"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(denoise_outcome(span_of(row.bytes)), row.outcome) << row.name;
        EXPECT_EQ(probe_outcome(span_of(row.bytes)), row.outcome) << row.name;
    }
}

TEST(OnnxLimitsOfBothReaders, ModelSize) {
    // Untouched anonymous pages: only the first, holding the model and the start of one unused field
    // that covers the rest, is written.
    for (const std::uint64_t size : {kLimits.max_model_bytes, kLimits.max_model_bytes + 1}) {
        void* map =
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        ASSERT_NE(map, MAP_FAILED);
        std::string head = base_model().data() + Proto().key(100, Proto::kLen).data();
        // The unused field's length, written with a fixed 5-byte varint.
        const std::uint64_t rest = size - head.size() - 5;
        for (int i = 0; i < 5; ++i)
            head += static_cast<char>(((rest >> (7 * i)) & 0x7f) | (i < 4 ? 0x80 : 0));
        std::memcpy(map, head.data(), head.size());
        const std::span bytes(static_cast<const std::uint8_t*>(map), size);
        const char* expected = size == kLimits.max_model_bytes ? "taken" : "refused";
        EXPECT_EQ(denoise_outcome(bytes), expected) << size;
        EXPECT_EQ(probe_outcome(bytes), expected) << size;
        munmap(map, size);
    }
}

TEST(OnnxLimitsOfBothReaders, ModelFileOverTheLimitIsRefusedBeforeItIsRead) {
    // A sparse file one byte over the limit: the denoise reader refuses it from its size, as the probe
    // does, and reads none of it.
    char name[] = "/tmp/vm-onnx-limits-XXXXXX";
    const fs::path dir = ::mkdtemp(name);
    const fs::path path = dir / "model.onnx";
    { std::ofstream(path, std::ios::binary) << base_model().data(); }
    fs::resize_file(path, kLimits.max_model_bytes + 1);
    auto net = vm::denoise::onnx::read(path);
    ASSERT_FALSE(net);
    EXPECT_EQ(net.error().text(), vm::denoise::NetError::invalid("model file too large").text());
    auto probed = vm::faces::onnx::probe_path(path.string());
    ASSERT_FALSE(probed);
    EXPECT_EQ(probed.error().text, "the model exceeds 512 MiB");
    fs::remove_all(dir);
}

}  // namespace
