#pragma once
// Test helpers: replacing the trust anchors and the resolver for one scope, a private folder, and
// limits with short time-outs.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fetch/http_error.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "test_seams.hpp"

namespace vm::fetch::test {

// How much later than its limit a time-out may end: the scheduling delay of a loaded machine (tests
// run beside other test binaries). Still well below the next-longer limit each timing test sets.
inline constexpr std::chrono::milliseconds kTimingSlack{500};

// The trust anchors are these PEM texts while the guard lives.
class ScopedAnchors {
  public:
    explicit ScopedAnchors(std::vector<std::string> pems);
    ~ScopedAnchors();
    ScopedAnchors(const ScopedAnchors&) = delete;
    ScopedAnchors& operator=(const ScopedAnchors&) = delete;

  private:
    std::vector<std::string> pems_;
};

// Every host resolves to 127.0.0.1 at these ports, in order, while the guard lives.
class ScopedResolver {
  public:
    explicit ScopedResolver(std::vector<std::uint16_t> ports);
    ~ScopedResolver();
    ScopedResolver(const ScopedResolver&) = delete;
    ScopedResolver& operator=(const ScopedResolver&) = delete;
};

// A fresh folder under the temporary folder, removed with the object.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

// `n` bytes of a fixed pattern.
std::string pattern(std::size_t n, unsigned seed = 1);

// The SHA-256 of bytes in memory, as lower-case hex.
std::string sha256_hex(std::string_view bytes);

}  // namespace vm::fetch::test
