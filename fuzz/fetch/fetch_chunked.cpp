// The chunked body reader over arbitrary bytes after a fixed head: no read past the data sent, no
// more body bytes than were sent, and a finished body stays finished.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fetch/get.hpp>
#include <string>

#include "peer_bytes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > fz::kMaxPeerBytes) return 0;
    const std::string bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                              std::string(reinterpret_cast<const char*>(data), size);
    auto conn = fz::conn_over(bytes);
    if (!conn) return 0;
    static const std::atomic<bool> not_cancelled{false};
    const vm::fetch::Limits limits{not_cancelled, std::chrono::milliseconds(100),
                                   std::chrono::milliseconds(100)};
    auto response = vm::fetch::read_response_head(std::move(*conn), limits);
    if (!response || response->kind != vm::fetch::BodyKind::Chunked) std::abort();
    // Small reads: one read never spans two chunks.
    std::string buffer(size % 13 + 1, '\0');
    std::size_t total = 0;
    for (;;) {
        auto got = response->read(buffer, limits);
        if (!got) return 0;
        if (*got == 0) break;
        total += *got;
        if (total > size) std::abort();
    }
    if (!response->finished) std::abort();
    auto again = response->read(buffer, limits);
    if (!again || *again != 0) std::abort();
    return 0;
}
