// Image layout of an IFD and its cutting into strips or tiles.
#include <algorithm>
#include <limits>
#include <tiff/image.hpp>

namespace vm::tiff {

namespace {

// First element through get_u64, limited to max; none when absent or not an integer.
std::optional<std::uint64_t> first_uint(const Ifd& ifd, std::uint16_t tag) {
    // An empty value gives none just as a missing tag does, because element 0 then lies past its
    // end. The number keeps its full 64 bits here; narrowing is left to the callers.
    const Value* v = ifd.value(tag);
    if (!v) return std::nullopt;
    return v->get_u64(0);
}

// Saturating keeps a large number large: 70000 becomes 65535, where a plain cast would wrap it to
// 4464. A value whose first element is no unsigned integer takes the default too.
std::uint16_t sat16(const Ifd& ifd, std::uint16_t tag, std::uint16_t dflt) {
    auto u = first_uint(ifd, tag);
    if (!u) return dflt;
    return static_cast<std::uint16_t>(std::min<std::uint64_t>(*u, 0xFFFF));
}

std::uint32_t sat32(std::uint64_t v) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xFFFFFFFFu));
}

}  // namespace

Result<ImageInfo> ImageInfo::from_ifd(const Ifd& ifd) {
    ImageInfo info;
    const auto w = first_uint(ifd, 256);
    if (!w) return fail(TiffError::missing_tag(256));
    const auto h = first_uint(ifd, 257);
    if (!h) return fail(TiffError::missing_tag(257));
    // A height of 0 would also pull rows_per_strip down to 0 below, and chunks divides by that
    // number.
    if (*w == 0 || *h == 0) return fail(TiffError::invalid("zero image dimension"));
    info.width = sat32(*w);
    info.height = sat32(*h);

    const auto spp = first_uint(ifd, 277);
    info.samples_per_pixel =
        (spp && *spp != 0) ? static_cast<std::uint16_t>(std::min<std::uint64_t>(*spp, 0xFFFF)) : 1;
    info.bits_per_sample.clear();
    if (const Value* v = ifd.value(258))
        for (std::uint64_t b : v->to_u64_vec())
            info.bits_per_sample.push_back(static_cast<std::uint16_t>(std::min<std::uint64_t>(b, 0xFFFF)));
    // The list is kept as stored and may be shorter or longer than samples_per_pixel; only an
    // empty one is filled, with a single 1.
    if (info.bits_per_sample.empty()) info.bits_per_sample.push_back(1);
    info.planar_config = sat16(ifd, 284, 1);

    const auto tw = first_uint(ifd, 322);
    // The presence of a tile width alone selects tiles. From then on a missing tile length is an
    // error, not a reason to try strips.
    if (tw) {
        const auto tl = first_uint(ifd, 323);
        if (!tl) return fail(TiffError::missing_tag(323));
        if (*tw == 0 || *tl == 0) return fail(TiffError::invalid("zero tile size"));
        // The tile tags win; the strip tags 273 and 279 stand in when they are absent. If both are
        // absent the error names the tile tag.
        if (auto o = ifd.u64s(324))
            info.offsets = std::move(*o);
        else if (auto o2 = ifd.u64s(273))
            info.offsets = std::move(*o2);
        else
            return fail(TiffError::missing_tag(324));
        if (auto c = ifd.u64s(325))
            info.byte_counts = std::move(*c);
        else if (auto c2 = ifd.u64s(279))
            info.byte_counts = std::move(*c2);
        else
            return fail(TiffError::missing_tag(325));
        info.layout.kind = Layout::Kind::Tiles;
        info.layout.tile_width = sat32(*tw);
        info.layout.tile_length = sat32(*tl);
        info.layout.rows_per_strip = 1;
    } else {
        auto o = ifd.u64s(273);
        if (!o) return fail(TiffError::missing_tag(273));
        info.offsets = std::move(*o);
        // Unlike for tiles, byte counts may be missing here, since chunks derives each absent
        // count from the offsets.
        if (auto c = ifd.u64s(279)) info.byte_counts = std::move(*c);
        const auto rps = first_uint(ifd, 278);
        const std::uint32_t rows = rps ? sat32(*rps) : info.height;
        info.layout.kind = Layout::Kind::Strips;
        // Clamped to 1 ... height, so the step in chunks is never 0. A stored 4294967295 with a
        // height of 50 gives 50, one strip for the whole image.
        info.layout.rows_per_strip = rows == 0 ? 1 : std::min(rows, info.height);
    }

    info.compression = sat16(ifd, 259, 1);
    info.photometric = sat16(ifd, 262, 1);
    info.predictor = sat16(ifd, 317, 1);
    info.sample_format = sat16(ifd, 339, 1);
    const auto sft = first_uint(ifd, 254);
    info.subfile_type = sft ? sat32(*sft) : 0;
    return info;
}

Result<ImageInfo> Ifd::image() const {
    return ImageInfo::from_ifd(*this);
}

std::vector<Chunk> ImageInfo::chunks(std::uint64_t data_len) const {
    const bool tiled = layout.tiled();
    // Both divisions round up so that a partial tile or strip counts. For 100 x 50 pixels in 32 x
    // 32 tiles, across is 131 / 32 = 4 and down is 81 / 32 = 2, which makes 8 per plane.
    const std::uint64_t across =
        tiled ? (std::uint64_t{width} + layout.tile_width - 1) / layout.tile_width : 1;
    const std::uint64_t step = tiled ? layout.tile_length : layout.rows_per_strip;
    const std::uint64_t chunk_w = tiled ? layout.tile_width : width;
    const std::uint64_t down = (std::uint64_t{height} + step - 1) / step;
    const std::uint64_t per_plane = down * across;  // both factors are below 2^32
    const std::uint64_t planes = planar_config == 2 ? samples_per_pixel : 1;
    // The product with the planes can pass 64 bits, so it saturates. The offset list then sets the
    // real bound, which also limits the reservation below.
    const std::uint64_t grid = planes != 0 && per_plane > std::numeric_limits<std::uint64_t>::max() / planes
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : per_plane * planes;
    const std::uint64_t n = std::min<std::uint64_t>(grid, offsets.size());

    std::vector<Chunk> out;
    out.reserve(static_cast<std::size_t>(n));
    std::vector<std::uint64_t> sorted;  // built on first need
    for (std::uint64_t i = 0; i < n; ++i) {
        Chunk c;
        // Chunks run row by row, one plane after the other. In the 4 x 2 grid above, i = 6 gives x
        // = 2 * 32 = 64 and y = 1 * 32 = 32, and i = 8 starts plane 1.
        const std::uint64_t k = i % per_plane;
        c.index = i;
        c.plane = static_cast<std::uint16_t>(i / per_plane);
        c.x = static_cast<std::uint32_t>((k % across) * chunk_w);
        const std::uint64_t y = (k / across) * step;
        c.y = static_cast<std::uint32_t>(y);
        c.width = static_cast<std::uint32_t>(chunk_w);
        // Tiles keep their full size even across the image edge, while the last strip is cut: at
        // height 50 with 16 rows, the strip at y = 48 is 2 high.
        c.height = tiled ? layout.tile_length
                         : static_cast<std::uint32_t>(std::min<std::uint64_t>(step, height - y));
        c.offset = offsets[i];
        if (i < byte_counts.size() && byte_counts[i] != 0) {
            c.byte_count = byte_counts[i];
        } else {
            // The next larger offset of the whole list, or the end of the data.
            if (sorted.empty()) {
                sorted = offsets;
                std::sort(sorted.begin(), sorted.end());
            }
            // Searching for a strictly larger offset skips duplicates. With offsets 100, 300, 300
            // and 1000 bytes of data, the counts become 200, 700 and 700. An offset at or past the
            // end of the data gets 0 when no larger one follows.
            auto it = std::upper_bound(sorted.begin(), sorted.end(), c.offset);
            const std::uint64_t next = it != sorted.end() ? *it : data_len;
            c.byte_count = next > c.offset ? next - c.offset : 0;
        }
        out.push_back(c);
    }
    return out;
}

namespace image {

std::optional<Bytes> chunk_bytes(Bytes data, const Chunk& chunk) noexcept {
    // Comparing before subtracting avoids an offset + count sum that could overflow. At offset 900
    // of 1000 bytes, a count of 500 is cut to 100; a count of 0 gives an empty span, not none.
    if (chunk.offset >= data.size()) return std::nullopt;
    const std::uint64_t avail = data.size() - chunk.offset;
    const std::uint64_t n = std::min(avail, chunk.byte_count);
    return data.subspan(static_cast<std::size_t>(chunk.offset), static_cast<std::size_t>(n));
}

}  // namespace image

}  // namespace vm::tiff
