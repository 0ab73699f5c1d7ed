// The denoise decoder and the face probe walk model files through one ONNX reader, each within its own
// limits: the denoise decoder takes 528 MiB and 134,217,728 fields per message (each nested message
// counted from zero), the face probe 512 MiB and 5,000,000 fields in the whole file. Each model below is
// read by both, at the edge of a limit and one over.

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
#include <functional>
#include <string>

#include "onnx_writer.hpp"

namespace {

namespace w = vm::onnx_test;
namespace fs = std::filesystem;
using w::Proto;

constexpr std::uint64_t kDenoiseBytes = 553'648'128;
constexpr std::uint64_t kFaceBytes = 536'870'912;
constexpr std::uint64_t kDenoiseMessageFields = 134'217'728;
constexpr std::uint64_t kFaceFields = 5'000'000;
constexpr std::uint64_t kTextBytes = 4096;
constexpr std::uint64_t kMaxFieldNumber = (std::uint64_t{1} << 29) - 1;

const std::string kTaken = "taken";
const std::string kDenoiseRefusal = "not a valid network: malformed or oversized ONNX protobuf";

// A field that neither reader uses, two bytes: number 15 of the model, number 3 of a graph.
const std::string kModelFiller("\x78\x00", 2);
const std::string kGraphFiller("\x18\x00", 2);

// A graph both readers take and walk whole: one float input and one float output, nothing else (a node
// or an operator-set import is walked by one of them only).
Proto base_graph(const std::string& input_name = "x") {
    Proto graph;
    graph.message(11, w::value_info(input_name, w::kFloat, {1, 3, 8, 8}));
    graph.message(12, w::value_info("y", w::kFloat, {1, 3, 8, 8}));
    return graph;
}

std::string base_model(const std::string& input_name = "x") {
    return Proto().message(7, base_graph(input_name)).data();
}

// A model in anonymous pages: pages that are never written cost nothing, so a model of 528 MiB whose
// tail is one unused field's payload costs one page.
class Mapped {
  public:
    explicit Mapped(std::uint64_t size) : size_(size) {
        map_ =
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (map_ == MAP_FAILED) throw std::bad_alloc();
    }
    Mapped(const Mapped&) = delete;
    ~Mapped() { munmap(map_, size_); }

    std::span<const std::uint8_t> bytes() const { return {static_cast<const std::uint8_t*>(map_), size_}; }
    // Writes `s` at `at`; gives the offset after it.
    std::uint64_t put(std::uint64_t at, std::string_view s) {
        std::memcpy(static_cast<char*>(map_) + at, s.data(), s.size());
        return at + s.size();
    }
    // Writes `s` `count` times from `at`, doubling what is written with each copy.
    std::uint64_t repeat(std::uint64_t at, std::string_view s, std::uint64_t count) {
        if (count == 0) return at;
        char* const start = static_cast<char*>(map_) + at;
        const std::uint64_t total = s.size() * count;
        std::memcpy(start, s.data(), s.size());
        for (std::uint64_t done = s.size(); done < total; done *= 2)
            std::memcpy(start + done, start, std::min(done, total - done));
        return at + total;
    }

  private:
    void* map_ = nullptr;
    std::uint64_t size_ = 0;
};

using Model = std::unique_ptr<Mapped>;

Model bytes_of(const std::string& s) {
    auto m = std::make_unique<Mapped>(s.size());
    m->put(0, s);
    return m;
}

// The model followed by one unused field whose payload fills it up to `size` bytes.
std::string padded_head(std::uint64_t size) {
    std::string head = base_model() + Proto().key(100, Proto::kLen).data();
    // The payload's length, written with a fixed 5-byte varint.
    const std::uint64_t rest = size - head.size() - 5;
    for (int i = 0; i < 5; ++i) head += static_cast<char>(((rest >> (7 * i)) & 0x7f) | (i < 4 ? 0x80 : 0));
    return head;
}

Model padded(std::uint64_t size) {
    auto m = std::make_unique<Mapped>(size);
    m->put(0, padded_head(size));
    return m;
}

// A model whose own message holds `count` fields: its graph and unused ones.
Model model_fields(std::uint64_t count) {
    const std::string head = base_model();
    auto m = std::make_unique<Mapped>(head.size() + kModelFiller.size() * (count - 1));
    m->repeat(m->put(0, head), kModelFiller, count - 1);
    return m;
}

// A model whose graph message holds `count` fields: its input, its output and unused ones.
Model graph_fields(std::uint64_t count) {
    const std::string graph = base_graph().data();
    const std::uint64_t graph_size = graph.size() + kGraphFiller.size() * (count - 2);
    const std::string head = Proto().key(7, Proto::kLen).data() + Proto::varint_bytes(graph_size) + graph;
    auto m = std::make_unique<Mapped>(head.size() + kGraphFiller.size() * (count - 2));
    m->repeat(m->put(0, head), kGraphFiller, count - 2);
    return m;
}

// The fields of `base_model`, nested ones included, as a reader counts them that walks every message of
// it: the graph (field 7 of the model), its inputs and outputs (11, 12), their type (2), its tensor type
// (1), its shape (2) and the shape's dimensions (1).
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

// A model of `total` fields in all, nested ones included.
Model fields_in_all(std::uint64_t total) {
    return model_fields(total - fields_in(base_model()) + 1);
}

std::string denoise_outcome(std::span<const std::uint8_t> bytes) {
    auto g = vm::denoise::onnx_proto::decode(bytes);
    return g ? kTaken : g.error().text();
}

std::string probe_outcome(std::span<const std::uint8_t> bytes) {
    auto info = vm::faces::onnx::probe_reader(bytes);
    return info ? kTaken : info.error().message();
}

std::string face_refusal(const std::string& sentence) {
    return "not an ONNX model: " + sentence;
}

TEST(OnnxLimitsOfBothReaders, EachReaderAtItsOwnEdges) {
    const struct {
        const char* name;
        std::function<Model()> make;
        std::string denoise;
        std::string faces;
    } rows[] = {
        {"512 MiB", [] { return padded(kFaceBytes); }, kTaken, kTaken},
        {"512 MiB and a byte", [] { return padded(kFaceBytes + 1); }, kTaken,
         face_refusal("the model exceeds 512 MiB")},
        {"528 MiB", [] { return padded(kDenoiseBytes); }, kTaken, face_refusal("the model exceeds 512 MiB")},
        {"528 MiB and a byte", [] { return padded(kDenoiseBytes + 1); }, kDenoiseRefusal,
         face_refusal("the model exceeds 512 MiB")},
        {"5,000,000 fields in all", [] { return fields_in_all(kFaceFields); }, kTaken, kTaken},
        {"5,000,001 fields in all", [] { return fields_in_all(kFaceFields + 1); }, kTaken,
         face_refusal("too many fields")},
        // The model's own message at the denoise limit, its graph's fields besides; a nested message is
        // bounded on its own.
        {"134,217,728 fields in the model's message", [] { return model_fields(kDenoiseMessageFields); },
         kTaken, face_refusal("too many fields")},
        {"134,217,729 fields in the model's message", [] { return model_fields(kDenoiseMessageFields + 1); },
         kDenoiseRefusal, face_refusal("too many fields")},
        {"134,217,729 fields in the graph", [] { return graph_fields(kDenoiseMessageFields + 1); },
         kDenoiseRefusal, face_refusal("too many fields")},
        {"an input name of 4,096 bytes", [] { return bytes_of(base_model(std::string(kTextBytes, 'x'))); },
         kTaken, kTaken},
        {"an input name of 4,097 bytes",
         [] { return bytes_of(base_model(std::string(kTextBytes + 1, 'x'))); }, kDenoiseRefusal,
         face_refusal("a string exceeds 4096 bytes")},
        {"field number 2^29 - 1",
         [] { return bytes_of(base_model() + Proto().varint(kMaxFieldNumber, 0).data()); }, kTaken, kTaken},
        {"field number 2^29",
         [] { return bytes_of(base_model() + Proto().varint(kMaxFieldNumber + 1, 0).data()); },
         kDenoiseRefusal, face_refusal("invalid field number")},
    };
    for (const auto& row : rows) {
        const Model model = row.make();
        EXPECT_EQ(denoise_outcome(model->bytes()), row.denoise) << row.name;
        EXPECT_EQ(probe_outcome(model->bytes()), row.faces) << row.name;
    }
}

TEST(OnnxLimitsOfBothReaders, ModelFileOverItsReadersLimitIsRefusedFromItsSize) {
    // Sparse files: the model, then one unused field that fills the file. A file over a reader's limit
    // is refused with that reader's own text before any of it is kept.
    char name[] = "/tmp/vm-onnx-limits-XXXXXX";
    const fs::path dir = ::mkdtemp(name);
    const fs::path path = dir / "model.onnx";
    const auto make = [&](std::uint64_t size) {
        { std::ofstream(path, std::ios::binary) << padded_head(size); }
        fs::resize_file(path, size);
    };
    const auto denoise_read = [&] {
        auto net = vm::denoise::onnx::read(path);
        return net ? kTaken : net.error().text();
    };
    const auto probe_read = [&] {
        auto info = vm::faces::onnx::probe_path(path.string());
        return info ? kTaken : info.error().message();
    };
    // The denoise file at its limit is read and decoded; its network, with no operation, is then refused
    // for what it holds, not for its size.
    const std::string no_operations =
        "not supported by the denoise runners: the output is not the last layer";
    const struct {
        std::uint64_t size;
        std::string denoise;
        std::string faces;
    } rows[] = {
        {kFaceBytes, no_operations, kTaken},
        {kFaceBytes + 1, no_operations, face_refusal("the model exceeds 512 MiB")},
        {kDenoiseBytes, no_operations, face_refusal("the model exceeds 512 MiB")},
        {kDenoiseBytes + 1, "not a valid network: model file too large",
         face_refusal("the model exceeds 512 MiB")},
    };
    for (const auto& row : rows) {
        make(row.size);
        EXPECT_EQ(denoise_read(), row.denoise) << row.size;
        EXPECT_EQ(probe_read(), row.faces) << row.size;
    }
    fs::remove_all(dir);
}

}  // namespace
