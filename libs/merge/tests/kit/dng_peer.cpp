/*
 * Reads the samples of a tiled deflate DNG by running exiftool for the layout and inflating the
 * tiles with zlib. The tag listing is parsed and its layout checked first, because the tile
 * arithmetic divides by the tile size and indexes buffers by these numbers. Each tile is inflated
 * into one reused buffer, its rows have the predictor undone, and the part inside the image is
 * copied out. A failure on the way ends the read with a reason in `why` and no partial image.
 */
#include "dng_peer.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>
#include <json/value.hpp>
#include <sstream>

extern char** environ;

namespace vm::merge::testkit {

namespace {

constexpr std::uint32_t kDeflate = 8;
constexpr std::uint32_t kAdobeDeflate = 32946;
constexpr std::uint32_t kHorizontal = 2;
constexpr std::uint32_t kFloatingPoint = 3;
constexpr std::uint32_t kFloatFormat = 3;

// The standard output of a program run by argument vector (no shell), or none when it fails.
std::optional<std::string> output_of(const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent's write end has to be closed by now: with it open, read would never report the
    // end of the data after the child exits.
    std::string out;
    if (spawned == 0) {
        char buf[4096];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
            out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (spawned != 0) return std::nullopt;
    // Waiting comes after the pipe is drained, because a child with more output than the pipe
    // holds would block while the parent waited for it. Death by a signal and a non-zero exit both
    // discard the text.
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return out;
}

// A field exiftool gives as a number or as a text of numbers separated by spaces.
std::vector<std::uint64_t> numbers(const json::Value& image, std::string_view name) {
    const json::Value* v = image.find(name);
    std::vector<std::uint64_t> out;
    if (v == nullptr) return out;
    if (v->is_number()) {
        out.push_back(static_cast<std::uint64_t>(v->number_as_f64()));
    } else if (v->is_string()) {
        std::istringstream in(v->as_string());
        // Extraction stops at the first piece that is not a number: "16 16 16" gives three
        // entries, a plain word none.
        for (std::uint64_t n; in >> n;) out.push_back(n);
    }
    return out;
}

// Widens an IEEE half by moving its fields. The exponent is rebiased from 15 to 127, hence the
// 112: 0x3C00 has exponent 15 and mantissa 0, so 15 + 112 = 127 gives 1.0. The mantissa moves up
// 13 bits, and nothing is rounded since a float holds each half exactly.
float half_to_float(std::uint16_t h) {
    const std::uint32_t sign = (h & 0x8000u) << 16, exp = (h >> 10) & 0x1Fu, mant = h & 0x3FFu;
    std::uint32_t bits = 0;
    if (exp == 0) {
        if (mant == 0) {
            bits = sign;
        } else {  // subnormal: 2^-24 · mant
            const float f = static_cast<float>(mant) * (1.0f / 16777216.0f);
            return sign ? -f : f;
        }
    } else if (exp == 31) {
        bits = sign | 0x7F800000u | (mant << 13);
    } else {
        bits = sign | ((exp + 112) << 23) | (mant << 13);
    }
    return std::bit_cast<float>(bits);
}

}  // namespace

std::optional<PeerSamples> deflate_dng_samples(const std::filesystem::path& file, std::string& why) {
    // -n asks for raw numbers, so Compression arrives as 8 and not as a descriptive text; -j gives
    // a list with one object per file.
    const auto listed = output_of({"exiftool", "-j", "-n", "-IFD0:all", file.string()});
    if (!listed) {
        why = "exiftool could not read the file (is it installed?)";
        return std::nullopt;
    }
    auto parsed = json::parse(*listed);
    if (!parsed || !parsed->is_array() || parsed->as_array().empty()) {
        why = "exiftool's answer is not a JSON list";
        return std::nullopt;
    }
    const json::Value& image = parsed->as_array().front();
    // A missing tag reads as 0, which the layout check refuses for sizes; a per-channel tag such
    // as "16 16 16" yields its first entry.
    const auto one = [&](std::string_view name) {
        const auto v = numbers(image, name);
        return v.empty() ? std::uint64_t{0} : v.front();
    };
    const std::uint64_t width = one("ImageWidth"), height = one("ImageHeight"), spp = one("SamplesPerPixel"),
                        bits = one("BitsPerSample"), compression = one("Compression"),
                        predictor = one("Predictor"), tw = one("TileWidth"), th = one("TileLength");
    const std::uint64_t format = one("SampleFormat");
    // exiftool lists long arrays as binary data in the listing: those are asked for on their own.
    const auto long_list = [&](const char* name) {
        // The "(Binary" text stands in for an array left out of the listing, so a second run
        // fetches that one tag. If that run fails, the list stays empty and the tile count check
        // refuses the file.
        const json::Value* v = image.find(name);
        if (v == nullptr || !v->is_string() || !v->as_string().starts_with("(Binary"))
            return numbers(image, name);
        std::vector<std::uint64_t> out;
        if (auto text = output_of({"exiftool", "-b", "-n", fmt::format("-IFD0:{}", name), file.string()})) {
            std::istringstream in(*text);
            for (std::uint64_t n; in >> n;) out.push_back(n);
        }
        return out;
    };
    const auto offsets = long_list("TileOffsets"), counts = long_list("TileByteCounts");
    if ((compression != kDeflate && compression != kAdobeDeflate) || width == 0 || height == 0 || spp == 0 ||
        tw == 0 || th == 0 || (bits != 16 && bits != 32)) {
        why = fmt::format("not a tiled deflate image: {}", *listed);
        return std::nullopt;
    }
    // Rounds up so that a partly filled edge tile counts: width 1000 with tiles of 256 gives (1000
    // + 255) / 256 = 4 across.
    const std::uint64_t across = (width + tw - 1) / tw, down = (height + th - 1) / th;
    if (offsets.size() != across * down || counts.size() != offsets.size()) {
        why = fmt::format("{} tile offsets for {} tiles", offsets.size(), across * down);
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const std::uint64_t bytes_per = bits / 8, row_bytes = tw * spp * bytes_per;
    PeerSamples out;
    out.width = static_cast<std::uint32_t>(width);
    out.height = static_cast<std::uint32_t>(height);
    out.channels = static_cast<std::uint32_t>(spp);
    out.samples.assign(width * height * spp, 0.0f);
    // Edge tiles are expected padded to full size, so one buffer fits them all; a tile that
    // inflates to fewer bytes is refused.
    std::vector<std::uint8_t> tile(row_bytes * th);
    for (std::uint64_t t = 0; t < offsets.size(); ++t) {
        if (offsets[t] + counts[t] > bytes.size()) {
            why = fmt::format("tile {} lies past the end of the file", t);
            return std::nullopt;
        }
        uLongf size = static_cast<uLongf>(tile.size());
        if (::uncompress(tile.data(), &size, bytes.data() + offsets[t], static_cast<uLong>(counts[t])) !=
                Z_OK ||
            size != tile.size()) {
            why = fmt::format("zlib cannot inflate tile {}", t);
            return std::nullopt;
        }
        const std::uint64_t x0 = (t % across) * tw, y0 = (t / across) * th;
        for (std::uint64_t y = 0; y < th; ++y) {
            std::uint8_t* r = tile.data() + y * row_bytes;
            const std::uint64_t n = tw * spp;  // samples in the row
            std::vector<float> values(n);
            if (predictor == kFloatingPoint) {
                // Bytes differenced across the row with the pixel's sample count as step, then laid out
                // as byte planes, most significant first.
                for (std::uint64_t i = spp; i < row_bytes; ++i)
                    r[i] = static_cast<std::uint8_t>(r[i] + r[i - spp]);
                // The differences run across plane borders, so they are undone before the planes
                // are joined. Each plane holds n bytes: with 256-pixel tiles of 3 channels n is
                // 768, and 16-bit sample 0 has its high byte in r[0] and its low byte in r[768].
                for (std::uint64_t i = 0; i < n; ++i) {
                    std::uint32_t word = 0;
                    for (std::uint64_t b = 0; b < bytes_per; ++b) word = (word << 8) | r[b * n + i];
                    values[i] = bytes_per == 2 ? half_to_float(static_cast<std::uint16_t>(word))
                                               : std::bit_cast<float>(word);
                }
            } else {
                // Little-endian words ("II" files), differenced per channel when the predictor says so.
                for (std::uint64_t i = 0; i < n; ++i) {
                    std::uint32_t word = 0;
                    for (std::uint64_t b = bytes_per; b-- > 0;) word = (word << 8) | r[i * bytes_per + b];
                    values[i] = static_cast<float>(word);
                }
                // Each step adds a neighbour that is already restored, so the order is left to
                // right. 16-bit sums wrap as the stored differences do: 65000 + 1000 = 66000
                // becomes 464.
                if (predictor == kHorizontal)
                    for (std::uint64_t i = spp; i < n; ++i)
                        values[i] = static_cast<float>((static_cast<std::uint32_t>(values[i]) +
                                                        static_cast<std::uint32_t>(values[i - spp])) &
                                                       (bytes_per == 2 ? 0xFFFFu : 0xFFFFFFFFu));
                // Float words read as integers would be meaningless numbers, so they are refused;
                // a missing tag reads as 0 and passes as integer.
                if (format == kFloatFormat) {
                    why = "floating-point samples without the floating-point predictor";
                    return std::nullopt;
                }
            }
            if (y0 + y >= height) continue;
            for (std::uint64_t x = 0; x < tw && x0 + x < width; ++x)
                for (std::uint64_t c = 0; c < spp; ++c)
                    out.samples[((y0 + y) * width + x0 + x) * spp + c] = values[x * spp + c];
        }
    }
    return out;
}

}  // namespace vm::merge::testkit
