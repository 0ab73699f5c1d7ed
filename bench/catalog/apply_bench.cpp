// The cost of applying one change operation to a large catalog, at 10,000 and at 100,000 photos of
// the synthetic library: a change must cost the same, or grow with the logarithm of the catalog,
// whatever the number of photos. Each iteration applies an operation and then its inverse, so the
// catalog is the same before every iteration; the figures are per application.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <catalog/catalog.hpp>
#include <catalog/op.hpp>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>

#include "synthetic_library.hpp"

namespace {

using namespace vm::catalog;

Catalog& catalog_of(std::size_t photos) {
    static std::map<std::size_t, std::unique_ptr<Catalog>> cache;
    auto& slot = cache[photos];
    if (!slot) {
        synthetic::Options o;
        o.photos = photos;
        slot = std::make_unique<Catalog>(synthetic::to_catalog(synthetic::make_library(o)));
    }
    return *slot;
}

// What the operations name, found before the timing: a photo in the middle of the id range, ten
// photos from a third of the way, a photo without history, an album that is neither smart nor a
// folder (its photo list, which the operation carries whole, grows with the library), a stack.
struct Targets {
    PhotoId middle;
    std::vector<PhotoId> ten;
    PhotoId fresh;
    AlbumId plain;
    StackId stack;
};

Targets targets_of(const Catalog& c) {
    Targets t;
    t.middle = std::next(c.photos.begin(), static_cast<std::ptrdiff_t>(c.photos.size() / 2))->first;
    auto it = std::next(c.photos.begin(), static_cast<std::ptrdiff_t>(c.photos.size() / 3));
    for (int i = 0; i < 10; ++i, ++it) t.ten.push_back(it->first);
    // A stack whose photos are in no other stack (the synthetic stacks may share photos).
    std::map<PhotoId, int> stacks_of;
    for (const auto& [id, s] : c.stacks)
        for (const PhotoId p : s.photos) ++stacks_of[p];
    for (const auto& [id, s] : c.stacks)
        if (std::all_of(s.photos.begin(), s.photos.end(), [&](PhotoId p) { return stacks_of[p] == 1; })) {
            t.stack = id;
            break;
        }
    // A photo without history, so that both sizes push onto the same short list.
    for (auto p = c.photos.find(t.middle); p != c.photos.end(); ++p)
        if (p->second->history.empty()) {
            t.fresh = p->first;
            break;
        }
    for (const auto& [id, a] : c.albums)
        if (!a.folder && !a.smart) {
            t.plain = id;
            break;
        }
    return t;
}

void run(benchmark::State& state, const std::function<Op(Catalog&, const Targets&)>& make) {
    Catalog& c = catalog_of(static_cast<std::size_t>(state.range(0)));
    const Targets t = targets_of(c);
    for (auto _ : state) {
        auto inverse = c.apply(make(c, t));
        if (!inverse) {
            state.SkipWithError(inverse.error().message().c_str());
            return;
        }
        auto back = c.apply(std::move(*inverse));
        if (!back) {
            state.SkipWithError(back.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(back);
    }
    state.SetItemsProcessed(2 * state.iterations());  // applications
}

void SetRating(benchmark::State& state) {
    run(state, [](Catalog&, const Targets& t) { return Op{Op::SetRating{t.middle, 4}}; });
}
void SetMeta(benchmark::State& state) {
    run(state, [](Catalog& c, const Targets& t) {
        Meta m = c.photo(t.middle)->meta;
        m.title = "Lac d'Annecy";
        return Op{Op::SetMeta{t.middle, std::move(m)}};
    });
}
void PushHistory(benchmark::State& state) {
    run(state, [](Catalog& c, const Targets& t) {
        return Op{Op::PushHistory{t.fresh, HistoryStep{"Exposure", c.photo(t.fresh)->develop}}};
    });
}
void AddPhoto(benchmark::State& state) {
    run(state, [](Catalog& c, const Targets&) {
        return Op{Op::AddPhoto{Photo::make(PhotoId{c.next_photo}, Source::file("/Volumes/card/IMG_1.CR2"),
                                           "IMG_1.CR2", "CR2", 6000, 4000, "2024-05-17T09:05:03")}};
    });
}
void SetAlbumPhotos(benchmark::State& state) {
    run(state, [](Catalog& c, const Targets& t) {
        std::vector<PhotoId> list = c.album(t.plain)->photos;
        list.push_back(t.middle);
        return Op{Op::SetAlbumPhotos{t.plain, std::move(list)}};
    });
}
void MoveAlbum(benchmark::State& state) {
    run(state, [](Catalog&, const Targets& t) { return Op{Op::MoveAlbum{t.plain, std::nullopt}}; });
}
// The stack check looks for the photos in every other stack: it grows with the stacks (3,000 at both
// sizes here), not with the photos.
void SetStack(benchmark::State& state) {
    run(state, [](Catalog& c, const Targets& t) {
        const Stack& s = c.stacks.at(t.stack);
        return Op{Op::SetStack{t.stack, s.photos, !s.collapsed}};
    });
}
void SetBrowsed(benchmark::State& state) {
    run(state, [](Catalog&, const Targets&) {
        return Op{Op::SetBrowsed{"/Users/ana/Pictures/2024", "2024-06-01T10:00:00"}};
    });
}
void RatingBatchOf10(benchmark::State& state) {
    run(state, [](Catalog&, const Targets& t) {
        Op::Batch b;
        for (PhotoId id : t.ten) b.ops.push_back(Op::SetRating{id, 2});
        return Op{std::move(b)};
    });
}

}  // namespace

#define VM_SIZES Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond)
BENCHMARK(SetRating)->VM_SIZES;
BENCHMARK(SetMeta)->VM_SIZES;
BENCHMARK(PushHistory)->VM_SIZES;
BENCHMARK(AddPhoto)->VM_SIZES;
BENCHMARK(SetAlbumPhotos)->VM_SIZES;
BENCHMARK(MoveAlbum)->VM_SIZES;
BENCHMARK(SetStack)->VM_SIZES;
BENCHMARK(SetBrowsed)->VM_SIZES;
BENCHMARK(RatingBatchOf10)->VM_SIZES;

BENCHMARK_MAIN();
