#pragma once
// The error of a tiled denoise run and of every tile runner: a message of five kinds.

#include <string>

namespace vm::denoise_core::run {

class Error {
  public:
    enum class Kind {
        Message,    // the text itself (a refused request or tile)
        Output,     // "the model gave {}"
        Run,        // "the model could not run: {}"
        Load,       // "the model could not be loaded: {}"
        Cancelled,  // "cancelled"
    };

    static Error message(std::string text) { return {Kind::Message, std::move(text)}; }
    static Error output(std::string text) { return {Kind::Output, std::move(text)}; }
    static Error run(std::string text) { return {Kind::Run, std::move(text)}; }
    static Error load(std::string text) { return {Kind::Load, std::move(text)}; }
    static Error cancelled() { return {Kind::Cancelled, {}}; }

    Kind kind() const { return kind_; }
    // The message inside the kind's lead-in (empty for Cancelled).
    const std::string& detail() const { return detail_; }
    // The text shown to the user.
    std::string text() const;

    friend bool operator==(const Error&, const Error&) = default;

  private:
    Error(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
};

}  // namespace vm::denoise_core::run
