// One message as a reader decodes it: payloads it does not read are passed over, nested messages are
// opened where their field is given and counted apart, and a packed number must end inside its field.

#include <gtest/gtest.h>

#include <onnx/message.hpp>
#include <string>
#include <vector>

#include "onnx_writer.hpp"

namespace vm::onnx {
namespace {

namespace w = vm::onnx_test;
using w::Proto;

// Two fields per message; no bound per file.
constexpr Limits kTwoPerMessage{.max_model_bytes = 1 << 20, .max_message_fields = 2};

// The numbers of a message's fields, a nested message's in brackets where its field number is 9, each
// other payload left unread; the sentence of the first failure after a "!".
std::string fields(Message m) {
    std::string out;
    for (;;) {
        auto f = m.next();
        if (!f) return out + "!" + f.error().text;
        if (!*f) return out;
        out += std::to_string((*f)->number);
        if ((*f)->is(9, Wire::Len)) {
            const std::string nested = fields(m.inner(**f));
            if (nested.find('!') != std::string::npos) return out + "[" + nested;
            out += "[" + nested + "]";
        }
        out += " ";
    }
}

std::string fields(const std::vector<std::uint8_t>& bytes, const Limits& limits) {
    MemorySource source(bytes);
    Walker walker(source, limits);
    return fields(Message(walker, bytes.size()));
}

TEST(OnnxMessage, PassesOverUnreadPayloadsAndCountsEachMessageApart) {
    Proto inner;
    inner.varint(1, 5).bytes(2, "unread");
    Proto outer;
    outer.bytes(3, "unread").message(9, inner);
    EXPECT_EQ(fields(outer.to_bytes(), kTwoPerMessage), "3 9[1 2 ] ");

    // A third field in the nested message, then one in the outer: each over its own count.
    Proto crowded = inner;
    crowded.varint(3, 1);
    Proto around;
    around.message(9, crowded);
    EXPECT_EQ(fields(around.to_bytes(), kTwoPerMessage), "9[1 2 !too many fields in a message");
    Proto long_outer = outer;
    long_outer.varint(4, 1);
    EXPECT_EQ(fields(long_outer.to_bytes(), kTwoPerMessage), "3 9[1 2 ] !too many fields in a message");
}

TEST(OnnxMessage, PackedNumbersEndInsideTheirField) {
    const struct {
        std::string payload;
        std::string read;  // the numbers read, then the failure if any
    } rows[] = {
        {Proto::varint_bytes(1) + Proto::varint_bytes(300), "1 300 "},
        {"", ""},
        // The second number's continuation byte is the field's last: it ends in the next field.
        {Proto::varint_bytes(7) + "\x80", "7 !a packed number runs past its field"},
    };
    for (const auto& row : rows) {
        Proto m;
        m.bytes(1, row.payload).varint(2, 1);
        const auto bytes = m.to_bytes();
        MemorySource source(bytes);
        Walker walker(source, kTwoPerMessage);
        Message message(walker, bytes.size());
        auto f = message.next();
        ASSERT_TRUE(f && *f);
        std::string read;
        while (message.more(**f)) {
            auto v = message.packed_varint(**f);
            if (!v) {
                read += "!" + v.error().text;
                break;
            }
            read += std::to_string(*v) + " ";
        }
        EXPECT_EQ(read, row.read) << row.read;
    }
}

}  // namespace
}  // namespace vm::onnx
