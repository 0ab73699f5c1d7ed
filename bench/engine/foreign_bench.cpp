// Lightroom Classic catalog develop rows through the translation, on one core, against Lua 5.4.
//
// 100,000 settings texts in Lightroom's catalog form (1,000 variants of 3-10 kB each, varied from the
// test fixtures: basic tone, mixer, curves, lens and crop values, gradient and brush corrections with
// their dabs), each read 100 times:
//   parse      formats::preset_import::parse_lua alone (MB/s of text)
//   props      parse_lua + lua_settings_props
//   translate  parse_lua + lua_settings_props + formats::crs::to_partial_report (the catalog import's step)
//   lua5.4     the interpreter compiling the same texts with load(), timed inside the interpreter
//              with os.clock (processor time, without its start-up and file reading)
// Times are wall and processor time of this thread; the ratio compares processor times.
#include <fmt/format.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <formats/crs_report.hpp>
#include <formats/lua.hpp>
#include <formats/lua_settings.hpp>
#include <fstream>
#include <laps.hpp>
#include <peer_process.hpp>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace vm;
namespace fs = std::filesystem;

// 1,000 variants read 100 times give the 100,000 texts of a default run.
constexpr std::size_t kVariants = 1000;
constexpr std::size_t kDefaultRepeats = 100;

// Counts the calling thread alone, so work on other threads would not show up in a lap's processor
// time.
double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// `row` writes each of these names once with a random value between -100 and 100, whatever the
// setting means. The rows therefore exercise reading and translating, and are not plausible edits.
const char* const kNumeric[] = {"Exposure2012",
                                "Contrast2012",
                                "Highlights2012",
                                "Shadows2012",
                                "Whites2012",
                                "Blacks2012",
                                "Clarity2012",
                                "Texture",
                                "Dehaze",
                                "Vibrance",
                                "Saturation",
                                "Sharpness",
                                "SharpenRadius",
                                "SharpenDetail",
                                "SharpenEdgeMasking",
                                "LuminanceSmoothing",
                                "LuminanceNoiseReductionDetail",
                                "ColorNoiseReduction",
                                "ColorNoiseReductionDetail",
                                "ColorNoiseReductionSmoothness",
                                "ParametricShadows",
                                "ParametricDarks",
                                "ParametricLights",
                                "ParametricHighlights",
                                "ParametricShadowSplit",
                                "ParametricMidtoneSplit",
                                "ParametricHighlightSplit",
                                "SplitToningShadowHue",
                                "SplitToningShadowSaturation",
                                "SplitToningHighlightHue",
                                "SplitToningHighlightSaturation",
                                "SplitToningBalance",
                                "ColorGradeMidtoneHue",
                                "ColorGradeMidtoneSat",
                                "ColorGradeGlobalHue",
                                "ColorGradeBlending",
                                "PostCropVignetteAmount",
                                "PostCropVignetteMidpoint",
                                "PostCropVignetteFeather",
                                "PostCropVignetteRoundness",
                                "PostCropVignetteStyle",
                                "GrainAmount",
                                "GrainSize",
                                "GrainFrequency",
                                "LensManualDistortionAmount",
                                "VignetteAmount",
                                "DefringePurpleAmount",
                                "DefringePurpleHueLo",
                                "DefringePurpleHueHi",
                                "DefringeGreenAmount",
                                "DefringeGreenHueLo",
                                "DefringeGreenHueHi",
                                "PerspectiveVertical",
                                "PerspectiveHorizontal",
                                "PerspectiveRotate",
                                "PerspectiveScale",
                                "PerspectiveAspect",
                                "PerspectiveUpright",
                                "ShadowTint",
                                "RedHue",
                                "RedSaturation",
                                "GreenHue",
                                "GreenSaturation",
                                "BlueHue",
                                "BlueSaturation",
                                "IncrementalTemperature",
                                "IncrementalTint",
                                "CropTop",
                                "CropLeft",
                                "CropBottom",
                                "CropRight",
                                "CropAngle",
                                "UprightCenterNormX",
                                "UprightCenterNormY",
                                "UprightFocalLength35mm",
                                "ToneMapStrength"};
// Joined to the three adjustment kinds in `row`, these give 24 fields, from `HueAdjustmentRed` to
// `LuminanceAdjustmentMagenta`.
const char* const kBands[] = {"Red", "Orange", "Yellow", "Green", "Aqua", "Blue", "Purple", "Magenta"};

// The inner braces take the precision from `decimals`: 12.3456 with 2 gives `12.35`, and with 0
// gives `12`, without a decimal point.
std::string number(std::mt19937& rng, double lo, double hi, int decimals) {
    std::uniform_real_distribution<double> d(lo, hi);
    return fmt::format("{:.{}f}", d(rng), decimals);
}

// One catalog develop row of about `target` bytes.
std::string row(std::mt19937& rng, std::size_t target) {
    // The text is a complete Lua assignment, so the interpreter's `load()` can compile the same
    // bytes that `parse_lua` reads.
    std::string s = "s = {\n";
    // The precision is drawn per field, so whole numbers and values with one or two decimals are
    // mixed in one row.
    for (const char* name : kNumeric)
        s += fmt::format("\t{} = {},\n", name, number(rng, -100, 100, rng() % 3));
    for (const char* kind : {"HueAdjustment", "SaturationAdjustment", "LuminanceAdjustment"}) {
        for (const char* band : kBands)
            s += fmt::format("\t{}{} = {},\n", kind, band, number(rng, -40, 40, 0));
    }
    s += "\tAutoLateralCA = 1,\n\tCameraProfile = \"Adobe Standard\",\n\tConvertToGrayscale = false,\n";
    s += "\tHasCrop = true,\n\tLensProfileEnable = 1,\n\tProcessVersion = \"11.0\",\n";
    s += "\tToneCurveName2012 = \"Custom\",\n\tWhiteBalance = \"As Shot\",\n";
    for (const char* curve : {"ToneCurvePV2012", "ToneCurvePV2012Red"}) {
        // A curve is a flat list of x, y pairs that starts at 0, 0 and ends at 255, 255, with the
        // random points in between.
        s += fmt::format("\t{} = {{\n\t\t0,\n\t\t0,\n", curve);
        // Gives 2 to 9 inner points.
        const int points = 2 + static_cast<int>(rng() % 8);
        // Integer division spaces x evenly and keeps it rising strictly between the end points: 3
        // points land on 63, 127 and 191. The y values are independent, so a curve may go up and
        // down.
        for (int i = 1; i <= points; ++i)
            s += fmt::format("\t\t{},\n\t\t{},\n", i * 255 / (points + 1), rng() % 256);
        s += "\t\t255,\n\t\t255,\n\t},\n";
    }
    s += "\tGradientBasedCorrections = {\n\t\t{\n\t\t\tCorrectionActive = true,\n\t\t\tCorrectionAmount = "
         "1,\n";
    s += fmt::format("\t\t\tLocalExposure2012 = {},\n", number(rng, -1, 1, 6));
    s += "\t\t\tCorrectionMasks = {\n\t\t\t\t{\n\t\t\t\t\tWhat = \"Mask/Gradient\",\n";
    s += fmt::format(
        "\t\t\t\t\tZeroX = {},\n\t\t\t\t\tZeroY = {},\n\t\t\t\t\tFullX = {},\n\t\t\t\t\tFullY = {},\n",
        number(rng, 0, 1, 6), number(rng, 0, 1, 6), number(rng, 0, 1, 6), number(rng, 0, 1, 6));
    s += "\t\t\t\t},\n\t\t\t},\n\t\t},\n\t},\n";
    // Brush dabs fill the row up to its size.
    s += "\tPaintBasedCorrections = {\n\t\t{\n\t\t\tLocalClarity2012 = 0.25,\n\t\t\tCorrectionMasks = {\n";
    // The 200 bytes kept back leave room for the closing lines. If the fields above already reach
    // `target`, no dabs are added and the row comes out longer than asked.
    while (s.size() + 200 < target) {
        s += "\t\t\t\t{\n\t\t\t\t\tWhat = \"Mask/Paint\",\n\t\t\t\t\tRadius = 0.05,\n\t\t\t\t\tDabs = {\n";
        // A mask holds at most eight dabs. The size is tested again per dab, so the last mask may
        // be shorter, but its tables are still closed below.
        for (int i = 0; i < 8 && s.size() + 200 < target; ++i) {
            s += fmt::format("\t\t\t\t\t\t\"d {} {}\",\n", number(rng, 0, 1, 6), number(rng, 0, 1, 6));
        }
        s += "\t\t\t\t\t},\n\t\t\t\t},\n";
    }
    // Closes, from the inside out, the mask list, the correction, `PaintBasedCorrections` and `s`;
    // the text would not parse if one were left open.
    s += "\t\t\t},\n\t\t},\n\t},\n}\n";
    return s;
}

}  // namespace

// The order matters: generate the texts, check them, time the three steps, then hand the same
// texts to Lua. A first argument that is not a number makes `std::stoul` throw, which ends the
// program.
int main(int argc, char** argv) {
    // An argument sets the repeats (for profiling runs); the figures are for the default.
    const std::size_t kRepeats = argc > 1 ? std::stoul(argv[1]) : kDefaultRepeats;
    // The fixed seed gives the same texts on every run with the same standard library, so figures
    // from different runs can be compared.
    std::mt19937 rng(66);
    std::uniform_int_distribution<std::size_t> size(3000, 10000);
    std::vector<std::string> texts;
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < kVariants; ++i) {
        texts.push_back(row(rng, size(rng)));
        bytes += texts.back().size();
    }
    // MB means 10^6 bytes, counted over all repeats: variants averaging 6,500 bytes make 6.5 MB
    // per pass and 650 MB for 100 passes.
    const double total_mb = static_cast<double>(bytes) * kRepeats / 1e6;

    // Every variant must read and translate.
    for (const auto& t : texts) {
        // The timed steps below dereference their results without testing them, so a text that
        // fails has to end the run here.
        const auto v = formats::preset_import::parse_lua(t);
        if (!v || !formats::preset_import::lua_settings_props(*v)) {
            fmt::print(stderr, "a generated row does not read: {}\n", v ? "no settings" : v.error());
            return 1;
        }
    }

    // Runs a step over the whole set, pass after pass, so all the other variants are read between
    // two reads of the same text. Returns wall and processor milliseconds, in that order.
    const auto time = [&](auto&& step) {
        const auto wall = bench::Clock::now();
        const double cpu = thread_cpu_ms();
        for (std::size_t r = 0; r < kRepeats; ++r) {
            for (const auto& t : texts) step(t);
        }
        return std::pair{bench::ms_since(wall), thread_cpu_ms() - cpu};
    };
    // Adding a size from each result to `sink`, which decides the exit status, keeps the compiler
    // from dropping the timed work as unused.
    std::size_t sink = 0;
    // The three cases are cumulative, each starting again from the text. The cost of a later step
    // alone is the difference between two rows, for example props minus parse.
    const auto [parse_wall, parse_cpu] =
        time([&](const std::string& t) { sink += formats::preset_import::parse_lua(t)->fields.size(); });
    const auto [props_wall, props_cpu] = time([&](const std::string& t) {
        sink +=
            formats::preset_import::lua_settings_props(*formats::preset_import::parse_lua(t))->props.size();
    });
    const auto [all_wall, all_cpu] = time([&](const std::string& t) {
        const auto v = formats::preset_import::parse_lua(t);
        const auto p = formats::preset_import::lua_settings_props(*v);
        const auto report =
            formats::crs::to_partial_report(p->props, &p->values, formats::crs::PhotoKind::Raw, 1.5);
        sink += report.unmapped.size();
    });

    // The same texts through Lua 5.4's compiler.
    const fs::path file = fs::temp_directory_path() / fmt::format("vm-foreign-bench-{}.txt", ::getpid());
    {
        // The inner block closes the stream, so the data is flushed before the interpreter opens
        // the file.
        std::ofstream out(file, std::ios::binary);
        // Each text is preceded by its length, as in `5123`, a newline, then 5,123 bytes. The
        // texts contain newlines themselves, so they could not be split by line; binary mode keeps
        // the lengths exact.
        for (const auto& t : texts) out << t.size() << '\n' << t;
    }
    // The script reads a length, skips the newline, reads that many bytes and stops when no number
    // follows. Its clock starts after this reading. `load` compiles a text without running it, and
    // `assert` ends the script on one that does not compile. Doubled braces become single ones in
    // `fmt::format`; the one plain pair takes the repeats.
    const std::string script = fmt::format(
        "local f = io.open(arg[1], 'rb') local texts = {{}} "
        "while true do local n = f:read('n') if not n then break end f:read(1) texts[#texts + 1] = f:read(n) "
        "end "
        "local t = os.clock() for r = 1, {} do for i = 1, #texts do assert(load(texts[i], 'row', 't', {{}})) "
        "end end "
        "io.write(string.format('%.3f', (os.clock() - t) * 1000))",
        kRepeats);
    const fs::path script_file = file.string() + ".lua";
    // The temporary stream is destroyed at the end of this statement, so the script is complete on
    // disk before it is run.
    std::ofstream(script_file) << script;
    // The data file is passed after the script, so Lua sees it as `arg[1]`.
    const auto peer = bench::run_peer({"lua5.4", script_file.string(), file.string()});
    fs::remove(file);
    fs::remove(script_file);

    fmt::print("{} texts ({} variants x {}), {:.1f} MB, load average {}\n", kVariants * kRepeats, kVariants,
               kRepeats, total_mb, bench::load_average());
    fmt::print("{:<10} {:>10} {:>10} {:>10}\n", "case", "wall ms", "cpu ms", "MB/s cpu");
    // Megabytes over milliseconds, times 1,000, gives MB per second: 650 MB in 5,000 ms is 130.
    fmt::print("{:<10} {:>10.0f} {:>10.0f} {:>10.0f}\n", "parse", parse_wall, parse_cpu,
               total_mb / parse_cpu * 1e3);
    fmt::print("{:<10} {:>10.0f} {:>10.0f} {:>10.0f}\n", "props", props_wall, props_cpu,
               total_mb / props_cpu * 1e3);
    fmt::print("{:<10} {:>10.0f} {:>10.0f} {:>10.0f}\n", "translate", all_wall, all_cpu,
               total_mb / all_cpu * 1e3);
    // Without a result from the interpreter the other figures still stand, and the exit status
    // does not change.
    if (peer) {
        const double lua_cpu = std::stod(peer->second);
        // The script reports processor time alone, so the wall column holds a dash.
        fmt::print("{:<10} {:>10} {:>10.0f} {:>10.0f}\n", "lua5.4", "-", lua_cpu, total_mb / lua_cpu * 1e3);
        // Below 1, `parse_lua` used less processor time than Lua's compiler; 0.50 means half.
        fmt::print("parse / lua5.4 load (cpu): {:.2f}\n", parse_cpu / lua_cpu);
    } else {
        fmt::print("lua5.4 did not run\n");
    }
    // `sink` stays 0 when nothing was read, as with an argument of 0 repeats, and the run then
    // counts as failed.
    return sink == 0 ? 1 : 0;
}
