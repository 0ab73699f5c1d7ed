// Content-Range values: an accepted value's start and total, written back out, read the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fetch/fetch_file.hpp>
#include <string>

// Parses the input, rebuilds a header from the parsed fields and aborts unless a second parse
// gives an equal range; rejected input ends the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    const auto range = vm::fetch::parse_content_range(value);
    if (!range) return 0;
    const std::string total = range->total ? std::to_string(*range->total) : std::string("*");
    // The start doubles as the end, so start 5 and total 20 give "bytes 5-5/20"; the comparison
    // cannot depend on the input's own end.
    const std::string again =
        "bytes " + std::to_string(range->start) + "-" + std::to_string(range->start) + "/" + total;
    const auto reparsed = vm::fetch::parse_content_range(again);
    if (!reparsed || !(*reparsed == *range)) std::abort();
    return 0;
}
