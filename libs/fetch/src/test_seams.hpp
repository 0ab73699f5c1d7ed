#pragma once
// Replacements for the trust anchors and the name resolver that only test binaries provide. The
// library refers to `vm_fetch_test_seams` weakly: a program that does not define it (every program but
// the tests) has no seam at all, and the built-in anchors and the system resolver serve.

#include <netdb.h>
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::fetch::detail {

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

struct TestSeams {
    // When set, replaces the built-in anchors.
    std::vector<std::string_view> anchors;
    bool replace_anchors = false;
    // When set, replaces getaddrinfo: the addresses for a host and port, or the resolver's failure text.
    std::function<bool(const std::string& host, std::uint16_t port, std::vector<SocketAddress>& out,
                       std::string& failure)>
        resolve;
};

}  // namespace vm::fetch::detail

// Defined only in test binaries.
extern "C" vm::fetch::detail::TestSeams* vm_fetch_test_seams() __attribute__((weak));

namespace vm::fetch::detail {
inline TestSeams* test_seams() {
    return vm_fetch_test_seams != nullptr ? vm_fetch_test_seams() : nullptr;
}
}  // namespace vm::fetch::detail
