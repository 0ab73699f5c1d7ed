/*
 * Turns a JSON answer that is one string, or an array of strings, into a list of strings moved out
 * of the answer.
 */
#include <ui/shell/control_reply.hpp>

namespace vm::ui::shell {

std::optional<std::vector<std::string>> written_text(json::Value& answer) {
    if (answer.is_string()) return std::vector<std::string>{std::move(answer.as_string())};
    if (!answer.is_array()) return std::nullopt;
    // Checks every piece before moving one, so a refused array keeps its text.
    for (const json::Value& piece : answer.as_array())
        if (!piece.is_string()) return std::nullopt;
    std::vector<std::string> pieces;
    pieces.reserve(answer.as_array().size());
    for (json::Value& piece : answer.as_array()) pieces.push_back(std::move(piece.as_string()));
    return pieces;
}

}  // namespace vm::ui::shell
