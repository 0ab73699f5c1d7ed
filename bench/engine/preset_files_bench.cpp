// Preset files in a session on a library folder, each preset with a realistic patch (light, colour,
// grain and a tone curve):
//  1. "preset.import" of 1,000 native presets held in one ".vmpreset" file;
//  2. "preset.import" of a folder of 1,000 ".vmpreset" files, one preset each (the folder walk and
//     one read per file);
//  3. "preset.export" of those 1,000 presets into one file (written atomically).
// The presets added by a run are taken out again before the next one. Medians of wall and processor
// time per call, with the machine's load.
//
//   bench_engine_preset_files [runs]
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <develop/presets.hpp>
#include <engine/session/session.hpp>
#include <engine/testing/session_setup.hpp>
#include <filesystem>
#include <formats/preset_file.hpp>
#include <fstream>
#include <json/value.hpp>
#include <laps.hpp>
#include <string>
#include <timing.hpp>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vm;

constexpr std::size_t kPresets = 1000;
constexpr int kDefaultRuns = 7;

develop::Preset made(std::size_t i) {
    auto settings = json::parse(fmt::format(
        R"({{"light":{{"exposure":{:.2f},"contrast":{}}},"color":{{"vibrance":{}}},"grain":{{"amount":{}}},)"
        R"("curve":{{"master":[[0,0],[0.25,{:.3f}],[0.75,0.8],[1,1]]}}}})",
        static_cast<double>(i % 40) / 20.0 - 1.0, i % 50, i % 30, i % 60,
        0.2 + static_cast<double>(i % 10) / 100.0));
    return develop::Preset{fmt::format("user.bench.{}", i),
                           fmt::format("Look {}", i),
                           fmt::format("Group {}", i % 20),
                           std::move(*settings),
                           false,
                           false};
}

void spit(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRuns;
    std::string pattern = (fs::temp_directory_path() / "vm-bench-presets-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const fs::path dir = pattern;
    std::vector<develop::Preset> presets;
    for (std::size_t i = 0; i < kPresets; ++i) presets.push_back(made(i));
    const fs::path one_file = dir / "all.vmpreset";
    spit(one_file, formats::presets::to_vmpreset(presets));
    const fs::path folder = dir / "Looks";
    fs::create_directories(folder);
    for (std::size_t i = 0; i < kPresets; ++i)
        spit(folder / fmt::format("{:04}.vmpreset", i),
             formats::presets::to_vmpreset(std::vector{presets[i]}));

    engine::Session s;
    if (!s.open_library(dir / "lib.vmlx")) return 1;
    std::printf("load before: %s\n", bench::load_average().c_str());
    const auto clear = [&] { engine::testing::drop_user_presets(s); };
    const auto import = [&](const fs::path& path) {
        json::Value list = json::Value::array();
        list.push_back(path.string());
        json::Value params = json::Value::object();
        params.set("paths", std::move(list));
        auto r = s.execute("preset.import", std::move(params));
        if (!r || r->find("imported")->as_array().size() != kPresets) {
            std::fprintf(stderr, "import failed: %s\n",
                         r ? json::to_string(*r).substr(0, 300).c_str() : r.error().to_string().c_str());
            return false;
        }
        return true;
    };
    bench::time_runs(
        runs, [&] { return import(one_file); }, clear)
        .report("preset.import: one file of 1,000 presets");
    bench::time_runs(
        runs, [&] { return import(folder); }, clear)
        .report("preset.import: a folder of 1,000 files");
    const std::string out = (dir / "out.vmpreset").string();
    bench::time_runs(runs, [&] {
        json::Value params = json::Value::object();
        params.set("path", out);
        return s.execute("preset.export", std::move(params)).has_value();
    }).report("preset.export: 1,000 presets");
    std::printf("load after: %s\n", bench::load_average().c_str());
    (void)s.close_library();
    fs::remove_all(dir);
    return 0;
}
