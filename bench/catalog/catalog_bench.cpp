// Snapshot write and read of a synthetic 100,000-photo library through the library's own code:
// `journal::write_snapshot` and `Journal::open`.
//
// The snapshot is written into a real file (a new file per iteration in a fresh folder under
// VM_BENCH_DIR, else the system's temporary folder, checked and removed outside the timing), once
// left to the page cache and once with fdatasync before close as a durable store does, and into a
// string whose capacity was reserved before the timing (the writer's own cost, without a file
// system). The read opens a library folder holding only that snapshot. simdjson's DOM parse of the
// same text, with one parser allocated before the timing and reused, is a reference for what a
// general JSON parser does with those bytes (it builds no catalog records). VM_BENCH_PHOTOS
// overrides the number of photos. The table at the end gives each case's first iteration apart from
// the median of its repeats, with rates over the bytes each iteration really wrote or read.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <catalog/file_store.hpp>
#include <catalog/journal.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "laps.hpp"
#include "scratch_dir.hpp"
#include "synthetic_library.hpp"

#ifdef VM_HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace {

using namespace vm;
using namespace vm::catalog;
namespace fs = std::filesystem;

const Catalog& library() {
    static const Catalog cat = synthetic::to_catalog(synthetic::make_library(synthetic::options_from_env()));
    return cat;
}

const std::string& snapshot_text() {
    static const std::string text = [] {
        std::string out = journal::snapshot_text(1, library());
        std::fprintf(stderr, "synthetic library: %zu photos, %zu albums, %zu stacks, snapshot %.1f MB\n",
                     library().photos.size(), library().albums.size(), library().stacks.size(),
                     static_cast<double>(out.size()) / 1e6);
        return out;
    }();
    return text;
}

// A fresh folder for the snapshot files, removed with everything in it at exit.
const vm::bench::ScratchDir& scratch() {
    static const vm::bench::ScratchDir dir("vm-bench-");
    return dir;
}

// The snapshot stream over a file descriptor: every byte written, through short writes and
// interruptions.
class FdOut final : public OutStream {
  public:
    explicit FdOut(int fd) : fd_(fd) {}
    IoStatus write(std::string_view bytes) override {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return io_fail(
                    IoError::make(IoErrorKind::Other, std::string("write: ") + std::strerror(errno)));
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
            count_ += static_cast<std::uint64_t>(n);
        }
        return {};
    }
    std::uint64_t count() const noexcept override { return count_; }

  private:
    int fd_;
    std::uint64_t count_ = 0;
};

// The snapshot stream into a string that keeps its capacity from one write to the next.
class StringOut final : public OutStream {
  public:
    explicit StringOut(std::string& text) : text_(&text) {}
    IoStatus write(std::string_view bytes) override {
        text_->append(bytes);
        return {};
    }
    std::uint64_t count() const noexcept override { return text_->size(); }

  private:
    std::string* text_;
};

// One snapshot into a new file at `path`; the bytes that reached the file are added to `written`.
json::Status write_snapshot_file(const fs::path& path, bool sync, std::uint64_t& written) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return json::fail(std::string("open: ") + std::strerror(errno));
    FdOut out(fd);
    json::Status st;
    if (auto ms = journal::write_snapshot(out, 1, library()); !ms) st = json::fail(ms.error().message);
    written += out.count();
    if (st && sync && ::fdatasync(fd) != 0)
        st = json::fail(std::string("fdatasync: ") + std::strerror(errno));
    if (::close(fd) != 0 && st) st = json::fail(std::string("close: ") + std::strerror(errno));
    return st;
}

// Whether the file holds exactly `expected`, compared piece by piece through one small buffer.
bool same_contents(const fs::path& path, std::string_view expected) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    static char buf[1 << 20];
    bool same = true;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            same = same && n == 0 && expected.empty();
            break;
        }
        const auto len = static_cast<std::size_t>(n);
        if (len > expected.size() || std::memcmp(buf, expected.data(), len) != 0) {
            same = false;
            break;
        }
        expected.remove_prefix(len);
    }
    ::close(fd);
    return same;
}

void snapshot_file_case(benchmark::State& state, const char* name, bool sync) {
    const std::string& text = snapshot_text();
    if (scratch().path().empty()) {
        state.SkipWithError("no scratch folder (set VM_BENCH_DIR)");
        return;
    }
    const fs::path dir = scratch().path() / name;
    std::error_code ec;
    fs::create_directories(dir, ec);
    state.SetLabel(dir.string());
    vm::bench::Laps laps(state, name);
    std::uint64_t written = 0;
    for (auto _ : state) {
        laps.next();
        const fs::path file = dir / "snapshot.json";
        auto st = write_snapshot_file(file, sync, written);
        // Outside the timing: the file holds exactly the snapshot text, and it is removed so that every
        // iteration starts with no other snapshot's pages waiting to be written back.
        laps.pause();
        if (st && !same_contents(file, text))
            st = json::fail("the snapshot file does not hold the snapshot text");
        fs::remove(file, ec);
        laps.resume();
        if (!st) {
            state.SkipWithError(st.error().to_string().c_str());
            break;
        }
    }
    laps.done(written, vm::bench::Bytes::Written);
    state.SetBytesProcessed(static_cast<std::int64_t>(written));
    fs::remove_all(dir, ec);
}

void BM_SnapshotWriteFile(benchmark::State& state) {
    snapshot_file_case(state, "SnapshotWriteFile", false);
}
BENCHMARK(BM_SnapshotWriteFile)->Unit(benchmark::kMillisecond)->Iterations(6);

void BM_SnapshotWriteFileSync(benchmark::State& state) {
    snapshot_file_case(state, "SnapshotWriteFileSync", true);
}
BENCHMARK(BM_SnapshotWriteFileSync)->Unit(benchmark::kMillisecond)->Iterations(6);

// The same document into a string in memory: the writer's own cost, without a file system. The
// string's capacity is reserved before the timing and kept between iterations.
void BM_SnapshotWriteString(benchmark::State& state) {
    const std::string& text = snapshot_text();
    std::string out;
    out.reserve(text.size());
    vm::bench::Laps laps(state, "SnapshotWriteString");
    std::uint64_t written = 0;
    for (auto _ : state) {
        laps.next();
        out.clear();
        StringOut stream(out);
        if (!journal::write_snapshot(stream, 1, library()) || out.size() != text.size()) {
            state.SkipWithError("snapshot write failed");
            break;
        }
        written += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    laps.done(written, vm::bench::Bytes::Written);
    state.SetBytesProcessed(static_cast<std::int64_t>(written));
    if (out != text) state.SkipWithError("the snapshot written into memory differs from the text");
}
BENCHMARK(BM_SnapshotWriteString)->Unit(benchmark::kMillisecond)->Iterations(6);

// A library folder holding only the snapshot, opened as the program opens a library.
const fs::path& read_library_dir() {
    static const fs::path dir = [] {
        fs::path d = scratch().path() / "read.vmlx";
        fs::create_directories(d);
        FsStore store(d);
        (void)store.write_atomic(kSnapshotFile, snapshot_text());
        return d;
    }();
    return dir;
}

void BM_SnapshotOpen(benchmark::State& state) {
    if (scratch().path().empty()) {
        state.SkipWithError("no scratch folder (set VM_BENCH_DIR)");
        return;
    }
    const std::string& text = snapshot_text();
    const fs::path& dir = read_library_dir();
    {
        // Outside the timing: what is read writes back to the very same bytes.
        auto opened = Journal::open(std::make_unique<FsStore>(dir));
        if (!opened || journal::snapshot_text(1, opened->catalog) != text) {
            state.SkipWithError("the snapshot does not read back to the same bytes");
            return;
        }
    }
    vm::bench::Laps laps(state, "SnapshotOpen");
    std::uint64_t read = 0;
    for (auto _ : state) {
        laps.next();
        auto opened = Journal::open(std::make_unique<FsStore>(dir));
        if (!opened || opened->catalog.photos.size() != library().photos.size()) {
            const std::string why = opened ? "photo count differs" : opened.error().message();
            state.SkipWithError(why.c_str());
            break;
        }
        read += text.size();
        laps.pause();
        opened.value().catalog = Catalog{};  // freeing the records is not part of opening
        laps.resume();
    }
    laps.done(read, vm::bench::Bytes::Read);
    state.SetBytesProcessed(static_cast<std::int64_t>(read));
}
BENCHMARK(BM_SnapshotOpen)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FingerprintAll(benchmark::State& state) {
    const auto& lib = library();
    vm::bench::Laps laps(state, "FingerprintAll");
    for (auto _ : state) {
        laps.next();
        std::uint64_t x = 0;
        for (const auto& [id, p] : lib.photos) x ^= p->fingerprint();
        benchmark::DoNotOptimize(x);
    }
    laps.done();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lib.photos.size()));
}
BENCHMARK(BM_FingerprintAll)->Unit(benchmark::kMillisecond)->Iterations(6);

#ifdef VM_HAVE_SIMDJSON
const simdjson::padded_string& padded_text() {
    static const simdjson::padded_string padded(snapshot_text());
    return padded;
}

// One parser for the whole process, its buffers allocated for the text before any timing.
simdjson::dom::parser& reused_parser() {
    static simdjson::dom::parser parser = [] {
        simdjson::dom::parser p;
        if (p.allocate(padded_text().size()) != simdjson::SUCCESS) std::abort();
        return p;
    }();
    return parser;
}

void BM_SimdjsonDomParseReference(benchmark::State& state) {
    const auto& padded = padded_text();
    simdjson::dom::parser& parser = reused_parser();
    state.SetLabel(std::string(simdjson::get_active_implementation()->name()));
    vm::bench::Laps laps(state, "SimdjsonDomParseReference");
    std::uint64_t read = 0;
    for (auto _ : state) {
        laps.next();
        simdjson::dom::element doc;
        if (parser.parse(padded).get(doc) != simdjson::SUCCESS) {
            state.SkipWithError("simdjson parse failed");
            break;
        }
        read += padded.size();
        benchmark::DoNotOptimize(doc);
    }
    laps.done(read, vm::bench::Bytes::Read);
    state.SetBytesProcessed(static_cast<std::int64_t>(read));
}
BENCHMARK(BM_SimdjsonDomParseReference)->Unit(benchmark::kMillisecond)->Iterations(5);
#endif

}  // namespace

int main(int argc, char** argv) {
    // The inputs are built before any case runs, so that no case's first run follows their build.
    (void)snapshot_text();
#ifdef VM_HAVE_SIMDJSON
    (void)reused_parser();
#endif
    return vm::bench::run(
        argc, argv,
        {{"SnapshotWriteFile", "SnapshotWriteString", "page-cache file / string"},
         {"SnapshotWriteFileSync", "SnapshotWriteFile", "with fdatasync / without"},
         {"SnapshotOpen", "SimdjsonDomParseReference", "ours opens the library, simdjson parses a tape"}});
}
