/*
 * Opens a safetensors checkpoint, checks its header up front, then serves tensors by name as
 * floats. Opening reads the 8-byte length and the JSON table and turns each tensor's entry into a
 * checked byte range. A read looks the range up and copies it from the descriptor, which stays
 * open as long as the object lives; the backend then compares the shape with the one its caller
 * expects.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <json/value.hpp>
#include <segment/weights.hpp>
#include <vector>

namespace vm::segment {

namespace {

constexpr std::size_t kLengthBytes = 8;
constexpr std::uint64_t kFloatBytes = 4;

std::string os_text(int err) {
    return std::strerror(err);
}

// Reads exactly dest.size() bytes at the offset: an empty text, or why it could not.
std::string read_at(int fd, std::span<char> dest, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < dest.size()) {
        // pread may give fewer bytes than asked, so each turn requests the rest at the advanced
        // offset.
        const ssize_t n =
            ::pread(fd, dest.data() + done, dest.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            // A signal that interrupts the call is no failure, so the same read is tried again.
            if (errno == EINTR) continue;
            return os_text(errno);
        }
        // Without this test a file that ends early would keep the loop running forever.
        if (n == 0) return "unexpected end of file";
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// The non-negative integers of an array, in order; other elements are skipped.
std::vector<std::uint64_t> unsigned_items(const json::Value& v) {
    std::vector<std::uint64_t> out;
    for (const json::Value& e : v.as_array()) {
        if (e.kind() == json::Kind::U64) out.push_back(e.as_u64());
    }
    return out;
}

// The dtype as an optional value is written: None, or Some("F16").
std::string dtype_text(const json::Value* dtype) {
    if (dtype == nullptr || !dtype->is_string()) return "None";
    return fmt::format("Some(\"{}\")", dtype->as_string());
}

// Checks one entry of the table: the entry, or the message that refuses the file.
base::expected<Entry, std::string> read_entry(const std::string& name, const json::Value& v,
                                              const std::filesystem::path& path, std::uint64_t data_start,
                                              std::uint64_t file_length) {
    const json::Value* dtype = v.find("dtype");
    if (dtype == nullptr || !dtype->is_string() || dtype->as_string() != "F32") {
        return base::unexpected(
            fmt::format("{}: unsupported dtype {} (the SAM 3 checkpoint is F32)", name, dtype_text(dtype)));
    }
    Entry e;
    if (const json::Value* shape = v.find("shape"); shape != nullptr && shape->is_array()) {
        for (const std::uint64_t d : unsigned_items(*shape)) e.shape.push_back(d);
    }
    const json::Value* offsets = v.find("data_offsets");
    std::vector<std::uint64_t> range;
    if (offsets != nullptr && offsets->is_array()) range = unsigned_items(*offsets);
    if (range.size() != 2) return base::unexpected(fmt::format("{}: bad data_offsets", name));
    e.begin = range[0];
    e.end = range[1];
    std::size_t count = 0;
    std::uint64_t bytes = 0;
    // The range has to be exactly as long as the shape says: [2, 3] is 6 elements or 24 bytes, so
    // begin 8 needs end 32. The order test comes before the subtraction, which would wrap round on
    // unsigned values.
    if (!element_count(e.shape, count) || __builtin_mul_overflow(count, kFloatBytes, &bytes) ||
        e.end < e.begin || e.end - e.begin != bytes) {
        return base::unexpected(fmt::format("{}: size does not match its shape", name));
    }
    // Offsets count from the data section, not from the start of the file: data_start 80 and end
    // 32 need a file of at least 112 bytes.
    std::uint64_t last = 0;
    if (__builtin_add_overflow(data_start, e.end, &last) || last > file_length) {
        return base::unexpected(fmt::format(
            "{}: tensor {} lies outside the file (incomplete or damaged download?)", path.string(), name));
    }
    return e;
}

}  // namespace

Weights::~Weights() {
    // After a failed open the descriptor is negative and there is nothing to close.
    if (fd_ >= 0) ::close(fd_);
}

Result<std::shared_ptr<const Weights>> Weights::open(const std::filesystem::path& path) {
    const std::string p = path.string();
    const auto io_fail = [&](const std::string& why) {
        return fail(Error::model(fmt::format("{}: {}", p, why)));
    };
    // Owned from the start, so each failure return below closes the descriptor through the
    // destructor.
    std::shared_ptr<Weights> w(new Weights());
    w->fd_ = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (w->fd_ < 0) return io_fail(os_text(errno));
    struct stat st {};
    if (::fstat(w->fd_, &st) != 0) return io_fail(os_text(errno));
    const auto file_length = static_cast<std::uint64_t>(st.st_size);

    unsigned char raw[kLengthBytes] = {};
    if (std::string why = read_at(w->fd_, {reinterpret_cast<char*>(raw), kLengthBytes}, 0); !why.empty()) {
        return io_fail(why);
    }
    std::uint64_t n = 0;
    // The length is stored low byte first, and building it by shifts works the same on any host:
    // bytes 44 and 1 followed by six zeros give 44 + 256 = 300.
    for (std::size_t i = 0; i < kLengthBytes; ++i) n |= std::uint64_t{raw[i]} << (8 * i);
    // The cap is tested first, so an absurd length reaches neither the addition, which could wrap,
    // nor the allocation below.
    if (n > kMaxHeaderBytes || n + kLengthBytes > file_length) {
        return fail(Error::model(fmt::format("{}: not a safetensors file (header of {} bytes)", p, n)));
    }
    std::string header(n, '\0');
    if (std::string why = read_at(w->fd_, header, kLengthBytes); !why.empty()) return io_fail(why);
    auto parsed = json::parse(header);
    if (!parsed) return fail(Error::model(fmt::format("{}: bad header: {}", p, parsed.error().to_string())));
    if (!parsed->is_object()) {
        return fail(Error::model(
            fmt::format("{}: bad header: {}", p, json::invalid_type(json::describe(*parsed), "a map"))));
    }
    // Set before the loop, because read_entry needs it to place each tensor within the file.
    w->data_start_ = n + kLengthBytes;
    // A tree object holds its members sorted by name, bytewise, each name once (the last entry wins).
    for (const auto& [name, v] : parsed->as_object()) {
        // This key holds free text about the file rather than a tensor, and would fail the dtype
        // check.
        if (name == "__metadata__") continue;
        auto entry = read_entry(name, v, path, w->data_start_, file_length);
        if (!entry) return fail(Error::model(std::move(entry.error())));
        w->entries_.insert_or_assign(name, std::move(*entry));
    }
    return std::shared_ptr<const Weights>(std::move(w));
}

const Entry* Weights::find(std::string_view name) const {
    const auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second;
}

Result<Tensor> Weights::read(std::string_view name) const {
    const Entry* e = find(name);
    if (e == nullptr) return fail(Error::model(fmt::format("missing tensor `{}`", name)));
    // read_entry has matched the range to the shape, so the byte count is a multiple of 4 and the
    // division below is exact.
    const std::uint64_t bytes = e->end - e->begin;
    std::vector<float> values(bytes / kFloatBytes);
    // pread positions and reads in one call, so requests from several threads never interleave.
    if (std::string why =
            read_at(fd_, {reinterpret_cast<char*>(values.data()), bytes}, data_start_ + e->begin);
        !why.empty()) {
        return fail(Error::model(fmt::format("{}: {}", name, why)));
    }
    // The file's bytes land in the floats unconverted, so a host of the other byte order has to
    // fail at compile time.
    static_assert(std::endian::native == std::endian::little, "the checkpoint's floats are little-endian");
    return Tensor::from_values(e->shape, std::move(values));
}

Result<Tensor> Backend::get(std::span<const std::size_t> expected, std::string_view name) const {
    auto t = weights_->read(name);
    if (!t) return t;
    // The form with both end iterators compares lengths too, so {32} does not match {32, 1}.
    if (!std::equal(expected.begin(), expected.end(), t->shape().begin(), t->shape().end())) {
        return fail(Error::tensor(fmt::format("shape mismatch for {}: expected {}, got {}", name,
                                              shape_text(expected), shape_text(t->shape()))));
    }
    return t;
}

}  // namespace vm::segment
