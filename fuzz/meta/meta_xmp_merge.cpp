// Merging a fixed packet of the program into arbitrary existing sidecar text; a successful merge
// must be stable under a second merge.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <meta/xmp_merge.hpp>
#include <meta/xmp_write.hpp>
#include <string>
#include <string_view>

namespace {

const std::string& fresh() {
    static const std::string packet = [] {
        vm::meta::Metadata m;
        m.make = "Canon";
        m.rating = 3;
        m.title = "T <&>";
        m.keywords = {"a", "b"};
        m.captured = vm::meta::DateTime{2024, 5, 1, 10, 0, 0, 0, std::nullopt};
        return vm::meta::write_xmp_vm(m, {{"settings", "{}"}});
    }();
    return packet;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const vm::meta::OwnedProps owned = vm::meta::sidecar_owned_props();
    std::string_view existing(reinterpret_cast<const char*>(data), size);
    auto merged = vm::meta::merge_xmp(existing, fresh(), owned);
    if (merged) {
        auto again = vm::meta::merge_xmp(*merged, fresh(), owned);
        if (!again || *again != *merged) std::abort();
    }
    return 0;
}
