#pragma once
// The tests' model ids: lower-case letters and digits only.

#include <string_view>

namespace vm::models::testing {

inline bool plain_id(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

}  // namespace vm::models::testing
