// Writing a denoised-picture file: strips converted and deflated in parallel, then one file written
// under a temporary name and renamed into place.

#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <denoise_core/half.hpp>
#include <denoise_core/product.hpp>
#include <denoise_core/records_json.hpp>
#include <memory>
#include <raster/par_for.hpp>
#include <system_error>

namespace vm::denoise_core::product {

namespace {

// One level for the whole file; every strip is compressed with its own compressor at this setting.
constexpr int kDeflateLevel = 3;
constexpr std::size_t kWriteBuffer = 8192;
// Three channels of 16 bits, each split into a low-byte plane and a high-byte plane.
constexpr std::size_t kPlanes = 6;
constexpr std::uint32_t kVersion = 1;
constexpr std::array<char, 4> kMagic = {'V', 'M', 'D', 'N'};

// One compressed run of rows and the checksum of those compressed bytes, held in memory until the
// file is written.
struct Strip {
    std::vector<std::uint8_t> bytes;
    std::uint32_t crc = 0;
};

ProductError io_error(int error) {
    return ProductError::io(std::generic_category().message(error));
}

// Rows [first, first + rows) as six byte planes, deflated.
vm::expected<Strip, ProductError> make_strip(const Picture& image, std::uint64_t first, std::uint64_t rows) {
    const std::size_t p = rows * image.width;
    auto planes = allocate<std::uint8_t>(kPlanes * p, 0);
    if (!planes) return vm::unexpected(planes.error());
    const raster::RgbF* px = image.pixels.data() + first * image.width;
    std::uint8_t* out = planes->data();
    for (std::size_t i = 0; i < p; ++i) {
        const std::uint16_t h[3] = {to_f16(px[i].r), to_f16(px[i].g), to_f16(px[i].b)};
        for (std::size_t c = 0; c < 3; ++c) {
            // Channel c fills planes 2c (low bytes) and 2c + 1 (high bytes). Green of 1.0 is
            // 0x3C00 as a half, so plane 2 gets 0x00 and plane 3 gets 0x3C. Grouping like bytes
            // gives deflate longer runs to work with.
            out[2 * c * p + i] = static_cast<std::uint8_t>(h[c] & 0xffu);
            out[(2 * c + 1) * p + i] = static_cast<std::uint8_t>(h[c] >> 8);
        }
    }
    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
        libdeflate_alloc_compressor(kDeflateLevel), &libdeflate_free_compressor);
    if (!compressor)
        return vm::unexpected(ProductError::invalid("not enough memory for the denoised picture"));
    // The bound is the worst-case compressed size for this input, so the compressor has room to
    // finish even when the planes do not shrink.
    auto packed =
        allocate<std::uint8_t>(libdeflate_deflate_compress_bound(compressor.get(), planes->size()), 0);
    if (!packed) return vm::unexpected(packed.error());
    const std::size_t n = libdeflate_deflate_compress(compressor.get(), planes->data(), planes->size(),
                                                      packed->data(), packed->size());
    packed->resize(n);
    // The buffer was sized for the worst case, and finished strips stay in memory together until
    // the write, so the spare room is given back here.
    packed->shrink_to_fit();
    Strip s;
    // The checksum covers the deflated bytes, not the planes, so a strip can be checked before it
    // is inflated.
    s.crc = n == 0 ? 0 : libdeflate_crc32(0, packed->data(), n);
    s.bytes = std::move(*packed);
    return s;
}

// Appends the lowest byte first whatever the machine's byte order: 1 becomes 01 00 00 00.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A file written through a buffer of 8,192 bytes.
class Output {
  public:
    explicit Output(int fd) : fd_(fd) { buffer_.reserve(kWriteBuffer); }
    vm::expected<void, ProductError> put(const std::uint8_t* data, std::size_t n) {
        while (n > 0) {
            // The buffer is never full at this point, because a full one is flushed below, so take
            // is at least 1 and the loop moves on.
            const std::size_t take = std::min(n, kWriteBuffer - buffer_.size());
            buffer_.insert(buffer_.end(), data, data + take);
            data += take;
            n -= take;
            if (buffer_.size() == kWriteBuffer)
                if (auto ok = flush(); !ok) return ok;
        }
        return {};
    }
    vm::expected<void, ProductError> flush() {
        std::size_t done = 0;
        while (done < buffer_.size()) {
            // A write may accept fewer bytes than offered, so done tracks the progress and the
            // rest is offered again. An interrupted call is simply repeated.
            const ssize_t w = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
            if (w < 0) {
                if (errno == EINTR) continue;
                return vm::unexpected(io_error(errno));
            }
            done += static_cast<std::size_t>(w);
        }
        buffer_.clear();
        return {};
    }

  private:
    int fd_;
    std::vector<std::uint8_t> buffer_;
};

// Layout: magic, version, header length, header text, then length and checksum for each strip,
// then the strip bytes in order. With a 60-byte header and 3 strips, the first strip begins at
// byte 12 + 60 + 24 = 96.
vm::expected<void, ProductError> write_file(const std::filesystem::path& tmp, const std::string& header,
                                            const std::vector<Strip>& strips) {
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return vm::unexpected(io_error(errno));
    Output out(fd);
    std::vector<std::uint8_t> fixed(kMagic.begin(), kMagic.end());
    put32(fixed, kVersion);
    put32(fixed, static_cast<std::uint32_t>(header.size()));
    fixed.insert(fixed.end(), header.begin(), header.end());
    for (const auto& s : strips) {
        put32(fixed, static_cast<std::uint32_t>(s.bytes.size()));
        put32(fixed, s.crc);
    }
    auto ok = out.put(fixed.data(), fixed.size());
    for (std::size_t i = 0; ok && i < strips.size(); ++i)
        ok = out.put(strips[i].bytes.data(), strips[i].bytes.size());
    if (ok) ok = out.flush();
    // Closing comes even after a failed write. Its own error counts only if nothing failed
    // earlier, so the first cause is the one reported.
    if (::close(fd) != 0 && ok) return vm::unexpected(io_error(errno));
    return ok;
}

}  // namespace

vm::expected<void, ProductError> write(const std::filesystem::path& path, const Picture& image,
                                       std::string_view key) {
    const std::uint64_t w = image.width, h = image.height;
    std::uint64_t count = 0;
    // The side limits and the overflow test come before count is used, and the pixel count must
    // match exactly because make_strip indexes by width without further checks.
    if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide || __builtin_mul_overflow(w, h, &count) ||
        count > kMaxPixels || image.pixels.size() != count)
        return vm::unexpected(ProductError::invalid("the picture has no usable size"));

    // Rounds up, so a short last strip is kept: 10 rows in strips of 4 would give 3 strips, the
    // last with 2 rows.
    const std::size_t n = (h + kStripRows - 1) / kStripRows;
    std::vector<Strip> strips;
    std::vector<std::optional<ProductError>> failures;
    try {
        strips.resize(n);
        failures.resize(n);
    } catch (const std::bad_alloc&) {
        return vm::unexpected(ProductError::invalid("not enough memory for the denoised picture"));
    }
    // Each job writes only to slot k of strips or failures, so no lock is needed.
    raster::par_for(n, [&](std::size_t k) {
        const std::uint64_t first = k * kStripRows;
        auto s = make_strip(image, first, std::min(kStripRows, h - first));
        if (s)
            strips[k] = std::move(*s);
        else
            failures[k] = s.error();
    });
    // Failures are looked at in strip order, so the lowest failed strip decides the error,
    // whichever job ended first.
    for (auto& f : failures)
        if (f) return vm::unexpected(std::move(*f));

    const std::string header = header_text(w, h, kStripRows, key);
    std::filesystem::path tmp = path;
    // The temporary file sits in the target's own folder, so the rename stays on one file system
    // and readers see either the old file or the complete new one.
    tmp.replace_extension("tmp");
    std::error_code ec;
    const auto folder = path.parent_path();
    vm::expected<void, ProductError> ok;
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    if (ec)
        ok = vm::unexpected(ProductError::io(ec.message()));
    else
        ok = write_file(tmp, header, strips);
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = vm::unexpected(io_error(errno));
    // Runs after any failure from the folder step onwards, so no partial temporary file is left.
    // Its own result is ignored and the first error is returned.
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

}  // namespace vm::denoise_core::product
