#include "file_out.hpp"

#include <cerrno>
#include <cstring>

#include "sys_calls.hpp"

namespace vm::catalog {

IoStatus FileOut::put_out(const char* p, std::size_t n) {
    if (!sys::write_all(fd_, p, n)) {
        error_ = IoError::from_errno(errno);
        return io_fail(*error_);
    }
    in_file_ += n;
    if (in_file_ - written_back_ >= kWritebackBytes) {
        // Only a head start: a failure here is the closing sync's to report.
        (void)sys::start_writeback(fd_, static_cast<off_t>(written_back_),
                                   static_cast<off_t>(in_file_ - written_back_));
        written_back_ = in_file_;
        if (written_out_) written_out_(in_file_);
    }
    return {};
}

IoStatus FileOut::write(std::string_view bytes) {
    if (error_) return io_fail(*error_);
    // No bytes may come as a null pointer (an empty line buffer), which memcpy must not be given.
    if (bytes.empty()) return {};
    if (bytes.size() > kBufferSize - len_) {
        if (auto st = flush(); !st) return st;
        if (bytes.size() >= kBufferSize) {
            if (auto st = put_out(bytes.data(), bytes.size()); !st) return st;
            count_ += bytes.size();
            return {};
        }
    }
    std::memcpy(buf_.get() + len_, bytes.data(), bytes.size());
    len_ += bytes.size();
    count_ += bytes.size();
    return {};
}

IoStatus FileOut::flush() {
    if (error_) return io_fail(*error_);
    if (len_ == 0) return {};
    std::size_t n = len_;
    len_ = 0;
    return put_out(buf_.get(), n);
}

}  // namespace vm::catalog
