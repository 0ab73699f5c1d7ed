// Reading denoised-picture files: the fixed part, then only the strips a window touches, inflated in
// batches in parallel and shrunk by blocks while they are decoded.

#include <fmt/format.h>
#include <libdeflate.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <denoise_core/half.hpp>
#include <denoise_core/product.hpp>
#include <denoise_core/records_json.hpp>
#include <limits>
#include <memory>
#include <raster/par_for.hpp>
#include <system_error>

namespace vm::denoise_core::product {

namespace {

// A four-byte mark, the version at byte 4 and the header's length at byte 8. The header text
// follows, then the strip table, then the packed strips.
constexpr std::uint64_t kFixedBytes = 12;
// The packed length and then the checksum, both 32-bit little-endian.
constexpr std::uint64_t kEntryBytes = 8;
constexpr std::uint8_t kReadVersion = 1;
// Three channels of 16-bit halves, each split into a plane of low bytes and a plane of high bytes.
constexpr std::size_t kReadPlanes = 6;
// Limits how many strips are held in memory at once, packed and inflated, whatever the size of the
// window.
constexpr std::size_t kBatch = 8;
// A strip never deflates to more than twice its 768 bytes per column, plus this.
constexpr std::uint64_t kStripBytesPerColumn = 1536;
constexpr std::uint64_t kStripSlack = 4096;
constexpr std::size_t kReadBuffer = 8192;

ProductError read_io_error(int error) {
    return ProductError::io(std::generic_category().message(error));
}
vm::unexpected<ProductError> invalid(std::string text) {
    return vm::unexpected(ProductError::invalid(std::move(text)));
}

// Built byte by byte, so neither the machine's byte order nor the alignment of p matters.
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

vm::expected<void, ProductError> read_exact(std::FILE* f, std::uint8_t* out, std::size_t n) {
    // Returns before fread, since an empty vector may hand over a null pointer.
    if (n == 0) return {};
    if (std::fread(out, 1, n, f) == n) return {};
    // A short count means either a failed read or the end of the file, and ferror tells them
    // apart. EIO stands in when errno was left at zero.
    if (std::ferror(f)) return vm::unexpected(read_io_error(errno != 0 ? errno : EIO));
    return vm::unexpected(ProductError::io("the file ends early"));
}

// Owns the stream and closes it once, which is why it can't be copied. A failed open leaves f
// null, so callers must test it.
struct File {
    std::FILE* f = nullptr;
    explicit File(const std::filesystem::path& path) : f(std::fopen(path.c_str(), "rbe")) {
        if (f) std::setvbuf(f, nullptr, _IOFBF, kReadBuffer);
    }
    ~File() {
        if (f) std::fclose(f);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
};

vm::expected<std::uint64_t, ProductError> file_length(std::FILE* f) {
    struct stat st {};
    if (::fstat(::fileno(f), &st) != 0) return vm::unexpected(read_io_error(errno));
    return static_cast<std::uint64_t>(st.st_size);
}

// The file sits behind a pointer because File itself can't be moved. The stream stands just after
// the strip table.
struct Opened {
    std::unique_ptr<File> file;
    Start start;
};

vm::expected<Opened, ProductError> open_start(const std::filesystem::path& path) {
    errno = 0;
    auto file = std::make_unique<File>(path);
    if (!file->f) return vm::unexpected(read_io_error(errno));
    auto start = read_start(file->f);
    if (!start) return vm::unexpected(start.error());
    return Opened{std::move(file), std::move(*start)};
}

// The rows of one strip that are inside the window, decoded and gathered into blocks.
class Shrinker {
  public:
    // Rows must arrive from top to bottom without gaps, since add_row takes the output row from
    // its own counters. One object serves all strips, so a block may begin in one strip and end in
    // the next. With t = 1 there is nothing to average and keep_clipped has no effect.
    Shrinker(Picture& out, const Window& w, std::uint64_t t, float clip, bool keep_clipped,
             std::vector<float>& sums, std::vector<float>& maxima)
        : out_(out), w_(w), t_(t), clip_(clip), keep_(keep_clipped && t > 1), sums_(sums), maxima_(maxima) {
        reset();
    }

    // Row y of the picture (inside the window) from planes of `columns` pixels, row `r` of the strip.
    void add_row(const std::uint8_t* planes, std::size_t p, std::size_t columns, std::size_t r) {
        const auto& table = f16_table();
        const std::size_t base = r * columns + w_.left;
        const auto value = [&](std::size_t c, std::size_t i) {
            // Channel c has its low bytes in plane 2c and its high bytes in plane 2c + 1. With p =
            // 100, green at i = 5 joins bytes 205 and 305 into the index of the table.
            return table[planes[2 * c * p + i] | planes[(2 * c + 1) * p + i] << 8];
        };
        // Without shrinking, rows go straight to the output and the sums stay unused.
        if (t_ == 1) {
            raster::RgbF* row = out_.pixels.data() + out_row_ * out_.width;
            for (std::size_t j = 0; j < out_.width; ++j)
                row[j] = {value(0, base + j), value(1, base + j), value(2, base + j)};
            ++out_row_;
            return;
        }
        for (std::size_t j = 0; j < out_.width; ++j) {
            // The last block may be narrower: a width of 10 with t = 4 gives columns 0–3, 4–7 and
            // 8–9.
            const std::size_t from = j * t_, to = std::min<std::size_t>(w_.width, from + t_);
            for (std::size_t x = from; x < to; ++x)
                for (std::size_t c = 0; c < 3; ++c) {
                    const float v = value(c, base + x);
                    sums_[3 * j + c] += v;
                    if (v > maxima_[3 * j + c]) maxima_[3 * j + c] = v;
                }
        }
        ++gathered_;
        ++seen_;
        // The second test closes a last block with fewer than t rows, which would otherwise never
        // be written.
        if (gathered_ == t_ || seen_ == w_.height) emit();
    }

  private:
    void reset() {
        std::fill(sums_.begin(), sums_.end(), 0.0f);
        // Starting from the lowest float rather than 0 lets a block of negative values find its
        // true maximum.
        std::fill(maxima_.begin(), maxima_.end(), std::numeric_limits<float>::lowest());
        // seen_ and out_row_ run on through the whole window and must not be cleared here.
        gathered_ = 0;
    }
    void emit() {
        raster::RgbF* row = out_.pixels.data() + out_row_ * out_.width;
        for (std::size_t j = 0; j < out_.width; ++j) {
            const std::size_t cols = std::min<std::size_t>(w_.width - j * t_, t_);
            // Divides by the samples really gathered, so edge blocks aren't darkened. A block 2
            // columns wide and 4 rows high is scaled by 1/8.
            const float scale = 1.0f / static_cast<float>(gathered_ * cols);
            float v[3];
            for (std::size_t c = 0; c < 3; ++c) {
                v[c] = sums_[3 * j + c] * scale;
                // Averaging would pull a clipped highlight below the clip level. With clip 1.0 and
                // samples 1.0, 0.2, 0.2 and 0.2 the mean is 0.4, but 1.0 is kept. The choice is
                // made for each channel separately.
                if (keep_ && maxima_[3 * j + c] >= clip_) v[c] = maxima_[3 * j + c];
            }
            row[j] = {v[0], v[1], v[2]};
        }
        ++out_row_;
        reset();
    }

    Picture& out_;
    Window w_;
    std::uint64_t t_;
    float clip_;
    bool keep_;
    // Borrowed from read_window, which sizes both for three channels per output column; they and
    // the picture must outlive this object.
    std::vector<float>& sums_;
    std::vector<float>& maxima_;
    std::uint64_t gathered_ = 0;
    std::uint64_t seen_ = 0;
    std::uint64_t out_row_ = 0;
};

// Holds either the planes or an error. Parallel workers can't return early from read_window, so
// each leaves its outcome in its own slot.
struct Inflated {
    std::vector<std::uint8_t> planes;
    std::optional<ProductError> error;
};

void inflate_strip(const std::vector<std::uint8_t>& packed, const StripEntry& entry, std::size_t index,
                   std::size_t expected, Inflated& out) {
    // The checksum covers the packed bytes, so damage is found before anything is allocated or
    // inflated. An empty strip counts as checksum 0.
    if ((packed.empty() ? 0u : libdeflate_crc32(0, packed.data(), packed.size())) != entry.crc) {
        out.error = ProductError::invalid(fmt::format("strip {} is damaged", index));
        return;
    }
    auto planes = allocate<std::uint8_t>(expected, 0);
    if (!planes) {
        out.error = planes.error();
        return;
    }
    // One decompressor per strip, because libdeflate's can't be used by two threads at once.
    std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> d(
        libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
    if (!d) {
        out.error = ProductError::invalid("not enough memory for the denoised picture");
        return;
    }
    std::size_t produced = 0;
    // Because produced is passed, libdeflate reports success even when the stream fills less than
    // the buffer; the comparison with expected below catches that.
    const auto result = libdeflate_deflate_decompress(d.get(), packed.data(), packed.size(), planes->data(),
                                                      planes->size(), &produced);
    if (result == LIBDEFLATE_INSUFFICIENT_SPACE) {
        out.error = ProductError::invalid(fmt::format("strip {}: more data than the strip holds", index));
    } else if (result != LIBDEFLATE_SUCCESS) {
        out.error = ProductError::invalid(fmt::format("strip {}: invalid deflate stream", index));
    } else if (produced != expected) {
        out.error = ProductError::invalid(fmt::format("strip {} has the wrong size", index));
    } else {
        out.planes = std::move(*planes);
    }
}

}  // namespace

// Reads strictly forward and leaves the stream at the first packed strip. The length it returns is
// what the whole file should measure, which callers compare with the real one.
vm::expected<Start, ProductError> read_start(std::FILE* file) {
    std::uint8_t fixed[kFixedBytes];
    if (auto ok = read_exact(file, fixed, sizeof fixed); !ok) return vm::unexpected(ok.error());
    if (std::memcmp(fixed, "VMDN", 4) != 0 || fixed[4] != kReadVersion)
        return invalid("not a denoised picture of this version");
    const std::uint32_t header_bytes = le32(fixed + 8);
    // Checked before the allocation, since the number comes straight from the file.
    if (header_bytes > kMaxHeaderBytes) return invalid("the header is too large");
    auto text = allocate<std::uint8_t>(header_bytes, 0);
    if (!text) return vm::unexpected(text.error());
    if (auto ok = read_exact(file, text->data(), text->size()); !ok) return vm::unexpected(ok.error());
    auto header = read_header(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    if (!header) return invalid(header.error().to_string());
    const Header& h = *header;
    std::uint64_t pixels = 0;
    // These bounds also keep the later products of width, rows and planes small, so they come
    // before any such arithmetic.
    if (h.width == 0 || h.height == 0 || h.width > kMaxSide || h.height > kMaxSide ||
        __builtin_mul_overflow(h.width, h.height, &pixels) || pixels > kMaxPixels || h.strip != kStripRows)
        return invalid("the size is not usable");
    // Rounded up, so a height of 2 · kStripRows + 1 gives three strips, the last with one row.
    const std::size_t n = (h.height + kStripRows - 1) / kStripRows;
    const std::uint64_t largest = h.width * kStripBytesPerColumn + kStripSlack;
    Start start{*header, header_bytes, {}, kFixedBytes + header_bytes + kEntryBytes * n};
    start.strips.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        std::uint8_t entry[kEntryBytes];
        if (auto ok = read_exact(file, entry, sizeof entry); !ok) return vm::unexpected(ok.error());
        const StripEntry e{le32(entry), le32(entry + 4)};
        // Caps what read_window later allocates for a strip on the word of this table.
        if (e.length > largest) return invalid("a strip is larger than it can be");
        start.strips.push_back(e);
        start.length += e.length;
    }
    return start;
}

// Any failure to open or parse counts as not current. The key and the file length are compared,
// but strips aren't inflated, so damage inside one shows up only in read_window.
bool is_current(const std::filesystem::path& path, std::string_view key) {
    auto opened = open_start(path);
    if (!opened || opened->start.header.key != key) return false;
    auto length = file_length(opened->file->f);
    return length && *length == opened->start.length;
}

vm::expected<Header, ProductError> read_header_at(const std::filesystem::path& path) {
    auto opened = open_start(path);
    if (!opened) return vm::unexpected(opened.error());
    return std::move(opened->start.header);
}

// Checks the key before the length, so a stale file is reported as out of date rather than as
// malformed. Strips are then read in order, inflated in parallel and fed in order to one Shrinker.
vm::expected<Picture, ProductError> read_window(const std::filesystem::path& path, std::string_view key,
                                                std::optional<Window> window, float clip, std::uint64_t block,
                                                bool keep_clipped) {
    // A block of 0 is taken as 1, which keeps the divisions below from dividing by zero.
    const std::uint64_t t = std::clamp<std::uint64_t>(block, 1, kMaxBlock);
    auto opened = open_start(path);
    if (!opened) return vm::unexpected(opened.error());
    const Start& start = opened->start;
    std::FILE* f = opened->file->f;
    if (start.header.key != key) return vm::unexpected(ProductError::out_of_date());
    auto length = file_length(f);
    if (!length) return vm::unexpected(length.error());
    if (*length != start.length) return invalid("the file is not the length its header says");

    const std::uint64_t W = start.header.width, H = start.header.height;
    Window w = window.value_or(Window{0, 0, W, H});
    // Comparing with W − left avoids the overflow that left + width could have; the earlier test
    // of left against W keeps the subtraction from wrapping.
    if (w.width == 0 || w.height == 0 || w.left >= W || w.top >= H || w.width > W - w.left ||
        w.height > H - w.top)
        return invalid("the window does not lie inside the picture");
    std::uint64_t out_w = 0, out_h = 0;
    // A requested window is cut to whole blocks, while the full picture keeps its partial edge
    // blocks. A width of 10 with t = 4 gives 2 columns from 8 samples in the first case and 3
    // columns from all 10 in the second.
    if (window) {
        if (w.width < t || w.height < t) return invalid("the window is smaller than one block");
        out_w = w.width / t;
        out_h = w.height / t;
        w.width = out_w * t;
        w.height = out_h * t;
    } else {
        out_w = (w.width + t - 1) / t;
        out_h = (w.height + t - 1) / t;
    }
    Picture out;
    try {
        // May start uninitialized because the Shrinker writes each output row in full once its
        // block is complete.
        out = Picture::uninitialized(out_w, out_h);
    } catch (const std::bad_alloc&) {
        return invalid("not enough memory for the denoised picture");
    }
    auto sums = allocate<float>(3 * out_w, 0.0f);
    if (!sums) return vm::unexpected(sums.error());
    auto maxima = allocate<float>(3 * out_w, 0.0f);
    if (!maxima) return vm::unexpected(maxima.error());
    Shrinker shrink(out, w, t, clip, keep_clipped, *sums, *maxima);

    // The last strip is inclusive. The height is at least 1 here, so subtracting 1 can't wrap.
    const std::size_t first = w.top / kStripRows, last = (w.top + w.height - 1) / kStripRows;
    std::uint64_t skip = kFixedBytes + start.header_bytes + kEntryBytes * start.strips.size();
    // Strips lie back to back in table order, so the lengths before the first one needed give its
    // position.
    for (std::size_t k = 0; k < first; ++k) skip += start.strips[k].length;
    if (skip > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return invalid("the file is too large");
    // One seek is enough, as the strips from first to last are then read one after another.
    if (::fseeko(f, static_cast<off_t>(skip), SEEK_SET) != 0) return vm::unexpected(read_io_error(errno));

    for (std::size_t b = first; b <= last; b += kBatch) {
        const std::size_t count = std::min(kBatch, last + 1 - b);
        std::vector<std::vector<std::uint8_t>> packed(count);
        std::vector<Inflated> inflated(count);
        // Reading stays on this thread because all strips share one stream position; only the
        // inflating is spread out.
        for (std::size_t i = 0; i < count; ++i) {
            if (b + i >= start.strips.size()) return invalid("a strip is missing");
            auto bytes = allocate<std::uint8_t>(start.strips[b + i].length, 0);
            if (!bytes) return vm::unexpected(bytes.error());
            if (auto ok = read_exact(f, bytes->data(), bytes->size()); !ok) return vm::unexpected(ok.error());
            packed[i] = std::move(*bytes);
        }
        raster::par_for(count, [&](std::size_t i) {
            const std::size_t k = b + i;
            // The last strip of the picture may have fewer rows, and its planes are shorter to
            // match.
            const std::size_t rows = std::min<std::uint64_t>(kStripRows, H - k * kStripRows);
            inflate_strip(packed[i], start.strips[k], k, kReadPlanes * rows * W, inflated[i]);
        });
        // Goes in strip order, as the Shrinker needs, so with several damaged strips the first one
        // is reported. Buffers are released as soon as they are used.
        for (std::size_t i = 0; i < count; ++i) {
            if (inflated[i].error) return vm::unexpected(std::move(*inflated[i].error));
            packed[i] = {};
            const std::size_t k = b + i;
            const std::uint64_t row0 = k * kStripRows;
            const std::size_t rows = std::min<std::uint64_t>(kStripRows, H - row0);
            const std::size_t p = rows * W;
            // Takes just the rows that the strip and the window share, since the window may begin
            // or end inside a strip.
            for (std::uint64_t y = std::max(row0, w.top); y < std::min(row0 + rows, w.top + w.height); ++y)
                shrink.add_row(inflated[i].planes.data(), p, W, y - row0);
            inflated[i].planes = {};
        }
    }
    return out;
}

vm::expected<Picture, ProductError> read(const std::filesystem::path& path, std::string_view key,
                                         std::uint64_t block) {
    // The clip level has no effect here, as keep_clipped is false.
    return read_window(path, key, std::nullopt, 1.0f, block, false);
}

}  // namespace vm::denoise_core::product
