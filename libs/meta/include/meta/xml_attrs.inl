// Attribute walking of the XML tokenizer (template body).
#pragma once

#include <array>
#include <string_view>
#include <unordered_set>

namespace vm::meta::xml {

namespace detail {
inline bool is_xml_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
}  // namespace detail

template <class F>
void for_each_attribute(std::string_view body, F&& f) {
    // Names seen so far: a short list, then a hash set, so a tag with very many attributes stays linear.
    constexpr std::size_t kListed = 16;
    std::array<std::string_view, kListed> seen;
    std::size_t seen_count = 0;
    std::unordered_set<std::string_view> seen_set;
    std::size_t i = 0;
    const std::size_t n = body.size();
    auto skip_space = [&] {
        while (i < n && detail::is_xml_space(body[i])) ++i;
    };
    auto skip_token = [&] {
        while (i < n && !detail::is_xml_space(body[i])) ++i;
    };
    while (true) {
        skip_space();
        if (i >= n) return;
        std::size_t name_start = i;
        while (i < n && !detail::is_xml_space(body[i]) && body[i] != '=') ++i;
        std::string_view name = body.substr(name_start, i - name_start);
        if (name.empty() || name.front() == '"' || name.front() == '\'') {
            skip_token();
            f(Attribute{name, {}, true});
            continue;
        }
        skip_space();
        if (i >= n || body[i] != '=') {
            f(Attribute{name, {}, true});
            continue;
        }
        ++i;
        skip_space();
        if (i >= n || (body[i] != '"' && body[i] != '\'')) {
            skip_token();
            f(Attribute{name, {}, true});
            continue;
        }
        char q = body[i++];
        std::size_t close = body.find(q, i);
        if (close == std::string_view::npos) {
            f(Attribute{name, body.substr(i), true});
            return;
        }
        std::string_view value = body.substr(i, close - i);
        i = close + 1;
        bool repeated;
        if (seen_count < kListed) {
            repeated = false;
            for (std::size_t k = 0; k < seen_count; ++k) repeated = repeated || seen[k] == name;
            if (!repeated) seen[seen_count++] = name;
            if (seen_count == kListed) seen_set.insert(seen.begin(), seen.end());
        } else {
            repeated = !seen_set.insert(name).second;
        }
        f(Attribute{name, value, repeated});
    }
}

}  // namespace vm::meta::xml
