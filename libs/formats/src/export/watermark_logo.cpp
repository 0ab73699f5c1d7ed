#include <fmt/format.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <codecs/codecs.hpp>
#include <cstring>
#include <formats/export/read_regular.hpp>
#include <formats/export/watermark.hpp>
#include <map>
#include <mutex>
#include <raster/image.hpp>
#include <span>
#include <string>

#include "watermark_draw.hpp"

namespace vm::formats::exports {

namespace {

using Logo = std::shared_ptr<const raster::Image<raster::Rgba8>>;

struct Entry {
    timespec modified{};
    Logo logo;
};

// Decoded logos by path; entries are replaced, never removed. The mutex is held from the look-up
// through reading, decoding and storing, so one new logo asked for by many exports is decoded once.
struct Cache {
    std::mutex mutex;
    std::map<std::string, Entry, std::less<>> entries;
};

Cache& cache() {
    static Cache c;
    return c;
}

std::atomic<std::uint64_t> decodes{0};

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

std::uint64_t watermark::logo_decodes() {
    return decodes.load();
}

base::expected<Logo, std::string> watermark_logo(std::string_view path) {
    const std::string name(path);
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0)
        return base::unexpected(fmt::format("{}: {}", name, std::strerror(errno)));
    Cache& c = cache();
    const std::lock_guard lock(c.mutex);
    if (const auto it = c.entries.find(name);
        it != c.entries.end() && same_time(it->second.modified, st.st_mtim))
        return it->second.logo;
    // Regular files only, checked on the opened file: a FIFO or a device would never end.
    auto bytes = read_regular_file(name, kMaxLogoBytes);
    if (!bytes) return base::unexpected(std::move(bytes.error()));
    decodes.fetch_add(1);
    const auto decoded =
        codecs::decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()),
                       codecs::DecodeOptions{});
    if (!decoded) return base::unexpected(fmt::format("{}: {}", name, decoded.error().text()));
    Logo logo = std::make_shared<const raster::Image<raster::Rgba8>>(codecs::Decoded::to_srgb8(*decoded));
    c.entries.insert_or_assign(name, Entry{st.st_mtim, logo});
    return logo;
}

}  // namespace vm::formats::exports
