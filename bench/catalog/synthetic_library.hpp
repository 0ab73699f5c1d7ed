// A seeded generator of synthetic photo libraries, for benchmarks and large-scale tests.
// The same options give the same library on every run and machine (own SplitMix64 stream, no
// standard distributions).
#pragma once

#include <catalog/model.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vm::catalog {
class Catalog;
}  // namespace vm::catalog

namespace vm::catalog::synthetic {

struct Options {
    std::uint64_t seed = 1;
    std::size_t photos = 100'000;
    double edited_share = 0.10;   // photos with changed settings, history steps and maybe versions
    std::size_t max_history = 8;  // steps of an edited photo: 1 to max_history
    std::size_t albums = 300;
    std::size_t album_folders = 20;
    std::size_t stacks = 3'000;
    double keyword_share = 0.6;  // photos with keywords
    double face_share = 0.15;    // photos with face regions
};

struct Library {
    std::map<PhotoId, std::shared_ptr<const Photo>> photos;
    std::map<AlbumId, Album> albums;
    std::map<StackId, Stack> stacks;
    std::map<ColorLabel, std::string> label_names;
    std::uint64_t next_photo = 1;
    std::uint64_t next_album = 1;
    std::uint64_t next_stack = 1;
};

// SplitMix64: small, fast and fully specified.
class Rng {
  public:
    explicit Rng(std::uint64_t seed) : s_(seed) {}
    std::uint64_t next();
    std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : next() % n; }
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)
    bool chance(double p) { return unit() < p; }
    double range(double lo, double hi) { return lo + (hi - lo) * unit(); }

  private:
    std::uint64_t s_;
};

Library make_library(const Options& options);

// The default options, with the photo count from VM_BENCH_PHOTOS when it is set.
Options options_from_env();

// The library as a catalog: its photos, albums, stacks, label names and id counters.
Catalog to_catalog(Library lib);

}  // namespace vm::catalog::synthetic
