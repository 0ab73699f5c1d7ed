#pragma once
// The protobuf wire walker of the ONNX readers: one field at a time over a byte source, with the
// limits of the model reader (field count, field numbers, message bounds, text length and encoding).

#include <cstddef>
#include <cstdint>
#include <faces/onnx.hpp>
#include <optional>
#include <span>
#include <string>

namespace vm::faces::onnx {

// Where the walker's bytes come from: the model in memory, or a buffered file.
class Source {
  public:
    virtual ~Source() = default;
    // Total size in bytes.
    virtual std::uint64_t size() const = 0;
    virtual std::uint64_t position() const = 0;
    // Moves the read position; a position past the end is allowed (a later read then gets nothing).
    virtual Result<void> seek(std::uint64_t position) = 0;
    // Reads up to out.size() bytes from the position; gives how many were read (fewer only at the end).
    virtual Result<std::size_t> read(std::span<std::uint8_t> out) = 0;
};

// The model in memory.
class MemorySource final : public Source {
  public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::uint64_t position() const override { return pos_; }
    Result<void> seek(std::uint64_t position) override;
    Result<std::size_t> read(std::span<std::uint8_t> out) override;
    std::span<const std::uint8_t> bytes() const { return bytes_; }

  private:
    std::span<const std::uint8_t> bytes_;
    std::uint64_t pos_ = 0;
};

// A file read through a buffer of 8,192 bytes; a seek discards the buffer. Closes the file when dropped.
class FileSource final : public Source {
  public:
    static constexpr std::size_t kBufferBytes = 8192;
    // Opens the file and finds its size (by seeking to its end and back).
    static Result<FileSource> open(const std::string& path);
    FileSource(FileSource&& other) noexcept;
    FileSource& operator=(FileSource&&) = delete;
    ~FileSource() override;

    std::uint64_t size() const override { return size_; }
    std::uint64_t position() const override { return pos_; }
    Result<void> seek(std::uint64_t position) override;
    Result<std::size_t> read(std::span<std::uint8_t> out) override;

  private:
    FileSource(int fd, std::uint64_t size);
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t pos_ = 0;        // the logical read position
    std::uint64_t buf_start_ = 0;  // file offset of buf_[0]
    std::size_t buf_len_ = 0;
    std::uint8_t buf_[kBufferBytes];
};

enum class Wire : std::uint8_t { Varint, Fixed64, Len, Fixed32 };

// One field as Walker::next gives it. For Varint and Fixed64 `value` is the number; for Fixed32 its
// four bytes, little-endian; for Len the payload runs from `start` to `end`.
struct Field {
    std::uint32_t number = 0;
    Wire wire = Wire::Varint;
    std::uint64_t value = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

class Walker {
  public:
    static constexpr std::uint64_t kMaxFields = 5'000'000;
    static constexpr std::uint64_t kMaxFieldNumber = (std::uint64_t{1} << 29) - 1;
    static constexpr std::size_t kMaxText = 4096;

    explicit Walker(Source& source) : source_(source) {}

    // The next field of the message that ends at `end`, or nothing at its end. After a field the read
    // position stands after its key and value (for a length-delimited field, at its payload's start).
    Result<std::optional<Field>> next(std::uint64_t end);
    // The payload from the read position (its start) to `end` as UTF-8 text of at most 4,096 bytes.
    Result<std::string> string(std::uint64_t start, std::uint64_t end);
    // A base-128 number of at most ten bytes.
    Result<std::uint64_t> varint();
    // Moves the read position to `end` (the end of a payload being passed over).
    Result<void> skip_to(std::uint64_t end) { return source_.seek(end); }

    std::uint64_t size() const { return source_.size(); }
    std::uint64_t position() const { return source_.position(); }
    Source& source() { return source_; }

  private:
    Result<std::uint64_t> fixed(std::size_t bytes, std::uint64_t end);
    Source& source_;
    std::uint64_t fields_ = 0;
};

// One ValueInfoProto (a graph input or output) ending at `end`.
Result<TensorInfo> value_info(Walker& walker, std::uint64_t end);
// One TypeProto ending at `end`, read into `info` (its element type and dimensions).
Result<void> type_proto(Walker& walker, std::uint64_t end, TensorInfo& info);

}  // namespace vm::faces::onnx
