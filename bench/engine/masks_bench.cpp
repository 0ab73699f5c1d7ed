// The masks area on one 24-megapixel raw photo whose decoded source the media cache holds, in a library on
// disk (each command ends with its journal append):
//  1. "mask.brushStroke" of 50 points into a mask that already holds 500 strokes of 50 points, with the size
//     of the journal record it appends (every stroke writes the photo's whole settings) and the journal's
//     own time for it (the record's encoding, its write and the data sync);
//  2. "mask.sampleColor" on a colour-range mask;
//  3. "spot.findDust" with its automatic sources (each run undone untimed);
//  4. "mask.objectPoint" in the background way while the scripted model takes 1 s per answer: the time the
//     command takes to answer.
// Wall and processor time per run; the median of the runs is reported with the machine's load.
//
//   bench_engine_masks [runs]
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <catalog/journal.hpp>
#include <catalog/op.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <engine/segment/requests.hpp>
#include <engine/segment/scripted.hpp>
#include <engine/segment/segmenter.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <laps.hpp>
#include <preview/fs_hooks.hpp>
#include <raw/dngwrite.hpp>
#include <raw/probe.hpp>
#include <string>
#include <thread>
#include <timing.hpp>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vm;

constexpr std::size_t kWidth = 6000, kHeight = 4000;
constexpr std::size_t kStrokes = 500, kPoints = 50;
constexpr auto kModelDelay = std::chrono::milliseconds(1000);

// The chart's active area repeated over a 6000 × 4000 sensor, starting on an even row and column so the
// colour filter pattern keeps its phase (as the export benchmark builds it).
std::vector<std::uint8_t> tiled_dng(const std::vector<std::uint8_t>& chart) {
    raw::RawImage src = raw::decode(chart).value();
    const raw::Rect a = src.active_area;
    const std::size_t x0 = (a.x + 1) & ~std::size_t{1}, y0 = (a.y + 1) & ~std::size_t{1};
    const std::size_t tw = (a.x + a.width - x0) & ~std::size_t{1},
                      th = (a.y + a.height - y0) & ~std::size_t{1};
    const auto& in = std::get<raster::PixelBuffer<std::uint16_t>>(src.data);
    raster::PixelBuffer<std::uint16_t> out(kWidth * kHeight);
    for (std::size_t y = 0; y < kHeight; ++y)
        for (std::size_t x = 0; x < kWidth; ++x)
            out[y * kWidth + x] = in[(y0 + y % th) * src.width + x0 + x % tw];
    raw::RawImage big = std::move(src);
    big.data = std::move(out);
    big.width = kWidth;
    big.height = kHeight;
    big.active_area = {0, 0, kWidth, kHeight};
    big.default_crop = big.active_area;
    raw::dngwrite::DngOptions options;
    options.compression = 1;
    return raw::dngwrite::write_dng(big, options).value();
}

json::Value params(const std::string& text) {
    auto v = json::parse(text);
    return v ? *v : json::Value();
}

// One row of the table: the medians, the first and the slowest run, and the case's budget.
void print_row(const char* name, const bench::Times& t, double budget_ms) {
    if (t.wall.empty()) return;
    std::printf("%-20s %10.2f %10.2f %10.2f %10.2f %10.1f\n", name, t.median_wall(), t.median_cpu(),
                t.first_wall(), t.max_wall(), budget_ms);
}

// Runs the command once and times it; a failure ends the program.
template <class Before>
void timed(engine::Session& s, bench::Times& t, const char* command, const std::string& p, Before&& before) {
    before();
    const bench::Stopwatch watch;
    auto r = s.execute(command, params(p));
    if (!r) {
        std::fprintf(stderr, "%s failed: %s\n", command, r.error().to_string().c_str());
        std::exit(1);
    }
    watch.add_to(t);
}

std::string stroke_points(std::size_t seed) {
    std::string out = "[";
    for (std::size_t i = 0; i < kPoints; ++i)
        out += fmt::format("{}[{},{}]", i ? "," : "", 0.1 + 0.8 * static_cast<double>(i) / kPoints,
                           0.2 + 0.001 * static_cast<double>(seed % 500));
    return out + "]";
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const std::string only = argc > 2 ? argv[2] : "";  // one case: stroke, sample, dust or click
    const auto wanted = [&](std::string_view c) { return only.empty() || only == c; };
    const char* env = std::getenv("VM_SAMPLES_DIR");
    const fs::path chart_path =
        fs::path(env ? env : VM_SAMPLES_DIR) / "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";
    std::ifstream chart_in(chart_path, std::ios::binary);
    if (!chart_in) {
        std::fprintf(stderr, "sample missing: %s\n", chart_path.c_str());
        return 1;
    }
    const std::vector<std::uint8_t> chart(std::istreambuf_iterator<char>(chart_in), {});
    std::string pattern = (fs::temp_directory_path() / "vm-bench-masks-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const fs::path root = pattern;
    const fs::path dng = root / "tiled-24mp.dng";
    {
        const std::vector<std::uint8_t> bytes = tiled_dng(chart);
        std::ofstream(dng, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const fs::path model = root / "sam3";
    fs::create_directories(model);
    for (const auto& f : engine::segment::kModelFiles) std::ofstream(model / f) << "x";

    int status = 0;
    {
        engine::Session session;
        if (!session.open_library(root / "Bench.vmlx")) return 1;
        const preview::files::FsHooks hooks = preview::files::fs_hooks();
        session.with_fs(hooks);
        const auto probe = hooks.prober(dng.string());
        if (!probe) return 1;
        catalog::Photo p = catalog::Photo::make(session.new_photo_id(), catalog::Source::file(dng.string()),
                                                "tiled-24mp.dng", probe->format, probe->width, probe->height,
                                                "2026-01-01T00:00:00");
        p.kind = catalog::MediaKind::Raw;
        p.file_size = probe->file_size;
        p.content_hash = probe->content_hash;
        p.as_shot_wb = probe->as_shot_wb;
        const catalog::PhotoId id = p.id;
        if (!session.apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}})) return 1;
        session.select(engine::Selection::single(id));
        auto counts = std::make_shared<engine::segment::ScriptedCounts>();
        auto segmenter = std::make_unique<engine::segment::Segmenter>(
            engine::segment::scripted_loader(counts, engine::segment::Script{.delay = kModelDelay}));
        segmenter->dir = model;
        engine::segment::use_segmenter(session, std::move(segmenter));
        if (!session.source_now(id, 0)) return 1;  // the smallest tier, held by the media cache

        std::printf("load before: %s\n", bench::load_average().c_str());
        std::printf("photo: %u x %u; %d runs per case\n\n", probe->width, probe->height, runs);
        std::printf("%-20s %10s %10s %10s %10s %10s\n", "case", "wall ms", "cpu ms", "first ms", "max ms",
                    "budget ms");

        // 2. The eyedropper.
        if (!session.execute("mask.add", params(R"({"kind":"colorRange"})"))) return 1;
        bench::Times sample;
        for (int i = 0; i < runs && wanted("sample"); ++i)
            timed(session, sample, "mask.sampleColor", fmt::format(R"({{"x":0.{},"y":0.5}})", 1 + i % 8),
                  [] {});

        // 3. Dust with sources; each run undone before the next.
        bench::Times dust;
        std::size_t found = 0;
        for (int i = 0; i < runs && wanted("dust"); ++i) {
            timed(session, dust, "spot.findDust", "{}", [&] {
                if (i > 0) (void)session.execute("edit.undo", json::Value());
            });
            found = session.develop_of(id)->spots.size();
        }

        // 1. A mask of 500 strokes (added after the render cases: the render would draw it), then one more
        // stroke per run.
        develop::DevelopSettings d = *session.develop_of(id);
        develop::Mask m;
        m.id = 1;
        develop::shape::Brush brush;
        for (std::size_t i = 0; i < kStrokes; ++i) {
            develop::BrushStroke stroke;
            for (std::size_t k = 0; k < kPoints; ++k)
                stroke.points.push_back(
                    {0.1 + 0.8 * static_cast<double>(k) / kPoints, 0.001 * static_cast<double>(i)});
            brush.strokes.push_back(std::move(stroke));
        }
        m.components.push_back(
            {std::nullopt, develop::MaskOp::Add, false, develop::MaskShape{std::move(brush)}});
        d.masks.push_back(std::move(m));
        if (!session.set_develop(id, d, "Brush") || !session.persist()) return 1;
        const fs::path log = root / "Bench.vmlx" / "catalog.log";
        bench::Times stroke;
        bench::Times append;  // the journal's time per stroke, in the wall column
        std::uintmax_t record = 0;
        for (int i = 0; i < runs && wanted("stroke"); ++i) {
            const auto before = fs::file_size(log);
            timed(session, stroke, "mask.brushStroke",
                  fmt::format(R"({{"id":1,"points":{}}})", stroke_points(static_cast<std::size_t>(i))),
                  [] {});
            record = fs::file_size(log) - before;
            append.add(session.journal_stats()->last_append_ms, 0);
        }

        // The same strokes in a session without a library: the command without its journal record.
        bench::Times stroke_memory;
        if (wanted("stroke")) {
            engine::Session memory;
            catalog::Photo copy = *session.catalog().photo(id);
            copy.history.clear();
            if (!memory.apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(copy)}})) return 1;
            memory.select(engine::Selection::single(id));
            for (int i = 0; i < runs; ++i)
                timed(memory, stroke_memory, "mask.brushStroke",
                      fmt::format(R"({{"id":1,"points":{}}})", stroke_points(static_cast<std::size_t>(i))),
                      [] {});
        }

        // 4. Object clicks answered at once while the model takes 1 s.
        session.answer_ai_masks_later(true);
        if (!session.execute("mask.add", params(R"({"kind":"object"})"))) return 1;
        bench::Times click;
        for (int i = 0; i < runs && wanted("click"); ++i)
            timed(session, click, "mask.objectPoint", fmt::format(R"({{"x":0.{},"y":0.5}})", 1 + i % 8),
                  [] {});
        while (engine::segment::facade(session).busy()) {
            (void)engine::segment::poll(session);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        (void)engine::segment::poll(session);

        print_row("brushStroke", stroke, 10.0);
        print_row("  without journal", stroke_memory, 10.0);
        print_row("sampleColor", sample, 50.0);
        print_row("findDust+sources", dust, 500.0);
        print_row("objectPoint (bg)", click, 5.0);
        std::printf(
            "\nbrush stroke journal record: %ju bytes (%zu strokes of %zu points); its append: %.2f ms "
            "median, %.2f ms max\n",
            record, kStrokes + runs, kPoints, append.median_wall(), append.max_wall());
        std::printf(
            "dust spots found and added: %zu; scripted model: %d loads, %d encodings, %d click answers\n",
            found, counts->loads.load(), counts->encodes.load(), counts->clicks.load());
        std::printf("load after: %s\n", bench::load_average().c_str());
        if (found == 0 && wanted("dust")) status = 1;
    }
    fs::remove_all(root);
    return status;
}
