#pragma once
// A control-channel reply on its way from the UI thread to its connection: the reply object, and for an
// answer written straight to JSON text, that text, which the connection writes as the reply's "result"
// in place of the object's own.

#include <json/value.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vm::ui::shell {

struct ControlReply {
    json::Value value;
    std::optional<std::vector<std::string>>
        result_text;  // compact JSON text, in pieces that follow one another

    // Implicit: a reply object alone is a whole reply.
    ControlReply(json::Value reply) : value(std::move(reply)) {}
    ControlReply(json::Value reply, std::vector<std::string> result)
        : value(std::move(reply)), result_text(std::move(result)) {}
};

// The result text of a written answer (engine::Defer::written): a string, or an array of strings whose
// texts follow one another, taken out of `answer`; nullopt for any other value.
std::optional<std::vector<std::string>> written_text(json::Value& answer);

}  // namespace vm::ui::shell
