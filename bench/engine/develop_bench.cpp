// Develop commands through the engine session on a synthetic library with persistence on: each
// outermost command ends with its journal append and data sync.
//
//   SliderInDrag     one "develop.set" inside an open drag (memory only)
//   SliderStep       one "develop.set" outside a drag: one undo step and its synced append
//   Paste10k         "develop.paste" onto 10,000 photos (one batch, one record)
//   Preset10k        "preset.apply" of a built-in look onto 10,000 photos
//   QuickDevelop10k  "develop.quickAdjust" of the exposure on 10,000 photos
//   AutoSync1000     one "develop.set" of the active photo carried to 999 other selected photos
//   AutoTone         "develop.auto" on a real JPEG whose smallest decoded tier is held by the media cache

#include <fmt/format.h>

#include <catalog/catalog.hpp>
#include <cstdlib>
#include <engine/session/session.hpp>
#include <filesystem>
#include <laps.hpp>
#include <library_on_disk.hpp>
#include <preview/fs_hooks.hpp>
#include <synthetic_library.hpp>

namespace {

using namespace vm;
namespace fs = std::filesystem;

constexpr std::size_t kBatchPhotos = 10'000;
constexpr std::size_t kSyncedPhotos = 1'000;
const fs::path kJpeg = "jpeg/IMG_5910.jpg";

// 20,000 photos unless VM_BENCH_PHOTOS says otherwise, one stack to 30 photos.
catalog::synthetic::Options library_options() {
    catalog::synthetic::Options options;
    options.photos = 20'000;
    if (const char* n = std::getenv("VM_BENCH_PHOTOS")) options.photos = std::strtoull(n, nullptr, 10);
    options.stacks = options.photos / 30;
    return options;
}

struct Fixture : bench::LibraryOnDisk {
    std::vector<catalog::PhotoId> ids;
    json::Value batch_ids = json::Value::array();
    std::optional<catalog::PhotoId> jpeg;

    Fixture()
        : LibraryOnDisk("vm-develop-bench", library_options(),
                        [](engine::Session& s) { s.with_fs(preview::files::fs_hooks()); }) {
        for (const auto& [id, photo] : session->catalog().photos) ids.push_back(id);
        json::Array batch;
        for (std::size_t i = 0; i < std::min(kBatchPhotos, ids.size()); ++i) batch.emplace_back(ids[i].value);
        batch_ids = json::Value(std::move(batch));
        add_jpeg();
    }
    void add_jpeg() {
        const char* root = std::getenv("VM_SAMPLES_DIR");
        const fs::path file = fs::path(root ? root : VM_SAMPLES_DIR) / kJpeg;
        auto info = preview::files::fs_hooks().prober(file.string());
        if (!info) return;
        auto p = catalog::Photo::make(session->new_photo_id(), catalog::Source::file(file.string()),
                                      "IMG_5910.jpg", info->format, info->width, info->height,
                                      "2026-01-01T00:00:00");
        p.file_size = info->file_size;
        const catalog::PhotoId id = p.id;
        auto r = session->run_command(
            "library.import", std::nullopt, [&](engine::Session& s) -> engine::CommandResult {
                if (auto c = s.commit("Import", catalog::Op{catalog::Op::AddPhoto{std::move(p)}}); !c)
                    return base::unexpected(c.error());
                return json::Value();
            });
        if (r) jpeg = id;
    }
    // Makes `id` the active photo of a selection of `count` photos starting at it.
    void select(std::size_t first, std::size_t count) {
        engine::Selection sel;
        for (std::size_t i = 0; i < count && first + i < ids.size(); ++i) sel.ids.push_back(ids[first + i]);
        sel.active = ids[first];
        (void)session->run_command("library.select", std::nullopt,
                                   [&](engine::Session& s) -> engine::CommandResult {
                                       s.select(sel);
                                       return json::Value();
                                   });
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

json::Value params(std::string_view text) {
    auto v = json::parse(text);
    return v ? *v : json::Value();
}

// Runs the command once per iteration with parameters made from the iteration number.
template <class Make>
void loop(benchmark::State& state, const char* name, std::string_view command, Make make) {
    auto& f = fixture();
    bench::Laps laps(state, name);
    std::size_t i = 0;
    for (auto _ : state) {
        laps.next();
        laps.pause();
        json::Value p = make(f, i++);
        laps.resume();
        auto r = f.session->execute(command, std::move(p));
        if (!r) {
            state.SkipWithError(r.error().to_string().c_str());
            break;
        }
    }
    laps.done();
}

json::Value exposure(std::size_t i) {
    return params(fmt::format(R"({{"control":"light.exposure","value":{}}})",
                              static_cast<double>(i % 100) / 50.0 - 1.0));
}

void BM_SliderInDrag(benchmark::State& state) {
    auto& f = fixture();
    f.select(0, 1);
    (void)f.session->execute("develop.beginInteraction", params(R"({"label":"Exposure"})"));
    loop(state, "SliderInDrag", "develop.set", [](Fixture&, std::size_t i) { return exposure(i); });
    (void)f.session->execute("develop.endInteraction", json::Value());
}

void BM_SliderStep(benchmark::State& state) {
    fixture().select(1, 1);
    loop(state, "SliderStep", "develop.set", [](Fixture&, std::size_t i) { return exposure(i); });
}

void BM_Paste10k(benchmark::State& state) {
    auto& f = fixture();
    f.select(2, 1);
    (void)f.session->execute("develop.set", exposure(7));
    (void)f.session->execute("develop.copy", json::Value());
    loop(state, "Paste10k", "develop.paste", [](Fixture& x, std::size_t) {
        json::Value p = json::Value::object();
        p.set("ids", x.batch_ids);
        return p;
    });
}

void BM_Preset10k(benchmark::State& state) {
    fixture().select(3, 1);
    loop(state, "Preset10k", "preset.apply", [](Fixture& x, std::size_t i) {
        json::Value p = params(i % 2 ? R"({"id":"vm.cinematic","amount":80})" : R"({"id":"vm.warm-glow"})");
        p.set("ids", x.batch_ids);
        return p;
    });
}

void BM_QuickDevelop10k(benchmark::State& state) {
    fixture().select(4, 1);
    loop(state, "QuickDevelop10k", "develop.quickAdjust", [](Fixture& x, std::size_t i) {
        json::Value p = params(i % 2 ? R"({"control":"light.exposure","delta":0.1})"
                                     : R"({"control":"light.exposure","delta":-0.1})");
        p.set("ids", x.batch_ids);
        return p;
    });
}

void BM_AutoSync1000(benchmark::State& state) {
    auto& f = fixture();
    f.select(5, kSyncedPhotos);
    (void)f.session->execute("develop.autoSync", params(R"({"on":true})"));
    loop(state, "AutoSync1000", "develop.set", [](Fixture&, std::size_t i) { return exposure(i); });
    (void)f.session->execute("develop.autoSync", params(R"({"on":false})"));
}

void BM_AutoTone(benchmark::State& state) {
    auto& f = fixture();
    if (!f.jpeg) {
        state.SkipWithError("sample JPEG not found");
        return;
    }
    (void)f.session->run_command("library.select", std::nullopt,
                                 [&](engine::Session& s) -> engine::CommandResult {
                                     s.select(engine::Selection::single(*f.jpeg));
                                     return json::Value();
                                 });
    (void)f.session->source_now(*f.jpeg, 0);  // the tier is decoded once and held
    loop(state, "AutoTone", "develop.auto", [](Fixture&, std::size_t) { return json::Value(); });
}

BENCHMARK(BM_SliderInDrag)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SliderStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paste10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Preset10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuickDevelop10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AutoSync1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AutoTone)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return vm::bench::run(argc, argv, {});
}
