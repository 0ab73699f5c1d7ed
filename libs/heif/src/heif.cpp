/*
 * Reads HEIF images held in memory through libheif: probe gives size and depth, decode gives
 * packed pixel rows, metadata_blocks gives Exif and XMP. Each of the three runs an unguarded twin
 * inside base::catch_fault and turns a fault into an Invalid error. The twins start from open,
 * which parses the bytes and takes the primary image, while err sorts library errors into kinds.
 * Decoding may start from a thumbnail that covers the requested fit box and goes back to the
 * primary image if that does not work out.
 */
#include <libheif/heif.h>

#include <algorithm>
#include <base/fault.hpp>
#include <base/utf8.hpp>
#include <cstring>
#include <heif/heif.hpp>
#include <memory>
#include <vector>

namespace vm::heif {

namespace {

// From 9 bits on, a sample takes two bytes. The probe, the choice of chroma and the row size share
// this constant, so they agree on which items are deep.
constexpr int kHighBitDepth = 9;

struct ContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleRelease {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageRelease {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
using Context = std::unique_ptr<heif_context, ContextFree>;
using Handle = std::unique_ptr<heif_image_handle, HandleRelease>;

// The order of the tests decides the kind: an unsupported feature wins over the subcodes, and what
// no test picks out is Invalid. The message is copied, so the error does not depend on the context
// that open frees.
HeifError err(const heif_error& e) {
    const std::string text = e.message != nullptr ? e.message : "HEIF error";
    if (e.code == heif_error_Unsupported_feature) return {HeifError::Kind::Unsupported, text};
    if (e.subcode == heif_suberror_No_hvcC_box) return {HeifError::Kind::Unsupported, kNotHevcText};
    if (e.subcode == heif_suberror_Security_limit_exceeded || e.subcode == heif_suberror_Invalid_box_size)
        return {HeifError::Kind::Limit, text};
    return {HeifError::Kind::Invalid, text};
}

// Members are destroyed in reverse order, so the handle is released before the context it came
// from; keep ctx first.
struct Opened {
    Context ctx;
    Handle handle;
};

base::expected<Opened, HeifError> open(std::span<const std::uint8_t> bytes) {
    Context ctx(heif_context_alloc());
    if (!ctx) return base::unexpected(HeifError{HeifError::Kind::Invalid, "cannot create the HEIF context"});
    // libheif keeps pointing into bytes instead of copying them, so that memory must outlast the
    // returned Opened, not just this call.
    heif_error e = heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr);
    if (e.code != heif_error_Ok) {
        // Picked out ahead of err, which has no case for this subcode, so that a file without a
        // meta box is reported as Unsupported with its own text.
        if (e.subcode == heif_suberror_No_meta_box)
            return base::unexpected(HeifError{HeifError::Kind::Unsupported, kSequenceText});
        return base::unexpected(err(e));
    }
    heif_image_handle* h = nullptr;
    e = heif_context_get_primary_image_handle(ctx.get(), &h);
    if (e.code != heif_error_Ok) return base::unexpected(err(e));
    return Opened{std::move(ctx), Handle(h)};
}

// Returns the first block of the given type, and of the given content type unless that is null. At
// most 16 ids are looked at. A match that cannot be read ends the search with nullopt; later
// blocks are not tried.
std::optional<std::vector<std::uint8_t>> metadata(heif_image_handle* h, const char* type,
                                                  const char* content_type) {
    heif_item_id ids[16];
    const int n = heif_image_handle_get_list_of_metadata_block_IDs(h, type, ids, 16);
    for (int i = 0; i < n; ++i) {
        if (content_type != nullptr) {
            const char* ct = heif_image_handle_get_metadata_content_type(h, ids[i]);
            if (ct == nullptr || std::strcmp(ct, content_type) != 0) continue;
        }
        const std::size_t size = heif_image_handle_get_metadata_size(h, ids[i]);
        std::vector<std::uint8_t> out(size);
        if (heif_image_handle_get_metadata(h, ids[i], out.data()).code != heif_error_Ok) return std::nullopt;
        return out;
    }
    return std::nullopt;
}

// The XMP packet of an image item: its "application/rdf+xml" metadata as UTF-8, trailing NULs dropped.
std::optional<std::string> xmp_of(heif_image_handle* h) {
    auto x = metadata(h, "mime", "application/rdf+xml");
    if (!x) return std::nullopt;
    std::string s(x->begin(), x->end());
    // Text in another encoding is dropped, not converted. The trailing NULs may still be present
    // here, since a NUL byte is valid UTF-8.
    if (!base::is_utf8(s)) return std::nullopt;
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

// The smallest thumbnail item of the primary image that covers the fit box and has alpha exactly when
// the primary image has; none without one.
Handle covering_thumbnail(heif_image_handle* primary, std::pair<std::uint32_t, std::uint32_t> fit) {
    const int n = heif_image_handle_get_number_of_thumbnails(primary);
    if (n <= 0) return nullptr;
    std::vector<heif_item_id> ids(static_cast<std::size_t>(n));
    const int listed = heif_image_handle_get_list_of_thumbnail_IDs(primary, ids.data(), n);
    const auto w = static_cast<std::uint32_t>(std::max(heif_image_handle_get_width(primary), 0));
    const auto h = static_cast<std::uint32_t>(std::max(heif_image_handle_get_height(primary), 0));
    const bool alpha = heif_image_handle_has_alpha_channel(primary) != 0;
    Handle best;
    std::uint64_t best_area = 0;
    for (int i = 0; i < std::min(listed, n); ++i) {
        heif_image_handle* t = nullptr;
        if (heif_image_handle_get_thumbnail(primary, ids[static_cast<std::size_t>(i)], &t).code !=
            heif_error_Ok)
            continue;
        Handle thumb(t);
        const auto tw = static_cast<std::uint32_t>(std::max(heif_image_handle_get_width(t), 0));
        const auto th = static_cast<std::uint32_t>(std::max(heif_image_handle_get_height(t), 0));
        const std::uint64_t area = std::uint64_t{tw} * th;
        // The alpha test keeps the channel count the same whichever item is decoded. Areas are
        // compared with >=, so of two covering thumbnails with equal area the first one listed
        // stays.
        if ((heif_image_handle_has_alpha_channel(t) != 0) != alpha ||
            !thumbnail_covers(w, h, tw, th, fit.first, fit.second) || (best && area >= best_area))
            continue;
        best = std::move(thumb);
        best_area = area;
    }
    return best;
}

}  // namespace

// Tells whether a tw x th thumbnail can stand in for a w x h image scaled down into an fw x fh
// box. For 4000 x 3000 and a 256 x 256 box, 320 x 240 passes, as its width is at least the 256
// needed; 200 x 150 has the right proportions but is too small.
bool thumbnail_covers(std::uint32_t w, std::uint32_t h, std::uint32_t tw, std::uint32_t th, std::uint32_t fw,
                      std::uint32_t fh) {
    if (w == 0 || h == 0 || tw == 0 || th == 0 || fw == 0 || fh == 0) return false;
    if (w <= fw && h <= fh) return false;  // no fit: the primary image is wanted at its own size
    if (tw >= w || th >= h) return false;
    const std::uint64_t a = std::uint64_t{tw} * h, b = std::uint64_t{th} * w;
    // Dividing the difference by the longer side gives the thumbnail's error on its shorter side,
    // which must stay under one pixel. For 4000 x 3000, 321 x 240 differs by 963000 - 960000 =
    // 3000, below 4000, and passes; 322 x 240 differs by 6000 and fails.
    if ((a > b ? a - b : b - a) >= std::max(w, h)) return false;
    // The width limits the fit when w / fw is at least h / fh.
    return std::uint64_t{w} * fh >= std::uint64_t{h} * fw ? tw >= fw : th >= fh;
}

base::expected<HeifInfo, HeifError> probe_unguarded(std::span<const std::uint8_t> bytes) {
    auto o = open(bytes);
    if (!o) return base::unexpected(o.error());
    HeifInfo info;
    // The library's sizes are signed: a negative one becomes 0 here, where a plain cast would turn
    // -1 into 4294967295.
    info.width = static_cast<std::uint32_t>(std::max(heif_image_handle_get_width(o->handle.get()), 0));
    info.height = static_cast<std::uint32_t>(std::max(heif_image_handle_get_height(o->handle.get()), 0));
    info.has_alpha = heif_image_handle_has_alpha_channel(o->handle.get()) != 0;
    info.high_bit_depth = heif_image_handle_get_luma_bits_per_pixel(o->handle.get()) >= kHighBitDepth;
    return info;
}

// Two results are nested: the outer one tells whether a fault was caught, and the inner one is
// passed on as it is, with its own value or error.
base::expected<HeifInfo, HeifError> probe(std::span<const std::uint8_t> bytes) {
    auto r = base::catch_fault([&] { return probe_unguarded(bytes); });
    if (!r) return base::unexpected(HeifError{HeifError::Kind::Invalid, kFaultText});
    return std::move(*r);
}

namespace {

// The item's ICC profile and nclx colour property, where it has them.
void colour(heif_image_handle* h, HeifImage& out) {
    const std::size_t icc_size = heif_image_handle_get_raw_color_profile_size(h);
    if (icc_size > 0) {
        std::vector<std::uint8_t> icc(icc_size);
        if (heif_image_handle_get_raw_color_profile(h, icc.data()).code == heif_error_Ok)
            out.icc = std::move(icc);
    }
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_handle_get_nclx_color_profile(h, &nclx).code == heif_error_Ok && nclx != nullptr) {
        out.nclx = Nclx{static_cast<std::uint16_t>(nclx->color_primaries),
                        static_cast<std::uint16_t>(nclx->transfer_characteristics),
                        static_cast<std::uint16_t>(nclx->matrix_coefficients), nclx->full_range_flag != 0};
        heif_nclx_color_profile_free(nclx);
    }
}

base::expected<HeifImage, HeifError> decode_unguarded(std::span<const std::uint8_t> bytes,
                                                      const HeifOptions& options) {
    auto info = probe_unguarded(bytes);
    if (!info) return base::unexpected(info.error());
    auto o = open(bytes);
    if (!o) return base::unexpected(o.error());
    // libheif's own limit is per side; the pixel count was checked by the caller.
    heif_context_set_maximum_image_size_limit(
        o->ctx.get(), static_cast<int>(std::min<std::uint64_t>(options.max_pixels, INT32_MAX)));
    std::unique_ptr<heif_decoding_options, OptionsFree> opts(heif_decoding_options_alloc());
    if (!opts)
        return base::unexpected(HeifError{HeifError::Kind::Invalid, "cannot allocate decoding options"});
    opts->ignore_transformations = options.apply_transforms ? 0 : 1;
    Handle thumb = options.fit ? covering_thumbnail(o->handle.get(), *options.fit) : nullptr;
    heif_image_handle* source = thumb ? thumb.get() : o->handle.get();
    // The layout follows the item's own depth and alpha, so it must be asked for per item. The
    // outcome is in e, which has to be tested before the image is used.
    const auto decode_item = [&](heif_image_handle* item, heif_error& e) {
        const bool high = heif_image_handle_get_luma_bits_per_pixel(item) >= kHighBitDepth,
                   alpha = heif_image_handle_has_alpha_channel(item) != 0;
        const heif_chroma chroma =
            high ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                 : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
        heif_image* raw = nullptr;
        e = heif_decode_image(item, &raw, heif_colorspace_RGB, chroma, opts.get());
        return std::unique_ptr<heif_image, ImageRelease>(raw);
    };
    heif_error e{};
    auto img = decode_item(source, e);
    // A thumbnail that fails to decode, or decodes to another size than its item states (a coded picture
    // larger than the item, without the crop), gives way to the primary image.
    if (thumb &&
        (e.code != heif_error_Ok ||
         heif_image_get_width(img.get(), heif_channel_interleaved) != heif_image_handle_get_width(source) ||
         heif_image_get_height(img.get(), heif_channel_interleaved) !=
             heif_image_handle_get_height(source))) {
        // The reset leaves source pointing at a released handle, so it must be set to the primary
        // image before decoding again. The empty thumb also makes out.thumbnail false later.
        thumb.reset();
        source = o->handle.get();
        img = decode_item(source, e);
    }
    if (e.code != heif_error_Ok) return base::unexpected(err(e));
    // Asked again of source, which may have changed to the primary image, so that depth and alpha
    // describe the buffer just decoded.
    const bool high = heif_image_handle_get_luma_bits_per_pixel(source) >= kHighBitDepth,
               alpha = heif_image_handle_has_alpha_channel(source) != 0;
    const int w = heif_image_get_width(img.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(img.get(), heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* data = heif_image_get_plane_readonly(img.get(), heif_channel_interleaved, &stride);
    if (data == nullptr || w <= 0 || h <= 0)
        return base::unexpected(HeifError{HeifError::Kind::Invalid, "no pixels decoded"});
    // Bytes of one packed row: 100 pixels of deep RGBA take 100 * 4 * 2 = 800. The stride may be
    // longer, and the copy below drops that padding.
    const std::size_t ch = alpha ? 4 : 3, bps = high ? 2 : 1, row = static_cast<std::size_t>(w) * ch * bps;
    if (static_cast<std::size_t>(stride) < row)
        return base::unexpected(HeifError{HeifError::Kind::Invalid, "bad row stride"});
    HeifImage out;
    out.width = static_cast<std::uint32_t>(w);
    out.height = static_cast<std::uint32_t>(h);
    out.has_alpha = alpha;
    out.high_bit_depth = high;
    out.thumbnail = thumb != nullptr;
    out.pixel_bytes.resize(row * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y)
        std::memcpy(out.pixel_bytes.data() + static_cast<std::size_t>(y) * row,
                    data + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride), row);
    if (high) {
        // libheif delivers the coded range (for example 0…1023 for 10 bits): widen to 16 bits.
        const int bits = heif_image_get_bits_per_pixel_range(img.get(), heif_channel_interleaved);
        if (bits > 8 && bits < 16) {
            const std::uint32_t max = (1u << bits) - 1;
            for (std::size_t i = 0; i + 1 < out.pixel_bytes.size(); i += 2) {
                std::uint16_t v;
                std::memcpy(&v, &out.pixel_bytes[i], 2);
                // Scales with rounding: for 10 bits max is 1023, so 512 becomes (512 * 65535 +
                // 511) / 1023 = 32800 and 1023 becomes 65535. The clamp to max also keeps the
                // product within 32 bits, even at 15 bits.
                v = static_cast<std::uint16_t>((std::min<std::uint32_t>(v, max) * 65535u + max / 2) / max);
                std::memcpy(&out.pixel_bytes[i], &v, 2);
            }
        }
    }
    // The colour of the item decoded; a thumbnail without a colour property of its own has the primary
    // image's.
    colour(source, out);
    // Both must be missing: a thumbnail with either one keeps its own, so colour data of two items
    // are not mixed.
    if (thumb && !out.icc && !out.nclx) colour(o->handle.get(), out);
    // Exif and XMP come from the primary image even when the pixels came from a thumbnail.
    heif_image_handle* h2 = o->handle.get();
    out.exif = metadata(h2, "Exif", nullptr);
    out.xmp = xmp_of(h2);
    return out;
}

// Decodes no pixels. A block that is absent or unreadable leaves its member unset; only a failure
// to open is an error.
base::expected<HeifMetadata, HeifError> metadata_unguarded(std::span<const std::uint8_t> bytes) {
    auto o = open(bytes);
    if (!o) return base::unexpected(std::move(o.error()));
    HeifMetadata out;
    out.exif = metadata(o->handle.get(), "Exif", nullptr);
    out.xmp = xmp_of(o->handle.get());
    return out;
}

}  // namespace

base::expected<HeifImage, HeifError> decode(std::span<const std::uint8_t> bytes, const HeifOptions& options) {
    auto r = base::catch_fault([&] { return decode_unguarded(bytes, options); });
    if (!r) return base::unexpected(HeifError{HeifError::Kind::Invalid, kFaultText});
    return std::move(*r);
}

base::expected<HeifMetadata, HeifError> metadata_blocks(std::span<const std::uint8_t> bytes) {
    auto r = base::catch_fault([&] { return metadata_unguarded(bytes); });
    if (!r) return base::unexpected(HeifError{HeifError::Kind::Invalid, kFaultText});
    return std::move(*r);
}

}  // namespace vm::heif
