// Decoding a 24-megapixel JPEG: to linear Rec.2020 floats, and the 1/8-scale decode used for
// thumbnails, against djpeg and vips on the same file, in one run. The 24-megapixel file is made from
// a sample with vips at start-up and removed at the end.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <codecs/codecs.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr int kRuns = 7;

double median_ms(const std::function<bool()>& f) {
    std::vector<double> t;
    for (int i = 0; i < kRuns; ++i) {
        const auto a = std::chrono::steady_clock::now();
        if (!f()) return -1;
        t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// Runs a program by argument vector (no shell), its output discarded; true when it exits with 0.
bool run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
    const char* env = std::getenv("VM_SAMPLES_DIR");
    const fs::path samples = env != nullptr ? fs::path(env) : fs::path(VM_SAMPLES_DIR);
    const fs::path source = samples / "jpeg/IMG_5910.jpg";
    char dir_template[] = "/tmp/vm_bench_codecs_XXXXXX";
    if (mkdtemp(dir_template) == nullptr) return 1;
    const fs::path dir(dir_template);
    const fs::path big = dir / "24mp.jpg";
    // 6000 × 4000 from the sample, quality 92.
    if (!run({"vips", "thumbnail", source.string(), big.string() + "[Q=92]", "6000", "--height", "4000",
              "--size", "force"})) {
        std::fprintf(stderr, "vips could not make the 24-megapixel file from %s\n", source.c_str());
        fs::remove_all(dir);
        return 1;
    }
    std::ifstream f(big, std::ios::binary);
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(f), {});
    const auto h = vm::codecs::read_header(bytes);
    if (!h) return 1;
    std::printf("file: %u x %u (%.1f MP), %zu bytes\n", h->width, h->height,
                h->width * double(h->height) / 1e6, bytes.size());

    const double ours_full = median_ms([&] {
        auto d = vm::codecs::decode(bytes, {});
        if (!d) return false;
        auto w = vm::codecs::Decoded::to_working(*d);
        return w.width == h->width;
    });
    const double ours_decode = median_ms([&] { return vm::codecs::decode(bytes, {}).has_value(); });
    vm::codecs::DecodeOptions thumb;
    thumb.fit = std::pair<std::uint32_t, std::uint32_t>{h->width / 8, h->height / 8};
    const double ours_thumb = median_ms([&] {
        auto d = vm::codecs::decode(bytes, thumb);
        return d && d->width <= h->width / 8;
    });
    const std::string p = big.string();
    const double djpeg_full = median_ms([&] { return run({"djpeg", "-outfile", "/dev/null", p}); });
    const double djpeg_thumb = median_ms([&] {
        return run({"djpeg", "-scale", "1/8", "-outfile", "/dev/null", p});
    });
    const double vips_full = median_ms([&] { return run({"vips", "avg", p}); });
    const double vips_thumb = median_ms([&] { return run({"vips", "avg", p + "[shrink=8]"}); });

    std::printf("%-44s %10s %10s %10s\n", "median of 7 runs, ms", "ours", "djpeg", "vips");
    std::printf("%-44s %10.1f %10.1f %10.1f\n", "full decode (ours: to linear Rec.2020 floats)", ours_full,
                djpeg_full, vips_full);
    std::printf("%-44s %10.1f\n", "  of which decode to linear floats", ours_decode);
    std::printf("%-44s %10.1f %10.1f %10.1f\n", "1/8-scale decode", ours_thumb, djpeg_thumb, vips_thumb);
    std::printf("ratios (peer time / ours, above 1 means we are faster):\n");
    std::printf("  full: djpeg %.2f, vips %.2f\n", djpeg_full / ours_full, vips_full / ours_full);
    std::printf("  1/8:  djpeg %.2f, vips %.2f\n", djpeg_thumb / ours_thumb, vips_thumb / ours_thumb);
    fs::remove_all(dir);
    return 0;
}
