// Reading a written file back from the file before it takes its name: a file whose bytes do not read
// back as they were written never replaces the last good one.
//
// A long file is read back while it is still being written. Its writer hands over each stretch whose
// write-out it has started; a thread of the reader's own waits until that write-out has completed and
// reads the stretch from the file, so that after the closing sync only the bytes since the last
// stretch are left to read. Either way every byte is read from the file after its write-out
// completed, and the CRC-32 of all that was read and the length are compared with the writer's.
#pragma once

#include <catalog/io_error.hpp>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "sys_calls.hpp"

namespace vm::catalog {

// The synced file at `path` reads back as `length` bytes whose part from byte `from` on has the
// CRC-32 `crc`.
IoStatus check_read_back(const std::filesystem::path& path, std::uint64_t length, std::uint32_t crc,
                         std::uint64_t from = 0);

class ReadBack {
  public:
    explicit ReadBack(std::filesystem::path path);
    ~ReadBack();
    ReadBack(const ReadBack&) = delete;
    ReadBack& operator=(const ReadBack&) = delete;

    // The bytes before `end` are in the file and their write-out was started.
    void written_out(std::uint64_t end);
    // Once the file is synced: it reads back as `length` bytes with the CRC-32 `crc`. Called once.
    IoStatus finish(std::uint64_t length, std::uint32_t crc);

  private:
    void run();
    void stop();
    // Reads [checked_, end) once its write-out has completed.
    IoStatus check_written(std::uint64_t end);
    IoStatus open_file();

    const std::filesystem::path path_;
    // The thread's while it runs, the caller's once it has been joined.
    sys::Fd fd_;
    std::unique_ptr<char[]> buf_;
    std::uint64_t checked_ = 0;  // the bytes read back so far, from the start of the file
    std::uint32_t crc_ = 0;      // their CRC-32
    std::optional<IoError> error_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::uint64_t handed_ = 0;  // the end of the bytes whose write-out was started, on a page's start
    bool closing_ = false;
    std::thread thread_;
    bool started_ = false;  // a thread was asked for (it may not have been made)
};

}  // namespace vm::catalog
