// The XMP writer on arbitrary texts: the packet must always parse again, with every keyword kept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <meta/xmp.hpp>
#include <meta/xmp_write.hpp>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Fields separated by NUL bytes: title, caption, own property value, then keywords.
    std::vector<std::string> fields;
    std::string_view in(reinterpret_cast<const char*>(data), size);
    for (std::size_t start = 0;;) {
        std::size_t end = in.find('\0', start);
        fields.emplace_back(
            in.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    fields.resize(std::max<std::size_t>(fields.size(), 3));
    vm::meta::Metadata m;
    m.title = fields[0];
    m.caption = fields[1];
    m.keywords.assign(fields.begin() + 3, fields.end());
    std::string packet = vm::meta::write_xmp_vm(m, {{"settings", fields[2]}});
    auto parsed = vm::meta::parse_xmp(packet);
    if (!parsed) std::abort();
    auto it = parsed->props.find("dc:subject");
    std::size_t keywords = it == parsed->props.end() ? 0 : it->second.size();
    if (keywords != m.keywords.size()) std::abort();
    if (!parsed->props.contains("dc:title") || !parsed->props.contains("vm:settings")) std::abort();
    return 0;
}
