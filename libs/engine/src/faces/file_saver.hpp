#pragma once
// The writes of the face files, made on a thread of their own one at a time, so that the thread that
// owns the files goes on while the disk writes: a whole file through its ".part" sibling, or bytes
// appended to a file that already holds whole records.

#include <catalog/lock.hpp>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vm::engine::faces {

struct FileWrite {
    std::filesystem::path path;
    std::string bytes;
    bool whole = false;  // replaces the file, else is appended to it
    // Appends the rest of the bytes, on the thread that writes them (none: `bytes` is all).
    std::function<void(std::string&)> fill;
    // The lock hold of the library folder the file lies in, checked first (catalog::check_hold): nothing
    // is written once that folder is gone.
    catalog::FolderHold hold;
};

struct FileWritten {
    bool ok = false;
    bool torn = false;  // a part of the appended bytes may have reached the file
    std::string error;
};

// Writes `write` on the calling thread.
FileWritten write_now(FileWrite write);

// One thread, started with the first write and kept for the next ones, writes one file at a time.
class FileSaver {
  public:
    FileSaver() = default;
    FileSaver(const FileSaver&) = delete;
    FileSaver& operator=(const FileSaver&) = delete;
    // Lets the write under way end, then ends the thread.
    ~FileSaver();

    // True from `start` until `finish` hands the write's outcome over.
    bool busy() const;
    // The write started has ended.
    bool ready() const;
    // Starts `write`; only while not busy. When no thread can be had, the write is made at once. A fault
    // while the bytes are made or written (an exception) is the write's error.
    void start(FileWrite write);
    // Waits for the write started and hands its outcome over; none when none was started.
    std::optional<FileWritten> finish();

  private:
    void run();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<FileWrite> next_;       // the write `start` handed over, until the thread takes it
    std::optional<FileWritten> outcome_;  // the ended write's outcome, until `finish` hands it over
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vm::engine::faces
