// The libFuzzer entry of a fuzz folder's executable: at start it picks the target named by the name
// it was started under (fuzz_<name>, a link to the executable) and then fuzzes that one only. A name
// that is no target of the executable ends the run before any input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz_targets.hpp"

namespace {

constexpr std::string_view kPrefix = "fuzz_";

vm::fuzz::Entry chosen = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const std::string_view program = *argc > 0 ? (*argv)[0] : "";
    const std::string_view base = vm::fuzz::base_name(program);
    const std::string_view name = base.starts_with(kPrefix) ? base.substr(kPrefix.size()) : base;
    const vm::fuzz::Target* t = vm::fuzz::target_named(name);
    if (t == nullptr) {
        vm::fuzz::report_unknown(program, name);
        std::exit(2);
    }
    chosen = t->entry;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return chosen(data, size);
}
