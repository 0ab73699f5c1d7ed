#include <fmt/format.h>

#include <base/utf8.hpp>
#include <models/downloads/registry.hpp>

namespace vm::models::downloads {
namespace {

// The byte length of the first `count` characters of `s` (all of it when it is shorter).
std::size_t first_chars(std::string_view s, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t n = 0; n < count && end < s.size(); ++n) {
        ++end;
        while (end < s.size() && !base::is_char_boundary(s, end)) ++end;
    }
    return end;
}

}  // namespace

std::string failure_text(const std::vector<std::string>& attempts) {
    std::string joined;
    for (const auto& message : attempts) {
        if (!joined.empty()) joined += "; ";
        joined += message;
    }
    joined.resize(first_chars(joined, kMaxFailureChars));
    return fmt::format(
        "could not download the model ({}): check the internet connection, or get the file from its page and "
        "add it yourself",
        joined);
}

}  // namespace vm::models::downloads
