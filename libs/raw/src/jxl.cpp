// JPEG XL tiles through libjxl, with a counting allocator enforcing the memory cap.
#include <fmt/format.h>
#include <jxl/decode.h>

#include <base/budget_alloc.hpp>
#include <base/cast.hpp>
#include <cmath>
#include <memory>
#include <raw/jxl.hpp>

namespace vm::raw::jxl {

namespace {

RawError corrupt(std::string_view what) {
    return RawError::corrupt(fmt::format("JPEG XL tile: {}", what));
}

using base::saturating_add;
using base::saturating_mul;

// Opens, checks and (when `render`) renders one tile.
Result<RawData> run(std::span<const std::uint8_t> bytes, const TileSpec& t, bool render) {
    if (t.samples != 1 && t.samples != 3)
        return fail(RawError::unsupported(fmt::format("JPEG XL with {} samples per pixel", t.samples)));
    // Floating tiles must be declared as 16 bits, integer tiles as 8 to 16.
    if (t.floating ? t.bits != 16 : (t.bits < 8 || t.bits > 16))
        return fail(RawError::unsupported(
            fmt::format("JPEG XL with {}-bit {} samples", t.bits, t.floating ? "float" : "integer")));
    const std::uint64_t pixels = std::uint64_t{t.tile_width} * t.tile_height;
    // The cap is 16 bytes per sample plus 64 KiB: a 256 × 256 tile with 3 samples gets 3145728 +
    // 65536 = 3211264 bytes. Saturating arithmetic keeps huge dimensions from wrapping to a small
    // cap.
    std::uint64_t cap = saturating_add(saturating_mul(saturating_mul(pixels, t.samples), 16), 65536);
    // libjxl 0.7 does not tell whether the first frame is VarDCT-coded: single-channel tiles always get
    // the VarDCT allowance.
    if (t.samples == 1) cap = saturating_add(cap, saturating_mul(pixels, 32));
    // budget and mm are declared before the decoder, so they outlive it; destroying the decoder
    // still frees memory through them.
    base::AllocBudget budget(cap);
    JxlMemoryManager mm{&budget, base::budget_alloc, base::budget_free};
    std::unique_ptr<JxlDecoder, void (*)(JxlDecoder*)> dec(JxlDecoderCreate(&mm), JxlDecoderDestroy);
    if (!dec) return fail(corrupt("cannot create a decoder within the memory cap"));
    JxlDecoderSetKeepOrientation(dec.get(), JXL_TRUE);
    // A check subscribes to the basic info alone, so no pixels are decoded and the loop returns as
    // soon as the header has passed.
    const int events = JXL_DEC_BASIC_INFO | (render ? JXL_DEC_FULL_IMAGE : 0);
    if (JxlDecoderSubscribeEvents(dec.get(), events) != JXL_DEC_SUCCESS)
        return fail(corrupt("decoder setup failed"));
    JxlDecoderSetInput(dec.get(), bytes.data(), bytes.size());
    // The whole tile is handed over at once, so a later request for more input can only mean that
    // the stream is incomplete.
    JxlDecoderCloseInput(dec.get());

    JxlBasicInfo info{};
    bool have_info = false, complete = false;
    std::uint32_t channels = 0;
    std::vector<float> buffer;
    float scale = 0.0f;
    for (;;) {
        const JxlDecoderStatus s = JxlDecoderProcessInput(dec.get());
        if (s == JXL_DEC_ERROR)
            return fail(corrupt(have_info ? "decoding failed" : "bad code stream header"));
        if (s == JXL_DEC_NEED_MORE_INPUT) {
            if (!have_info) return fail(corrupt("code stream cut short"));
            return fail(corrupt("no complete frame"));
        }
        // The decoder can finish without delivering an image; complete is then still false and the
        // test after the loop reports it.
        if (s == JXL_DEC_SUCCESS) break;
        if (s == JXL_DEC_BASIC_INFO) {
            if (JxlDecoderGetBasicInfo(dec.get(), &info) != JXL_DEC_SUCCESS)
                return fail(corrupt("bad basic info"));
            have_info = true;
            std::uint32_t w = info.xsize, h = info.ysize;
            // Orientations from 5 up swap the axes, so the size is compared as displayed. Any
            // orientation but identity is refused just below, so the swap only decides which error
            // is reported.
            if (info.orientation >= 5) std::swap(w, h);
            const bool tile_size = w == t.tile_width && h == t.tile_height;
            // A tile at the image border may be coded at its cropped size instead of the full tile
            // size.
            const bool edge_size = w == t.edge_width && h == t.edge_height;
            if (!tile_size && !edge_size)
                return fail(RawError::corrupt(fmt::format(
                    "JPEG XL tile is {}\u00d7{}, expected {}\u00d7{} (or {}\u00d7{} at the image edge)", w, h,
                    t.tile_width, t.tile_height, t.edge_width, t.edge_height)));
            if (info.orientation != JXL_ORIENT_IDENTITY)
                return fail(RawError::corrupt("JPEG XL tile with a non-identity orientation"));
            const std::uint32_t planes = info.num_color_channels == 1 ? 1 : 3;
            if (planes != t.samples)
                return fail(RawError::corrupt(fmt::format(
                    "JPEG XL tile has {} colour planes, the IFD {} samples per pixel", planes, t.samples)));
            // Zero exponent bits mark integer samples. An integer stream may have another depth
            // than the tile's declared bits, as long as it lies between 1 and 16.
            const bool stream_float = info.exponent_bits_per_sample != 0;
            if (stream_float != t.floating ||
                (!stream_float && (info.bits_per_sample < 1 || info.bits_per_sample > 16)))
                return fail(RawError::corrupt(fmt::format(
                    "JPEG XL tile sample type {} does not match the IFD",
                    stream_float ? fmt::format("float ({} bits, {} exponent bits)", info.bits_per_sample,
                                               info.exponent_bits_per_sample)
                                 : fmt::format("integer ({} bits)", info.bits_per_sample))));
            // Rendered integer samples come as floats with 1.0 as full scale, so the factor
            // follows the stream's own depth: 10 bits give 1023. Floating samples are copied
            // without scaling.
            scale = stream_float ? 0.0f : static_cast<float>((1u << info.bits_per_sample) - 1);
            if (!render) return RawData{};
            continue;
        }
        if (s == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            // Alpha is interleaved after the colour channels and has to be requested with them.
            // With 3 colours and alpha, sample c of pixel x lies at x × 4 + c, and the copy loops
            // step over the fourth value.
            channels = info.num_color_channels + (info.alpha_bits > 0 ? 1 : 0);
            const JxlPixelFormat format{channels, JXL_TYPE_FLOAT, JXL_NATIVE_ENDIAN, 0};
            std::size_t size = 0;
            // The size comes from the decoder, so it is held against what the tile can need, 4
            // bytes per float plus a little slack, before the buffer is allocated.
            if (JxlDecoderImageOutBufferSize(dec.get(), &format, &size) != JXL_DEC_SUCCESS ||
                size > saturating_mul(saturating_mul(pixels, channels), 4) + 64)
                return fail(corrupt("unexpected output size"));
            // The decoder keeps this pointer and writes through it during later calls, so the
            // buffer must not be resized until decoding ends.
            buffer.assign(size / sizeof(float), 0.0f);
            if (JxlDecoderSetImageOutBuffer(dec.get(), &format, buffer.data(),
                                            buffer.size() * sizeof(float)) != JXL_DEC_SUCCESS)
                return fail(corrupt("cannot set the output buffer"));
            continue;
        }
        if (s == JXL_DEC_FULL_IMAGE) {
            // Only the first frame is used; anything after it is left undecoded.
            complete = true;
            break;
        }
    }
    if (!complete) return fail(corrupt("no complete frame"));
    const std::uint32_t W = info.xsize, H = info.ysize, C = channels, S = t.samples;
    // The copy loops rely on these bounds: C ≥ S keeps the reads inside a pixel, and W and H
    // within the tile keep the writes inside out.
    if (C < S || W < 1 || W > t.tile_width || H < 1 || H > t.tile_height)
        return fail(corrupt(fmt::format("rendered {}\u00d7{}\u00d7{}, expected {}\u00d7{}\u00d7{}", W, H, C,
                                        t.tile_width, t.tile_height, S)));
    const std::size_t n = static_cast<std::size_t>(pixels) * S;
    if (t.floating) {
        raster::PixelBuffer<float> out(n);
        for (std::size_t y = 0; y < H; ++y)
            for (std::size_t x = 0; x < W; ++x)
                for (std::size_t c = 0; c < S; ++c)
                    out[(y * t.tile_width + x) * S + c] = buffer[(y * W + x) * C + c];
        return RawData(std::move(out));
    }
    raster::PixelBuffer<std::uint16_t> out(n);
    for (std::size_t y = 0; y < H; ++y)
        for (std::size_t x = 0; x < W; ++x)
            for (std::size_t c = 0; c < S; ++c) {
                // With a 10-bit stream, 0.5 becomes 511.5 and rounds to 512. The clamp comes
                // before the cast because converting an out-of-range float is undefined; its first
                // test also sends NaN to 0.
                const float v = std::round(buffer[(y * W + x) * C + c] * scale);
                out[(y * t.tile_width + x) * S + c] = !(v > 0.0f)     ? 0
                                                      : v >= 65535.0f ? 65535
                                                                      : static_cast<std::uint16_t>(v);
            }
    return RawData(std::move(out));
}

}  // namespace

// Passing this says only that the header fits the tile; damage in the pixel data first shows in
// decode.
Result<void> check(std::span<const std::uint8_t> bytes, const TileSpec& tile) {
    auto r = run(bytes, tile, false);
    if (!r) return fail(r.error());
    return {};
}

Result<RawData> decode(std::span<const std::uint8_t> bytes, const TileSpec& tile) {
    return run(bytes, tile, true);
}

}  // namespace vm::raw::jxl
