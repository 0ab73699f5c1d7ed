#pragma once
// EngineError: the error of every command, shown to the user as its text.

#include <base/expected.hpp>
#include <cstdint>
#include <string>

namespace vm::json {
class Value;
}

namespace vm::engine {

class EngineError {
  public:
    // In this order; each kind's text is in to_string().
    enum class Kind : std::uint8_t {
        UnknownCommand,  // "unknown command `{name}`"
        Unavailable,     // "command `{name}` is not available right now: {reason}"
        InvalidParams,   // "invalid parameters for `{name}`: {message}"
        Catalog,         // the catalog error's own text
        Unsaved,         // "saved in memory but not written to disk: {text}; Kestrane Ruzidav will retry"
        Locked,          // the lock error's text as it stands
        Message,         // the text as it stands
    };

    static EngineError unknown_command(std::string name);
    static EngineError unavailable(std::string name, std::string reason);
    static EngineError invalid_params(std::string name, std::string message);
    static EngineError catalog(std::string text);
    static EngineError unsaved(std::string text);
    static EngineError locked(std::string text);
    static EngineError message(std::string text);

    Kind kind() const noexcept { return kind_; }
    // The command name for the first three kinds, else empty.
    const std::string& command() const noexcept { return command_; }
    // The carried text: the reason, the message, the catalog, journal or lock text.
    const std::string& detail() const noexcept { return detail_; }

    // The text the user sees.
    std::string to_string() const;

    friend bool operator==(const EngineError&, const EngineError&) = default;

  private:
    EngineError(Kind kind, std::string command, std::string detail)
        : kind_(kind), command_(std::move(command)), detail_(std::move(detail)) {}
    Kind kind_;
    std::string command_;
    std::string detail_;
};

template <class T>
using Expected = base::expected<T, EngineError>;

// The result of a command handler.
using CommandResult = Expected<json::Value>;

}  // namespace vm::engine
