// The AI-mask facade: model folder, remote setting, mirrors, download state and the worker's flags.

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <charconv>
#include <cstdlib>
#include <engine/segment/segmenter.hpp>
#include <models/installed.hpp>

namespace vm::engine::segment {

namespace {

constexpr double kBytesPerGb = 1e9;
constexpr std::uint64_t kPercent = 100;
constexpr std::uint32_t kMaxPort = 65535;

// The result is a view into the argument and is valid only as long as that text is. Text made up
// of nothing but white space gives an empty view.
std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n\f\v");
    return s.substr(first, last - first + 1);
}

// Copies the value, because a later change to the environment may invalidate the pointer from
// getenv. A variable that is set but empty comes back as an empty string, not as nullopt.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

}  // namespace

namespace remote {

// A blank value counts as not set. Otherwise the text is returned with its outer spaces;
// check_endpoint() trims for itself.
std::optional<std::string> configured() {
    auto v = env("VELMORA_SAM3_REMOTE");
    if (!v || trim(*v).empty()) return std::nullopt;
    return v;
}

// Returns the message to show when the endpoint is refused, and nullopt when it is accepted. Hosts
// must be numeric, since inet_pton does not resolve names.
std::optional<std::string> check_endpoint(std::string_view endpoint) {
    const std::string_view e = trim(endpoint);
    const std::string not_ip = fmt::format("SAM endpoint must be an IP:port: {}", e);
    // The last colon separates the port, because an IPv6 host contains colons of its own.
    const auto colon = e.rfind(':');
    if (colon == std::string_view::npos) return not_ip;
    std::string_view host = e.substr(0, colon);
    const std::string_view port = e.substr(colon + 1);
    std::uint32_t p = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    // The number must use up the whole text, so "80x" is refused although it starts with digits.
    // Port 0 and numbers above 65535 are refused as well.
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || p == 0 || p > kMaxPort)
        return not_ip;
    bool loopback = false;
    // IPv6 hosts need square brackets. Without them the text is read as IPv4 and refused.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        // inet_pton expects a terminated C string, which a string_view does not promise, so the
        // host is copied.
        const std::string h(host.substr(1, host.size() - 2));
        in6_addr a6{};
        if (inet_pton(AF_INET6, h.c_str(), &a6) != 1) return not_ip;
        loopback = IN6_IS_ADDR_LOOPBACK(&a6);
    } else {
        const std::string h(host);
        in_addr a4{};
        if (inet_pton(AF_INET, h.c_str(), &a4) != 1) return not_ip;
        // The address is in network byte order. After ntohl its first number is in the top byte,
        // so the whole 127 block counts as loopback.
        loopback = (ntohl(a4.s_addr) >> 24) == 127;
    }
    if (!loopback) return std::string("SAM endpoint must be loopback; use an SSH tunnel for remote access");
    return std::nullopt;
}

}  // namespace remote

Segmenter::Segmenter(Loader loader, std::chrono::milliseconds idle, IdleClock clock)
    : outcomes_(base::channel<Outcome>()), worker_(std::move(loader), idle, std::move(clock)) {}

bool Segmenter::installed() const {
    return dir && models::holds_files(models::kSegment, *dir);
}

// Gives the folder to load from, or the reason why there is none in words for the user. With a
// remote endpoint it succeeds with an empty path, since no local files are needed, so callers must
// not take an empty path for an error.
base::expected<std::filesystem::path, std::string> Segmenter::model_dir() const {
    if (remote_endpoint()) return std::filesystem::path();
    if (!dir) return base::unexpected(std::string(models::kSegment.nowhere));
    if (models::holds_files(models::kSegment, *dir)) return *dir;
    const DownloadStatus st = download_status();
    if (st.running) {
        // Multiplying first keeps the fraction, and very large counts are capped so that the
        // product cannot wrap. With 1.5 of 6 GB done this gives 25; an unknown total of zero gives
        // 0.
        const std::uint64_t done100 = st.done > UINT64_MAX / kPercent ? UINT64_MAX : st.done * kPercent;
        const std::uint64_t pct = st.total == 0 ? 0 : done100 / st.total;
        return base::unexpected(
            fmt::format("The SAM 3 model is not installed yet: it is downloading ({} %).", pct));
    }
    return base::unexpected(fmt::format(
        "The SAM 3 model is not installed. Download it (about {:.1f} GB, {}) when Kestrane Ruzidav offers "
        "it, "
        "with `segment.model.download {{\"acknowledged\": true}}`, or put model.safetensors, vocab.json and "
        "merges.txt in {}.",
        static_cast<double>(kModelBytes) / kBytesPerGb, kLicense, dir->string()));
}

std::vector<std::string> Segmenter::mirrors() const {
    auto list = env("VELMORA_SAM3_MIRRORS");
    // A list that is not valid UTF-8 is treated as if the variable were not set.
    if (list && base::utf8_invalid_offset(*list)) list.reset();
    return models::segment::mirrors(list, mirrors_file);
}

// False without an error means that the files are already there and nothing was started. The
// missing folder and an empty mirror list are reported before the downloader is touched.
base::expected<bool, std::string> Segmenter::start_download() {
    if (!dir) return base::unexpected(std::string(models::kSegment.nowhere));
    if (models::holds_files(models::kSegment, *dir)) return false;
    auto sources = mirrors();
    if (sources.empty()) return base::unexpected(models::segment::no_mirrors_message());
    return downloader_.start(models::segment::model_file_set(), std::move(sources), *dir,
                             models::segment::download_options());
}

bool Segmenter::cancel_download() {
    return downloader_.cancel();
}

DownloadStatus Segmenter::download_status() const {
    return downloader_.status();
}

// The pointer leads into the pending list, so note_pending() or take_pending() may invalidate it;
// use it at once.
const PendingClicks* Segmenter::pending_for(catalog::PhotoId photo, std::uint32_t mask,
                                            std::size_t component) const {
    for (const PendingClicks& p : pending_)
        if (p.photo == photo && p.mask == mask && p.component == component) return &p;
    return nullptr;
}

// Keeps at most one note for each component: newer clicks replace the older note, which makes the
// answer to the older ones stale.
void Segmenter::note_pending(PendingClicks clicks) {
    for (PendingClicks& p : pending_)
        if (same_component(p, clicks)) {
            p = std::move(clicks);
            return;
        }
    pending_.push_back(std::move(clicks));
}

// Removes the note and returns true when the answer belongs to the newest clicks on its component.
// If selection 5 has replaced selection 4, the answer to 4 returns false and leaves the note, and
// the answer to 5 then takes it.
bool Segmenter::take_pending(const PendingClicks& answered) {
    const auto at = std::find_if(pending_.begin(), pending_.end(),
                                 [&](const PendingClicks& p) { return same_component(p, answered); });
    if (at == pending_.end() || at->selection != answered.selection) return false;
    pending_.erase(at);
    return true;
}

// This and the three queries below test ended() first, so a worker that has ended reads as idle
// and unloaded, whatever its shared state last said.
bool Segmenter::busy() const {
    return !worker_.ended() && worker_.shared().pending > 0;
}
bool Segmenter::detail_busy() const {
    return !worker_.ended() && worker_.shared().details > 0;
}
bool Segmenter::analyzing() const {
    return !worker_.ended() && worker_.shared().analyzing;
}
bool Segmenter::loaded() const {
    return !worker_.ended() && worker_.shared().loaded;
}

}  // namespace vm::engine::segment
