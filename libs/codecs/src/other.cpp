// GIF (giflib, first frame composed onto the logical screen) and BMP (own reader).
#include <gif_lib.h>

#include <codecs/convert.hpp>
#include <cstring>
#include <memory>

#include "bmp.hpp"
#include "formats.hpp"

namespace vm::codecs::other {

namespace {

constexpr int kGraphicsControl = GRAPHICS_EXT_FUNC_CODE;
constexpr int kApplication = APPLICATION_EXT_FUNC_CODE;
constexpr std::string_view kIccApplication = "ICCRGBG1012";
constexpr int kInterlaceOffsets[4] = {0, 4, 2, 1};
constexpr int kInterlaceSteps[4] = {8, 8, 4, 2};

struct Input {
    Bytes b;
    std::size_t pos = 0;
};

int on_read(GifFileType* gif, GifByteType* out, int n) {
    auto* in = static_cast<Input*>(gif->UserData);
    const std::size_t k =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(n, 0)), in->b.size() - in->pos);
    std::memcpy(out, in->b.data() + in->pos, k);
    in->pos += k;
    return static_cast<int>(k);
}

struct GifClose {
    void operator()(GifFileType* g) const {
        int e = 0;
        DGifCloseFile(g, &e);
    }
};

Error gif_error(int code) {
    const char* s = GifErrorString(code);
    return Error::malformed(Format::Gif, s != nullptr ? s : "GIF decoding failed");
}

// The compressed bytes of the image whose data sub-blocks start at `at`: their lengths summed up to the
// terminating empty block or the end of the file.
std::uint64_t lzw_bytes(Bytes b, std::size_t at) {
    std::uint64_t total = 0;
    while (at < b.size() && b[at] != 0) {
        const std::size_t n = b[at];
        total += std::min(n, b.size() - at - 1);
        at += n + 1;
    }
    return total;
}

// A GIF code is at most 12 bits wide, and a code of b bits stands for at most 2^b pixels (the string
// table then holds fewer than 2^b entries): one compressed byte gives at most 8 × 4096 / 12 pixels. The
// decoder fails on a stream that ends before the image is covered, so a shorter one is refused before
// anything is allocated for it.
constexpr std::uint64_t kLzwPixelsPerByteNum = 8 * 4096;
constexpr std::uint64_t kLzwPixelsPerByteDen = 12;

bool lzw_can_cover(std::uint64_t bytes, const GifImageDesc& d) {
    const std::uint64_t area = std::uint64_t(d.Width) * std::uint64_t(d.Height);
    return area * kLzwPixelsPerByteDen <= bytes * kLzwPixelsPerByteNum;
}

// The checks of an image descriptor, made once giflib has read it (and the code size after it).
Result<void> check_image(const GifFileType& gif, const Input& in) {
    const GifImageDesc& d = gif.Image;
    if (d.ColorMap == nullptr && gif.SColorMap == nullptr)
        return base::unexpected(Error::malformed(Format::Gif, "image without a colour map"));
    if (d.Width <= 0 || d.Height <= 0 || d.Width > 65535 || d.Height > 65535)
        return base::unexpected(Error::malformed(Format::Gif, "bad frame size"));
    if (!lzw_can_cover(lzw_bytes(in.b, in.pos), d))
        return base::unexpected(Error::malformed(Format::Gif, "image data too short for the image size"));
    return {};
}

// Skips an extension record's sub-blocks.
Result<void> skip_extension(GifFileType* gif) {
    int code = 0;
    GifByteType* ext = nullptr;
    if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return base::unexpected(gif_error(gif->Error));
    while (ext != nullptr)
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return base::unexpected(gif_error(gif->Error));
    return {};
}

Result<Dims> header_gif(Bytes bytes) {
    Input in{bytes, 0};
    int code = 0;
    std::unique_ptr<GifFileType, GifClose> gif(DGifOpen(&in, on_read, &code));
    if (!gif) return base::unexpected(gif_error(code));
    const std::uint32_t w = static_cast<std::uint32_t>(std::max(gif->SWidth, 0));
    const std::uint32_t h = static_cast<std::uint32_t>(std::max(gif->SHeight, 0));
    if (auto c = convert::check_size(Format::Gif, w, h, kDefaultMaxPixels); !c)
        return base::unexpected(c.error());
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return base::unexpected(gif_error(gif->Error));
        if (type == TERMINATE_RECORD_TYPE)
            return base::unexpected(Error::malformed(Format::Gif, "no image in the file"));
        if (type == EXTENSION_RECORD_TYPE) {
            if (auto s = skip_extension(gif.get()); !s) return base::unexpected(s.error());
        } else if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return base::unexpected(gif_error(gif->Error));
            if (auto c = check_image(*gif, in); !c) return base::unexpected(c.error());
            return Dims{w, h, 1};
        }
    }
}

Result<Dims> header_bmp(Bytes bytes) {
    const auto s = bmp::size(bytes);
    if (!s) return base::unexpected(Error::malformed(Format::Bmp, s.error()));
    if (auto c = convert::check_size(Format::Bmp, s->first, s->second, kDefaultMaxPixels); !c)
        return base::unexpected(c.error());
    if (auto l = bmp::check_layout(bytes); !l)
        return base::unexpected(Error::malformed(Format::Bmp, l.error()));
    return Dims{s->first, s->second, 1};
}

// What a graphic control extension says of the image after it.
struct Control {
    int transparent = -1;
    int delay = 0;  // hundredths of a second
};

// Draws the image whose descriptor giflib has just read onto the w × h RGBA canvas: its opaque pixels
// replace the canvas's, its transparent ones and those outside the screen leave it as it was.
Result<void> draw_image(GifFileType* gif, const Control& control, std::vector<std::uint8_t>& canvas,
                        std::uint32_t w, std::uint32_t h) {
    const GifImageDesc& d = gif->Image;
    const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : gif->SColorMap;
    std::vector<GifPixelType> line(static_cast<std::size_t>(d.Width));
    const auto put_row = [&](int y) {
        const long cy = d.Top + y;
        if (cy < 0 || cy >= static_cast<long>(h)) return;
        for (int x = 0; x < d.Width; ++x) {
            const long cx = d.Left + x;
            if (cx < 0 || cx >= static_cast<long>(w)) continue;
            const int idx = line[static_cast<std::size_t>(x)];
            if (idx == control.transparent || idx >= map->ColorCount) continue;
            std::uint8_t* p = &canvas[(static_cast<std::size_t>(cy) * w + static_cast<std::size_t>(cx)) * 4];
            p[0] = map->Colors[idx].Red;
            p[1] = map->Colors[idx].Green;
            p[2] = map->Colors[idx].Blue;
            p[3] = 255;
        }
    };
    const auto get_row = [&](int y) -> Result<void> {
        if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR)
            return base::unexpected(gif_error(gif->Error));
        put_row(y);
        return {};
    };
    if (d.Interlace) {
        for (int pass = 0; pass < 4; ++pass)
            for (int y = kInterlaceOffsets[pass]; y < d.Height; y += kInterlaceSteps[pass])
                if (auto r = get_row(y); !r) return r;
    } else {
        for (int y = 0; y < d.Height; ++y)
            if (auto r = get_row(y); !r) return r;
    }
    return {};
}

// The first frame: image blocks are drawn in order onto the logical screen until one that its graphic
// control extension shows for a time (a delay above zero) has been drawn; images shown for no time are
// parts of the frame with the ones after them. Once an image is drawn, a damaged record after it ends
// the frame with what is drawn.
Result<Decoded> decode_gif(Bytes bytes, const DecodeOptions& options) {
    Input in{bytes, 0};
    int code = 0;
    std::unique_ptr<GifFileType, GifClose> gif(DGifOpen(&in, on_read, &code));
    if (!gif) return base::unexpected(gif_error(code));
    const std::uint32_t w = static_cast<std::uint32_t>(std::max(gif->SWidth, 0));
    const std::uint32_t h = static_cast<std::uint32_t>(std::max(gif->SHeight, 0));
    if (auto c = convert::check_decode_size(Format::Gif, w, h, options.max_pixels); !c)
        return base::unexpected(c.error());

    std::optional<std::vector<std::uint8_t>> icc;
    Control control;
    std::vector<std::uint8_t> canvas;
    bool drawn = false;
    // One record; false when the frame is complete.
    const auto step = [&]() -> Result<bool> {
        GifRecordType type;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return base::unexpected(gif_error(gif->Error));
        if (type == TERMINATE_RECORD_TYPE) {
            if (!drawn) return base::unexpected(Error::malformed(Format::Gif, "no image in the file"));
            return false;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int ext_code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif.get(), &ext_code, &ext) == GIF_ERROR)
                return base::unexpected(gif_error(gif->Error));
            bool collect = false;
            if (ext != nullptr && ext_code == kGraphicsControl && ext[0] >= 4) {
                control.transparent = (ext[1] & 1) ? ext[4] : -1;
                control.delay = ext[2] | (ext[3] << 8);
            }
            if (ext != nullptr && ext_code == kApplication && ext[0] == 11 &&
                std::memcmp(ext + 1, kIccApplication.data(), 11) == 0 && !icc) {
                collect = true;
                icc.emplace();
            }
            while (ext != nullptr) {
                if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR)
                    return base::unexpected(gif_error(gif->Error));
                if (ext != nullptr && collect) icc->insert(icc->end(), ext + 1, ext + 1 + ext[0]);
            }
            return true;
        }
        if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return base::unexpected(gif_error(gif->Error));
            if (auto c = check_image(*gif, in); !c) return base::unexpected(c.error());
            if (canvas.empty()) canvas.assign(std::size_t{w} * h * 4, 0);
            if (auto r = draw_image(gif.get(), control, canvas, w, h); !r) return base::unexpected(r.error());
            drawn = true;
            const bool shown = control.delay > 0;
            control = Control{};
            return !shown;
        }
        return true;
    };
    for (;;) {
        const auto more = step();
        if (!more && !drawn) return base::unexpected(more.error());
        if (!more || !*more) break;
    }
    convert::Buf buf;
    buf.samples = std::move(canvas);
    buf.width = w;
    buf.height = h;
    buf.alpha = true;
    buf.model = convert::ColourModel::Rgb;
    buf.bit_depth = 8;
    convert::Meta meta;
    meta.icc = std::move(icc);
    return convert::finish(Format::Gif, std::move(buf), std::move(meta), w, h, options);
}

Result<Decoded> decode_bmp(Bytes bytes, const DecodeOptions& options) {
    const auto s = bmp::size(bytes);
    if (!s) return base::unexpected(Error::malformed(Format::Bmp, s.error()));
    if (auto c = convert::check_decode_size(Format::Bmp, s->first, s->second, options.max_pixels); !c)
        return base::unexpected(c.error());
    auto bm = bmp::read(bytes);
    if (!bm) return base::unexpected(Error::malformed(Format::Bmp, bm.error()));
    convert::Buf buf;
    buf.samples = std::move(bm->samples);
    buf.width = bm->width;
    buf.height = bm->height;
    buf.alpha = bm->alpha;
    buf.model = convert::ColourModel::Rgb;
    buf.bit_depth = 8;
    return convert::finish(Format::Bmp, std::move(buf), {}, bm->width, bm->height, options);
}

}  // namespace

Result<Dims> header(Bytes bytes, Format format) {
    if (format == Format::Gif) return header_gif(bytes);
    if (format == Format::Bmp) return header_bmp(bytes);
    return base::unexpected(Error::unsupported(format, "not handled by this decoder"));
}

Result<Decoded> decode(Bytes bytes, Format format, const DecodeOptions& options) {
    if (format == Format::Gif) return decode_gif(bytes, options);
    if (format == Format::Bmp) return decode_bmp(bytes, options);
    return base::unexpected(Error::unsupported(format, "not handled by this decoder"));
}

}  // namespace vm::codecs::other
