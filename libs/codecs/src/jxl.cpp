// JPEG XL through libjxl: files with an ICC profile are rendered in their own encoding and converted
// through the profile later; every other file is rendered straight into linear Rec.2020.
#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>

#include <algorithm>
#include <array>
#include <base/budget_alloc.hpp>
#include <base/byte_reader.hpp>
#include <cmath>
#include <codecs/convert.hpp>
#include <memory>
#include <raster/par_rows.hpp>

#include "formats.hpp"

namespace vm::codecs::jxl {

namespace {

// The decoder frees its memory through the budget its manager points to, so a `Decoder` must be
// declared after that budget and manager, to be destroyed before them.
struct DecoderDelete {
    void operator()(JxlDecoder* d) const { JxlDecoderDestroy(d); }
};
// libjxl hands out the runner as a plain `void*`, which `unique_ptr` cannot delete without this.
struct RunnerDelete {
    void operator()(void* r) const { JxlThreadParallelRunnerDestroy(r); }
};
using Decoder = std::unique_ptr<JxlDecoder, DecoderDelete>;

// Failures with a detail text all become malformed-file errors, even a decoder that cannot be
// created; the size checks return their own error instead.
Error err(std::string_view detail) {
    return Error::malformed(Format::Jxl, detail);
}

// libjxl allocates within a budget: a fixed allowance until the image size is known, then a multiple of
// the pixel count.
constexpr std::uint64_t kBaseAllowance = 64ull << 20;
constexpr std::uint64_t kBytesPerPixelAllowance = 64;

constexpr color::Xy kD65{0.3127, 0.3290};
constexpr color::Xy kWhiteE{1.0 / 3.0, 1.0 / 3.0};
constexpr color::Xy kWhiteDci{0.314, 0.351};

// The space of the rendered samples once linear: primaries and white of the data's encoding.
SourceSpace linear_space_of(const JxlColorEncoding& e) {
    // D65 holds for any white point the three tests below don't match.
    color::Xy white = kD65;
    if (e.white_point == JXL_WHITE_POINT_E) white = kWhiteE;
    if (e.white_point == JXL_WHITE_POINT_DCI) white = kWhiteDci;
    if (e.white_point == JXL_WHITE_POINT_CUSTOM) white = {e.white_point_xy[0], e.white_point_xy[1]};
    std::optional<NamedSpace> named;
    // The empty primaries are filled in only by the default case; the other cases replace the
    // whole space, white included.
    color::RgbSpace space{"JPEG XL primaries", {}, {}, {}, white};
    // Grey data has no primaries of its own (libjxl leaves them unset): the sRGB matrix stands in.
    const bool gray = e.color_space == JXL_COLOR_SPACE_GRAY;
    switch (gray ? JXL_PRIMARIES_SRGB : e.primaries) {
        case JXL_PRIMARIES_SRGB:
            space = color::spaces::srgb;
            break;
        case JXL_PRIMARIES_2100:
            space = color::spaces::rec2020;
            break;
        case JXL_PRIMARIES_P3:
            space = color::spaces::display_p3;
            break;
        // Custom primaries come from the chromaticities stored in the encoding.
        default:
            space.red = {e.primaries_red_xy[0], e.primaries_red_xy[1]};
            space.green = {e.primaries_green_xy[0], e.primaries_green_xy[1]};
            space.blue = {e.primaries_blue_xy[0], e.primaries_blue_xy[1]};
            break;
    }
    // Set after the switch because the named spaces bring their own white: P3 primaries with the
    // DCI white must end with 0.314, 0.351. Grey data gets D65 whatever white it declares.
    space.white = gray ? kD65 : white;
    SourceSpace out;
    // `decode` has already run the samples through `transfer_to_linear`, so a real curve here
    // would be applied a second time.
    out.trc = std::array<Trc, 3>{Trc::linear(), Trc::linear(), Trc::linear()};
    out.to_pcs = d50_matrix(space);
    for (NamedSpace n : kNamedSpaces)
        if (rgb_space(n) == space) named = n;
    out.named = named;
    out.origin = SpaceOrigin::Declared;
    return out;
}

// Encoded value -> linear value of the data's transfer function; 1.0 is the intensity target for PQ.
float transfer_to_linear(const JxlColorEncoding& e, float intensity_target, float x) {
    switch (e.transfer_function) {
        case JXL_TRANSFER_FUNCTION_LINEAR:
            return x;
        case JXL_TRANSFER_FUNCTION_SRGB:
            return Trc::to_linear(Trc::srgb(), x);
        case JXL_TRANSFER_FUNCTION_709:
            return Trc::to_linear(Trc::rec709(), x);
        case JXL_TRANSFER_FUNCTION_GAMMA:
            // libjxl stores the encoding exponent, so decoding takes its inverse: a gamma of 0.5
            // decodes with exponent 2. Zero or a negative gamma leaves the value as it is.
            return e.gamma > 0 ? Trc::to_linear(Trc::gamma_of(static_cast<float>(1.0 / e.gamma)), x) : x;
        case JXL_TRANSFER_FUNCTION_DCI:
            return Trc::to_linear(Trc::gamma_of(2.6f), x);
        case JXL_TRANSFER_FUNCTION_PQ: {
            constexpr double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128, c1 = 3424.0 / 4096,
                             c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
            const double p = std::pow(std::max(static_cast<double>(x), 0.0), 1.0 / m2);
            // The clamp to zero matters because a negative base with a fractional exponent would
            // give NaN.
            const double y = std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1.0 / m1);
            // `y` is a fraction of 10000 cd/m²: with a target of 1000, the full signal comes out
            // as 10.0. Without a positive target the peak itself becomes 1.0.
            return static_cast<float>(y * 10000.0 / (intensity_target > 0 ? intensity_target : 10000.0f));
        }
        case JXL_TRANSFER_FUNCTION_HLG: {
            constexpr double a = 0.17883277, b = 0.28466892, c = 0.55991073;
            const double v = std::max(static_cast<double>(x), 0.0);
            // Both branches give 1/12 at 0.5, and a signal of 1 gives about 1.0. This is scene
            // light: no display gamma is applied and the intensity target plays no part.
            return static_cast<float>(v <= 0.5 ? v * v / 3.0 : (std::exp((v - c) / a) + b) / 12.0);
        }
        default:
            return x;
    }
}

}  // namespace

namespace {

// The size the decoder renders: the stored size with the sides swapped for the orientations that
// transpose, since the decoder turns the picture upright.
Dims upright(const JxlBasicInfo& info) {
    // The four orientations that swap the sides are numbered from transpose upwards, so one
    // comparison finds them. A picture stored as 4000 × 3000 and turned by 90° is reported as 3000
    // × 4000.
    const bool swap = info.orientation >= JXL_ORIENT_TRANSPOSE;
    return Dims{swap ? info.ysize : info.xsize, swap ? info.xsize : info.ysize, 1};
}

}  // namespace

namespace {

constexpr std::array<std::uint8_t, 12> kContainerSignature{0,   0,   0,    12,   'J',  'X',
                                                           'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};

// Whether every box of a container file lies inside the file: the last box of a file cut short (the
// codestream's, `jxlc` or the last `jxlp`) says it runs past the end. A bare codestream says nothing.
bool boxes_fit(Bytes b) {
    // Input without the container signature, or too short to hold it, passes; the decoder then
    // finds any truncation itself.
    if (b.size() < kContainerSignature.size() ||
        !std::equal(kContainerSignature.begin(), kContainerSignature.end(), b.begin()))
        return true;
    const base::ByteReader r(b, base::Endian::Big);
    std::uint64_t at = 0;
    while (at < b.size()) {
        const auto small = r.u32_at(at);
        // One to three stray bytes after the last box also count as truncation, as no size field
        // fits in them.
        if (!small) return false;
        std::uint64_t size = *small;
        // A size of 1 says that the real size is a 64-bit number after the four-byte type, hence
        // the offset of 8.
        if (size == 1) {
            const auto large = r.u64_at(at + 8);
            if (!large) return false;
            size = *large;
        } else if (size == 0) {
            return true;  // the last box runs to the end of the file
        }
        // The size counts the box's own header, so less than 8 is invalid; refusing it also
        // guarantees that the walk moves forward. Comparing with the bytes left avoids an overflow
        // of `at + size`: in a 100-byte file, a box at 40 may take at most 60.
        if (size < 8 || size > b.size() - at) return false;
        at += size;
    }
    return true;
}

}  // namespace

// Reads the upright size without decoding pixels. The boxes are checked first because the basic
// info sits near the start of the codestream, so the decoder could report a size for a file whose
// end is missing.
Result<Dims> header(Bytes b) {
    if (!boxes_fit(b)) return base::unexpected(err("the file is truncated"));
    base::AllocBudget budget(kBaseAllowance);
    JxlMemoryManager manager{&budget, base::budget_alloc, base::budget_free};
    Decoder d(JxlDecoderCreate(&manager));
    if (!d) return base::unexpected(err("cannot create the decoder"));
    if (JxlDecoderSubscribeEvents(d.get(), JXL_DEC_BASIC_INFO) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(d.get(), b.data(), b.size()) != JXL_DEC_SUCCESS)
        return base::unexpected(err("cannot set up the decoder"));
    // Tells the decoder that no more bytes will follow, so that it can judge correctly whether the
    // input is complete.
    JxlDecoderCloseInput(d.get());
    const JxlDecoderStatus s = JxlDecoderProcessInput(d.get());
    if (s == JXL_DEC_NEED_MORE_INPUT) return base::unexpected(err("the file is truncated"));
    if (s != JXL_DEC_BASIC_INFO) return base::unexpected(err("the decoder could not read the file"));
    JxlBasicInfo info{};
    if (JxlDecoderGetBasicInfo(d.get(), &info) != JXL_DEC_SUCCESS)
        return base::unexpected(err("cannot read the basic info"));
    // `decode` uses the same helper, so both report the same width and height.
    const Dims dims = upright(info);
    if (auto c = convert::check_size(Format::Jxl, dims.width, dims.height, kDefaultMaxPixels); !c)
        return base::unexpected(c.error());
    return dims;
}

// A pass of its own over the file for the Exif and XMP boxes. It is best effort: a failure returns
// silently, keeps what was already stored in `meta` and does not stop the pixels from being
// decoded. The first usable box of each type wins.
void read_boxes(Bytes b, convert::Meta& meta) {
    base::AllocBudget budget(kBaseAllowance);
    JxlMemoryManager manager{&budget, base::budget_alloc, base::budget_free};
    Decoder d(JxlDecoderCreate(&manager));
    if (!d || JxlDecoderSubscribeEvents(d.get(), JXL_DEC_BOX) != JXL_DEC_SUCCESS) return;
    // Metadata boxes may be stored Brotli-compressed; this delivers their plain contents.
    JxlDecoderSetDecompressBoxes(d.get(), JXL_TRUE);
    if (JxlDecoderSetInput(d.get(), b.data(), b.size()) != JXL_DEC_SUCCESS) return;
    JxlDecoderCloseInput(d.get());
    std::vector<std::uint8_t> box;
    // Not empty exactly while a wanted box is being collected into `box`.
    std::string current;
    std::size_t filled = 0;
    const auto finish_box = [&] {
        if (current.empty()) return;
        // Release returns the number of unused bytes at the end of the buffer: 60000 left of 65536
        // means 5536 were written. This also holds after growth, since the part handed over always
        // reaches the end of `box`.
        const std::size_t used = box.size() - JxlDecoderReleaseBoxBuffer(d.get());
        box.resize(used);
        // An Exif box starts with a four-byte offset, which is dropped; a box too short to hold it
        // is ignored.
        if (current == "Exif" && !meta.exif && box.size() >= 4)
            meta.exif = std::vector<std::uint8_t>(box.begin() + 4, box.end());
        if (current == "xml " && !meta.xmp)
            meta.xmp = clean_xmp(std::string_view(reinterpret_cast<const char*>(box.data()), box.size()));
        current.clear();
    };
    // Bounds the number of decoder steps, so a file packed with tiny boxes cannot keep the loop
    // busy without end.
    for (int guard = 0; guard < 100000; ++guard) {
        const JxlDecoderStatus s = JxlDecoderProcessInput(d.get());
        if (s == JXL_DEC_BOX) {
            // The start of the next box is what marks the end of the previous one, so it must be
            // stored before `box` is reused.
            finish_box();
            JxlBoxType type;
            // JXL_TRUE asks for the type of the decompressed contents, so a compressed Exif box is
            // still recognised as "Exif".
            if (JxlDecoderGetBoxType(d.get(), type, JXL_TRUE) != JXL_DEC_SUCCESS) return;
            const std::string t(type, 4);
            // Boxes that get no buffer are skipped by the decoder.
            if ((t == "Exif" && !meta.exif) || (t == "xml " && !meta.xmp)) {
                current = t;
                box.assign(1 << 16, 0);
                filled = 0;
                JxlDecoderSetBoxBuffer(d.get(), box.data(), box.size());
            }
        } else if (s == JXL_DEC_BOX_NEED_MORE_OUTPUT) {
            // The buffer must be taken back before the resize, which may move the storage the
            // decoder writes to. A full 65536 bytes grow to 131072, and writing goes on at offset
            // 65536.
            const std::size_t rest = JxlDecoderReleaseBoxBuffer(d.get());
            filled = box.size() - rest;
            // Tested before doubling, so the buffer may pass the limit once. For a 100000-byte
            // file the limit is 1448576: a buffer of 1048576 still doubles to 2097152, and the
            // next request gives up.
            if (box.size() > b.size() * 4 + (1 << 20)) return;  // a decompressed box beyond all reason
            box.resize(box.size() * 2);
            JxlDecoderSetBoxBuffer(d.get(), box.data() + filled, box.size() - filled);
        } else {
            // No box event follows the last box, so it is stored here. Any other status drops the
            // box in progress.
            if (s == JXL_DEC_SUCCESS) finish_box();
            return;
        }
    }
}

// Collects the metadata, then answers the decoder's events in turn: basic info fixes size and
// channels, the colour event settles the encoding, the buffer request supplies `px`, and the full
// image ends the loop. What follows makes described encodings linear and hands everything to
// `convert::finish`.
Result<Decoded> decode(Bytes b, const DecodeOptions& options) {
    convert::Meta meta;
    read_boxes(b, meta);

    base::AllocBudget budget(kBaseAllowance);
    JxlMemoryManager manager{&budget, base::budget_alloc, base::budget_free};
    Decoder d(JxlDecoderCreate(&manager));
    if (!d) return base::unexpected(err("cannot create the decoder"));
    std::unique_ptr<void, RunnerDelete> runner(
        JxlThreadParallelRunnerCreate(nullptr, JxlThreadParallelRunnerDefaultNumWorkerThreads()));
    // Without a runner the decoder works on the calling thread.
    if (runner) JxlDecoderSetParallelRunner(d.get(), JxlThreadParallelRunner, runner.get());
    if (JxlDecoderSubscribeEvents(
            d.get(), JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(d.get(), b.data(), b.size()) != JXL_DEC_SUCCESS)
        return base::unexpected(err("cannot set up the decoder"));
    JxlDecoderCloseInput(d.get());

    JxlBasicInfo info{};
    std::uint32_t dw = 0, dh = 0;
    std::size_t colour = 3, wanted = 3;
    bool alpha = false;
    std::vector<float> px;
    // The final 0 asks for rows without padding, which the size check and the row split below rely
    // on.
    JxlPixelFormat format{3, JXL_TYPE_FLOAT, JXL_NATIVE_ENDIAN, 0};
    // Stays empty when the pixels arrive in a space that only an ICC profile describes.
    std::optional<JxlColorEncoding> data_encoding;
    while (true) {
        const JxlDecoderStatus s = JxlDecoderProcessInput(d.get());
        if (s == JXL_DEC_ERROR) return base::unexpected(err("the decoder could not read the file"));
        if (s == JXL_DEC_NEED_MORE_INPUT) return base::unexpected(err("the file is truncated"));
        if (s == JXL_DEC_BASIC_INFO) {
            if (JxlDecoderGetBasicInfo(d.get(), &info) != JXL_DEC_SUCCESS)
                return base::unexpected(err("cannot read the basic info"));
            const Dims up = upright(info);
            dw = up.width;
            dh = up.height;
            // The caller's pixel limit is applied before the budget is raised and before the pixel
            // buffer is allocated.
            if (auto c = convert::check_decode_size(Format::Jxl, dw, dh, options.max_pixels); !c)
                return base::unexpected(c.error());
            // Widened to 64 bits before multiplying, as 65536 × 65536 would wrap to 0 in 32. A
            // 4000 × 3000 picture adds 768000000 bytes to the base allowance.
            budget.limit = kBaseAllowance + kBytesPerPixelAllowance * std::uint64_t{dw} * dh;
            colour = info.num_color_channels == 1 ? 1 : 3;
            // Only an alpha channel adds to the output; other extra channels are not asked for.
            for (std::uint32_t i = 0; i < info.num_extra_channels; ++i) {
                JxlExtraChannelInfo ec;
                if (JxlDecoderGetExtraChannelInfo(d.get(), i, &ec) == JXL_DEC_SUCCESS &&
                    ec.type == JXL_CHANNEL_ALPHA)
                    alpha = true;
            }
            // One to four interleaved channels, alpha last; `colour` is therefore also the index
            // of alpha within a pixel.
            wanted = colour + (alpha ? 1 : 0);
            format.num_channels = static_cast<std::uint32_t>(wanted);
        } else if (s == JXL_DEC_COLOR_ENCODING) {
            JxlColorEncoding enc{};
            // Only success matters here, `enc` itself is not used: it tells a described original
            // from one that needs its ICC profile.
            if (JxlDecoderGetColorAsEncodedProfile(d.get(), &format, JXL_COLOR_PROFILE_TARGET_ORIGINAL,
                                                   &enc) == JXL_DEC_SUCCESS) {
                JxlColorEncoding want{};
                want.color_space = colour == 1 ? JXL_COLOR_SPACE_GRAY : JXL_COLOR_SPACE_RGB;
                want.white_point = JXL_WHITE_POINT_D65;
                want.primaries = JXL_PRIMARIES_2100;
                want.transfer_function = JXL_TRANSFER_FUNCTION_LINEAR;
                want.rendering_intent = JXL_RENDERING_INTENT_RELATIVE;
                // libjxl honours the request only for XYB-coded images; others keep their own encoding.
                JxlDecoderSetPreferredColorProfile(d.get(), &want);
            } else {
                std::size_t size = 0;
                // The profile size comes from the file, so it is bounded by the file's length
                // before memory is reserved. An empty or oversized profile is passed over and
                // decoding goes on.
                if (JxlDecoderGetICCProfileSize(d.get(), &format, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &size) ==
                        JXL_DEC_SUCCESS &&
                    size > 0 && size <= b.size() * 64 + (1 << 20)) {
                    std::vector<std::uint8_t> icc(size);
                    if (JxlDecoderGetColorAsICCProfile(d.get(), &format, JXL_COLOR_PROFILE_TARGET_ORIGINAL,
                                                       icc.data(), size) == JXL_DEC_SUCCESS)
                        meta.icc = std::move(icc);
                }
            }
            // The encoding the pixels actually arrive in. When it is a described one (always, unless the
            // data keeps an ICC profile) the samples are made linear here and declared as such.
            JxlColorEncoding got{};
            // Must come after the preferred profile is set, since that request can change the
            // answer.
            if (JxlDecoderGetColorAsEncodedProfile(d.get(), &format, JXL_COLOR_PROFILE_TARGET_DATA, &got) ==
                JXL_DEC_SUCCESS)
                data_encoding = got;
        } else if (s == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            std::size_t size = 0;
            if (JxlDecoderImageOutBufferSize(d.get(), &format, &size) != JXL_DEC_SUCCESS)
                return base::unexpected(err("cannot size the output"));
            // An exact match proves tightly packed floats: 100 × 50 RGBA must give 80000 bytes.
            if (size != std::size_t{dw} * dh * wanted * sizeof(float))
                return base::unexpected(err("the frame does not match the image size"));
            px.assign(size / sizeof(float), 0.0f);
            // The decoder keeps this pointer, so `px` must not be resized until the full image is
            // reported.
            if (JxlDecoderSetImageOutBuffer(d.get(), &format, px.data(), size) != JXL_DEC_SUCCESS)
                return base::unexpected(err("cannot set the output"));
        } else if (s == JXL_DEC_FULL_IMAGE) {
            break;  // the first frame only
        } else if (s == JXL_DEC_SUCCESS) {
            return base::unexpected(err("the file holds no frame"));
        }
    }
    if (px.empty()) return base::unexpected(err("the file holds no frame"));
    if (data_encoding) {
        const JxlColorEncoding e = *data_encoding;
        if (e.transfer_function != JXL_TRANSFER_FUNCTION_LINEAR) {
            const float target = info.intensity_target;
            raster::par_rows(std::span<float>(px), std::size_t{dw} * wanted,
                             [&](std::size_t, std::span<float> row) {
                                 // Alpha is not encoded with the transfer curve and is left alone:
                                 // index 3 of every 4 for RGBA, index 1 of every 2 for grey with
                                 // alpha.
                                 for (std::size_t i = 0; i < row.size(); ++i)
                                     if (!alpha || i % wanted != colour)
                                         row[i] = transfer_to_linear(e, target, row[i]);
                             });
        }
        meta.linear = linear_space_of(e);
    }

    convert::Buf buf;
    buf.samples = std::move(px);
    buf.width = dw;
    buf.height = dh;
    buf.alpha = alpha;
    buf.model = colour == 1 ? convert::ColourModel::Gray : convert::ColourModel::Rgb;
    // Capped before narrowing, so that a larger depth cannot wrap round to a small one.
    buf.bit_depth = static_cast<std::uint8_t>(std::min<std::uint32_t>(info.bits_per_sample, 255));
    // The decoder has already turned the picture upright; an orientation other than 1 would turn
    // it again.
    meta.orientation = 1;
    auto r = convert::finish(Format::Jxl, std::move(buf), std::move(meta), dw, dh, options);
    // Describes the file's samples, not the buffer, which holds floats for integer files too.
    if (r) r->float_samples = info.exponent_bits_per_sample > 0;
    return r;
}

}  // namespace vm::codecs::jxl
