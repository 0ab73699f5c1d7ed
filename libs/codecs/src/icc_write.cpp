// Writing matrix/TRC RGB profiles with lcms2, then normalising the bytes so that equal inputs give
// equal bytes: no creation date, no profile ID, tag data 4-byte aligned.
#include <lcms2.h>

#include <cmath>
#include <codecs/icc.hpp>
#include <cstring>
#include <memory>
#include <string>

namespace vm::codecs::icc {

namespace {

// Builds a matrix profile from an RGB space and one tone curve, as bytes that depend only on those
// inputs. write_named looks up both and calls write_matrix_trc, which starts from lcms's built-in
// sRGB profile, replaces its colour and text tags, saves it to memory and passes the bytes through
// normalize. A failed lcms step gives an empty vector. normalize itself doesn't fail: when the tag
// table doesn't fit the data, it returns its input with only the date cleared.
constexpr std::size_t kHeaderSize = 128;
constexpr std::size_t kTagEntrySize = 12;
constexpr std::size_t kDateStart = 24, kDateEnd = 36;
constexpr std::size_t kIdStart = 84, kIdEnd = 100;
// The white of the ICC connection space, written as the media white point because the colorants
// are adapted to it.
constexpr cmsCIEXYZ kD50{0.9642, 1.0, 0.8249};
constexpr const char* kCopyright = "No copyright, use freely";
constexpr float kLinearTolerance = 0.0001f;

struct WriteProfileCloser {
    void operator()(void* p) const { cmsCloseProfile(p); }
};
struct CurveFree {
    void operator()(cmsToneCurve* c) const { cmsFreeToneCurve(c); }
};
struct MluFree {
    void operator()(cmsMLU* m) const { cmsMLUfree(m); }
};

std::uint32_t tag_be32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}
// Overwrites four bytes in place, high byte first; the buffer must already reach at + 4.
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 24);
    b[at + 1] = static_cast<std::uint8_t>(v >> 16);
    b[at + 2] = static_cast<std::uint8_t>(v >> 8);
    b[at + 3] = static_cast<std::uint8_t>(v);
}
void pad4(std::vector<std::uint8_t>& b) {
    while (b.size() % 4 != 0) b.push_back(0);
}

// Decides only whether the description gets its "(linear)" suffix; the curve written to the
// profile is not changed. An empty table counts as linear.
bool is_linear(const Trc& t) {
    switch (t.kind) {
        case Trc::Kind::Linear:
            return true;
        case Trc::Kind::Gamma:
            return std::fabs(t.gamma - 1.0f) < kLinearTolerance;
        case Trc::Kind::Parametric:
            return t.params.size() == 1 && std::fabs(t.params[0] - 1.0f) < kLinearTolerance;
        case Trc::Kind::Table:
            return t.table.empty();
        default:
            return false;
    }
}

// ICC function type (0 to 4) of a parameter count; -1 for any other count.
int function_type(std::size_t n) {
    switch (n) {
        case 1:
            return 0;
        case 3:
            return 1;
        case 4:
            return 2;
        case 5:
            return 3;
        case 7:
            return 4;
        default:
            return -1;
    }
}

// Returns null for a parameter count that matches no ICC function. The caller owns the curve and
// must free it.
cmsToneCurve* build_curve(const Trc& t) {
    std::vector<float> p;
    switch (t.kind) {
        case Trc::Kind::Linear:
            p = {1.0f};
            break;
        // Order is g, a, b, c, d: (a * x + b)^g from d upwards and c * x below it. For x = 0.5
        // this gives (0.4739 + 0.0521)^2.4, about 0.214.
        case Trc::Kind::Srgb:
            p = {2.4f, 1.0f / 1.055f, 0.055f / 1.055f, 1.0f / 12.92f, 0.04045f};
            break;
        case Trc::Kind::Gamma:
            p = {t.gamma};
            break;
        // The inverse of the Rec. 709 camera curve: the break at 0.081 is 4.5 * 0.018, so an input
        // of 0.081 corresponds to 0.018 in linear light.
        case Trc::Kind::Rec709:
            p = {1.0f / 0.45f, 1.0f / 1.099f, 0.099f / 1.099f, 1.0f / 4.5f, 0.081f};
            break;
        case Trc::Kind::Parametric:
            p = t.params;
            break;
        case Trc::Kind::Table:
            return cmsBuildTabulatedToneCurve16(nullptr, static_cast<cmsUInt32Number>(t.table.size()),
                                                t.table.data());
    }
    const int fn = function_type(p.size());
    if (fn < 0) return nullptr;
    // function_type has limited the count to 7, so the parameters fit; the unused places stay
    // zero.
    double d[10] = {};
    for (std::size_t i = 0; i < p.size(); ++i) d[i] = p[i];
    // lcms numbers these types from 1 and ICC from 0: five parameters are ICC function 3 and lcms
    // type 4.
    return cmsBuildParametricToneCurve(nullptr, fn + 1, d);
}

std::unique_ptr<cmsMLU, MluFree> mlu(const std::string& text) {
    std::unique_ptr<cmsMLU, MluFree> m(cmsMLUalloc(nullptr, 1));
    if (m) cmsMLUsetASCII(m.get(), "en", "US", text.c_str());
    return m;
}

}  // namespace

// Lays the tag data out afresh behind an unchanged tag order, so padding or gaps in the input
// don't reach the output.
std::vector<std::uint8_t> normalize(std::vector<std::uint8_t> b) {
    if (b.size() < kDateEnd) return b;
    std::fill(b.begin() + kDateStart, b.begin() + kDateEnd, 0);
    if (b.size() <= kHeaderSize + 3) return b;
    const std::uint64_t n = tag_be32(b, kHeaderSize);
    // Computed in 64 bits because a large count times 12 would wrap in 32. Nine tags end the table
    // at 128 + 4 + 108 = 240.
    const std::uint64_t table_end = kHeaderSize + 4 + kTagEntrySize * n;
    if (table_end > b.size()) return b;
    struct Tag {
        std::uint32_t offset, size;
    };
    std::vector<Tag> tags;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::size_t at = static_cast<std::size_t>(kHeaderSize + 4 + kTagEntrySize * i);
        const Tag t{tag_be32(b, at + 4), tag_be32(b, at + 8)};
        // Data that starts inside the table or runs past the end stops the rewrite. Nothing has
        // been moved yet, so b can still be returned whole.
        if (t.offset < table_end || std::uint64_t{t.offset} + t.size > b.size()) return b;
        tags.push_back(t);
    }
    std::vector<std::uint8_t> out(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(table_end));
    std::vector<std::uint32_t> placed(tags.size());
    for (std::size_t i = 0; i < tags.size(); ++i) {
        // Entries with the same offset and size go on sharing one block, as the linked red, green
        // and blue curves do; without this the data would be written three times.
        std::optional<std::uint32_t> shared;
        for (std::size_t j = 0; j < i && !shared; ++j)
            if (tags[j].offset == tags[i].offset && tags[j].size == tags[i].size) shared = placed[j];
        if (!shared) {
            // Padding comes before the offset is taken, so each block starts on a multiple of 4: a
            // length of 241 grows to 244.
            pad4(out);
            shared = static_cast<std::uint32_t>(out.size());
            out.insert(out.end(), b.begin() + tags[i].offset, b.begin() + tags[i].offset + tags[i].size);
        }
        placed[i] = *shared;
        // Only the offset field changes; signature and size keep their values. For entry 2 it lies
        // at 132 + 24 + 4 = 160.
        put32(out, kHeaderSize + 4 + kTagEntrySize * i + 4, *shared);
    }
    pad4(out);
    // The header's first field is the profile's total size, so it is set after the last padding.
    put32(out, 0, static_cast<std::uint32_t>(out.size()));
    // The ID is a checksum of the contents and would no longer match; zero means that none was
    // computed.
    std::fill(out.begin() + kIdStart, out.begin() + kIdEnd, 0);
    return out;
}

std::vector<std::uint8_t> write_matrix_trc(const color::RgbSpace& space, const Trc& curve) {
    const color::Mat3 adapt = color::bradford(space.white.x, space.white.y, kD50x, kD50y);
    // The adaptation is the left factor, so it acts after the conversion to XYZ, and RGB (1, 1, 1)
    // lands on D50 instead of the space's own white.
    const color::Mat3 m = color::Mat3::mul(adapt, color::RgbSpace::to_xyz(space));
    // The built-in profile supplies a valid RGB header with an XYZ connection space; the tags that
    // describe sRGB are overwritten below.
    std::unique_ptr<void, WriteProfileCloser> p(cmsCreate_sRGBProfile());
    if (!p) return {};
    const cmsTagSignature colorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                          cmsSigBlueColorantTag};
    for (int c = 0; c < 3; ++c) {
        const cmsCIEXYZ xyz{m.m[0][c], m.m[1][c], m.m[2][c]};
        if (!cmsWriteTag(p.get(), colorants[c], &xyz)) return {};
    }
    std::unique_ptr<cmsToneCurve, CurveFree> tc(build_curve(curve));
    // Green and blue are links to the red tag, so the three channels share one curve.
    if (!tc || !cmsWriteTag(p.get(), cmsSigRedTRCTag, tc.get()) ||
        !cmsLinkTag(p.get(), cmsSigGreenTRCTag, cmsSigRedTRCTag) ||
        !cmsLinkTag(p.get(), cmsSigBlueTRCTag, cmsSigRedTRCTag))
        return {};
    // The built-in profile carries sRGB's chromaticities; readers that take the primaries from this tag
    // must see the space's own (unadapted) red, green and blue.
    const cmsCIExyYTRIPLE primaries{{space.red.x, space.red.y, 1.0},
                                    {space.green.x, space.green.y, 1.0},
                                    {space.blue.x, space.blue.y, 1.0}};
    if (!cmsWriteTag(p.get(), cmsSigChromaticityTag, &primaries)) return {};
    if (!cmsWriteTag(p.get(), cmsSigMediaWhitePointTag, &kD50)) return {};
    // Nine values in row order. With this matrix a reader can undo the adaptation and recover the
    // space's own white.
    cmsFloat64Number chad[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) chad[3 * r + c] = adapt.m[r][c];
    if (!cmsWriteTag(p.get(), cmsSigChromaticAdaptationTag, chad)) return {};
    std::string description(space.name);
    if (is_linear(curve)) description += " (linear)";
    auto desc = mlu(description);
    auto copyright = mlu(kCopyright);
    if (!desc || !copyright || !cmsWriteTag(p.get(), cmsSigProfileDescriptionTag, desc.get()) ||
        !cmsWriteTag(p.get(), cmsSigCopyrightTag, copyright.get()))
        return {};
    cmsUInt32Number size = 0;
    // The call with a null buffer only measures; the second one fills a buffer of that size.
    if (!cmsSaveProfileToMem(p.get(), nullptr, &size) || size == 0) return {};
    std::vector<std::uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(p.get(), bytes.data(), &size)) return {};
    bytes.resize(size);
    return normalize(std::move(bytes));
}

std::vector<std::uint8_t> write_named(NamedSpace n) {
    return write_matrix_trc(rgb_space(n), named_trc(n));
}

}  // namespace vm::codecs::icc
