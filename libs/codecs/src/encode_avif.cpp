/*
 * Encodes 8-bit or 16-bit images to AVIF through libavif, always as full-range 4:4:4 with the
 * BT.601 matrix. 16-bit samples are turned into 10-bit planes here and copied into the image,
 * while 8-bit samples are widened to RGBA and converted by the library. Both paths then share the
 * metadata, quantizer and write steps. Small owning structs release the libavif objects on every
 * return, and library failures become encode errors.
 */
#include <avif/avif.h>

#include <algorithm>
#include <base/thread.hpp>
#include <cmath>
#include <codecs/encode_avif.hpp>
#include <cstring>

namespace vm::codecs {

namespace {

constexpr float k16To10 = 0.01560998f;  // 1023 / 65535
constexpr std::uint32_t kMax10 = 1023;
constexpr std::uint32_t kMax16 = 65535;

// The clamp matters for saturated colours: full blue has luma of about 116.6, so its cb comes to
// (1023 - 116.6) * 0.5643341 + 512, about 1023.5, which can round up to 1024 and no longer fit in
// 10 bits.
std::uint16_t round_clamp10(float v) {
    const float r = std::round(v);
    return static_cast<std::uint16_t>(std::clamp(r, 0.0f, static_cast<float>(kMax10)));
}

struct ImagePtr {
    avifImage* p;
    ~ImagePtr() {
        if (p != nullptr) avifImageDestroy(p);
    }
};
struct EncoderPtr {
    avifEncoder* p;
    ~EncoderPtr() {
        if (p != nullptr) avifEncoderDestroy(p);
    }
};
// avifEncoderWrite allocates this buffer, so it has to be released with avifRWDataFree, also when
// the write fails part way.
struct Output {
    avifRWData data = AVIF_DATA_EMPTY;
    ~Output() { avifRWDataFree(&data); }
};

// Pass the encoder only once it exists; its diagnostic text, if there is any, is appended to the
// general message. The text is copied into the string, so the error stays valid after the encoder
// is destroyed.
Error avif_error(avifResult r, const avifEncoder* enc = nullptr) {
    std::string msg = avifResultToString(r);
    if (enc != nullptr && enc->diag.error[0] != 0) msg += std::string(": ") + enc->diag.error;
    return Error::encode(msg);
}

}  // namespace

namespace avif {

// Requires 16-bit samples, as std::get throws for another alternative. An empty alpha vector in
// the result means the image is opaque, and encode_avif allocates its planes by that.
Planes10 planes_10bit(const EncodeImage& image) {
    const auto s = std::get<std::span<const std::uint16_t>>(image.samples);
    const std::size_t n = std::size_t{image.width} * image.height;
    const std::size_t ch = image.channels;
    // One or two channels mean grey, with alpha as the second. Grey repeats its value as r, g and
    // b, which leaves both chroma planes at the midpoint, 512.
    const bool grey = ch <= 2;
    const bool has_alpha = ch == 2 || ch == 4;
    Planes10 p;
    p.y.resize(n);
    p.cb.resize(n);
    p.cr.resize(n);
    bool opaque = true;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint16_t* px = s.data() + i * ch;
        const float r = static_cast<float>(px[0]) * k16To10;
        const float g = grey ? r : static_cast<float>(px[1]) * k16To10;
        const float b = grey ? r : static_cast<float>(px[2]) * k16To10;
        const float y = 0.299f * r + 0.587f * g + 0.114f * b;
        p.y[i] = round_clamp10(y);
        // The factors are 0.5 / (1 - 0.114) and, for cr, 0.5 / (1 - 0.299). They scale the
        // differences to half the range either side of 512, and must match the BT.601 matrix and
        // full range set on the image.
        p.cb[i] = round_clamp10((b - y) * 0.5643341f + 512.0f);
        p.cr[i] = round_clamp10((r - y) * 0.7132668f + 512.0f);
        if (has_alpha && px[ch - 1] < kMax16) opaque = false;
    }
    if (!opaque) {
        p.alpha.resize(n);
        // Integer scaling with half the divisor added, so it rounds to nearest: 32768 becomes
        // (32768 * 1023 + 32767) / 65535 = 512. The largest sum, 67075072, fits in 32 bits.
        for (std::size_t i = 0; i < n; ++i)
            p.alpha[i] = static_cast<std::uint16_t>(
                (std::uint32_t{s[i * ch + ch - 1]} * kMax10 + kMax16 / 2) / kMax16);
    }
    return p;
}

// Maps quality to the 0 to 63 quantizer scale, where lower is better, rounding first on a 0 to 255
// scale. Quality 80 takes the middle branch: x = 0.875 - 0.4 = 0.475, then 121, then 30. Quality
// 100 gives 0, and quality 0 is treated as 1.
int quantizer(std::uint8_t quality) {
    const double q = std::clamp<int>(quality, 1, 100) / 100.0;
    const double x = q >= 0.82 ? (1.0 - q) * 2.6 : q > 0.25 ? 0.875 - 0.5 * q : 1.0 - q;
    const double q255 = std::round(255.0 * x);
    return static_cast<int>(std::round(q255 * AVIF_QUANTIZER_WORST_QUALITY / 255.0));
}

}  // namespace avif

Result<std::vector<std::uint8_t>> encode_avif(const EncodeImage& image, std::uint8_t quality,
                                              std::uint8_t speed, const EncodeMeta& meta) {
    if (auto v = image.validate(); !v) return base::unexpected(v.error());
    // Floats are turned away here because the code below treats whatever is not 16-bit as 8-bit.
    if (std::holds_alternative<std::span<const float>>(image.samples))
        return base::unexpected(Error::encode("AVIF encoder needs 8- or 16-bit samples"));
    const int q = avif::quantizer(quality);
    const int sp = std::clamp<int>(speed, 1, 10);
    const std::size_t n = std::size_t{image.width} * image.height;
    const bool is16 = std::holds_alternative<std::span<const std::uint16_t>>(image.samples);

    ImagePtr img{avifImageCreate(image.width, image.height, is16 ? 10 : 8, AVIF_PIXEL_FORMAT_YUV444)};
    if (img.p == nullptr) return base::unexpected(Error::encode("out of memory"));
    // Range and matrix have to be set before the pixels are filled in, since avifImageRGBToYUV
    // reads them from the image.
    img.p->yuvRange = AVIF_RANGE_FULL;
    img.p->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_BT601;

    if (is16) {
        const auto planes = avif::planes_10bit(image);
        const avifResult r =
            avifImageAllocatePlanes(img.p, planes.alpha.empty() ? AVIF_PLANES_YUV : AVIF_PLANES_ALL);
        if (r != AVIF_RESULT_OK) return base::unexpected(avif_error(r));
        // Copies row by row because the library's rows may be padded. The destination stride
        // counts bytes, the source offset counts samples, hence the factor 2 in the length.
        auto copy = [&](const std::vector<std::uint16_t>& src, std::uint8_t* dst, std::uint32_t row_bytes) {
            for (std::uint32_t y = 0; y < image.height; ++y)
                std::memcpy(dst + std::size_t{y} * row_bytes, src.data() + std::size_t{y} * image.width,
                            std::size_t{image.width} * 2);
        };
        copy(planes.y, img.p->yuvPlanes[AVIF_CHAN_Y], img.p->yuvRowBytes[AVIF_CHAN_Y]);
        copy(planes.cb, img.p->yuvPlanes[AVIF_CHAN_U], img.p->yuvRowBytes[AVIF_CHAN_U]);
        copy(planes.cr, img.p->yuvPlanes[AVIF_CHAN_V], img.p->yuvRowBytes[AVIF_CHAN_V]);
        if (!planes.alpha.empty()) copy(planes.alpha, img.p->alphaPlane, img.p->alphaRowBytes);
    } else {
        // 8-bit: RGBA in, the library converts to YCbCr.
        const auto s = std::get<std::span<const std::uint8_t>>(image.samples);
        const std::size_t ch = image.channels;
        // Must outlive the avifImageRGBToYUV call, as rgb.pixels only points into it.
        std::vector<std::uint8_t> rgba(n * 4);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t* px = s.data() + i * ch;
            std::uint8_t* o = rgba.data() + i * 4;
            if (ch <= 2) {
                o[0] = o[1] = o[2] = px[0];
                o[3] = ch == 2 ? px[1] : 255;
            } else {
                o[0] = px[0];
                o[1] = px[1];
                o[2] = px[2];
                o[3] = ch == 4 ? px[3] : 255;
            }
        }
        avifRGBImage rgb;
        // Takes the dimensions from the image, so it runs before the fields below override the
        // layout.
        avifRGBImageSetDefaults(&rgb, img.p);
        rgb.format = AVIF_RGB_FORMAT_RGBA;
        rgb.depth = 8;
        rgb.pixels = rgba.data();
        rgb.rowBytes = image.width * 4;
        const avifResult r = avifImageRGBToYUV(img.p, &rgb);
        if (r != AVIF_RESULT_OK) return base::unexpected(avif_error(r));
    }
    // The profile of the samples' space: without it (and with the AV1 encoder's unspecified primaries and
    // transfer) a reader cannot tell the file's colours.
    if (meta.icc && !meta.icc->empty()) avifImageSetProfileICC(img.p, meta.icc->data(), meta.icc->size());
    // Metadata must be attached before avifEncoderWrite, which takes it from the image.
    if (meta.exif) avifImageSetMetadataExif(img.p, meta.exif->data(), meta.exif->size());

    EncoderPtr enc{avifEncoderCreate()};
    if (enc.p == nullptr) return base::unexpected(Error::encode("out of memory"));
    // rav1e takes the quantizer scale the quality curve is made for; without it the library chooses.
    if (avifCodecName(AVIF_CODEC_CHOICE_RAV1E, AVIF_CODEC_FLAG_CAN_ENCODE) != nullptr)
        enc.p->codecChoice = AVIF_CODEC_CHOICE_RAV1E;
    // Equal minimum and maximum pin the quantizer to the value from the quality curve; alpha gets
    // the same one.
    enc.p->minQuantizer = enc.p->maxQuantizer = q;
    enc.p->minQuantizerAlpha = enc.p->maxQuantizerAlpha = q;
    enc.p->speed = sp;
    enc.p->maxThreads = static_cast<int>(base::usable_cores());
    Output out;
    const avifResult r = avifEncoderWrite(enc.p, img.p, &out.data);
    if (r != AVIF_RESULT_OK) return base::unexpected(avif_error(r, enc.p));
    // The bytes are copied out before out's destructor frees the library's buffer.
    return std::vector<std::uint8_t>(out.data.data, out.data.data + out.data.size);
}

}  // namespace vm::codecs
