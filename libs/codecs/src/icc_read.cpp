// Reading ICC profiles with lcms2. Tone curves are read from the raw tag bytes so that a one-entry
// curve table (a gamma) and a parametric curve stay apart, as the profile stores them.
#include <lcms2.h>

#include <cmath>
#include <codecs/icc.hpp>
#include <memory>
#include <raster/par_rows.hpp>

namespace vm::codecs::icc {

namespace {

// Turns ICC profile bytes into a colour model, and converts float samples to linear Rec. 2020
// through an lcms2 transform. parse takes the colour space and connection space from the header,
// then collects colorants and tone curves; a profile that opens but fits neither the matrix nor
// the grey model keeps NoModel instead of failing. cms_to_linear_rec2020 doesn't depend on parse:
// it opens the profile again and lets lcms evaluate it. Both return nullopt when lcms can't open
// the bytes or there are fewer than 128 of them.
constexpr double kNearZero = 0.0001;
constexpr double kMinDeterminant = 0.000001;
constexpr std::uint32_t kCurveType = 0x63757276;       // 'curv'
constexpr std::uint32_t kParametricType = 0x70617261;  // 'para'
constexpr int kParamCounts[5] = {1, 3, 4, 5, 7};

struct ProfileCloser {
    void operator()(void* p) const { cmsCloseProfile(p); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;
struct TransformCloser {
    void operator()(void* t) const { cmsDeleteTransform(t); }
};
using Transform = std::unique_ptr<void, TransformCloser>;

Profile open(std::span<const std::uint8_t> bytes) {
    // lcms takes a 32-bit size, so a longer span is refused before the cast could cut its length
    // short.
    if (bytes.empty() || bytes.size() > UINT32_MAX) return nullptr;
    return Profile(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
}

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

// The curve of a 'curv' or 'para' tag; nullopt when absent or not readable.
std::optional<Trc> read_curve(cmsHPROFILE p, cmsTagSignature sig) {
    if (!cmsIsTag(p, sig)) return std::nullopt;
    // With a null buffer lcms returns the tag's size without copying anything.
    const cmsUInt32Number size = cmsReadRawTag(p, sig, nullptr, 0);
    // Twelve bytes hold the type signature, the reserved word and the entry count or function
    // number, so the reads at 0 and 8 below stay in range. The upper bound of 16 MiB limits the
    // allocation.
    if (size < 12 || size > (1u << 24)) return std::nullopt;
    std::vector<std::uint8_t> b(size);
    if (cmsReadRawTag(p, sig, b.data(), size) != size) return std::nullopt;
    const std::uint32_t type = be32(b, 0);
    if (type == kCurveType) {
        const std::uint32_t n = be32(b, 8);
        // The size is halved rather than n doubled, because 2 * n could wrap in 32 bits: n =
        // 0x80000000 would become 0 and pass.
        if (n > (size - 12) / 2) return std::nullopt;
        if (n == 0) return Trc::linear();
        // A single entry is an 8.8 fixed-point gamma: bytes 02 33 are 563, and 563 / 256 is about
        // 2.2.
        if (n == 1) return Trc::gamma_of(static_cast<float>((b[12] << 8) | b[13]) / 256.0f);
        std::vector<std::uint16_t> t(n);
        for (std::uint32_t i = 0; i < n; ++i)
            t[i] = static_cast<std::uint16_t>((b[12 + 2 * i] << 8) | b[13 + 2 * i]);
        return Trc::table_of(std::move(t));
    }
    if (type == kParametricType) {
        const unsigned fn = (unsigned{b[8]} << 8) | b[9];
        if (fn > 4) return Trc::parametric({});  // an unknown function: judged invalid below
        const int count = kParamCounts[fn];
        // Function 3 has five parameters, so its tag needs at least 12 + 20 = 32 bytes.
        if (size < 12 + 4u * static_cast<unsigned>(count)) return std::nullopt;
        std::vector<float> params(static_cast<std::size_t>(count));
        // Parameters are signed 16.16 fixed point. The cast to int32 comes before the division so
        // that negative values survive: 0xFFFF8000 is -32768, which gives -0.5.
        for (int i = 0; i < count; ++i)
            params[static_cast<std::size_t>(i)] = static_cast<float>(
                static_cast<std::int32_t>(be32(b, 12 + 4 * static_cast<std::size_t>(i))) / 65536.0);
        return Trc::parametric(std::move(params));
    }
    return std::nullopt;
}

// The empty parameter list that read_curve returns for an unknown function fails the count test
// here. A one-entry table holding 0 becomes gamma 0 and is refused too. Tables and the fixed
// curves pass without a check.
bool valid(const Trc& t) {
    switch (t.kind) {
        case Trc::Kind::Parametric: {
            const std::size_t n = t.params.size();
            if (n != 1 && n != 3 && n != 4 && n != 5 && n != 7) return false;
            for (float v : t.params)
                if (!std::isfinite(v)) return false;
            return true;
        }
        case Trc::Kind::Gamma:
            return std::isfinite(t.gamma) && t.gamma > 0.0f;
        default:
            return true;
    }
}

// Signatures are read from the header bytes: lcms hands them back as enumerations that may hold values
// outside the enumeration.
constexpr std::size_t kColourSpaceAt = 16, kPcsAt = 20;
constexpr std::uint32_t kRgbData = 0x52474220, kGrayData = 0x47524159, kCmykData = 0x434D594B,
                        kXyzData = 0x58595A20;

// The caller must have checked that four bytes exist at this offset; both callers require 128
// bytes first.
std::uint32_t header_sig(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

ProfileColour colour_of(std::uint32_t s) {
    switch (s) {
        case kRgbData:
            return ProfileColour::Rgb;
        case kGrayData:
            return ProfileColour::Gray;
        case kCmykData:
            return ProfileColour::Cmyk;
        default:
            return ProfileColour::Other;
    }
}

// Gives a matrix model only if all three colorants and all three curves can be read and pass the
// checks; otherwise NoModel.
IccKind rgb_kind(cmsHPROFILE p, std::uint32_t pcs) {
    const cmsTagSignature colorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                          cmsSigBlueColorantTag};
    const cmsTagSignature trcs[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    color::Mat3 m;
    for (int c = 0; c < 3; ++c) {
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(p, colorants[c]));
        if (xyz == nullptr) return NoModel{};
        if (std::fabs(xyz->X) < kNearZero && std::fabs(xyz->Y) < kNearZero && std::fabs(xyz->Z) < kNearZero)
            return NoModel{};
        // Each colorant fills one column, so the matrix takes linear RGB to the XYZ of the
        // connection space.
        m.m[0][c] = xyz->X;
        m.m[1][c] = xyz->Y;
        m.m[2][c] = xyz->Z;
    }
    std::array<Trc, 3> curves;
    for (int c = 0; c < 3; ++c) {
        auto t = read_curve(p, trcs[c]);
        if (!t) return NoModel{};
        curves[static_cast<std::size_t>(c)] = std::move(*t);
    }
    if (pcs != kXyzData) return NoModel{};
    // Written as a negated comparison so that a NaN determinant is refused as well; a plain "<="
    // test would let it through. A matrix this close to singular has no usable inverse.
    if (!(std::fabs(m.det()) > kMinDeterminant)) return NoModel{};
    for (const Trc& t : curves)
        if (!valid(t)) return NoModel{};
    return MatrixTrc{std::move(curves), m};
}

}  // namespace

std::optional<IccInfo> parse(std::span<const std::uint8_t> bytes) {
    Profile p = open(bytes);
    if (!p) return std::nullopt;
    if (bytes.size() < 128) return std::nullopt;
    IccInfo info{NoModel{}, colour_of(header_sig(bytes, kColourSpaceAt)), std::nullopt};
    if (info.colour == ProfileColour::Gray) {
        // A grey profile with either lookup table stays NoModel, even when it also has a grey
        // curve.
        if (!cmsIsTag(p.get(), cmsSigAToB0Tag) && !cmsIsTag(p.get(), cmsSigAToB1Tag)) {
            auto t = read_curve(p.get(), cmsSigGrayTRCTag);
            if (t && valid(*t)) info.kind = GrayTrc{std::move(*t)};
        }
    } else if (info.colour == ProfileColour::Rgb) {
        info.kind = rgb_kind(p.get(), header_sig(bytes, kPcsAt));
        // The name is judged from the matrix alone, so it says nothing about the curves, which
        // stay in info.kind.
        if (const auto* m = std::get_if<MatrixTrc>(&info.kind)) info.named = recognize(m->matrix);
    }
    return info;
}

// Returns one triple for each whole pixel of interleaved samples, or nullopt when the channel
// count doesn't match the profile's colour space.
std::optional<std::vector<std::array<float, 3>>> cms_to_linear_rec2020(std::span<const std::uint8_t> bytes,
                                                                       std::span<const float> samples,
                                                                       int channels) {
    Profile src = open(bytes);
    if (!src) return std::nullopt;
    if (bytes.size() < 128) return std::nullopt;
    const std::uint32_t cs = header_sig(bytes, kColourSpaceAt);
    cmsUInt32Number in_format = 0;
    // The format tells lcms how many floats to step for each pixel, so the profile's signature and
    // the caller's channel count must agree.
    if (cs == kRgbData && channels == 3) {
        in_format = TYPE_RGB_FLT;
    } else if (cs == kGrayData && channels == 1) {
        in_format = TYPE_GRAY_FLT;
    } else if (cs == kCmykData && channels == 4) {
        in_format = TYPE_CMYK_FLT;
    } else {
        return std::nullopt;
    }
    const color::RgbSpace& r = color::spaces::rec2020;
    const cmsCIExyY white{r.white.x, r.white.y, 1.0};
    const cmsCIExyYTRIPLE primaries{
        {r.red.x, r.red.y, 1.0}, {r.green.x, r.green.y, 1.0}, {r.blue.x, r.blue.y, 1.0}};
    const cmsFloat64Number one = 1.0;
    // Parametric type 1 is a plain power; with exponent 1 it is the identity, which makes the
    // destination linear light.
    cmsToneCurve* lin = cmsBuildParametricToneCurve(nullptr, 1, &one);
    if (lin == nullptr) return std::nullopt;
    cmsToneCurve* curves[3] = {lin, lin, lin};
    Profile dst(cmsCreateRGBProfile(&white, &primaries, curves));
    // The new profile holds its own copies of the curve, so the one curve is freed once, and
    // before the check so that a failure doesn't leak it.
    cmsFreeToneCurve(lin);
    if (!dst) return std::nullopt;
    // The chunks below share this transform across threads. NOCACHE turns off lcms's cache of the
    // last pixel, which would otherwise be state shared between them.
    Transform xf(cmsCreateTransform(src.get(), in_format, dst.get(), TYPE_RGB_FLT,
                                    INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE));
    if (!xf) return std::nullopt;

    const std::size_t ch = static_cast<std::size_t>(channels);
    // An incomplete last pixel is dropped: 10 samples of 3 channels give 3 pixels.
    const std::size_t n = samples.size() / ch;
    std::vector<std::array<float, 3>> out(n, std::array<float, 3>{0.0f, 0.0f, 0.0f});
    // lcms takes floating-point CMYK as ink percentages.
    std::vector<float> scaled;
    std::span<const float> in = samples.first(n * ch);
    if (cs == kCmykData) {
        // The samples are read-only, so the percentages go into a copy: 0.25 becomes 25.
        scaled.assign(in.begin(), in.end());
        for (float& v : scaled) v *= 100.0f;
        in = scaled;
    }
    std::span<float> flat(reinterpret_cast<float*>(out.data()), n * 3);
    // The chunk length is a multiple of 3 floats, so no pixel is split between two chunks. Input
    // and output advance by different strides: for CMYK, chunk 2 reads from float 2 * kChunkPixels
    // * 4 and writes from 2 * kChunkPixels * 3.
    raster::par_rows(flat, kChunkPixels * 3, [&](std::size_t k, std::span<float> chunk) {
        const std::size_t pixels = chunk.size() / 3;
        cmsDoTransform(xf.get(), in.data() + k * kChunkPixels * ch, chunk.data(),
                       static_cast<cmsUInt32Number>(pixels));
    });
    return out;
}

}  // namespace vm::codecs::icc
