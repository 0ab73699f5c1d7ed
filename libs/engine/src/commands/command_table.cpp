#include <algorithm>
#include <atomic>
#include <cstdint>
#include <engine/commands/color/color.hpp>
#include <engine/commands/color/curves.hpp>
#include <engine/commands/color/lut_profiles.hpp>
#include <engine/commands/command.hpp>
#include <engine/commands/denoise/denoise.hpp>
#include <engine/commands/develop/before.hpp>
#include <engine/commands/develop/develop.hpp>
#include <engine/commands/develop/xmp.hpp>
#include <engine/commands/export/export.hpp>
#include <engine/commands/faces/cull.hpp>
#include <engine/commands/faces/face_detect.hpp>
#include <engine/commands/faces/face_recognize.hpp>
#include <engine/commands/files/convert.hpp>
#include <engine/commands/files/missing.hpp>
#include <engine/commands/folders/browse.hpp>
#include <engine/commands/library/edit.hpp>
#include <engine/commands/library/library.hpp>
#include <engine/commands/library/prefs.hpp>
#include <engine/commands/library/query.hpp>
#include <engine/commands/masks/masks.hpp>
#include <engine/commands/merge/merge.hpp>
#include <engine/commands/models/face_models.hpp>
#include <engine/commands/organise/filters.hpp>
#include <engine/commands/organise/keywords.hpp>
#include <engine/commands/organise/manage.hpp>
#include <engine/commands/organise/metadata.hpp>
#include <engine/commands/organise/organise.hpp>
#include <engine/commands/presets/preset_files.hpp>
#include <engine/commands/previews/previews.hpp>
#include <memory>
#include <mutex>

namespace vm::engine::cmd {

namespace {

// The command areas, in table order. An area added to the engine takes its place here.
using AreaSpecs = std::vector<CommandSpec> (*)();
constexpr AreaSpecs kAreas[] = {
    &edit::specs,         &library::specs,     &develop::specs,      &color::specs,          &curves::specs,
    &masks::specs,        &organise::specs,    &keywords::specs,     &manage::specs,         &previews::specs,
    &lut_profiles::specs, &cull::specs,        &convert::specs,      &convert::edit_specs,   &merge::specs,
    &query::specs,        &xmp::specs,         &preset_files::specs, &prefs::specs,          &exports::specs,
    &before::specs,       &browse::specs,      &missing::specs,      &metadata::specs,       &filters::specs,
    &denoise::specs,      &face_models::specs, &face_detect::specs,  &face_recognize::specs,
};

// The table's names hashed into open-addressed slots, twice as many as there are commands, so that a
// name is found in one or two probes of a small array instead of a walk through the whole table.
class NameIndex {
  public:
    explicit NameIndex(std::span<const CommandSpec> specs) : specs_(specs) {
        std::size_t slots = kFirstSlots;
        while (slots < kSlotsPerSpec * specs.size()) slots *= 2;
        slots_.assign(slots, kEmpty);
        mask_ = slots - 1;
        for (std::uint32_t i = 0; i < specs.size(); ++i) {
            std::size_t at = hash(specs[i].name) & mask_;
            while (slots_[at] != kEmpty && specs_[slots_[at]].name != specs[i].name) at = (at + 1) & mask_;
            if (slots_[at] == kEmpty) slots_[at] = i;  // a repeated name keeps its first spec
        }
    }

    const CommandSpec* find(std::string_view name) const {
        for (std::size_t at = hash(name) & mask_; slots_[at] != kEmpty; at = (at + 1) & mask_)
            if (specs_[slots_[at]].name == name) return &specs_[slots_[at]];
        return nullptr;
    }

  private:
    static constexpr std::uint32_t kEmpty = UINT32_MAX;
    static constexpr std::size_t kFirstSlots = 64;
    static constexpr std::size_t kSlotsPerSpec = 2;
    static constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
    static constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

    // FNV-1a over the name's bytes.
    static std::size_t hash(std::string_view name) {
        std::uint64_t h = kFnvOffset;
        for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * kFnvPrime;
        return static_cast<std::size_t>(h);
    }

    std::span<const CommandSpec> specs_;
    std::vector<std::uint32_t> slots_;  // indexes into specs_, kEmpty where none
    std::size_t mask_ = 0;
};

// The rows in table order with their index; a table is replaced, never changed, when the host adds rows,
// and kept for the spans and rows handed out from it.
struct Table {
    explicit Table(std::vector<CommandSpec> rows) : specs(std::move(rows)), index(specs) {}
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    const std::vector<CommandSpec> specs;
    const NameIndex index;
};

std::vector<CommandSpec> engine_rows() {
    std::vector<CommandSpec> all;
    for (auto area : kAreas) {
        auto specs = area();
        all.insert(all.end(), std::make_move_iterator(specs.begin()), std::make_move_iterator(specs.end()));
    }
    return all;
}

std::mutex g_tables_mutex;
std::vector<std::unique_ptr<const Table>> g_tables;  // every table made, the current one last
std::atomic<const Table*> g_current{nullptr};

const Table& current() {
    if (const Table* t = g_current.load(std::memory_order_acquire)) return *t;
    const std::lock_guard lock(g_tables_mutex);
    if (g_tables.empty()) {
        g_tables.push_back(std::make_unique<const Table>(engine_rows()));
        g_current.store(g_tables.back().get(), std::memory_order_release);
    }
    return *g_tables.back();
}

}  // namespace

std::span<const CommandSpec> command_specs() {
    return current().specs;
}

const CommandSpec* find(std::string_view name) {
    return current().index.find(name);
}

void add_host_commands(std::span<const CommandSpec> rows) {
    (void)current();
    const std::lock_guard lock(g_tables_mutex);
    const Table& before = *g_tables.back();
    std::vector<CommandSpec> all = before.specs;
    for (const CommandSpec& row : rows) {
        const auto added = all.begin() + static_cast<std::ptrdiff_t>(before.specs.size());
        if (before.index.find(row.name) != nullptr ||
            std::any_of(added, all.end(), [&](const CommandSpec& s) { return s.name == row.name; }))
            continue;
        all.push_back(row);
    }
    if (all.size() == before.specs.size()) return;
    g_tables.push_back(std::make_unique<const Table>(std::move(all)));
    g_current.store(g_tables.back().get(), std::memory_order_release);
}

}  // namespace vm::engine::cmd
