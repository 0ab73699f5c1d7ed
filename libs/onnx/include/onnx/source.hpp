#pragma once
// Where a walker's bytes come from: the model in memory, or a model file read through a buffer.

#include <cstddef>
#include <cstdint>
#include <onnx/error.hpp>
#include <span>
#include <string>

namespace vm::onnx {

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

// A regular file read through a buffer of 8,192 bytes; a seek discards the buffer. Closes the file when
// dropped.
class FileSource final : public Source {
  public:
    static constexpr std::size_t kBufferBytes = 8192;
    // Opens the file (a FIFO, a device or a folder is refused) and finds its size by seeking to its end
    // and back.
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

}  // namespace vm::onnx
