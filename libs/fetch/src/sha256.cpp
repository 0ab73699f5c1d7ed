/*
 * Hashes a file block by block and returns its SHA-256 as lowercase hex. A failed open or read
 * comes back as "path: reason", while a digest that cannot be set up throws. Scoped owners release
 * the descriptor and the digest context on each way out, including an exception from the callback.
 */
#include "fetch/sha256.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace vm::fetch {
namespace {

struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::string system_failure(const std::filesystem::path& path, int err) {
    return fmt::format("{}: {}", path.string(), std::strerror(err));
}

}  // namespace

base::expected<std::string, std::string> sha256_file(const std::filesystem::path& path,
                                                     const ReadFn& on_piece) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return base::unexpected(system_failure(path, errno));
    // Built only after the open succeeded, so the destructor never closes -1.
    const FdCloser closer{fd};

    const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 digest could not be set up");
    }
    std::vector<unsigned char> buffer(kHashReadBytes);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            // A signal interrupted the read before any data arrived; the digest is untouched and
            // the same read is repeated.
            if (errno == EINTR) continue;
            return base::unexpected(system_failure(path, errno));
        }
        if (got == 0) break;
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(got));
        // Reports the size of this piece, not a running total; the caller adds them up.
        if (on_piece) on_piece(static_cast<std::uint64_t>(got));
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);

    static constexpr char kHexDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(std::size_t{length} * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first: byte 0xa7 gives index 10 and then 7, so "a7".
        hex.push_back(kHexDigits[digest[i] >> 4]);
        hex.push_back(kHexDigits[digest[i] & 0x0f]);
    }
    return hex;
}

}  // namespace vm::fetch
