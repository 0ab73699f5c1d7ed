/*
 * Splits http and https addresses into scheme, host, port and path, resolves redirect targets
 * against the current address, and formats the result for requests and messages. Every resolved
 * redirect goes back through the same parser, so it meets the same limits and character checks as
 * an address given directly. Hosts are stored in lowercase without brackets, and the path keeps
 * its query but not the fragment; the formatting functions put the brackets back where an IPv6
 * address needs them.
 */
#include "fetch/url.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <charconv>

namespace vm::fetch {
namespace {

constexpr std::string_view kHttps = "https://";
constexpr std::string_view kHttp = "http://";
constexpr std::uint32_t kMaxPort = 65535;

base::unexpected<HttpError> bad_url(std::string text) {
    return http_error(HttpError::Kind::BadUrl, std::move(text));
}

// Code points up to U+0020, U+007F, and U+0080 to U+009F (the two-byte forms C2 80 to C2 9F).
bool has_space_or_control(std::string_view s) {
    constexpr unsigned char kC1Lead = 0xC2;
    constexpr unsigned char kC1First = 0x80;
    constexpr unsigned char kC1Last = 0x9F;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Made unsigned because plain char may be signed, and bytes from 0x80 up would then
        // compare as negative and count as control characters.
        const auto b = static_cast<unsigned char>(s[i]);
        if (b <= 0x20 || b == 0x7F) return true;
        if (b == kC1Lead && i + 1 < s.size()) {
            const auto next = static_cast<unsigned char>(s[i + 1]);
            // C2 85 (U+0085) is refused, while C2 A0 (U+00A0) passes.
            if (next >= kC1First && next <= kC1Last) return true;
        }
    }
    return false;
}

// Decimal digits with an optional leading "+", 1 to 65535.
bool parse_port(std::string_view text, std::uint16_t& port) {
    // std::from_chars accepts no plus sign, so one is removed here: "+443" gives 443, "++443"
    // fails.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing text such as "80x". A number like 70000 fits the 32-bit value
    // and fails the range test; a longer one that overflows is caught by the error code. The
    // output is untouched on failure.
    if (ec != std::errc{} || end != text.data() + text.size() || value == 0 || value > kMaxPort) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

// The colon is allowed for IPv6 addresses. Percent signs and non-ASCII bytes are not, so escaped
// or internationalised names must arrive in their ASCII form.
bool is_host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == ':';
}

bool is_scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}

// A colon in a stored host marks an IPv6 address, whose brackets keep its colons apart from the
// one before the port.
std::string bracketed(const std::string& host) {
    return host.find(':') == std::string::npos ? host : fmt::format("[{}]", host);
}

}  // namespace

HttpResult<Url> Url::parse(std::string_view text) {
    // Measured before trimming, so surrounding blanks count towards the limit.
    if (text.size() > kMaxUrlBytes) return bad_url("URL exceeds 16 KiB");
    text = base::trim(text);
    if (has_space_or_control(text)) return bad_url("contains spaces or control characters");

    Url url;
    if (text.starts_with(kHttps)) {
        url.https = true;
        text.remove_prefix(kHttps.size());
    } else if (text.starts_with(kHttp)) {
        text.remove_prefix(kHttp.size());
    } else {
        return bad_url("only http:// and https:// are supported");
    }
    // Cut before the authority is split off: in "example.com#a/b" the slash belongs to the
    // fragment and must not begin a path.
    if (const auto hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);

    const std::size_t authority_end = std::min(text.find_first_of("/?"), text.size());
    const std::string_view authority = text.substr(0, authority_end);
    const std::string_view rest = text.substr(authority_end);
    // The path always starts with a slash: "example.com" gives "/", and "example.com?q=1" gives
    // "/?q=1".
    url.path = rest.starts_with('/') ? std::string(rest) : fmt::format("/{}", rest);

    // Only the authority is searched, so an "@" in the path or query is accepted.
    if (authority.find('@') != std::string_view::npos) {
        return bad_url("user names and passwords in URLs are not supported");
    }

    std::string_view host;
    // Set first, since parse_port writes only when it succeeds and an address without a port
    // leaves this value in place.
    url.port = url.default_port();
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return bad_url("unterminated IPv6 address");
        // For "[::1]:8443" the closing bracket is at 4, so the host is the 3 characters "::1" and
        // ":8443" remains.
        host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        // Text after "]" other than ":port" is not examined: the default port stays.
        if (after.starts_with(':') && !parse_port(after.substr(1), url.port)) return bad_url("bad port");
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        // A colon with nothing after it, as in "example.com:", is a bad port and not the default
        // one.
        if (!parse_port(authority.substr(colon + 1), url.port)) return bad_url("bad port");
    } else {
        host = authority;
    }

    if (host.empty()) return bad_url("bad host name");
    for (const char c : host) {
        if (!is_host_char(c)) return bad_url("bad host name");
    }
    url.host = base::to_ascii_lower(host);
    return url;
}

HttpResult<Url> Url::join(std::string_view location) const {
    location = base::trim(location);
    if (location.starts_with(kHttp) || location.starts_with(kHttps)) return parse(location);

    // Text before the first colon counts as a scheme only if it consists of scheme characters:
    // "mailto:x" is refused, while "/a:b" passes because of its slash.
    if (const auto colon = location.find(':'); colon != std::string_view::npos && colon > 0) {
        const std::string_view scheme = location.substr(0, colon);
        if (std::all_of(scheme.begin(), scheme.end(), is_scheme_char)) {
            return bad_url(fmt::format("redirect to an unsupported location `{}:`", scheme));
        }
    }

    const std::string_view scheme = https ? "https" : "http";
    // The port is always written out, so a redirect within the same host keeps a non-default port.
    const std::string origin = fmt::format("{}://{}:{}", scheme, bracketed(host), port);
    std::string joined;
    if (location.starts_with("//")) {
        // This form names a new host, so only the scheme carries over; the port comes from the
        // location or is the default.
        joined = fmt::format("{}://{}", scheme, location.substr(2));
    } else if (location.starts_with('/')) {
        joined = origin + std::string(location);
    } else {
        std::string_view dir = path;
        // The query goes first, as it may contain slashes. With path "/a/b?x=/y" and location "c",
        // dir becomes "/a/b", then "/a", and the target path is "/a/c".
        if (const auto query = dir.find('?'); query != std::string_view::npos) dir = dir.substr(0, query);
        const auto slash = dir.rfind('/');
        dir = slash == std::string_view::npos ? std::string_view{} : dir.substr(0, slash);
        joined = fmt::format("{}{}/{}", origin, dir, location);
    }
    return parse(joined);
}

std::string Url::host_header() const {
    // The default port is left out: "example.com" on its default port, but "example.com:8443" or
    // "[::1]:8443" otherwise.
    if (port == default_port()) return bracketed(host);
    return fmt::format("{}:{}", bracketed(host), port);
}

std::string Url::display() const {
    // Drops the query, so the text is for showing and cannot stand in for the full address.
    // Without a "?" the find gives npos and the whole path is kept.
    const std::string_view target = std::string_view(path).substr(0, path.find('?'));
    return fmt::format("{}://{}{}", https ? "https" : "http", host_header(), target);
}

}  // namespace vm::fetch
