/*
 * Builds safetensors files for tests. The two checkpoint writers compose the JSON table from the
 * specs, while the raw ones take a header text as it is. All of them end in write_file, which puts
 * down the length field, the header and any floats, then sets the file's full size.
 */
#include "checkpoint_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace vm::segment::testing {

namespace {

void write_file(const std::filesystem::path& path, std::uint64_t length_field, std::string_view header,
                const std::vector<float>& data, std::uint64_t data_bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot write " + path.string());
    std::string head(8, '\0');
    // Low byte first, as the reader expects: 300 becomes 44, 1 and six zeros.
    for (int i = 0; i < 8; ++i)
        head[static_cast<std::size_t>(i)] = static_cast<char>(length_field >> (8 * i));
    head += header;
    bool ok = ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size());
    const std::size_t bytes = data.size() * sizeof(float);
    ok = ok && (bytes == 0 || ::write(fd, data.data(), bytes) == static_cast<ssize_t>(bytes));
    // Growing the file adds zeros without writing them. Taking the larger size keeps floats just
    // written from being cut off when data_bytes is 0.
    ok = ok &&
         ::ftruncate(fd, static_cast<off_t>(head.size() + std::max<std::uint64_t>(bytes, data_bytes))) == 0;
    ::close(fd);
    // Thrown only after the close, so a failed write does not leak the descriptor.
    if (!ok) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

std::vector<float> seeded_values(std::uint64_t seed, std::size_t index, std::size_t count) {
    std::vector<float> v(count);
    // The added 1 keeps seed 0 with index 0 from starting at zero, a state the shifts below could
    // never leave. The multiplication keeps seed 1, index 1 from equalling seed 2, index 0.
    std::uint64_t s = seed * 0x9E3779B97F4A7C15ull + index + 1;
    for (float& x : v) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        // The top 24 bits give a fraction from 0 up to but not including 1, and the shift by 0.5
        // centres it: a value of 2^23 becomes 0.
        x = static_cast<float>(static_cast<double>(s >> 40) / static_cast<double>(1ull << 24) - 0.5);
    }
    return v;
}

void write_checkpoint(const std::filesystem::path& path, const std::vector<TensorSpec>& tensors,
                      std::uint64_t seed) {
    std::string header = "{";
    std::vector<float> data;
    for (std::size_t i = 0; i < tensors.size(); ++i) {
        std::size_t count = 1;
        std::string shape;
        for (const std::size_t d : tensors[i].shape) {
            count *= d;
            shape += (shape.empty() ? "" : ",") + std::to_string(d);
        }
        // Tensors lie back to back: 6 floats followed by 4 get the ranges 0 to 24 and 24 to 40.
        const std::size_t begin = data.size() * sizeof(float);
        const std::vector<float> v =
            tensors[i].values.empty() ? seeded_values(seed, i, count) : tensors[i].values;
        if (v.size() != count) throw std::runtime_error("values of another size for " + tensors[i].name);
        data.insert(data.end(), v.begin(), v.end());
        if (i > 0) header += ',';
        header += "\"" + tensors[i].name + "\":{\"dtype\":\"F32\",\"shape\":[" + shape +
                  "],\"data_offsets\":[" + std::to_string(begin) + "," +
                  std::to_string(data.size() * sizeof(float)) + "]}";
    }
    header += "}";
    // The published writers pad the header with blanks to a multiple of 8 bytes.
    while (header.size() % 8 != 0) header += ' ';
    write_file(path, header.size(), header, data, 0);
}

std::uint64_t write_sparse_checkpoint(const std::filesystem::path& path,
                                      const std::vector<TensorSpec>& tensors) {
    std::string header = "{";
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < tensors.size(); ++i) {
        std::uint64_t count = 1;
        std::string shape;
        for (const std::size_t d : tensors[i].shape) {
            count *= d;
            shape += (shape.empty() ? "" : ",") + std::to_string(d);
        }
        if (i > 0) header += ',';
        header += "\"" + tensors[i].name + "\":{\"dtype\":\"F32\",\"shape\":[" + shape +
                  "],\"data_offsets\":[" + std::to_string(bytes) + "," +
                  std::to_string(bytes + count * sizeof(float)) + "]}";
        bytes += count * sizeof(float);
    }
    header += "}";
    // No floats are passed, so values set in the specs are ignored and only the length counts.
    write_file(path, header.size(), header, {}, bytes);
    return bytes;
}

void write_raw(const std::filesystem::path& path, std::string_view header, std::uint64_t data_bytes) {
    write_file(path, header.size(), header, {}, data_bytes);
}

void write_raw_length(const std::filesystem::path& path, std::uint64_t length_field, std::string_view header,
                      std::uint64_t data_bytes) {
    write_file(path, length_field, header, {}, data_bytes);
}

}  // namespace vm::segment::testing
