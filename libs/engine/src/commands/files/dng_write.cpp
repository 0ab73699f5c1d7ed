/*
 * Converts a raw file to DNG bytes, decodes those bytes again and compares the samples with the
 * source's before anything is stored. The encoding step is shared by two ways of storing: one
 * writes the result straight away beside the source, the other stages it through a placer and
 * hands the ticket back with the final path. Both draw their file names from the same kind of
 * numbered generator. Failures travel up as text, and the source file is only ever read here. The
 * sole shared state is a hook, guarded by a mutex, that can see and change the encoded bytes
 * before they are checked.
 */
#include <fmt/format.h>

#include <base/utf8.hpp>
#include <catalog/safe_file.hpp>
#include <cstring>
#include <engine/commands/files/dng_write.hpp>
#include <engine/import/place.hpp>
#include <engine/read_capped.hpp>
#include <engine/session/originals.hpp>
#include <mutex>
#include <raw/dngwrite.hpp>
#include <raw/probe.hpp>
#include <span>
#include <variant>

namespace vm::engine::cmd::convert {
namespace {

namespace fs = std::filesystem;
using Text = base::expected<std::string, std::string>;

// A raw file larger than the decoders' sample limit in 32-bit samples cannot decode.
constexpr std::uint64_t kMaxRawFileBytes = raw::kMaxSamples * sizeof(float);
constexpr std::uint8_t kLosslessJpeg = 1;
constexpr std::uint32_t kTileSize = 256;

// The returned unexpected converts to any expected with a string error, so functions with
// different value types can share it.
base::unexpected<std::string> fail(std::string text) {
    return base::unexpected<std::string>(std::move(text));
}

std::string path_text(const fs::path& p) {
    return base::utf8_lossy(p.string());
}

base::expected<std::vector<std::uint8_t>, std::string> read_source(const RawFileReader* reader,
                                                                   const std::string& source) {
    // Both the pointer and the function it points to may be empty, and calling an empty
    // std::function would throw. An error from the reader is passed on as it is, without the path
    // put in front.
    if (reader != nullptr && *reader) return (*reader)(source);
    auto bytes = read_capped(fs::path(source), kMaxRawFileBytes);
    if (!bytes) return fail(fmt::format("{}: {}", source, bytes.error()));
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

// Same kind of samples, same count, same bit patterns, same geometry.
bool same_samples(const raw::RawImage& a, const raw::RawImage& b) {
    if (a.width != b.width || a.height != b.height || a.channels != b.channels) return false;
    // Equal indices mean both variants hold the same buffer type, which the std::get below relies
    // on to not throw.
    if (a.data.index() != b.data.index()) return false;
    return std::visit(
        [&](const auto& left) {
            using Buffer = std::decay_t<decltype(left)>;
            const auto& right = std::get<Buffer>(b.data);
            if (left.size() != right.size()) return false;
            // Compares bytes and not values, so for float samples a NaN matches the same NaN while
            // 0.0 and -0.0 differ. The size test comes first because an empty buffer may have a
            // null data pointer, which memcmp must not be given.
            return left.size() == 0 ||
                   std::memcmp(left.data(), right.data(), left.size() * sizeof(*left.data())) == 0;
        },
        a.data);
}

std::mutex g_hook_mutex;
std::function<void(std::vector<std::uint8_t>&)> g_after_encode;  // guarded by g_hook_mutex

// The hook is copied under the lock and called after it is released, so a hook that itself calls
// set_after_encode doesn't deadlock.
void after_encode(std::vector<std::uint8_t>& dng) {
    std::function<void(std::vector<std::uint8_t>&)> hook;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = g_after_encode;
    }
    if (hook) hook(dng);
}

}  // namespace

// Passing an empty function removes the hook, as after_encode tests it before the call.
void detail::set_after_encode(std::function<void(std::vector<std::uint8_t>& dng)> hook) {
    std::lock_guard lock(g_hook_mutex);
    g_after_encode = std::move(hook);
}

// For the stem "IMG" the calls give IMG.dng, IMG-2.dng, IMG-3.dng and so on. It never returns
// nullopt, so a caller's loop ends only when a name is accepted or an error stops it. The counter
// lives in the function object, and a copy goes on counting by itself.
std::function<std::optional<fs::path>()> dng_names(fs::path folder, std::string stem) {
    return [folder = std::move(folder), stem = std::move(stem), n = std::uint64_t{1}]() mutable {
        const std::string name = n == 1 ? fmt::format("{}.dng", stem) : fmt::format("{}-{}.dng", stem, n);
        ++n;
        return std::optional<fs::path>(folder / name);
    };
}

base::expected<std::vector<std::uint8_t>, std::string> encode_dng(const RawFileReader* reader,
                                                                  const std::string& source,
                                                                  std::string packet) {
    auto bytes = read_source(reader, source);
    if (!bytes) return fail(std::move(bytes.error()));
    auto image = raw::decode(std::span<const std::uint8_t>(*bytes));
    // Swapping with an empty vector releases the memory at once, where clear() would keep the
    // capacity while the image is encoded.
    std::vector<std::uint8_t>().swap(*bytes);  // the file's bytes are not needed once decoded
    if (!image) return fail(fmt::format("{}: {}", source, image.error().message()));
    raw::dngwrite::DngOptions options;
    // An empty packet leaves the XMP option unset instead of setting it to an empty text.
    if (!packet.empty()) options.xmp = std::move(packet);
    options.compression = kLosslessJpeg;
    options.tile_size = kTileSize;
    auto written = raw::dngwrite::write_dng(*image, options);
    if (!written) return fail(fmt::format("{}: {}", source, written.error().message()));
    // Has to run before the decode below, so that whatever the hook changes is covered by the
    // check.
    after_encode(*written);
    auto check = raw::decode(std::span<const std::uint8_t>(*written));
    if (!check)
        return fail(fmt::format("{}: the DNG written for it doesn't decode ({}); the raw is kept", source,
                                check.error().message()));
    if (!same_samples(*image, *check))
        return fail(fmt::format("{}: the DNG written for it doesn't hold the same raw data; the raw is kept",
                                source));
    return std::move(*written);
}

Text write_dng_with(const RawFileReader* reader, const std::string& source, std::string packet) {
    auto dng = encode_dng(reader, source, std::move(packet));
    if (!dng) return fail(std::move(dng.error()));
    const fs::path src(source);
    // "/a/IMG_1.CR2" gives the stem IMG_1 and so /a/IMG_1.dng; a path with no file name part, such
    // as one ending in a slash, falls back to "photo".
    const std::string stem = src.has_stem() ? path_text(src.stem()) : std::string("photo");
    auto stored = catalog::safe_file::write_new_unique(
        std::string_view(reinterpret_cast<const char*>(dng->data()), dng->size()),
        dng_names(src.parent_path(), stem));
    if (!stored) {
        return fail(
            fmt::format("{}: could not write its DNG ({}); the raw is kept", source, stored.error().message));
    }
    return path_text(*stored);
}

// Unlike write_dng_with, takes the folder and stem from the caller and returns the ticket with the
// path, so the caller can follow the placement further.
base::expected<PlacedDng, std::string> place_dng(const RawFileReader* reader, const std::string& source,
                                                 std::string packet, const fs::path& folder,
                                                 const std::string& stem, placing::Placer& placer,
                                                 placing::Waits waits) {
    auto dng = encode_dng(reader, source, std::move(packet));
    if (!dng) return fail(std::move(dng.error()));
    const auto could_not = [&](const std::string& why) {
        return fail(fmt::format("{}: could not write its DNG ({}); the raw is kept", source, why));
    };
    placing::NameSource names = dng_names(folder, stem);
    std::optional<fs::path> first;
    // Skips names already present, so the plan starts from a free one. The generator is the same
    // one given to placing::take below: if IMG.dng exists, IMG-2.dng is planned and the next name
    // it yields is IMG-3.dng.
    while ((first = names()) && exists_no_follow(*first)) {
    }
    if (!first) return could_not("no free file name");
    auto planned = placer.plan(*first, waits);
    if (!planned) return could_not(planned.error());
    auto ticket = std::make_shared<placing::Ticket>(std::move(*planned));
    if (auto staged = import_move::stage_bytes(
            ticket->temp(), std::string_view(reinterpret_cast<const char*>(dng->data()), dng->size()));
        !staged)
        return could_not(staged.error().text);
    // The name may be lost to another file between the test above and this step, so the path
    // returned is the one take reports and not the one planned.
    auto taken = placing::take(*ticket, names);
    if (!taken) return could_not(taken.error());
    return PlacedDng{*taken, std::move(ticket)};
}

}  // namespace vm::engine::cmd::convert
