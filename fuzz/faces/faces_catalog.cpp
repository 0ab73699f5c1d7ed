// The catalogue reader over any bytes: never a crash, and every entry it gives passes the checks an
// entry must pass (valid embedder manifest with digest and size, ids all different).

#include <cstdlib>
#include <faces/catalog.hpp>
#include <set>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vm::faces;
    const auto c = catalog::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (c.entries.size() > catalog::kMaxEntries) std::abort();
    std::set<std::string> ids;
    for (const auto& e : c.entries) {
        if (!manifest::validate(e.manifest) || e.manifest.role != Role::Embedder || !e.download())
            std::abort();
        if (!ids.insert(e.manifest.id).second || !e.file.ends_with(".onnx")) std::abort();
    }
    return 0;
}
