/*
 * Joins the messages of the attempts with "; ", cuts them to kMaxFailureChars and puts them in one
 * sentence of advice; the limit covers the joined messages, not the sentence.
 */
#include <fmt/format.h>

#include <engine/download_registry.hpp>

namespace vm::engine::downloads {

std::string failure_text(const std::vector<std::string>& attempts) {
    std::string joined;
    for (const auto& message : attempts) {
        if (!joined.empty()) joined += "; ";
        joined += message;
    }
    if (joined.size() > kMaxFailureChars) joined.resize(kMaxFailureChars);
    return fmt::format(
        "could not download the model ({}): check the internet connection, or get the file from its page and "
        "add it yourself",
        joined);
}

}  // namespace vm::engine::downloads
