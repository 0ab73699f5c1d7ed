/*
 * Turns the bytes of one photo file into a catalog record, or into an error text that says why the
 * file is refused. probe_bytes drives the rest: it hashes the bytes and maps the metadata first,
 * since both raw and ordinary files need them, and then branches on the raw signature. A readable
 * raw gets its white balance, lens corrections and upright size from its header. A raw whose
 * header cannot be used falls back to its embedded preview, or to the whole file where that is a
 * TIFF. Other pictures need just their header read, not a decode.
 */
#include "preview/probe.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <cmath>
#include <codecs/codecs.hpp>
#include <color/cct.hpp>
#include <filesystem>
#include <meta/containers.hpp>
#include <meta/extract.hpp>
#include <meta/keywords.hpp>
#include <meta/metadata.hpp>
#include <pipeline/warp.hpp>
#include <raw/color.hpp>
#include <raw/preview.hpp>
#include <raw/probe.hpp>
#include <tiff/tiff.hpp>

#include "preview/decode.hpp"
#include "preview/hash.hpp"

namespace vm::preview::files {
namespace {

using Bytes = std::span<const std::uint8_t>;

// The size hint that lets the JPEG decoder of a preview-only raw work at its smallest scale.
constexpr std::uint32_t kPreviewProbeHint = 64;
// Upper end of the clamp on ratings read from metadata, so a stored 9 becomes 5.
constexpr int kMaxRating = 5;
// The neutral white balance of a maker raw without a camera matrix.
constexpr std::pair<double, double> kNeutralWb{6500.0, 0.0};

// EXIF orientations 5 to 8 include a quarter turn, so width and height trade places. The argument
// uses the EXIF numbering from 1, which is why callers with a RawInfo pass its orientation plus 1.
bool swaps_axes(int exif_orientation) {
    return exif_orientation >= 5 && exif_orientation <= 8;
}

base::unexpected<std::string> error(std::string text) {
    return base::unexpected<std::string>(std::move(text));
}

// Orf and the raw formats the raw component refuses may be TIFF files that show as a whole.
bool whole_file_may_stand_in(raw::RawFormat f) {
    switch (f) {
        case raw::RawFormat::Orf:
        case raw::RawFormat::Srw:
        case raw::RawFormat::Crw:
        case raw::RawFormat::Mrw:
        case raw::RawFormat::X3f:
        case raw::RawFormat::OtherTiff:
            return true;
        default:
            return false;
    }
}

// The upright size of a raw file the raw component reads.
std::pair<std::uint32_t, std::uint32_t> raw_upright_size(const raw::RawInfo& info) {
    // A default crop of at least 2 by 2 pixels replaces the sensor size, and the swap comes after
    // that choice. A 6000 by 4000 crop with a stored orientation of 5, EXIF 6, gives 4000 by 6000.
    std::size_t w = info.width, h = info.height;
    if (info.default_crop.width >= 2 && info.default_crop.height >= 2) {
        w = info.default_crop.width;
        h = info.default_crop.height;
    }
    if (swaps_axes(info.orientation + 1)) std::swap(w, h);
    return {static_cast<std::uint32_t>(std::min<std::size_t>(w, UINT32_MAX)),
            static_cast<std::uint32_t>(std::min<std::size_t>(h, UINT32_MAX))};
}

std::string upper_ascii(std::string_view text) {
    std::string s(text);
    // The cast to unsigned char is required: std::toupper is undefined for negative values, which
    // bytes above 127 have where char is signed.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// "JPEG" for JPG and JPEG, else the extension, else the sniffed format's name, in upper case.
std::string format_for_ordinary(std::string_view path, codecs::Format sniffed) {
    std::string ext = ext_upper(path);
    if (ext == "JPG" || ext == "JPEG") return "JPEG";
    if (!ext.empty()) return ext;
    return upper_ascii(codecs::format_name(sniffed));
}

}  // namespace

bool is_maker_format(raw::RawFormat f) {
    switch (f) {
        case raw::RawFormat::Cr2:
        case raw::RawFormat::Cr3:
        case raw::RawFormat::Nef:
        case raw::RawFormat::Nrw:
        case raw::RawFormat::Arw:
        case raw::RawFormat::Raf:
        case raw::RawFormat::Rw2:
        case raw::RawFormat::Pef:
            return true;
        default:
            return false;
    }
}

// std::filesystem returns the extension with its dot, so a length of 1 or less means there is
// nothing after it and the result is empty. The dot is cut off before the upper-casing: "a/b.jpeg"
// gives "JPEG".
std::string ext_upper(std::string_view path) {
    const std::filesystem::path p{std::string(path)};
    std::string ext = p.extension().string();
    if (ext.size() <= 1) return {};
    return upper_ascii(base::utf8_lossy(std::string_view(ext).substr(1)));
}

// Exposures below one second are shown as a fraction, so 0.004 gives "1/250", and longer ones as
// whole seconds. A missing, non-finite, zero or negative time gives an empty text, which also
// keeps the division away from zero.
std::string shutter_text(std::optional<double> seconds) {
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) return {};
    if (*seconds < 1) return fmt::format("1/{:.0f}", 1.0 / *seconds);
    return fmt::format("{:.0f}", *seconds);
}

// Absent texts become empty strings, while focal length, aperture and position stay unset when the
// metadata lacks them, so that a missing number is not mistaken for zero.
catalog::Meta catalog_meta(const meta::Metadata& md) {
    catalog::Meta m;
    m.camera = meta::camera_name(md.make.value_or(""), md.model.value_or(""));
    m.make = md.make.value_or("");
    m.model = md.model.value_or("");
    m.lens = md.lens.value_or("");
    if (md.focal_mm) m.focal_mm = static_cast<float>(*md.focal_mm);
    if (md.aperture) m.aperture = static_cast<float>(*md.aperture);
    m.shutter = shutter_text(md.shutter);
    m.iso = md.iso;
    m.location = md.location.value_or("");
    m.city = md.city.value_or("");
    m.state = md.state.value_or("");
    m.country = md.country.value_or("");
    if (md.gps) m.gps = std::pair{md.gps->lat, md.gps->lon};
    m.title = md.title.value_or("");
    m.caption = md.caption.value_or("");
    m.alt_text = md.alt_text.value_or("");
    m.extended_description = md.extended_description.value_or("");
    m.copyright = md.copyright.value_or("");
    m.copyright_status = !md.copyright_status   ? catalog::CopyrightStatus::Unknown
                         : *md.copyright_status ? catalog::CopyrightStatus::Copyrighted
                                                : catalog::CopyrightStatus::PublicDomain;
    m.usage_terms = md.usage_terms.value_or("");
    m.copyright_url = md.copyright_url.value_or("");
    m.creator = md.creator.value_or("");
    m.keywords = meta::keyword_paths(md);
    m.regions = md.regions;
    return m;
}

// Decides whether a raw that failed to probe may still be shown by a preview, and with what text.
// The order matters: the CR3 test comes before the NotRaw test, so a CR3 that fails as NotRaw
// stays usable, while other files with that error are refused.
PreviewReason preview_reason(Bytes bytes, const raw::RawError& e) {
    if (e.kind() == raw::RawError::Kind::Unsupported) return {e.detail(), true};
    if (raw::probe(bytes) == static_cast<std::uint8_t>(raw::RawFormat::Cr3))
        return {fmt::format("CR3 {}", e.message()), true};
    if (e.kind() == raw::RawError::Kind::NotRaw) return {e.message(), false};
    return {e.message(), true};
}

// Converts the lens opcodes of a raw into corrections relative to the upright default crop. Opcode
// centres are fractions of the full frame, so they are moved to pixels, shifted by the crop's
// origin and divided by its sides. Returns nothing if neither a warp nor a vignette is found.
std::optional<develop::EmbeddedLens> embedded_lens(const raw::RawInfo& info) {
    const std::size_t W = info.width, H = info.height;
    // Both sides must exceed 1 because the geometry below works with W - 1 and H - 1, which would
    // wrap for 0 and span nothing for 1.
    if (W <= 1 || H <= 1) return std::nullopt;
    const raw::Rect crop = info.default_crop.clipped(W, H);
    // The whole frame is the reference until a crop that is not empty after clipping replaces it,
    // so the divisions by sw and sh never meet zero.
    double ox = 0, oy = 0, sw = static_cast<double>(W), sh = static_cast<double>(H);
    if (crop.width > 0 && crop.height > 0) {
        ox = static_cast<double>(crop.x);
        oy = static_cast<double>(crop.y);
        sw = static_cast<double>(crop.width);
        sh = static_cast<double>(crop.height);
    }
    const double n = std::max(sw, sh);
    struct Geometry {
        geom::Point center;
        double radius;
    };
    // The radius is the distance from the centre to the farthest corner of the full frame, in
    // units of the crop's longer side. For an uncropped 6001 by 4001 frame and a centre of (0.5,
    // 0.5), x is 3000 and y is 2000, so d is about 3605.6 and the radius about 0.601.
    auto geometry = [&](double cx, double cy) {
        const double x = cx * static_cast<double>(W - 1), y = cy * static_cast<double>(H - 1);
        double d = 1e-9;
        for (double px : {0.0, static_cast<double>(W - 1)})
            for (double py : {0.0, static_cast<double>(H - 1)}) d = std::max(d, std::hypot(px - x, py - y));
        // The added 0.5 turns a pixel index into the position of that pixel's middle, so the
        // example above lands exactly on 0.5.
        return Geometry{{(x + 0.5 - ox) / sw, (y + 0.5 - oy) / sh}, d / n};
    };

    develop::EmbeddedLens lens;
    for (const raw::Opcode& op : info.opcodes.list3) {
        // The first warp with planes and the first vignette win; later ones of the same kind are
        // ignored.
        if (const auto* w = std::get_if<raw::op::WarpRectilinear>(&op);
            w && !lens.warp && !w->planes.empty()) {
            const std::size_t count = w->planes.size();
            const Geometry g = geometry(w->cx, w->cy);
            develop::EmbeddedWarp warp;
            // Three planes are always filled. One source plane is used for all three, two give the
            // order 0, 1, 1, and from a longer list the first three are taken.
            warp.planes[0] = w->planes[0];
            warp.planes[1] = w->planes[count > 1 ? 1 : 0];
            warp.planes[2] = w->planes[std::min<std::size_t>(count - 1, 2)];
            warp.center = g.center;
            warp.radius = g.radius;
            lens.warp = warp;
        } else if (const auto* v = std::get_if<raw::op::FixVignetteRadial>(&op); v && !lens.vignette) {
            const Geometry g = geometry(v->cx, v->cy);
            lens.vignette = develop::EmbeddedVignette{v->k, g.center, g.radius};
        }
    }
    if (!lens.warp && !lens.vignette) return std::nullopt;
    const auto o = geom::orientation_from_exif(info.orientation + 1).value_or(geom::Orientation::Normal);
    // The sides passed here are those before the turn, as the centres above were computed in the
    // sensor's orientation.
    return pipeline::optics::reorient_lens(lens, o, sw, sh);
}

// The matrix test must come first, since a maker raw without one has no basis for turning its
// multipliers into a temperature. Other results are rounded to whole numbers.
std::pair<double, double> as_shot_wb_of(const raw::RawInfo& info) {
    if (is_maker_format(info.format) && !raw::color::has_matrix(info.color)) return kNeutralWb;
    const raw::color::Xy xy = raw::color::as_shot_white_xy_of(info);
    const color::cct::TempTint tt = color::cct::xy_to_temp_tint(xy[0], xy[1]);
    return {std::round(tt.temp), std::round(tt.tint)};
}

bool might_be_photo(Bytes head) {
    // Every raw the raw component knows starts with its signature or a TIFF header, and every picture
    // format is told by signatures within its first 4 KiB.
    return raw::probe(head) != raw::kNotRaw || tiff::Tiff::sniff(head).has_value() ||
           codecs::sniff(head).has_value();
}

base::expected<ProbeInfo, std::string> probe_bytes(std::string_view path, Bytes bytes) {
    ProbeInfo p;
    p.file_size = bytes.size();
    p.content_hash = hash::hash_bytes(bytes).text();
    const meta::Metadata md = meta::extract(bytes);
    p.meta = catalog_meta(md);
    if (md.captured) p.captured = md.captured->to_iso();
    if (md.rating) {
        // A negative rating is kept as zero stars plus the Reject flag, so -1 sets rating 0 and
        // flag Reject.
        p.rating = static_cast<std::uint8_t>(std::clamp<int>(*md.rating, 0, kMaxRating));
        if (*md.rating < 0) p.flag = catalog::Flag::Reject;
    }
    if (md.label) p.label = std::string(base::trim(*md.label));

    const std::uint8_t raw_kind = raw::probe(bytes);
    if (raw_kind != raw::kNotRaw) {
        p.raw = true;
        p.format = ext_upper(path);
        auto info = raw::probe_info(bytes);
        if (info) {
            p.as_shot_wb = as_shot_wb_of(*info);
            p.embedded_lens = embedded_lens(*info);
            p.xmp = meta::embedded(bytes).xmp;
            std::tie(p.width, p.height) = raw_upright_size(*info);
            // A raw with a shortfall still counts as probed; the text records the damage beside
            // the usual fields.
            if (info->shortfall) p.damaged = raw::shortfall_text(*info->shortfall);
            return p;
        }
        const PreviewReason reason = preview_reason(bytes, info.error());
        if (!reason.usable) return error(reason.text);
        // Owns the bytes that preview_bytes views, so it has to stay in scope until the decode
        // below has finished.
        std::optional<std::vector<std::uint8_t>> preview = raw::preview::embedded_preview(bytes);
        Bytes preview_bytes;
        if (preview) {
            // The raw kind alone is not enough here: the file must also sniff as TIFF before it is
            // handed to the decoder as a picture.
            preview_bytes = *preview;
        } else if (whole_file_may_stand_in(static_cast<raw::RawFormat>(raw_kind)) &&
                   codecs::sniff(bytes) == codecs::Format::Tiff) {
            preview_bytes = bytes;
        }
        const auto unsupported = [&] {
            return error(fmt::format("unsupported raw ({}) without an embedded preview", reason.text));
        };
        if (preview_bytes.empty()) return unsupported();
        codecs::DecodeOptions options;
        options.max_pixels = codecs::kDefaultMaxPixels;
        options.fit = std::pair{kPreviewProbeHint, kPreviewProbeHint};
        auto decoded = codecs::decode(preview_bytes, options);
        if (!decoded) return unsupported();
        int orientation = decoded->orientation;
        // The preview's own orientation wins when it is 2 to 8. A value of 1 or one out of range
        // gives way to the file's metadata, and then to 1. With a preview value of 1 and metadata
        // that says 6, the sides are swapped.
        if (orientation < 2 || orientation > 8)
            orientation = md.orientation ? geom::exif_code(*md.orientation) : 1;
        // The source size is recorded rather than that of the decoded pixels, because the decode
        // was asked to fit a small box.
        p.width = decoded->source_width;
        p.height = decoded->source_height;
        if (swaps_axes(orientation)) std::swap(p.width, p.height);
        p.preview_only = reason.text;
        p.xmp = meta::embedded(bytes).xmp;
        return p;
    }

    const std::optional<codecs::Format> f = codecs::sniff(bytes);
    if (!f) return error(std::string(kUnrecognized));
    // These formats are recognised by their signatures but refused by name, before the header is
    // read, so the user learns which format it was.
    if (*f == codecs::Format::Avif || *f == codecs::Format::RawTiffLike || *f == codecs::Format::RawOther)
        return error(fmt::format("{} files are not supported yet", codecs::format_name(*f)));
    auto header = codecs::read_header(bytes);
    if (!header) return error(header.error().text());
    // A picture that no decode would hold is refused now, as each of its decodes would refuse it.
    if (auto fits = picture_fits_budget(header->width, header->height); !fits) return error(fits.error());
    p.format = format_for_ordinary(path, *f);
    p.width = header->width;
    p.height = header->height;
    if (swaps_axes(header->orientation)) std::swap(p.width, p.height);
    return p;
}

}  // namespace vm::preview::files
