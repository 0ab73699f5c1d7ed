// Test support: running peer tools (dcraw, LibRaw's samples) by argument vector and reading their
// PGM/PPM output, and loading sample files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vm::raw::test {

// The file's bytes, or none when it cannot be read.
std::optional<std::vector<std::uint8_t>> read_file(const std::string& path);
// The sample file under VM_SAMPLES_DIR, or none.
std::optional<std::vector<std::uint8_t>> sample(const std::string& relative);
std::string samples_dir();
// True when an executable of that name is on PATH.
bool have_tool(const std::string& name);
// Runs argv[0] with the arguments (no shell) in `dir` (empty: the current one) and returns its standard
// output, or none when it cannot start or exits with a non-zero status.
std::optional<std::vector<std::uint8_t>> run(const std::vector<std::string>& argv,
                                             const std::string& dir = {});

// A binary PGM (P5) or PPM (P6) image with 8- or 16-bit samples.
struct Pnm {
    std::size_t width = 0, height = 0, channels = 0;
    std::vector<std::uint16_t> samples;
};
std::optional<Pnm> parse_pnm(const std::vector<std::uint8_t>& bytes);

// The two raw peers, run as black boxes on a file: LibRaw's `unprocessed_raw` (the raw samples as LibRaw
// unpacks them) and `dcraw -D -4` (the raw samples as dcraw loads them, unscaled).
enum class Peer { libraw, dcraw };
const char* peer_name(Peer peer);
// True when the peer's program is on PATH.
bool have_peer(Peer peer);
// The samples the peer reads from the file (written to a private folder with the extension given), or
// none when it refuses the file or writes no image.
std::optional<Pnm> peer_samples(Peer peer, const std::vector<std::uint8_t>& file, const std::string& ext);

// A fresh private temporary folder, removed with its contents when the object goes away.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace vm::raw::test
