// Corpus replay: runs one fuzz target of a fuzz folder's executable, without libFuzzer, over a few
// built-in inputs and then over every file named on the command line or found directly in a folder
// named there (in name order). The target is the one the executable is started as (replay_<name>, a
// link to it), or else the one its first argument names. Each input's name is printed before it runs.
// A target reports a broken promise by aborting, so the test fails on a crash or an abort; the exit
// status is 0 when every input ran, 2 when the target is unknown or an argument cannot be read.
//
//   replay_<name> [file-or-folder ...]
//   replay-<folder> <name> [file-or-folder ...]

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fuzz_targets.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "replay_";

vm::fuzz::Entry chosen = nullptr;

// Each input gets a heap block of exactly its size, so a read past the end is past the allocation.
void run_one(std::string_view bytes) {
    auto copy = std::make_unique_for_overwrite<std::uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), copy.get());
    chosen(bytes.empty() ? nullptr : copy.get(), bytes.size());
}

// Shapes every parser meets at its edges: nothing, one byte of each value, runs of a single
// value, the openings of the text and container formats, and a longer run of every byte value.
std::size_t run_built_in() {
    std::size_t count = 0;
    auto run = [&](std::string_view s) {
        run_one(s);
        ++count;
    };
    run({});
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        run(std::string_view(&c, 1));
    }
    run(std::string(64, '\0'));
    run(std::string(64, '\xff'));
    for (const std::string_view s : {"{}", "[]", "null", "\"\"", "{\"", "[1,", "{\"a\":", "II*"}) {
        run(s);
    }
    run(std::string("II*\0\x08\0\0\0", 8));
    run(std::string("MM\0*\0\0\0\x08", 8));
    std::string ramp(4096, '\0');
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<char>(i & 0xff);
    run(ramp);
    return count;
}

bool read_file(const fs::path& p, std::string& out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view program = argc > 0 ? argv[0] : "";
    const std::string_view base = vm::fuzz::base_name(program);
    int first = 1;
    std::string_view name;
    if (base.starts_with(kPrefix)) {
        name = base.substr(kPrefix.size());
    } else if (argc > 1) {
        name = argv[1];
        first = 2;
    }
    const vm::fuzz::Target* target = vm::fuzz::target_named(name);
    if (target == nullptr) {
        vm::fuzz::report_unknown(program, name);
        return 2;
    }
    chosen = target->entry;
    // The name of each input goes out before it runs, so a crash's output ends with its name.
    std::printf("replay %.*s: built-in inputs\n", static_cast<int>(name.size()), name.data());
    std::fflush(stdout);
    std::size_t count = run_built_in();
    for (int i = first; i < argc; ++i) {
        const fs::path arg(argv[i]);
        std::error_code ec;
        std::vector<fs::path> files;
        if (fs::is_directory(arg, ec)) {
            for (const auto& e : fs::directory_iterator(arg, ec)) {
                if (e.is_regular_file(ec)) files.push_back(e.path());
            }
            std::sort(files.begin(), files.end());
        } else {
            files.push_back(arg);
        }
        if (ec) {
            std::fprintf(stderr, "replay: cannot read %s: %s\n", argv[i], ec.message().c_str());
            return 2;
        }
        for (const fs::path& f : files) {
            std::string bytes;
            if (!read_file(f, bytes)) {
                std::fprintf(stderr, "replay: cannot read %s\n", f.c_str());
                return 2;
            }
            std::printf("replay: %s\n", f.c_str());
            std::fflush(stdout);
            run_one(bytes);
            ++count;
        }
    }
    std::printf("replay: %zu inputs ran\n", count);
    return 0;
}
