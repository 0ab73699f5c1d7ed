// Container parse of the sample DNG and raw files: our reader (whole tree: IFD chain, SubIFDs,
// EXIF/GPS/Interop children, every value decoded) against libtiff reading the same files from
// memory (every top-level directory and the EXIF directory, which libtiff decodes tag by tag).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tiff/makernote.hpp>
#include <tiff/tiff.hpp>
#include <vector>

#if VM_BENCH_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace {

namespace fs = std::filesystem;
using ByteVec = std::vector<std::uint8_t>;

// Reads the whole file into memory before any timing, so both readers work on the same bytes and
// disk speed stays out of the figures. A file that cannot be opened yields an empty vector, not an
// error.
ByteVec load(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return ByteVec((std::istreambuf_iterator<char>(f)), {});
}

// Takes a pointer because the bytes are owned by files() and must outlive the registered case.
void ours(benchmark::State& state, const ByteVec* data) {
    for (auto _ : state) {
        auto t = vm::tiff::Tiff::parse(*data);
        if (!t) {
            state.SkipWithError(t.error().message().c_str());
            return;
        }
        // The maker note, when the file has one, is decoded inside the timed loop too. The parser
        // gets the whole buffer plus the note's offset, count and byte order, not a cut-out slice.
        if (const vm::tiff::Entry* mn = t->find(37500))
            benchmark::DoNotOptimize(
                vm::tiff::makernote::parse_makernote(*data, mn->offset, mn->count(), t->order));
        benchmark::DoNotOptimize(t->ifds.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data->size()));
}

#if VM_BENCH_HAVE_LIBTIFF
// The handle passed to libtiff's callbacks: borrowed bytes and the current read position.
struct Mem {
    const ByteVec* d;
    toff_t pos;
};
// Copies at most what is left and advances the position. With 100 bytes and pos 90, a request for
// 20 returns 10. The check for pos at or past the end comes first, since size - pos is unsigned
// and would wrap.
tmsize_t mem_read(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<Mem*>(h);
    const toff_t size = m->d->size();
    if (m->pos >= size) return 0;
    const tmsize_t k = static_cast<tmsize_t>(std::min<toff_t>(static_cast<toff_t>(n), size - m->pos));
    std::memcpy(buf, m->d->data() + m->pos, static_cast<std::size_t>(k));
    m->pos += static_cast<toff_t>(k);
    return k;
}
tmsize_t mem_write(thandle_t, void*, tmsize_t) {
    return -1;
}
// The offset type is unsigned, so a backward seek arrives as a wrapped value and the addition
// wraps back: pos 10 with -4 gives 6. A position past the end is accepted here, and mem_read then
// returns 0.
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<Mem*>(h);
    if (whence == SEEK_SET)
        m->pos = off;
    else if (whence == SEEK_CUR)
        m->pos += off;
    else
        m->pos = m->d->size() + off;
    return m->pos;
}
int mem_close(thandle_t) {
    return 0;
}
toff_t mem_size(thandle_t h) {
    return static_cast<Mem*>(h)->d->size();
}
// Zero tells libtiff that no mapping is available, so it goes through mem_read.
int mem_map(thandle_t, void**, toff_t*) {
    return 0;
}
void mem_unmap(thandle_t, void*, toff_t) {}

void quiet(const char*, const char*, va_list) {}

void peer_libtiff(benchmark::State& state, const ByteVec* data) {
    // These handlers are process-wide. Silencing them keeps message printing out of the timing.
    TIFFSetWarningHandler(quiet);
    TIFFSetErrorHandler(quiet);
    for (auto _ : state) {
        Mem m{data, 0};
        TIFF* t = TIFFClientOpen("mem", "rm", &m, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map,
                                 mem_unmap);
        if (!t) {
            state.SkipWithError("libtiff cannot open this file");
            return;
        }
        int dirs = 0;
        toff_t exif = 0;
        // Opening has already read the first directory, so it is counted before TIFFReadDirectory
        // advances to the next.
        do {
            ++dirs;
            toff_t off = 0;
            if (!exif && TIFFGetField(t, TIFFTAG_EXIFIFD, &off)) exif = off;
        } while (TIFFReadDirectory(t));
        // Done after the walk because reading the EXIF directory replaces the current directory.
        // The offset is the first one found, and 0 means none.
        if (exif) TIFFReadEXIFDirectory(t, exif);
        benchmark::DoNotOptimize(dirs);
        TIFFClose(t);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data->size()));
}
#endif

std::vector<ByteVec>& files() {
    static std::vector<ByteVec> f;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const char* env = std::getenv("VM_SAMPLES_DIR");
    // An empty variable counts as unset and falls back to the compiled-in folder.
    const fs::path root = env && *env ? fs::path(env) : fs::path(VM_SAMPLES_DIR);
    std::vector<fs::path> paths;
    for (const char* dir : {"raw/dng", "raw/cr2", "raw/nef", "raw/rw2"})
        if (fs::is_directory(root / dir))
            for (const auto& e : fs::directory_iterator(root / dir)) paths.push_back(e.path());
    // Directory iteration order is unspecified; sorting keeps the case order the same between
    // runs.
    std::sort(paths.begin(), paths.end());
    if (paths.empty()) {
        std::fprintf(stderr, "no sample files under %s (set VM_SAMPLES_DIR)\n", root.c_str());
        return 1;
    }
    // The registered cases keep pointers to the elements, so the vector must not reallocate while
    // it is filled.
    files().reserve(paths.size());
    for (const auto& p : paths) {
        files().push_back(load(p));
        const std::string name = p.filename().string();
        benchmark::RegisterBenchmark(("ours/" + name).c_str(), ours, &files().back());
#if VM_BENCH_HAVE_LIBTIFF
        benchmark::RegisterBenchmark(("libtiff/" + name).c_str(), peer_libtiff, &files().back());
#endif
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
