// A library filter (with its smart-album rule set) from outside, on the text, buffered and value-tree
// roads: reading never crashes nor runs out of stack, and a filter that reads writes a text that
// reads back to an equal filter and the same text on every road.
#include <catalog/filter.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check_stable(const vm::catalog::Filter& filter) {
    const std::string text = vm::catalog::to_compact(filter);
    vm::json::Lexer lx(text);
    auto again = vm::catalog::read_filter(lx);
    if (!again || !(*again == filter) || vm::catalog::to_compact(*again) != text) std::abort();
    auto buffered = vm::json::parse(text, vm::json::ParseMode::Buffered);
    if (!buffered) std::abort();
    auto from_buffered = vm::catalog::read_filter(*buffered);
    if (!from_buffered || vm::catalog::to_compact(*from_buffered) != text) std::abort();
    auto from_tree = vm::catalog::filter_from_value(vm::catalog::to_value(filter));
    if (!from_tree || !(*from_tree == filter)) std::abort();
    (void)vm::catalog::debug_text(filter);
    (void)filter.describe();
    if (filter.rule_set) (void)filter.rule_set->problems();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vm::json::Lexer lx(text);
    if (auto filter = vm::catalog::read_filter(lx)) check_stable(*filter);
    if (auto tree = vm::json::parse(text, vm::json::ParseMode::Buffered)) {
        if (auto filter = vm::catalog::read_filter(*tree)) check_stable(*filter);
    }
    if (auto tree = vm::json::parse(text, vm::json::ParseMode::Tree)) {
        if (auto filter = vm::catalog::filter_from_value(*tree)) check_stable(*filter);
    }
    return 0;
}
