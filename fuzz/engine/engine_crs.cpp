// Camera-raw packets from outside: any text that parses as XMP translates without a crash, and the
// patch and its masks can be merged into settings and read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <develop/json.hpp>
#include <formats/crs_report.hpp>
#include <meta/xmp.hpp>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vm;
    const auto packet = meta::parse_xmp(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!packet) return 0;
    for (const auto kind : {formats::crs::PhotoKind::NotRaw, formats::crs::PhotoKind::Raw,
                            formats::crs::PhotoKind::Undecided}) {
        const auto report = formats::crs::to_partial_report(packet->props, &packet->values, kind, 1.5);
        if (!report.patch.is_object()) std::abort();
        // Every patch merges into settings that read back: no null where a number belongs.
        if (!develop::merged(develop::DevelopSettings{}, report.patch)) std::abort();
    }
    (void)formats::crs::has_adjustments(packet->props);
    return 0;
}
