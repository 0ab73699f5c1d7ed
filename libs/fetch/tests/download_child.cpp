// A download in a process of its own, for the tests that kill it: fetches one file of known size and
// digest from a full address into a folder. Exit status 0 on success, 1 on failure.
//
//   fetch_download_child <address> <folder> <size> <sha256>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fetch/download.hpp>
#include <string>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: fetch_download_child <address> <folder> <size> <sha256>\n");
        return 2;
    }
    const std::uint64_t size = std::strtoull(argv[3], nullptr, 10);
    const vm::fetch::FileSpec file{size, "model.bin", std::string(argv[4]), size};
    vm::fetch::DownloadOptions options;
    options.connect_timeout = std::chrono::seconds(2);
    options.stall_timeout = std::chrono::seconds(5);
    const std::atomic<bool> cancel{false};
    const auto result = vm::fetch::download_url(file, argv[1], argv[2], options, cancel, nullptr);
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().display().c_str());
        return 1;
    }
    return 0;
}
