// The probe's reading of a raw file on arbitrary bytes: recognition and the header-only decode, which
// reads no samples. The smoke runs it with a 64 MiB memory ceiling.
#include <cstddef>
#include <cstdint>
#include <raw/probe.hpp>

using namespace vm::raw;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> in(data, size);
    (void)probe(in);
    if (auto info = probe_info(in); !info) (void)info.error().message();
    return 0;
}
