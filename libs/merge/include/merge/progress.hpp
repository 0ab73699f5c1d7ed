#pragma once
// Progress reports of a merge, the sub-range that maps a stage's own 0 … 1 onto part of the whole
// merge, and the error of every merge stage with its fixed texts.

#include <base/expected.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vm::merge {

// Called with (fraction in 0 … 1, stage text); true lets the merge go on, false asks it to stop. It may
// be called from several pool threads at once.
using Progress = std::function<bool(float, std::string_view)>;

// A callback that forwards (lo + f × (hi − lo), text) to `outer` in single precision and returns its
// answer. `outer` must outlive the returned callback.
Progress sub_range(const Progress& outer, float lo, float hi);

struct MergeError {
    enum class Kind : std::uint8_t { TooFew, Mismatch, Read, Message, Cancelled, Write };
    Kind kind = Kind::Cancelled;
    std::string text;          // Mismatch, Read, Message, Write
    std::uint64_t given = 0;   // TooFew
    std::uint64_t needed = 0;  // TooFew

    static MergeError too_few(std::uint64_t given, std::uint64_t needed) {
        return {Kind::TooFew, {}, given, needed};
    }
    static MergeError mismatch(std::string_view t) { return {Kind::Mismatch, std::string(t), 0, 0}; }
    static MergeError read(std::string_view t) { return {Kind::Read, std::string(t), 0, 0}; }
    static MergeError message(std::string_view t) { return {Kind::Message, std::string(t), 0, 0}; }
    static MergeError cancelled() { return {}; }
    static MergeError write(std::string_view t) { return {Kind::Write, std::string(t), 0, 0}; }

    friend bool operator==(const MergeError&, const MergeError&) = default;
};

template <class T>
using Result = base::expected<T, MergeError>;

// "{} photo(s) selected; at least {} are needed", the text itself (Mismatch, Message),
// "could not read a photo: {}", "cancelled", "could not write the result: {}".
std::string err(const MergeError& e);

}  // namespace vm::merge
