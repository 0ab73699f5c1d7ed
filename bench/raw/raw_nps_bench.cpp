// Decoding 24-megapixel synthetic Nikon NEF (Huffman-coded, 14-bit, lossy curve), Pentax PEF
// (Huffman-coded, 12-bit) and Sony ARW (block-compressed and uncompressed) files, written by the test
// encoders, against LibRaw's unpack() (dcraw_emu -timing, a new process each time) in one run. LibRaw
// unpacks in a fresh process, so the headline ratio sets it against our first decode: one after the
// kept memory is given back, whose pages are all fresh. Our warm decode (its large arrays from the
// memory the decode before freed) is shown beside it. Ours and LibRaw alternate run by run; each
// figure is the best of the repetitions. A ratio LibRaw / ours above 1: ours is faster.
//
//   bench_raw_nps [repetitions]
#include <fcntl.h>
#include <oneapi/tbb/global_control.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <raster/buffer.hpp>
#include <raw/probe.hpp>
#include <string>
#include <tiff/tags.hpp>
#include <tiff/writer.hpp>
#include <vector>

#include "laps.hpp"
#include "makers/arw.hpp"
#include "makers/nps_encode.hpp"
#include "peer_process.hpp"

namespace {

using namespace vm::raw;
namespace nps = vm::raw::test::nps;
using vm::bench::Clock;
using vm::bench::ms_since;
constexpr unsigned kThreadCounts[] = {1, 8};

constexpr std::uint32_t kW = 6000, kH = 4000;

std::vector<std::uint8_t> nef_file() {
    const std::array<std::int32_t, 4> seeds{2048, 2048, 2048, 2048};
    const auto values = nps::pattern(kW, kH, 12, 1);
    std::vector<std::uint8_t> table{0x44, 0x20};
    for (auto s : seeds) vm::tiff::put_u16(vm::tiff::ByteOrder::Big, table, static_cast<std::uint16_t>(s));
    vm::tiff::put_u16(vm::tiff::ByteOrder::Big, table, 257);
    for (std::uint32_t i = 0; i < 257; ++i)
        vm::tiff::put_u16(vm::tiff::ByteOrder::Big, table, static_cast<std::uint16_t>(i * 60));
    nps::RawSpec s;
    s.width = kW;
    s.height = kH;
    s.bits = 14;
    s.compression = 34713;
    s.strip = *nps::encode_predicted(values, kW, kH, nps::nikon_tree(true, 14), seeds);
    s.make = "NIKON CORPORATION";
    s.model = "NIKON D750";
    s.big = true;
    s.maker_note = nps::nikon_note({{0x96, vm::tiff::Value::make_undefined(table)}}, true);
    return nps::write_nef(s);
}

std::vector<std::uint8_t> pef_file() {
    const auto values = nps::pattern(kW, kH, 12, 2);
    std::vector<nps::Code> codes;
    const auto table = nps::pentax_table({3, 3, 3, 3, 3, 3, 4, 4, 5, 6, 7, 8, 8}, true, codes);
    nps::RawSpec s;
    s.width = kW;
    s.height = kH;
    s.bits = 12;
    s.compression = 65535;
    s.strip = *nps::encode_predicted(values, kW, kH, codes, {0, 0, 0, 0});
    s.make = "PENTAX";
    s.model = "PENTAX K-5";
    s.big = true;
    s.maker_note = nps::pentax_note({{0x220, vm::tiff::Value::make_undefined(table)}}, true);
    return nps::write_pef(s);
}

std::vector<std::uint8_t> arw_file(bool compressed) {
    namespace tg = vm::tiff::tag;
    using V = vm::tiff::Value;
    std::vector<std::uint8_t> strip;
    if (compressed) {
        // Random-looking blocks: any 16 bytes are a valid block.
        strip.resize(std::size_t{kW} * kH);
        std::uint32_t x = 1;
        for (auto& b : strip) b = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
    } else {
        strip = nps::pack_words16(nps::pattern(kW, kH, 14, 3), false);
    }
    vm::tiff::IfdBuilder raw;
    raw.set(tg::kImageWidth, V::make_long({kW}));
    raw.set(tg::kImageLength, V::make_long({kH}));
    raw.set(tg::kBitsPerSample, V::make_short({static_cast<std::uint16_t>(compressed ? 8 : 14)}));
    raw.set(tg::kCompression, V::make_short({static_cast<std::uint16_t>(compressed ? 32767 : 1)}));
    raw.set(tg::kPhotometricInterpretation, V::make_short({tg::kPhotometricCfa}));
    raw.set(tg::kSamplesPerPixel, V::make_short({1}));
    raw.set(tg::kCfaRepeatPatternDim, V::make_short({2, 2}));
    raw.set(tg::kCfaPattern, V::make_byte({0, 1, 1, 2}));
    raw.set_image(vm::tiff::ImageData::strips(kH, {strip}));
    vm::tiff::IfdBuilder ifd0;
    ifd0.set(tg::kMake, V::make_ascii("SONY"));
    ifd0.set(tg::kModel, V::make_ascii("ILCE-7M3"));
    ifd0.sub_ifds.push_back(std::move(raw));
    return vm::tiff::TiffWriter{}.write({ifd0}).value();
}

}  // namespace

int main(int argc, char** argv) {
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    struct Case {
        const char* name;
        const char* ext;
        std::function<std::vector<std::uint8_t>()> make;
        unsigned threads;  // ours is compared with LibRaw at this thread count
    };
    const Case cases[] = {
        {"NEF Huffman 14-bit", "nef", nef_file, 1},
        {"PEF Huffman 12-bit", "pef", pef_file, 1},
        {"ARW block-compressed", "arw", [] { return arw_file(true); }, 8},
        {"ARW uncompressed 14-bit", "arw", [] { return arw_file(false); }, 8},
    };
    for (const auto& c : cases) {
        const auto file = c.make();
        const std::string path =
            (std::filesystem::temp_directory_path() / (std::string("vm_bench_nps.") + c.ext)).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        // Per repetition: our decode after the kept memory is given back (every page fresh, as in a new
        // process) and our decode again (the large arrays the first left are reused), at 1 and 8
        // threads, then LibRaw's unpack in a new process.
        double fresh[2] = {1e300, 1e300}, warm[2] = {1e300, 1e300}, lr = 1e300;
        for (int r = 0; r < reps; ++r) {
            for (int i = 0; i < 2; ++i) {
                oneapi::tbb::global_control g(oneapi::tbb::global_control::max_allowed_parallelism,
                                              kThreadCounts[i]);
                vm::raster::release_kept_memory();
                auto t = Clock::now();
                (void)decode(file).value();
                fresh[i] = std::min(fresh[i], ms_since(t));
                t = Clock::now();
                (void)decode(file).value();
                warm[i] = std::min(warm[i], ms_since(t));
            }
            if (const auto u = vm::bench::libraw_unpack_ms(path)) lr = std::min(lr, *u);
        }
        const int at = c.threads == 1 ? 0 : 1;
        std::printf(
            "%s, 24 MP (%zu bytes), best of %d: ours first decode %.1f ms (1 thread), %.1f ms (8 threads); "
            "warm %.1f and %.1f ms",
            c.name, file.size(), reps, fresh[0], fresh[1], warm[0], warm[1]);
        if (lr < 1e300)
            std::printf(
                "; LibRaw unpack() %.1f ms -> LibRaw / ours at %u thread(s): first decode %.2f (warm %.2f)\n",
                lr, c.threads, lr / fresh[at], lr / warm[at]);
        else
            std::printf("; LibRaw's dcraw_emu not available or refused the file\n");
        std::filesystem::remove(path);
    }
    std::printf("(load average %s)\n", vm::bench::load_average().c_str());
    return 0;
}
