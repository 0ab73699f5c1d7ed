/*
 * Maps a stage's progress onto part of an outer range and turns merge errors into user-facing
 * text.
 */
#include <fmt/format.h>

#include <merge/progress.hpp>

namespace vm::merge {

Progress sub_range(const Progress& outer, float lo, float hi) {
    // outer is held by reference and must outlive the returned callable. With lo 0.2 and hi 0.6, f
    // = 0.5 reports 0.4.
    return [&outer, lo, hi](float f, std::string_view text) { return outer(lo + f * (hi - lo), text); };
}

std::string err(const MergeError& e) {
    using K = MergeError::Kind;
    switch (e.kind) {
        case K::TooFew:
            return fmt::format("{} photo(s) selected; at least {} are needed", e.given, e.needed);
        case K::Mismatch:
        case K::Message:
            return e.text;
        case K::Read:
            return fmt::format("could not read a photo: {}", e.text);
        case K::Cancelled:
            return "cancelled";
        case K::Write:
            return fmt::format("could not write the result: {}", e.text);
    }
    return "cancelled";
}

}  // namespace vm::merge
