// The raw image model's value types and validation.
#include <fmt/format.h>

#include <algorithm>
#include <raw/raw_image.hpp>

namespace vm::raw {

std::string RawError::message() const {
    switch (kind_) {
        case Kind::NotRaw:
            return "not a recognised raw file";
        case Kind::Unsupported:
            return fmt::format("unsupported raw variant: {}", detail_);
        case Kind::Corrupt:
            return fmt::format("corrupt raw data: {}", detail_);
        case Kind::Limit:
            return fmt::format("limit exceeded: {}", detail_);
        // The text stored with these two kinds is returned without a prefix, so it has to be a
        // complete message already.
        case Kind::Tiff:
        case Kind::Cut:
            return detail_;
    }
    return detail_;
}

std::string shortfall_text(const Shortfall& s) {
    return fmt::format(kShortfallFormat, s.rows_read, s.rows);
}

// Only whole rows count: 1000 bytes held at 300 bytes a row make 3 rows, so a 4-row image gives a
// shortfall of 3 out of 4. A row size of zero counts as complete, which also avoids dividing by
// zero.
std::optional<Shortfall> shortfall_of(std::uint64_t held, std::uint64_t row_bytes, std::uint64_t rows) {
    const std::uint64_t read = row_bytes == 0 ? rows : std::min(rows, held / row_bytes);
    if (read == rows) return std::nullopt;
    return Shortfall{static_cast<std::size_t>(read), static_cast<std::size_t>(rows)};
}

// Starts from RGGB, coded 0 red, 1 green, 2 blue, and replaces it only if there are exactly four
// letters, each R, G or B. "GBRG" becomes 1, 2, 0, 1, while a wrong length or letter quietly
// yields RGGB. The number of each colour is not tested here; is_bayer does that.
Cfa Cfa::bayer_static(std::string_view letters) {
    Cfa c{{0, 1, 1, 2}, 2, 2};
    if (letters.size() != 4) return c;
    std::vector<std::uint8_t> p;
    for (char ch : letters) {
        if (ch == 'R')
            p.push_back(0);
        else if (ch == 'G')
            p.push_back(1);
        else if (ch == 'B')
            p.push_back(2);
        else
            return c;
    }
    c.pattern = std::move(p);
    return c;
}

Cfa Cfa::xtrans() {
    static constexpr std::string_view kRows[6] = {"GGRGGB", "GGBGGR", "BRGRBG", "GGBGGR", "GGRGGB", "RBGBRG"};
    Cfa c;
    c.width = c.height = 6;
    for (auto row : kRows)
        for (char ch : row) c.pattern.push_back(ch == 'R' ? 0 : ch == 'G' ? 1 : 2);
    return c;
}

// Each cell takes the colour dx columns right and dy rows down, wrapping within the pattern. RGGB
// shifted by dx = 1, dy = 0 becomes GRBG.
Cfa Cfa::shifted(std::size_t dx, std::size_t dy) const {
    Cfa c = *this;
    // A pattern shorter than width × height would be indexed past its end, so such a layout comes
    // back unchanged.
    if (width == 0 || height == 0 || pattern.size() < width * height) return c;
    for (std::size_t r = 0; r < height; ++r)
        for (std::size_t col = 0; col < width; ++col)
            c.pattern[r * width + col] = pattern[((r + dy) % height) * width + (col + dx) % width];
    return c;
}

std::string Cfa::name() const {
    std::string s;
    for (std::uint8_t v : pattern) s += v == 0 ? 'R' : v == 1 ? 'G' : v == 2 ? 'B' : '?';
    return s;
}

// Counts colours and ignores their positions, so any arrangement of one red, two greens and one
// blue passes.
bool Cfa::is_bayer() const {
    if (width != 2 || height != 2 || pattern.size() != 4) return false;
    int n[3] = {0, 0, 0};
    for (std::uint8_t v : pattern) {
        if (v > 2) return false;
        ++n[v];
    }
    return n[0] == 1 && n[1] == 2 && n[2] == 1;
}

float BlackLevel::at(std::size_t r, std::size_t c, std::size_t k, std::size_t channels) const {
    float v = 0.0f;
    if (!values.empty()) {
        const std::size_t rr = repeat_rows == 0 ? 1 : repeat_rows;
        const std::size_t rc = repeat_cols == 0 ? 1 : repeat_cols;
        // The table runs by row, then column, then channel. With a 2 × 2 repeat and one channel, r
        // = 3 and c = 2 give (1 × 2 + 0) × 1 + 0 = 2.
        const std::size_t i = ((r % rr) * rc + (c % rc)) * channels + k;
        // An index past the table falls back to the first value, so a single level can serve all
        // positions and channels.
        v = i < values.size() ? values[i] : values[0];
    }
    if (c < delta_h.size()) v += delta_h[c];
    if (r < delta_v.size()) v += delta_v[r];
    return v;
}

Rect Rect::clipped(std::size_t w, std::size_t h) const {
    Rect out;
    // The origin is clamped first so that w - out.x cannot wrap below zero. For w = 100, x = 90
    // and width 20 leave a width of 10, and x = 120 leaves 0.
    out.x = std::min(x, w);
    out.y = std::min(y, h);
    out.width = std::min(w - out.x, width);
    out.height = std::min(h - out.y, height);
    return out;
}

std::string_view format_name(RawFormat f) {
    static constexpr std::string_view kNames[] = {"Dng", "Cr2", "Cr3", "Nef", "Nrw", "Arw", "Raf",      "Orf",
                                                  "Rw2", "Pef", "Srw", "Crw", "Mrw", "X3f", "OtherTiff"};
    const auto i = static_cast<std::size_t>(f);
    // The enumerator's value is the index, so the names must stay in the order of RawFormat.
    return i < std::size(kNames) ? kNames[i] : std::string_view("?");
}

std::size_t sample_count(const RawData& d) {
    return std::visit([](const auto& b) { return b.size(); }, d);
}

bool is_float(const RawData& d) {
    return std::holds_alternative<raster::PixelBuffer<float>>(d);
}

// A channel without its own level shares the first one, and an empty list means the full 16-bit
// range.
float RawImage::white(std::size_t k) const {
    if (k < white_levels.size()) return white_levels[k];
    if (!white_levels.empty()) return white_levels[0];
    return 65535.0f;
}

Result<void> RawImage::check(bool check_samples) const {
    if (width == 0 || height == 0 || channels < 1 || channels > 4)
        return fail(RawError::corrupt("bad dimensions"));
    if (check_samples) {
        // width × height × channels cannot be represented when it overflows; then it cannot match.
        const std::size_t n = sample_count(data);
        if (height > SIZE_MAX / width || width * height > SIZE_MAX / channels ||
            n != width * height * channels)
            return fail(RawError::corrupt("data length mismatch"));
    }
    if (cfa) {
        bool ok = cfa->width >= 1 && cfa->width <= 16 && cfa->height >= 1 && cfa->height <= 16 &&
                  cfa->pattern.size() == cfa->width * cfa->height;
        for (std::uint8_t v : cfa->pattern) ok = ok && v <= 2;
        if (!ok) return fail(RawError::unsupported(fmt::format("CFA pattern {}", cfa->name())));
    }
    const Rect& a = active_area;
    // Comparing against width - a.x, after a.x > width has been ruled out, avoids a sum that could
    // overflow.
    if (a.width == 0 || a.height == 0 || a.x > width || a.width > width - a.x || a.y > height ||
        a.height > height - a.y)
        return fail(RawError::corrupt("active area outside image"));
    return {};
}

RawInfo RawImage::info() const {
    RawInfo i;
    i.color = color;
    i.metadata = metadata;
    i.opcodes = opcodes;
    i.cfa = cfa;
    i.as_shot_multipliers = as_shot_multipliers;
    i.width = width;
    i.height = height;
    i.channels = channels;
    i.active_area = active_area;
    i.default_crop = default_crop;
    i.bits_per_sample = bits_per_sample;
    i.orientation = orientation;
    i.format = format;
    i.shortfall = shortfall;
    return i;
}

// Moves the larger members out and leaves the image's samples in place. A field added to RawInfo
// must be set both here and in info().
RawInfo RawImage::into_info() && {
    RawInfo i;
    i.color = std::move(color);
    i.metadata = std::move(metadata);
    i.opcodes = std::move(opcodes);
    i.cfa = std::move(cfa);
    i.as_shot_multipliers = as_shot_multipliers;
    i.width = width;
    i.height = height;
    i.channels = channels;
    i.active_area = active_area;
    i.default_crop = default_crop;
    i.bits_per_sample = bits_per_sample;
    i.orientation = orientation;
    i.format = format;
    i.shortfall = shortfall;
    return i;
}

}  // namespace vm::raw
