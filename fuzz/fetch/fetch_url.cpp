// Address parsing and redirect resolution over arbitrary text: every accepted address keeps its
// invariants and reads back to itself from its scheme, Host header and path.

#include <base/utf8.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fetch/url.hpp>
#include <string>
#include <string_view>

namespace {

void check(const vm::fetch::Url& url) {
    if (url.host.empty() || url.port == 0 || !url.path.starts_with('/')) std::abort();
    if (url.path.find('#') != std::string::npos) std::abort();
    if (url.display().find('?') != std::string::npos) std::abort();
    for (const char c : url.host) {
        if (c >= 'A' && c <= 'Z') std::abort();
    }
    const std::string again = (url.https ? "https://" : "http://") + url.host_header() + url.path;
    // Parsing trims white space from both ends of its text: a path ending in white space, kept because a
    // fragment stood after it, reads back without that white space.
    if (vm::base::trim_end(again).size() != again.size()) return;
    const auto reparsed = vm::fetch::Url::parse(again);
    if (!reparsed || !(*reparsed == url)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The text up to the first NUL is an address; the rest a location joined against it.
    const std::size_t cut = text.find('\0');
    const std::string_view first = text.substr(0, cut);
    const std::string_view location =
        cut == std::string_view::npos ? std::string_view{} : text.substr(cut + 1);
    const auto url = vm::fetch::Url::parse(first);
    if (url) check(*url);
    static const auto base = vm::fetch::Url::parse("https://models.example:8443/dir/file.bin?q=1");
    for (const vm::fetch::Url* against : {&*base, url ? &*url : nullptr}) {
        if (!against) continue;
        const auto joined = against->join(cut == std::string_view::npos ? first : location);
        if (joined) check(*joined);
    }
    return 0;
}
