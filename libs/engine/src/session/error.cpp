/*
 * Builds the engine's errors and words them for display. Each is made by the function named after
 * its kind, which stores a command name, a detail text or both; to_string later picks the sentence
 * by that kind.
 */
#include <fmt/format.h>

#include <engine/session/error.hpp>

namespace vm::engine {

EngineError EngineError::unknown_command(std::string name) {
    // The detail stays empty, as the text for this kind uses the command name alone.
    return {Kind::UnknownCommand, std::move(name), {}};
}
EngineError EngineError::unavailable(std::string name, std::string reason) {
    return {Kind::Unavailable, std::move(name), std::move(reason)};
}
EngineError EngineError::invalid_params(std::string name, std::string message) {
    return {Kind::InvalidParams, std::move(name), std::move(message)};
}
EngineError EngineError::catalog(std::string text) {
    return {Kind::Catalog, {}, std::move(text)};
}
EngineError EngineError::unsaved(std::string text) {
    return {Kind::Unsaved, {}, std::move(text)};
}
EngineError EngineError::locked(std::string text) {
    return {Kind::Locked, {}, std::move(text)};
}
EngineError EngineError::message(std::string text) {
    return {Kind::Message, {}, std::move(text)};
}

std::string EngineError::to_string() const {
    // There is no default case, so a compiler that checks enum switches can point out a newly
    // added kind.
    switch (kind_) {
        case Kind::UnknownCommand:
            return fmt::format("unknown command `{}`", command_);
        case Kind::Unavailable:
            return fmt::format("command `{}` is not available right now: {}", command_, detail_);
        case Kind::InvalidParams:
            return fmt::format("invalid parameters for `{}`: {}", command_, detail_);
        case Kind::Unsaved:
            return fmt::format("saved in memory but not written to disk: {}; Kestrane Ruzidav will retry",
                               detail_);
        // These kinds carry a complete text already, which is returned without a prefix.
        case Kind::Catalog:
        case Kind::Locked:
        case Kind::Message:
            break;
    }
    return detail_;
}

}  // namespace vm::engine
