#pragma once
// The checkpoint reader: the table of a "model.safetensors" file, checked when the file is opened, and the
// bytes of one named 32-bit float tensor at a time, read from the file on request.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <segment/error.hpp>
#include <segment/tensor.hpp>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vm::segment {

// The largest header the reader takes (100 MiB): it bounds the memory taken before any entry is read.
inline constexpr std::uint64_t kMaxHeaderBytes = 100ull * 1024 * 1024;

// One tensor of the table; offsets count from the start of the data section, `end` is exclusive.
struct Entry {
    Shape shape;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

class Weights {
  public:
    // Opens the file and checks every entry of its table (the first bad one, by name, is reported).
    static Result<std::shared_ptr<const Weights>> open(const std::filesystem::path& path);

    Weights(const Weights&) = delete;
    Weights& operator=(const Weights&) = delete;
    ~Weights();

    const Entry* find(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    std::size_t size() const noexcept { return entries_.size(); }
    std::uint64_t data_start() const noexcept { return data_start_; }

    // The tensor of that name with the shape the table gives it.
    Result<Tensor> read(std::string_view name) const;

  private:
    Weights() = default;
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, Entry, Hash, std::equal_to<>> entries_;
    std::uint64_t data_start_ = 0;
    int fd_ = -1;
};

// The weight source of the network builders: one shared hold on a checkpoint.
class Backend {
  public:
    explicit Backend(std::shared_ptr<const Weights> weights) : weights_(std::move(weights)) {}

    // The tensor of that name, which must have exactly the expected shape.
    Result<Tensor> get(std::span<const std::size_t> expected, std::string_view name) const;
    // The tensor of that name, whatever its shape.
    Result<Tensor> get_any(std::string_view name) const { return weights_->read(name); }
    bool contains(std::string_view name) const { return weights_->contains(name); }

  private:
    std::shared_ptr<const Weights> weights_;
};

}  // namespace vm::segment
