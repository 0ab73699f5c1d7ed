#pragma once
// A control-channel reply on its way from the UI thread to its connection: the reply object, and for an
// answer written straight to JSON text, that text, which the connection writes as the reply's "result"
// in place of the object's own.

#include <json/value.hpp>
#include <optional>
#include <string>
#include <utility>

namespace vm::ui {

struct ControlReply {
    json::Value value;
    std::optional<std::string> result_text;  // compact JSON text

    // Implicit: a reply object alone is a whole reply.
    ControlReply(json::Value reply) : value(std::move(reply)) {}
    ControlReply(json::Value reply, std::string result)
        : value(std::move(reply)), result_text(std::move(result)) {}
};

}  // namespace vm::ui
