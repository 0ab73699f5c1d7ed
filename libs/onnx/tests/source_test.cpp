// The two byte sources: a file read through its buffer gives the bytes and fields the memory form
// gives, and only a regular file is opened.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <onnx/walker.hpp>
#include <string>
#include <vector>

#include "onnx_writer.hpp"

namespace vm::onnx {
namespace {

namespace fs = std::filesystem;

constexpr Limits kReadLimits{
    .max_model_bytes = 536'870'912, .max_model_fields = 5'000'000, .max_message_fields = std::nullopt};

// A private temporary folder, removed when dropped.
struct TempDir {
    fs::path path;
    TempDir() {
        char name[] = "/tmp/vm-onnx-source-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~TempDir() { fs::remove_all(path); }
};

struct Seen {
    std::uint32_t number;
    Wire wire;
    std::uint64_t value, start, end;
    bool operator==(const Seen&) const = default;
};

// Every field of the message from the read position to `end`, depth first: a payload that holds a
// whole message is walked, any other is passed over.
Result<void> walk_all(Walker& walker, std::uint64_t end, std::vector<Seen>& seen, int depth) {
    for (;;) {
        auto f = walker.next(end);
        if (!f) return vm::unexpected(f.error());
        if (!*f) return {};
        const Field& field = **f;
        seen.push_back({field.number, field.wire, field.value, field.start, field.end});
        if (field.wire != Wire::Len) continue;
        if (depth < 8) {
            // Try the payload as a message; where it is not one, go back and pass over it.
            std::vector<Seen> inner;
            if (walk_all(walker, field.end, inner, depth + 1))
                seen.insert(seen.end(), inner.begin(), inner.end());
        }
        if (auto moved = walker.skip_to(field.end); !moved) return vm::unexpected(moved.error());
    }
}

TEST(OnnxSource, FileGivesWhatMemoryGives) {
    // A model of several buffers' length, so reads and seeks cross buffer edges: nodes, one weight of
    // 10,000 numbers between them, and the graph's input and output.
    namespace w = vm::onnx_test;
    w::GraphParts parts;
    for (int i = 0; i < 200; ++i) {
        parts.nodes.push_back(w::node("Relu", {"v" + std::to_string(i)}, {"v" + std::to_string(i + 1)}));
    }
    std::vector<float> values(10'000);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) * 0.25f;
    parts.initializers.push_back(w::float_tensor("w", {100, 100}, values));
    parts.inputs.push_back(w::value_info("v0", w::kFloat, {1, 3, 8, 8}));
    parts.outputs.push_back(w::value_info("v200", w::kFloat, {1, 3, 8, 8}));
    const std::vector<std::uint8_t> model = w::model(w::graph(parts)).to_bytes();
    ASSERT_GT(model.size(), 3 * FileSource::kBufferBytes);
    TempDir dir;
    const fs::path path = dir.path / "model.onnx";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(model.data()), static_cast<std::streamsize>(model.size()));

    MemorySource memory(model);
    Walker in_memory(memory, kReadLimits);
    std::vector<Seen> from_memory;
    ASSERT_TRUE(walk_all(in_memory, model.size(), from_memory, 0));

    auto file = FileSource::open(path.string());
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(file->size(), model.size());
    Walker on_file(*file, kReadLimits);
    std::vector<Seen> from_file;
    ASSERT_TRUE(walk_all(on_file, model.size(), from_file, 0));
    EXPECT_GT(from_memory.size(), 100u);
    EXPECT_EQ(from_file, from_memory);

    // A read from a position the buffer does not hold, and one that runs past the end.
    std::uint8_t tail[16] = {};
    ASSERT_TRUE(file->seek(model.size() - 4));
    auto got = file->read(tail);
    ASSERT_TRUE(got);
    ASSERT_EQ(*got, 4u);
    EXPECT_TRUE(std::equal(tail, tail + 4, model.end() - 4));
}

TEST(OnnxSource, OnlyARegularFileOpens) {
    TempDir dir;
    const fs::path fifo = dir.path / "model.onnx";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char* name;
        std::string path;
    } rows[] = {
        {"a FIFO without a writer", fifo.string()},
        {"a folder", dir.path.string()},
        {"a missing file", (dir.path / "missing.onnx").string()},
    };
    for (const auto& row : rows) {
        auto file = FileSource::open(row.path);
        ASSERT_FALSE(file) << row.name;
        EXPECT_EQ(file.error().kind, ReadError::Kind::Io) << row.name;
        EXPECT_EQ(file.error().message().rfind("could not read the model: ", 0), 0u) << row.name;
    }
}

}  // namespace
}  // namespace vm::onnx
