// A buffered, counting output stream over an open file descriptor. The first write error is kept:
// later writes do nothing and return it.
//
// A long file is handed to its device while it is written: after every kWritebackBytes passed to the
// file, writing those bytes out is started without waiting for it, so that the device works while the
// writer goes on making bytes and the closing sync waits only for the last of them. Whoever wants to
// know (the read-back of the written file) is told of each stretch so handed over.
#pragma once

#include <catalog/io_error.hpp>
#include <functional>
#include <memory>
#include <optional>

namespace vm::catalog {

class FileOut final : public OutStream {
  public:
    static constexpr std::size_t kBufferSize = std::size_t{1} << 20;  // 1 MiB
    static constexpr std::uint64_t kWritebackBytes = std::uint64_t{8} << 20;

    // Told, after each start of a write-out, the end of the bytes it covers (all before it).
    using WrittenOut = std::function<void(std::uint64_t end)>;

    explicit FileOut(int fd, WrittenOut written_out = {})
        : fd_(fd), buf_(new char[kBufferSize]), written_out_(std::move(written_out)) {}
    IoStatus write(std::string_view bytes) override;
    std::uint64_t count() const noexcept override { return count_; }
    // Writes the buffered bytes to the file.
    IoStatus flush();

  private:
    IoStatus put_out(const char* p, std::size_t n);
    int fd_;
    std::unique_ptr<char[]> buf_;
    WrittenOut written_out_;
    std::size_t len_ = 0;
    std::uint64_t count_ = 0;
    std::uint64_t in_file_ = 0;       // bytes passed to the file
    std::uint64_t written_back_ = 0;  // the bytes whose writing out was started
    std::optional<IoError> error_;
};

}  // namespace vm::catalog
