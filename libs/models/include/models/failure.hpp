#pragma once
// Why a model was not installed or removed: a refusal of what was asked or of the file offered (the
// command words it as a refusal of its request), or a step that failed, with the text the user reads.

#include <string>
#include <string_view>

namespace vm::models {

struct Failure {
    bool refused = false;
    std::string text;

    static Failure refusal(std::string text) { return Failure{true, std::move(text)}; }
    static Failure error(std::string text) { return Failure{false, std::move(text)}; }
    // The failed step "{what}: {error}".
    static Failure step(std::string_view what, std::string_view error);
};

}  // namespace vm::models
