// JPEG: an own marker walk for metadata and the frame facts, libjpeg-turbo for the pixels.
//
// libjpeg reports errors by longjmp. Every call into it happens inside one of the C-style stage
// functions below, which call setjmp themselves and hold no C++ object needing destruction, so a
// longjmp never crosses a C++ frame.
#include <csetjmp>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <fmt/format.h>
#include <jerror.h>
#include <jpeglib.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <codecs/convert.hpp>
#include <codecs/exif_summary.hpp>
#include <codecs/memory_gate.hpp>
#include <cstring>
#include <memory>
#include <raster/buffer.hpp>

#include "formats.hpp"

namespace vm::codecs::jpeg {

namespace {

constexpr std::uint64_t kHeaderMaxPixels = 1ull << 30;
constexpr std::uint8_t kSOI = 0xD8, kEOI = 0xD9, kSOS = 0xDA, kTEM = 0x01;
constexpr std::uint8_t kDHT = 0xC4, kJPG = 0xC8, kDAC = 0xCC;
constexpr std::uint8_t kAPP1 = 0xE1, kAPP2 = 0xE2;
constexpr std::string_view kXmpId = "http://ns.adobe.com/xap/1.0/";  // followed by one zero byte
constexpr std::size_t kXmpIdLength = 29;
constexpr std::string_view kIccId = "ICC_PROFILE";  // followed by one zero byte
constexpr std::size_t kIccHeader = 14;
// Progressive files with more scans than this are refused (each scan costs a pass over the image).
constexpr int kMaxScans = 1000;

struct Markers {
    std::optional<std::vector<std::uint8_t>> exif, xmp, icc;
    std::uint32_t width = 0, height = 0;
    std::uint8_t components = 0, precision = 0, frame_marker = 0, scan_components = 0;
};

std::optional<Markers> parse_markers(Bytes b) {
    if (b.size() < 2 || b[0] != 0xFF || b[1] != kSOI) return std::nullopt;
    Markers m;
    std::vector<std::pair<std::uint8_t, Bytes>> chunks;
    std::size_t i = 2;
    while (i + 4 <= b.size()) {
        if (b[i] != 0xFF) {
            ++i;
            continue;
        }
        const std::uint8_t marker = b[i + 1];
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        if (marker == kTEM || (marker >= 0xD0 && marker <= 0xD8)) {
            i += 2;
            continue;
        }
        if (marker == kEOI) break;
        if (marker == kSOS) {
            m.scan_components = i + 4 < b.size() ? b[i + 4] : 0;
            break;
        }
        const std::size_t len = (std::size_t{b[i + 2]} << 8) | b[i + 3];
        if (len < 2) return std::nullopt;
        const std::size_t end = std::min(b.size(), i + 2 + len);
        const Bytes p = b.subspan(i + 4, end - (i + 4));
        if (marker >= 0xC0 && marker <= 0xCF && marker != kDHT && marker != kJPG && marker != kDAC) {
            if (p.size() >= 6 && m.components == 0) {
                m.precision = p[0];
                m.height = (std::uint32_t{p[1]} << 8) | p[2];
                m.width = (std::uint32_t{p[3]} << 8) | p[4];
                m.components = p[5];
                m.frame_marker = marker;
            }
        } else if (marker == kAPP1 && p.size() > 5) {
            static constexpr std::uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
            if (std::equal(kExif, kExif + 6, p.begin())) {
                if (!m.exif) m.exif = std::vector<std::uint8_t>(p.begin() + 6, p.end());
            } else if (p.size() >= kXmpIdLength && std::memcmp(p.data(), kXmpId.data(), kXmpId.size()) == 0 &&
                       p[kXmpId.size()] == 0 && !m.xmp) {
                const Bytes rest = p.subspan(kXmpIdLength);
                m.xmp = clean_xmp(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
            }
        } else if (marker == kAPP2 && p.size() >= kIccHeader &&
                   std::memcmp(p.data(), kIccId.data(), kIccId.size()) == 0 && p[kIccId.size()] == 0) {
            chunks.emplace_back(p[12], p.subspan(kIccHeader));
        }
        i += 2 + len;
    }
    if (!chunks.empty()) {
        std::stable_sort(chunks.begin(), chunks.end(),
                         [](const auto& a, const auto& c) { return a.first < c.first; });
        std::vector<std::uint8_t> icc;
        for (const auto& c : chunks) icc.insert(icc.end(), c.second.begin(), c.second.end());
        m.icc = std::move(icc);
    }
    return m;
}

// Whether an end-of-image marker is reachable from the start of the file.
bool reaches_eoi(Bytes b) {
    if (b.size() < 2) return false;
    std::size_t i = 2;
    while (true) {
        const void* hit = i < b.size() ? std::memchr(b.data() + i, 0xFF, b.size() - i) : nullptr;
        if (hit == nullptr) return false;
        const std::size_t at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - b.data());
        if (at + 1 >= b.size()) return false;
        const std::uint8_t next = b[at + 1];
        if (next == 0x00 || next == kTEM) {
            i = at + 2;
        } else if (next == 0xFF) {
            i = at + 1;
        } else if (next == kEOI) {
            return true;
        } else if (next >= 0xD0 && next <= 0xD8) {
            i = at + 2;
        } else {
            if (at + 3 >= b.size()) return false;
            const std::size_t len = (std::size_t{b[at + 2]} << 8) | b[at + 3];
            if (len < 2) return false;
            i = at + 2 + len;
            if (i > b.size()) return false;
        }
    }
}

// ---- libjpeg, behind C-style stage functions -------------------------------------------------------

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    char lost[JMSG_LENGTH_MAX];  // the first warning that picture data was lost, or empty
};

struct Session {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    jpeg_progress_mgr progress;
    bool created;
};

void on_error(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    std::longjmp(e->jump, 1);
}
// Whether a warning says that picture data was lost and libjpeg decoded on past it ("Corrupt JPEG data:
// bad Huffman code", "… {n} extraneous bytes before marker …", "… found marker … instead of RST…"; an
// arithmetic-coded file is refused before it is decoded).
bool loses_data(int code) {
    return code == JWRN_HUFF_BAD_CODE || code == JWRN_EXTRANEOUS_DATA || code == JWRN_MUST_RESYNC;
}

// Warnings are dropped, but for those that say the picture's data ran out ("Premature end of JPEG
// file", "Corrupt JPEG data: premature end of data segment"): libjpeg fills the rest with grey, so the
// decode fails with the warning as an error does. The first warning that data was lost is kept: the
// picture decodes, marked as damaged.
void on_message(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    const int code = cinfo->err->msg_code;
    auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (loses_data(code)) {
        if (e->lost[0] == 0) (*cinfo->err->format_message)(cinfo, e->lost);
        return;
    }
    if (code != JWRN_JPEG_EOF && code != JWRN_HIT_MARKER) return;
    (*cinfo->err->format_message)(cinfo, e->message);
    std::longjmp(e->jump, 1);
}
void on_progress(j_common_ptr cinfo) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxScans) {
        auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
        std::snprintf(e->message, sizeof e->message, "more than %d scans", kMaxScans);
        std::longjmp(e->jump, 1);
    }
}

int stage_open(Session* s, const std::uint8_t* data, std::size_t size) {
    s->cinfo.err = jpeg_std_error(&s->err.pub);
    s->err.pub.error_exit = on_error;
    s->err.pub.emit_message = on_message;
    s->err.message[0] = 0;
    s->err.lost[0] = 0;
    if (setjmp(s->err.jump)) return 0;
    jpeg_create_decompress(&s->cinfo);
    s->created = true;
    s->progress.progress_monitor = on_progress;
    s->cinfo.progress = &s->progress;
    jpeg_mem_src(&s->cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&s->cinfo, TRUE);
    return 1;
}

int stage_start(Session* s, J_COLOR_SPACE out, unsigned scale_num) {
    if (setjmp(s->err.jump)) return 0;
    s->cinfo.out_color_space = out;
    s->cinfo.scale_num = scale_num;
    s->cinfo.scale_denom = 8;
    jpeg_start_decompress(&s->cinfo);
    return 1;
}

int stage_read(Session* s, std::uint8_t* out, std::size_t row_bytes) {
    if (setjmp(s->err.jump)) return 0;
    while (s->cinfo.output_scanline < s->cinfo.output_height) {
        JSAMPROW row = out + static_cast<std::size_t>(s->cinfo.output_scanline) * row_bytes;
        if (jpeg_read_scanlines(&s->cinfo, &row, 1) != 1) break;
    }
    return 1;
}

// Up to `rows` further output rows into `out`; `*got` counts those delivered.
int stage_read_rows(Session* s, std::uint8_t* out, std::size_t row_bytes, std::size_t rows,
                    std::size_t* got) {
    *got = 0;
    if (setjmp(s->err.jump)) return 0;
    while (*got < rows && s->cinfo.output_scanline < s->cinfo.output_height) {
        JSAMPROW row = out + *got * row_bytes;
        if (jpeg_read_scanlines(&s->cinfo, &row, 1) != 1) break;
        ++*got;
    }
    return 1;
}

// Reads on to the end-of-image marker once every row is out, so that what lies between the picture data
// and that marker is seen: libjpeg's warning about bytes it skipped there means the data ended early.
// Nothing read here fails the decode: an error past the rows delivered is kept as lost data.
void stage_finish(Session* s) {
    if (setjmp(s->err.jump)) {
        if (s->err.lost[0] == 0) std::memcpy(s->err.lost, s->err.message, sizeof s->err.lost);
        return;
    }
    if (s->cinfo.output_scanline >= s->cinfo.output_height) jpeg_finish_decompress(&s->cinfo);
}

// The first warning that picture data was lost, if any.
std::optional<std::string> lost_data(const Session& s) {
    if (s.err.lost[0] == 0) return std::nullopt;
    return std::string(s.err.lost);
}

struct SessionGuard {
    Session& s;
    ~SessionGuard() {
        if (s.created) jpeg_destroy_decompress(&s.cinfo);
    }
};

Error lib_error(const Session& s) {
    return Error::malformed(Format::Jpeg, s.err.message);
}

std::uint32_t requested(std::uint32_t full, double s) {
    double v = std::ceil(s * full);
    if (!(v >= 0.0)) v = 0.0;
    if (v > 4294967295.0) v = 4294967295.0;
    auto r = static_cast<std::uint32_t>(v);
    r = std::min<std::uint32_t>(r, 65535);
    return r == 0 ? 1 : r;
}

std::uint32_t scaled(std::uint32_t full, unsigned k) {
    return static_cast<std::uint32_t>((std::uint64_t{full} * k + 7) / 8);
}

}  // namespace

Result<Dims> header(Bytes bytes) {
    const auto m = parse_markers(bytes);
    if (!m) return base::unexpected(Error::malformed(Format::Jpeg, "missing SOI"));
    if (m->components == 0) return base::unexpected(Error::malformed(Format::Jpeg, "no frame header"));
    if (m->width == 0 || m->height == 0)
        return base::unexpected(Error::malformed(Format::Jpeg, "zero dimension"));
    if (std::uint64_t{m->width} * m->height > kHeaderMaxPixels)
        return base::unexpected(Error::too_large(m->width, m->height));
    if (m->frame_marker < 0xC0 || m->frame_marker > 0xC3)
        return base::unexpected(Error::unsupported(Format::Jpeg, "arithmetic-coded or hierarchical JPEG"));
    if (m->components != 1 && m->components != 3 && m->components != 4)
        return base::unexpected(
            Error::malformed(Format::Jpeg, fmt::format("{} colour components", m->components)));
    if (m->scan_components == 0 || !reaches_eoi(bytes))
        return base::unexpected(Error::malformed(
            Format::Jpeg, "truncated: the image data doesn't end with an end-of-image marker"));
    std::uint16_t orientation = 1;
    if (m->exif) orientation = exif::summarize(*m->exif).orientation.value_or(1);
    return Dims{m->width, m->height, orientation};
}

namespace {

// What the markers decide before libjpeg starts: the output colour space and scale.
struct Plan {
    Markers m;
    bool second = false;  // output rows may end early (a multi-scan or scaled decode)
    unsigned k = 8;       // the output is k/8 of the frame
    J_COLOR_SPACE out = JCS_RGB;
};

Result<Plan> plan(Bytes bytes, const DecodeOptions& options) {
    auto markers = parse_markers(bytes);
    if (!markers) return base::unexpected(Error::malformed(Format::Jpeg, "missing SOI"));
    Plan p;
    p.m = std::move(*markers);
    const Markers& m = p.m;
    if (m.components == 0) return base::unexpected(Error::malformed(Format::Jpeg, "no frame header"));
    if (m.width == 0 || m.height == 0)
        return base::unexpected(Error::malformed(Format::Jpeg, "zero dimension"));
    if (std::uint64_t{m.width} * m.height > options.max_pixels || !gate_allows(m.width, m.height))
        return base::unexpected(Error::too_large(m.width, m.height));

    bool downscale = false;
    std::uint32_t tw = 0, th = 0;
    if (options.fit && options.fit->first != 0 && options.fit->second != 0) {
        tw = options.fit->first;
        th = options.fit->second;
        const std::uint64_t dw = std::min<std::uint64_t>(2ull * tw, UINT32_MAX);
        const std::uint64_t dh = std::min<std::uint64_t>(2ull * th, UINT32_MAX);
        downscale = m.width >= dw || m.height >= dh;
    }
    const bool sequential = m.frame_marker == 0xC0 || m.frame_marker == 0xC1;
    p.second = m.components == 4 || downscale || m.precision >= 9 ||
               (sequential && m.scan_components < m.components);
    p.out = m.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    if (p.second) {
        if (m.components == 4) p.out = JCS_CMYK;
        if (downscale) {
            const double sc =
                std::min({static_cast<double>(tw) / m.width, static_cast<double>(th) / m.height, 1.0});
            const std::uint32_t rw = requested(m.width, sc), rh = requested(m.height, sc);
            for (unsigned cand : {1u, 2u, 4u}) {
                if (scaled(m.width, cand) >= rw || scaled(m.height, cand) >= rh) {
                    p.k = cand;
                    break;
                }
            }
        }
    }
    return p;
}

// Opens the session and starts libjpeg's decompression as the plan says, checking every size before
// libjpeg's buffers exist.
Result<void> start(Session& s, Bytes bytes, const Plan& p, const DecodeOptions& options) {
    if (!stage_open(&s, bytes.data(), bytes.size())) return base::unexpected(lib_error(s));
    // libjpeg reads the first frame header itself; its size is checked before its buffers exist.
    if (s.cinfo.image_width != p.m.width || s.cinfo.image_height != p.m.height) {
        if (auto c = convert::check_decode_size(Format::Jpeg, s.cinfo.image_width, s.cinfo.image_height,
                                                options.max_pixels);
            !c)
            return base::unexpected(c.error());
    }
    if (!stage_start(&s, p.out, p.k)) return base::unexpected(lib_error(s));
    const std::size_t w = s.cinfo.output_width, h = s.cinfo.output_height;
    if (w == 0 || h == 0) return base::unexpected(Error::malformed(Format::Jpeg, "no info"));
    // The output is never larger than the frame, which passed the pixel limit.
    if (std::uint64_t{w} * h > options.max_pixels) return base::unexpected(Error::too_large(w, h));
    return {};
}

std::optional<convert::ColourModel> colour_model(std::size_t comps) {
    switch (comps) {
        case 1:
            return convert::ColourModel::Gray;
        case 3:
            return convert::ColourModel::Rgb;
        case 4:
            return convert::ColourModel::Cmyk;
        default:
            return std::nullopt;
    }
}

convert::Meta meta_of(Markers& m, std::optional<NamedSpace> fallback) {
    convert::Meta meta;
    if (fallback && !m.icc && !m.exif)
        meta.declared = SourceSpace::from_named(*fallback, SpaceOrigin::Declared);
    meta.icc = std::move(m.icc);
    meta.exif = std::move(m.exif);
    meta.xmp = std::move(m.xmp);
    return meta;
}

// The started decode read whole and handed to the conversion step.
Result<Decoded> read_and_finish(Session& s, Plan& p, convert::Meta meta, const DecodeOptions& options) {
    const std::size_t w = s.cinfo.output_width, h = s.cinfo.output_height;
    const std::size_t comps = static_cast<std::size_t>(s.cinfo.output_components);
    // A large fresh array: marked for huge pages before its first write, as large pixel arrays are.
    std::vector<std::uint8_t> samples;
    samples.reserve(w * h * comps);
    raster::advise_huge_pages(samples.data(), w * h * comps);
    samples.resize(w * h * comps);
    if (!stage_read(&s, samples.data(), w * comps)) return base::unexpected(lib_error(s));
    if (!p.second && s.cinfo.output_scanline < h)
        return base::unexpected(Error::malformed(Format::Jpeg, "short output"));
    stage_finish(&s);
    std::optional<std::string> damaged = lost_data(s);

    const auto model = colour_model(comps);
    if (!model)
        return base::unexpected(Error::malformed(Format::Jpeg, fmt::format("{} colour components", comps)));
    if (*model == convert::ColourModel::Cmyk)
        for (auto& v : samples) v = static_cast<std::uint8_t>(255 - v);
    convert::Buf buf;
    buf.width = w;
    buf.height = h;
    buf.model = *model;
    buf.samples = std::move(samples);
    buf.bit_depth = 8;
    auto decoded =
        convert::finish(Format::Jpeg, std::move(buf), std::move(meta), p.m.width, p.m.height, options);
    if (decoded) decoded->damaged = std::move(damaged);
    return decoded;
}

// Output rows decoded and converted together by the 8-bit road, and the bands decoded ahead of their
// conversion.
constexpr std::size_t kBandRows = 64;
constexpr std::size_t kBandSlots = 4;

}  // namespace

Result<Decoded> decode_with_fallback(Bytes bytes, const DecodeOptions& options,
                                     std::optional<NamedSpace> fallback) {
    auto p = plan(bytes, options);
    if (!p) return base::unexpected(std::move(p.error()));
    Session s{};
    SessionGuard guard{s};
    if (auto started = start(s, bytes, *p, options); !started) return base::unexpected(started.error());
    return read_and_finish(s, *p, meta_of(p->m, fallback), options);
}

Result<raster::Image<raster::Rgba8>> decode_srgb8(Bytes bytes, const DecodeOptions& options) {
    auto p = plan(bytes, options);
    if (!p) return base::unexpected(std::move(p.error()));
    Session s{};
    SessionGuard guard{s};
    if (auto started = start(s, bytes, *p, options); !started) return base::unexpected(started.error());
    const std::size_t w = s.cinfo.output_width, h = s.cinfo.output_height;
    const std::size_t comps = static_cast<std::size_t>(s.cinfo.output_components);
    convert::Meta meta = meta_of(p->m, std::nullopt);
    const auto model = colour_model(comps);
    const bool resampled = options.fit && options.fit->first > 0 && options.fit->second > 0 &&
                           (w > options.fit->first || h > options.fit->second);
    std::optional<convert::ColourRoad> road;
    if (model && *model != convert::ColourModel::Cmyk && !resampled) {
        road = convert::colour_road(*model, false, meta);
        if (road->kind != convert::ColourRoad::Kind::Curves) road.reset();
    }
    if (!road) {
        // Colour management, CMYK or a fit that resamples: through the linear picture.
        auto d = read_and_finish(s, *p, std::move(meta), options);
        if (!d) return base::unexpected(std::move(d.error()));
        return Decoded::to_srgb8(*d);
    }
    // Bands of rows, decoded on this thread into a ring of small sample arrays; each band is converted
    // straight into the output by a task of the pool while the next ones are decoded. A band's array is
    // used again once its conversion is done; when it is not, every conversion started is waited for
    // (the waiting thread runs those still queued itself).
    const convert::Srgb8Rows rows(*road, *model);
    auto out = raster::Image<raster::Rgba8>::uninitialized(w, h);
    const std::size_t row_bytes = w * comps;
    // Written by libjpeg before they are read: not cleared.
    std::array<std::unique_ptr<std::uint8_t[]>, kBandSlots> band;
    for (auto& b : band) b = std::make_unique_for_overwrite<std::uint8_t[]>(kBandRows * row_bytes);
    std::array<std::atomic<bool>, kBandSlots> converting{};
    tbb::task_group conversions;
    // Every conversion ends before the arrays it reads go, on every return.
    struct WaitAll {
        tbb::task_group& g;
        ~WaitAll() { g.wait(); }
    } wait_all{conversions};
    bool ended = false;
    for (std::size_t y0 = 0; y0 < h; y0 += kBandRows) {
        const std::size_t slot = y0 / kBandRows % kBandSlots;
        if (converting[slot].load(std::memory_order_acquire)) conversions.wait();
        std::uint8_t* into = band[slot].get();
        const std::size_t n = std::min(kBandRows, h - y0);
        std::size_t got = 0;
        if (!ended) {
            if (!stage_read_rows(&s, into, row_bytes, n, &got)) return base::unexpected(lib_error(s));
            ended = got < n;
        }
        // Rows libjpeg did not deliver read as zero samples, as in the whole-picture road.
        std::fill(into + got * row_bytes, into + n * row_bytes, std::uint8_t{0});
        converting[slot].store(true, std::memory_order_relaxed);
        conversions.run([&, y0, n, slot] {
            for (std::size_t r = 0; r < n; ++r)
                rows.convert(band[slot].get() + r * row_bytes, w, out.pixels.data() + (y0 + r) * w);
            converting[slot].store(false, std::memory_order_release);
        });
    }
    conversions.wait();
    if (!p->second && s.cinfo.output_scanline < h)
        return base::unexpected(Error::malformed(Format::Jpeg, "short output"));
    return out;
}

}  // namespace vm::codecs::jpeg
