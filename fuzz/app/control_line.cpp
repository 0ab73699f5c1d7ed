// Control-channel request lines: any byte stream, cut into reads of sizes taken from the input, is
// split into lines and checked without a crash; every accepted request has a string method and its
// reply line is one line of JSON that parses back.

#include <control_line.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vm::app::control_line;
    if (size == 0) return 0;
    const std::size_t chunk = 1 + data[0] % 64;  // read sizes of 1..64 bytes
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    LineReader reader([&](char* buf, std::size_t n) -> ssize_t {
        const std::size_t k = std::min({n, chunk, rest.size()});
        std::memcpy(buf, rest.data(), k);
        rest.remove_prefix(k);
        return static_cast<ssize_t>(k);
    });
    std::string line;
    while (true) {
        const auto status = reader.read_line(line);
        if (status != LineReader::Status::line) break;
        if (line.size() > kMaxLine) std::abort();
        auto checked = check_line(line);
        if (auto* r = std::get_if<Request>(&checked)) {
            const std::string out = reply_line(vm::json::Value(r->method), r->id);
            if (out.empty() || out.back() != '\n' || out.find('\n') != out.size() - 1) std::abort();
            if (!vm::json::parse(std::string_view(out).substr(0, out.size() - 1))) std::abort();
        } else if (auto* e = std::get_if<ProtocolError>(&checked)) {
            if (!e->message.ends_with("closing the connection")) std::abort();
        }
    }
    return 0;
}
