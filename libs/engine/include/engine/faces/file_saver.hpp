#pragma once
// The writes of the face files, made on a thread of their own one at a time, so that the thread that
// owns the files goes on while the disk writes: a whole file through its ".part" sibling, or bytes
// appended to a file that already holds whole records.

#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>

namespace vm::engine::faces {

struct FileWrite {
    std::filesystem::path path;
    std::string bytes;
    bool whole = false;  // replaces the file, else is appended to it
    // Appends the rest of the bytes, on the thread that writes them (none: `bytes` is all).
    std::function<void(std::string&)> fill;
};

struct FileWritten {
    bool ok = false;
    bool torn = false;  // a part of the appended bytes may have reached the file
    std::string error;
};

// Writes `write` on the calling thread.
FileWritten write_now(FileWrite write);

class FileSaver {
  public:
    // A write was started and its outcome not taken yet.
    bool busy() const { return running_.valid(); }
    // The write started has ended.
    bool ready() const;
    // Starts `write`; only while not busy.
    void start(FileWrite write);
    // Waits for the write started and hands its outcome over; none when none was started.
    std::optional<FileWritten> finish();

  private:
    std::future<FileWritten> running_;
};

}  // namespace vm::engine::faces
