#pragma once
// Writes checkpoints in the safetensors format for tests: a tensor table of names and shapes, values drawn
// from a seed, or a header text of one's own over a data section of given length.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vm::segment::testing {

struct TensorSpec {
    std::string name;
    std::vector<std::size_t> shape;
    // Values of one's own; when empty, the seeded values.
    std::vector<float> values = {};
};

// The values the writer gives the tensor at `index` of a checkpoint written with this seed.
std::vector<float> seeded_values(std::uint64_t seed, std::size_t index, std::size_t count);

// A valid checkpoint: the tensors in the given order, each with seeded values.
void write_checkpoint(const std::filesystem::path& path, const std::vector<TensorSpec>& tensors,
                      std::uint64_t seed = 1);

// A checkpoint of the real header whose data section is a hole: the file is extended to its full length
// without writing, so every tensor reads as zeros. Gives the data section's length.
std::uint64_t write_sparse_checkpoint(const std::filesystem::path& path,
                                      const std::vector<TensorSpec>& tensors);

// The length field, the header text, then `data_bytes` zero bytes (the file is extended, not written).
void write_raw(const std::filesystem::path& path, std::string_view header, std::uint64_t data_bytes);
// As write_raw with a length field that need not match the header text.
void write_raw_length(const std::filesystem::path& path, std::uint64_t length_field, std::string_view header,
                      std::uint64_t data_bytes);

}  // namespace vm::segment::testing
