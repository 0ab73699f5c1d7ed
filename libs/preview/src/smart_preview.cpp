/*
 * Stores a reduced photo as one file and reads it back: a fixed header, one line of JSON facts,
 * then a JPEG. encode divides the picture by a scale so that bright values fit into eight bits,
 * and decode multiplies by the scale it finds in the facts. load runs decode on a file from disk,
 * while is_valid checks a file's frame without decoding the picture. The folder functions pick
 * files by extension, and migrate asks is_valid whether a copy in the new folder can stand in for
 * the old one.
 */
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <base/regular_file.hpp>
#include <catalog/model.hpp>
#include <cerrno>
#include <cmath>
#include <codecs/codecs.hpp>
#include <codecs/encode.hpp>
#include <cstring>
#include <json/value.hpp>
#include <json/writer.hpp>
#include <limits>
#include <pipeline/json.hpp>
#include <preview/memory.hpp>
#include <preview/render_keys.hpp>
#include <preview/smart_preview.hpp>
#include <raster/par_rows.hpp>

#include "file_io.hpp"

namespace vm::preview::smart {

namespace {

constexpr double kPercentile = 0.9995;
// The two bytes that open a JPEG stream and the two that close it; is_valid looks for both, so a
// file cut short is noticed.
constexpr std::uint8_t kJpegSoi[2] = {0xFF, 0xD8};
constexpr std::uint8_t kJpegEoi[2] = {0xFF, 0xD9};
constexpr std::size_t kWorkingBytesPerPixel = 12;
// The largest smart preview read: a header line and a JPEG of a reduced photo, a few megabytes; the cap
// keeps a file planted in the folder from being read whole.
constexpr std::uint64_t kMaxSmartPreviewBytes = std::uint64_t{256} << 20;

// Call it before anything else can change errno; the text is copied out of the buffer that
// strerror owns.
std::string errno_text() {
    return std::strerror(errno);
}

template <class T>
base::expected<T, std::string> fail(std::string text) {
    return base::unexpected<std::string>(std::move(text));
}

// Divides by scale, then applies the sRGB curve. With v 1.0 and scale 2.0, x is 0.5, the curve
// gives about 0.735, and 187.5 rounds up to 188. Values above scale end at 255, negative ones at
// 0.
std::uint8_t encode_channel(float v, float scale) {
    float x = v / scale;
    // std::clamp lets a NaN through, and converting one to an integer is undefined, so it becomes
    // black first.
    if (std::isnan(x)) x = 0.0f;
    x = std::clamp(x, 0.0f, 1.0f);
    const float e = x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
    return static_cast<std::uint8_t>(std::clamp(std::round(e * 255.0f), 0.0f, 255.0f));
}

// find gives null for a missing key, which fails here just like a zero or a value of another kind.
bool is_unsigned_above_zero(const json::Value* v) {
    return v != nullptr && v->kind() == json::Kind::U64 && v->as_u64() > 0;
}

bool has_vmsp_extension(const std::filesystem::path& p) {
    return p.extension() == kExtension;
}

}  // namespace

// stats and migrate select by this extension, so a file stored under a name without it would be
// neither counted nor moved.
std::string file_name(const catalog::Photo& photo) {
    return keys::source_hash(photo).text() + std::string(kExtension);
}

// Picks the white level for encode: the brightest channel of each usable pixel is collected, and
// the value at the kPercentile position is taken. For 3000 pixels that is floor(2998.5) = 2998,
// which leaves one pixel that may be brighter and clip. The result is at least 1, so a dark
// picture is not stretched.
float scale_of(const raster::Image<raster::RgbF>& image) {
    std::vector<float> maxima;
    maxima.reserve(image.pixels.size());
    for (const auto& p : image.pixels) {
        float m = -std::numeric_limits<float>::infinity();
        bool any = false;
        for (float c : {p.r, p.g, p.b}) {
            if (std::isnan(c)) continue;
            m = any ? std::max(m, c) : c;
            any = true;
        }
        // An infinite maximum, if chosen, would turn finite pixels to zero in the division, so
        // such pixels are left out.
        if (any && std::isfinite(m)) maxima.push_back(m);
    }
    // Without this return, n - 1 below would wrap round for an empty list.
    if (maxima.empty()) return 1.0f;
    const std::size_t n = maxima.size();
    const auto pos =
        std::min(n - 1, static_cast<std::size_t>(std::floor(static_cast<double>(n) * kPercentile)));
    std::nth_element(maxima.begin(), maxima.begin() + static_cast<std::ptrdiff_t>(pos), maxima.end());
    return std::max(maxima[pos], 1.0f);
}

base::expected<std::vector<std::uint8_t>, std::string> encode(
    const raster::Image<raster::RgbF>& image, const std::optional<pipeline::CameraTone>& tone) {
    const float scale = scale_of(image);
    // The pixels start unset, so the row loop has to fill them all, alpha included.
    auto rgba = raster::Image<raster::Rgba8>::uninitialized(image.width, image.height);
    const std::size_t w = image.width;
    raster::par_rows(rgba.pixels.span(), w, [&](std::size_t y, std::span<raster::Rgba8> row) {
        const raster::RgbF* src = image.pixels.data() + y * w;
        for (std::size_t x = 0; x < row.size(); ++x)
            row[x] = {encode_channel(src[x].r, scale), encode_channel(src[x].g, scale),
                      encode_channel(src[x].b, scale), 255};
    });
    auto jpeg = codecs::encode_jpeg(codecs::EncodeImage::rgba8(rgba), kJpegQuality, codecs::Subsampling::S420,
                                    codecs::EncodeMeta{});
    if (!jpeg) return fail<std::vector<std::uint8_t>>(jpeg.error().text());
    char num[64];
    const char* end = json::format_f32(scale, num);
    std::string facts = fmt::format("{{\"h\":{},\"scale\":{}", image.height, std::string_view(num, end));
    if (tone) facts += ",\"tone\":" + pipeline::camera_tone_to_json(*tone);
    facts += fmt::format(",\"w\":{}}}", image.width);
    std::vector<std::uint8_t> out;
    out.reserve(kHeader.size() + facts.size() + 1 + jpeg->size());
    out.insert(out.end(), kHeader.begin(), kHeader.end());
    out.insert(out.end(), facts.begin(), facts.end());
    // decode and is_valid end the facts at the first line feed after the header, so the JSON must
    // not hold a raw one.
    out.push_back('\n');
    out.insert(out.end(), jpeg->begin(), jpeg->end());
    return out;
}

// Reverses encode. A wrong header, a missing line feed, bad JSON or a JPEG the codec refuses gives
// an error, while a missing scale counts as 1 and an unreadable tone is dropped. The facts w and h
// are not consulted here.
base::expected<Decoded, std::string> decode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kHeader.size() || !std::equal(kHeader.begin(), kHeader.end(), bytes.begin()))
        return fail<Decoded>("not a smart preview");
    const auto rest = bytes.subspan(kHeader.size());
    const auto lf = std::find(rest.begin(), rest.end(), std::uint8_t{'\n'});
    if (lf == rest.end()) return fail<Decoded>("bad smart preview");
    const std::string_view line(reinterpret_cast<const char*>(rest.data()),
                                static_cast<std::size_t>(lf - rest.begin()));
    auto facts = json::parse(line);
    if (!facts) return fail<Decoded>(facts.error().to_string());
    float scale = 1.0f;
    if (const auto* s = facts->find("scale"); s && s->is_number()) {
        // A scale that is not finite as a 32-bit float would make every pixel infinite or not a number.
        const double d = s->number_as_f64();
        if (std::isfinite(d) && std::abs(d) <= static_cast<double>(std::numeric_limits<float>::max()))
            scale = static_cast<float>(d);
    }
    Decoded out;
    if (const auto* t = facts->find("tone")) {
        if (auto tone = pipeline::camera_tone_from_json(json::to_string(*t))) out.tone = std::move(*tone);
    }
    const auto jpeg = rest.subspan(static_cast<std::size_t>(lf - rest.begin()) + 1);
    codecs::DecodeOptions options;
    // The working picture takes 12 bytes a pixel: refuse one larger than the whole memory budget.
    options.max_pixels = std::min(codecs::kDefaultMaxPixels, memory::budget() / kWorkingBytesPerPixel);
    auto decoded = codecs::decode(jpeg, options);
    if (!decoded) return fail<Decoded>(decoded.error().text());
    out.image = std::move(decoded->pixels);
    // Brings back highlights above 1: with scale 2, a decoded 1.0 becomes 2.0.
    if (scale != 1.0f)
        for (auto& p : out.image.pixels) p = p * scale;
    return out;
}

base::expected<DecodedSource, std::string> load(const std::filesystem::path& path) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!io::read_all(path, kMaxSmartPreviewBytes, bytes, error))
        return fail<DecodedSource>(fmt::format("{}: {}", path.string(), error));
    auto decoded = decode(bytes);
    if (!decoded) return fail<DecodedSource>(decoded.error());
    DecodedSource source;
    source.image = std::make_shared<const raster::Image<raster::RgbF>>(std::move(decoded->image));
    source.tone = std::move(decoded->tone);
    return source;
}

// Checks the header, the facts with positive w and h, and the first and last two bytes of the
// JPEG; the picture data between them is not looked at. Header, facts line and JPEG start must lie
// within the first kValidityWindow bytes, or the answer is false.
bool is_valid(const std::filesystem::path& path) {
    auto file = base::open_regular(path.c_str());
    if (!file) return false;
    const int fd = file->fd.get();
    std::uint8_t head[kValidityWindow];
    std::size_t got = 0;
    // read may return less than asked or be interrupted by a signal, so the loop runs until the
    // window is full, the file ends or an error comes.
    while (got < sizeof head) {
        const ssize_t n = ::read(fd, head + got, sizeof head - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    std::uint8_t tail[2] = {};
    const off_t size = ::lseek(fd, 0, SEEK_END);
    // pread takes its own offset, so the file position doesn't matter; a failed lseek gives -1 and
    // fails the size test.
    const bool tail_ok = size >= 2 && ::pread(fd, tail, 2, size - 2) == 2;
    if (!tail_ok || got < kHeader.size() || !std::equal(kHeader.begin(), kHeader.end(), head)) return false;
    const std::uint8_t* lf = std::find(head + kHeader.size(), head + got, std::uint8_t{'\n'});
    if (lf == head + got) return false;
    const std::string_view line(reinterpret_cast<const char*>(head + kHeader.size()),
                                static_cast<std::size_t>(lf - head) - kHeader.size());
    const auto facts = json::parse(line);
    if (!facts || !is_unsigned_above_zero(facts->find("w")) || !is_unsigned_above_zero(facts->find("h")))
        return false;
    // With the line feed at index 99, after is 100 and bytes 100 and 101 are compared, so got must
    // be at least 102.
    const std::size_t after = static_cast<std::size_t>(lf - head) + 1;
    if (after + 2 > got || head[after] != kJpegSoi[0] || head[after + 1] != kJpegSoi[1]) return false;
    return tail[0] == kJpegEoi[0] && tail[1] == kJpegEoi[1];
}

// Looks at the folder itself, not at subfolders. A folder that can't be opened gives zeros, an
// error midway gives the totals so far, and a file whose size can't be read is counted without
// adding bytes.
Stats stats(const std::filesystem::path& folder) {
    Stats out;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return out;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!has_vmsp_extension(it->path())) continue;
        ++out.files;
        std::error_code ec2;
        const auto len = it->file_size(ec2);
        if (!ec2) out.bytes += len;
    }
    return out;
}

std::optional<Existing> parse_existing(std::string_view text) {
    if (text == "move") return Existing::Move;
    if (text == "leave") return Existing::Leave;
    if (text == "discard") return Existing::Discard;
    return std::nullopt;
}

// Goes on after a file fails and records its path and the reason. Leave, or an old folder that
// can't be opened, returns an empty result. handled counts the files that were moved or deleted
// without an error.
Migrated migrate(const std::filesystem::path& old_folder, const std::filesystem::path& new_folder,
                 Existing existing) {
    Migrated out;
    if (existing == Existing::Leave) return out;
    std::error_code ec;
    std::filesystem::directory_iterator it(old_folder, ec);
    if (ec) return out;
    // The paths are collected first because the loop below removes entries, and what a running
    // directory listing then shows is unspecified.
    std::vector<std::filesystem::path> files;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (has_vmsp_extension(it->path())) files.push_back(it->path());
    }
    const auto failed = [&](const std::filesystem::path& p, std::string_view message) {
        out.failures.push_back(fmt::format("{}: {}", p.string(), message));
    };
    for (const auto& old_path : files) {
        if (existing == Existing::Discard) {
            if (::unlink(old_path.c_str()) == 0)
                ++out.handled;
            else
                failed(old_path, errno_text());
            continue;
        }
        const auto target = new_folder / old_path.filename();
        // A valid file already at the target is kept and the old one deleted. An invalid one
        // doesn't stop the move, since rename replaces it.
        if (is_valid(target)) {
            if (::unlink(old_path.c_str()) == 0)
                ++out.handled;
            else
                failed(old_path, errno_text());
            continue;
        }
        // rename can't cross file systems, so a move to another drive goes on to the copy below.
        if (::rename(old_path.c_str(), target.c_str()) == 0) {
            ++out.handled;
            continue;
        }
        std::vector<std::uint8_t> bytes;
        std::string error;
        if (!io::read_all(old_path, kMaxSmartPreviewBytes, bytes, error)) {
            failed(old_path, error);
            continue;
        }
        std::filesystem::path temp = target;
        temp += ".tmp-";
        if (auto write_error = io::write_replace(target, temp, bytes)) {
            failed(old_path, *write_error);
            continue;
        }
        // The old file goes last, so a failed write leaves it in place. If just this unlink fails,
        // both copies exist, and a later run deletes the old one through the is_valid branch.
        if (::unlink(old_path.c_str()) != 0) {
            failed(old_path, errno_text());
            continue;
        }
        ++out.handled;
    }
    return out;
}

std::optional<std::string> check_writable(const std::filesystem::path& given) {
    // A trailing slash leaves no file name: /a/b/ becomes /a/b, so that the parent taken below is
    // /a and not the folder itself.
    const std::filesystem::path folder = given.has_filename() ? given : given.parent_path();
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        const auto parent = folder.parent_path();
        std::error_code ec2;
        // At most one level is created. A missing parent is reported as an absent drive, because
        // building the whole path could put the folder on another disk.
        if (!folder.has_parent_path() || parent == folder || !std::filesystem::is_directory(parent, ec2))
            return fmt::format("{} is not available — reconnect the drive or choose another folder",
                               folder.string());
        if (::mkdir(folder.c_str(), 0755) != 0)
            return fmt::format("can't create {}: {}", folder.string(), errno_text());
    }
    // A fresh name, created exclusively, so a planted file or link is never written through.
    const auto probe = folder / fmt::format(".velmora-write-test-{}-{}", ::getpid(), io::random_suffix());
    const std::uint8_t x[1] = {'x'};
    if (auto error = io::write_new(probe, x))
        return fmt::format("{} is not writable (is the drive full or read-only?): {}", folder.string(),
                           *error);
    ::unlink(probe.c_str());
    return std::nullopt;
}

}  // namespace vm::preview::smart
