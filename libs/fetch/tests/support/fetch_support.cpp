/*
 * Helpers shared by the fetch tests: guards that swap trust anchors or name lookup for a test, a
 * temporary folder, file access, repeatable test data and a SHA-256 to compare with. The guards
 * write to the one set of seams that vm_fetch_test_seams() returns, and their destructors reset it
 * to the defaults. They do not restore an earlier guard's values, so guards of one kind must not
 * be nested.
 */
#include "fetch_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vm::fetch::test {

ScopedAnchors::ScopedAnchors(std::vector<std::string> pems) : pems_(std::move(pems)) {
    detail::TestSeams* seams = vm_fetch_test_seams();
    seams->anchors.assign(pems_.begin(), pems_.end());
    // A separate flag, so that an empty list can also replace the usual anchors, leaving none.
    seams->replace_anchors = true;
}

ScopedAnchors::~ScopedAnchors() {
    detail::TestSeams* seams = vm_fetch_test_seams();
    seams->anchors.clear();
    seams->replace_anchors = false;
}

ScopedResolver::ScopedResolver(std::vector<std::uint16_t> ports) {
    // The ports are copied into the lambda, which outlives the constructor's argument. Host and
    // port of the request are ignored.
    vm_fetch_test_seams()->resolve = [ports](const std::string&, std::uint16_t,
                                             std::vector<detail::SocketAddress>& out, std::string&) {
        for (const std::uint16_t port : ports) {
            detail::SocketAddress address;
            auto* in = reinterpret_cast<sockaddr_in*>(&address.storage);
            in->sin_family = AF_INET;
            in->sin_port = htons(port);
            in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.length = sizeof(sockaddr_in);
            out.push_back(address);
        }
        // True even without ports: the lookup then succeeds with no addresses, which is a
        // different case from a failed lookup.
        return true;
    };
}

ScopedResolver::~ScopedResolver() {
    vm_fetch_test_seams()->resolve = nullptr;
}

TempFolder::TempFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "vm-fetch-XXXXXX").string();
    if (!::mkdtemp(name.data())) throw std::runtime_error("mkdtemp");
    path_ = name;
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // The overload with an error code does not throw for a failed removal, which matters in a
    // destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    // Replaces earlier contents, and the stream is closed when the statement ends.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The same seed gives the same bytes, and a shorter result is a prefix of a longer one. The
// arithmetic wraps at 32 bits by design.
std::string pattern(std::size_t n, unsigned seed) {
    std::string bytes(n, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < n; ++i) {
        state = state * 1664525u + 1013904223u;
        // Takes the top byte because the low bits of such a generator repeat quickly. With seed 0
        // the first state is 1015568748, which gives 0x3c.
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, so 0xe3 becomes "e3"; the 32 bytes of a SHA-256 give 64 digits.
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 0xf]);
    }
    return out;
}

}  // namespace vm::fetch::test
