// The wire walker: where it leaves the read position, the limits a reader gives at their edges, the
// field count that covers the whole file and the count kept per message.

#include <gtest/gtest.h>

#include <onnx/walker.hpp>
#include <string>
#include <vector>

#include "onnx_writer.hpp"

namespace vm::onnx {
namespace {

namespace w = vm::onnx_test;
using w::Proto;

// A reader's limits: 512 MiB and 5,000,000 fields per file.
constexpr Limits kLimits{
    .max_model_bytes = 536'870'912, .max_model_fields = 5'000'000, .max_message_fields = std::nullopt};

// Every field of one message, each payload passed over; the sentence of the first failure.
std::string walk(const std::string& bytes, const Limits& limits = kLimits) {
    const std::span data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    MemorySource source(data);
    Walker walker(source, limits);
    for (;;) {
        auto f = walker.next(data.size());
        if (!f) return f.error().text;
        if (!*f) return "ok";
        if (auto passed = walker.pass(**f); !passed) return passed.error().text;
    }
}

// A source of any size whose bytes are never read.
class SizedSource final : public Source {
  public:
    explicit SizedSource(std::uint64_t size) : size_(size) {}
    std::uint64_t size() const override { return size_; }
    std::uint64_t position() const override { return 0; }
    Result<void> seek(std::uint64_t) override { return {}; }
    Result<std::size_t> read(std::span<std::uint8_t>) override { return std::size_t{0}; }

  private:
    std::uint64_t size_;
};

TEST(OnnxWalker, PositionAfterEachWireKind) {
    Proto m;
    m.varint(1, 300).fixed64(2, 0x0102030405060708).fixed32(3, 0x3f800000).bytes(4, "abc").varint(5, 7);
    const auto bytes = m.to_bytes();
    MemorySource source(bytes);
    Walker walker(source, kLimits);
    const struct {
        std::uint32_t number;
        Wire wire;
        std::uint64_t value;
        std::uint64_t position;  // after the field
    } rows[] = {
        {1, Wire::Varint, 300, 3},          {2, Wire::Fixed64, 0x0102030405060708, 12},
        {3, Wire::Fixed32, 0x3f800000, 17}, {4, Wire::Len, 0, 19},  // at the payload's start
        {5, Wire::Varint, 7, 24},
    };
    for (const auto& row : rows) {
        auto f = walker.next(bytes.size());
        ASSERT_TRUE(f && *f) << row.number;
        EXPECT_EQ((*f)->number, row.number);
        EXPECT_TRUE((*f)->is(row.number, row.wire)) << row.number;
        EXPECT_EQ(walker.position(), row.position) << row.number;
        if (row.wire == Wire::Len) {
            EXPECT_EQ((*f)->start, 19u);
            EXPECT_EQ((*f)->end, 22u);
            auto text = walker.string((*f)->start, (*f)->end);
            ASSERT_TRUE(text);
            EXPECT_EQ(*text, "abc");
        } else {
            EXPECT_EQ((*f)->value, row.value);
        }
    }
    auto end = walker.next(bytes.size());
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
}

TEST(OnnxWalker, LimitsAtTheirEdges) {
    const std::string field_2_29_less_1 = Proto().varint((std::uint64_t{1} << 29) - 1, 0).data();
    const std::string field_2_29 = Proto().varint(std::uint64_t{1} << 29, 0).data();
    Limits small_text = kLimits;
    small_text.max_text_bytes = 8;
    Limits two_fields = kLimits;
    two_fields.max_model_fields = 2;
    const auto text_of = [](std::size_t n, const Limits& limits = kLimits) {
        const std::string bytes = Proto().bytes(1, std::string(n, 'a')).data();
        const std::span data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        MemorySource source(data);
        Walker walker(source, limits);
        auto f = walker.next(data.size());
        if (!f) return f.error().text;
        auto text = walker.string((*f)->start, (*f)->end);
        return text ? std::string("ok") : text.error().text;
    };
    EXPECT_EQ(walk(field_2_29_less_1), "ok");
    EXPECT_EQ(walk(field_2_29), "invalid field number");
    EXPECT_EQ(text_of(4096), "ok");
    EXPECT_EQ(text_of(4097), "a string exceeds 4096 bytes");
    EXPECT_EQ(text_of(8, small_text), "ok");
    EXPECT_EQ(text_of(9, small_text), "a string exceeds 8 bytes");
    EXPECT_EQ(walk(Proto().varint(1, 0).varint(1, 0).data(), two_fields), "ok");
    EXPECT_EQ(walk(Proto().varint(1, 0).varint(1, 0).varint(1, 0).data(), two_fields), "too many fields");

    const struct {
        std::uint64_t limit;
        std::uint64_t size;
        const char* outcome;
    } sizes[] = {
        {536'870'912, 536'870'912, "ok"},
        {536'870'912, 536'870'913, "the model exceeds 512 MiB"},
        {553'648'128, 553'648'128, "ok"},
        {553'648'128, 553'648'129, "the model exceeds 528 MiB"},
    };
    for (const auto& row : sizes) {
        SizedSource source(row.size);
        Limits limits = kLimits;
        limits.max_model_bytes = row.limit;
        auto checked = Walker(source, limits).check_size();
        EXPECT_EQ(checked ? std::string("ok") : checked.error().text, row.outcome) << row.size;
    }
}

TEST(OnnxWalker, FieldCountCoversTheWholeFile) {
    // Fields two bytes each: a message of 4,999,999 of them inside field 1 makes 5,000,000 in all.
    const std::uint64_t limit = *kLimits.max_model_fields;
    std::string inner;
    inner.reserve(2 * limit);
    for (std::uint64_t i = 0; i + 1 < limit; ++i) inner += std::string("\x08\x00", 2);
    const auto count_nested = [](const std::string& payload) {
        const std::string bytes = Proto().bytes(1, payload).data();
        const std::span data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        MemorySource source(data);
        Walker walker(source, kLimits);
        auto outer = walker.next(data.size());
        if (!outer || !*outer) return std::string("no outer field");
        for (;;) {
            auto f = walker.next((*outer)->end);
            if (!f) return f.error().text;
            if (!*f) break;
        }
        auto end = walker.next(data.size());
        return !end ? end.error().text : *end ? std::string("a field after the end") : std::string("ok");
    };
    EXPECT_EQ(count_nested(inner), "ok");
    EXPECT_EQ(count_nested(inner + std::string("\x08\x00", 2)), "too many fields");
}

TEST(OnnxWalker, MessageCountStartsAtZeroInEachMessage) {
    // Two fields per message: a message of two fields, one of them a message of two fields, is taken
    // though the file holds four; a third field in either is refused. No bound per file.
    const Limits two_per_message{
        .max_model_bytes = 1024, .max_model_fields = std::nullopt, .max_message_fields = 2};
    const std::string two = Proto().varint(1, 0).varint(1, 0).data();
    const std::string three = two + Proto().varint(1, 0).data();
    // Walks the outer message and the payload of each of its length-delimited fields, each with its
    // own count.
    const auto walk_nested = [&](const std::string& bytes) {
        const std::span data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        MemorySource source(data);
        Walker walker(source, two_per_message);
        MessageCount outer;
        for (;;) {
            auto f = walker.next(data.size(), outer);
            if (!f) return f.error().text;
            if (!*f) return std::string("ok");
            if ((*f)->wire != Wire::Len) continue;
            MessageCount inner;
            for (;;) {
                auto g = walker.next((*f)->end, inner);
                if (!g) return g.error().text;
                if (!*g) break;
            }
        }
    };
    const struct {
        const char* name;
        std::string bytes;
        const char* outcome;
    } rows[] = {
        {"two in each", Proto().bytes(1, two).varint(2, 0).data(), "ok"},
        {"three inside", Proto().bytes(1, three).varint(2, 0).data(), "too many fields in a message"},
        {"three outside", Proto().bytes(1, two).varint(2, 0).varint(3, 0).data(),
         "too many fields in a message"},
    };
    for (const auto& row : rows) EXPECT_EQ(walk_nested(row.bytes), row.outcome) << row.name;
    // Without a count the walker bounds the file alone.
    EXPECT_EQ(walk(three, two_per_message), "ok");
}

}  // namespace
}  // namespace vm::onnx
