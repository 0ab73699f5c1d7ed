#pragma once
// What the people view, the person page, the unnamed faces and the name hints keep between frames,
// owned by the application object; only the UI thread touches it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <ui/panels/faces/hints.hpp>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::views::people {

// A face: the photo and the face's position among the photo's face regions.
struct FaceKey {
    std::uint64_t photo = 0;
    std::uint64_t index = 0;
    auto operator<=>(const FaceKey&) const = default;
};

struct FaceKeyHash {
    std::size_t operator()(const FaceKey& k) const noexcept {
        return std::hash<std::uint64_t>{}(k.photo * 0x9E3779B97F4A7C15ULL ^ k.index);
    }
};

using FaceKeys = std::unordered_set<FaceKey, FaceKeyHash>;

namespace person {
struct PersonPage;
}
namespace unnamed {
struct Unnamed;
}
struct State {
    // The person page last fetched: the requested name, the catalog's change counter, the indexed
    // faces and the frame time of the fetch.
    struct PersonCache {
        std::string name;
        std::uint64_t revision = 0;
        std::uint64_t indexed = 0;
        double time = 0.0;
        std::shared_ptr<const person::PersonPage> page;
    };
    std::optional<PersonCache> person_cache;
    FaceKeys hidden_faces;  // candidates hidden with their ×, for the rest of the run

    // The unnamed faces last fetched, with the same stamps.
    struct UnnamedCache {
        std::uint64_t revision = 0;
        std::uint64_t indexed = 0;
        double time = 0.0;
        std::shared_ptr<const unnamed::Unnamed> list;
    };
    std::optional<UnnamedCache> unnamed_cache;
    FaceKeys unnamed_selection;
    std::optional<std::size_t> unnamed_anchor;
    std::string unnamed_name;
    bool focus_unnamed_name = false;

    // The name hints of one photo at one catalog revision and indexed-face count.
    struct HintsCache {
        std::uint64_t photo = 0;
        std::uint64_t revision = 0;
        std::uint64_t indexed = 0;
        std::shared_ptr<const panels::faces::Hints> hints;
    };
    std::optional<HintsCache> hints_cache;
};

// The application's state of the people view, made on first use.
State& view_state(shell::VelmoraApp& app);

}  // namespace vm::ui::views::people
