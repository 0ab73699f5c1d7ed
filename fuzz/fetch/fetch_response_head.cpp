// Response heads from a peer that sends arbitrary bytes: the head reader keeps its limits, and the
// body of whatever framing it chose reads to an end or an error.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fetch/get.hpp>
#include <string>

#include "peer_bytes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > fz::kMaxPeerBytes) return 0;
    auto conn = fz::conn_over(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!conn) return 0;
    static const std::atomic<bool> not_cancelled{false};
    const vm::fetch::Limits limits{not_cancelled, std::chrono::milliseconds(100),
                                   std::chrono::milliseconds(100)};
    auto response = vm::fetch::read_response_head(std::move(*conn), limits);
    if (!response) return 0;
    if (response->headers.size() > vm::fetch::kMaxHeaders) std::abort();
    std::string buffer(997, '\0');
    std::size_t total = 0;
    for (;;) {
        auto got = response->read(buffer, limits);
        if (!got || *got == 0) break;
        total += *got;
        if (total > size) std::abort();
    }
    return 0;
}
