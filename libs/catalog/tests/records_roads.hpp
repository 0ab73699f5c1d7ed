// Reads one JSON text on the three roads (JSON text, buffered content, value tree) with a record's
// readers and shows each outcome as the compact text of what was read or the error message.
#pragma once

#include <gtest/gtest.h>

#include <json/lexer.hpp>
#include <json/value.hpp>
#include <string>

namespace vm::catalog::testing {

struct Outcomes {
    std::string text, buffered, tree;
};

template <class T, class TextFn, class BufferedFn, class TreeFn>
Outcomes read_on_roads(const std::string& input, TextFn text_read, BufferedFn buffered_read,
                       TreeFn tree_read) {
    auto show = [](const auto& r) -> std::string {
        if (!r) return r.error().message;
        return to_compact(*r);
    };
    Outcomes out;
    json::Lexer lx(input);
    auto t = text_read(lx);
    if (t) {
        if (auto end = lx.finish(); !end) {
            out.text = end.error().message;
        } else {
            out.text = show(t);
        }
    } else {
        out.text = show(t);
    }
    auto buffered = json::parse(input, json::ParseMode::Buffered);
    out.buffered = buffered ? show(buffered_read(*buffered)) : buffered.error().message;
    auto tree = json::parse(input, json::ParseMode::Tree);
    out.tree = tree ? show(tree_read(*tree)) : tree.error().message;
    return out;
}

}  // namespace vm::catalog::testing
