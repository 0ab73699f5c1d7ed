/*
 * Estimates how many heap bytes a catalog occupies, working from sizes and capacities rather than
 * asking the allocator. Photo records and develop settings have running totals in HeldBytes, built
 * by a full walk on first demand; albums, stacks and browsed entries are added up anew on each
 * call. Settings can be shared between photos, versions and history steps, so they are counted per
 * address with a use count. To keep the totals right, before_change must run while the photo still
 * has its old content, and settle once the edit is in the catalog.
 */
#include <algorithm>
#include <catalog/catalog.hpp>
#include <catalog/filter.hpp>
#include <catalog/held_bytes.hpp>
#include <catalog/op.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "chunks.hpp"

namespace vm::catalog {
namespace {

// The C library's heap: a block carries one word of header and is a multiple of 16 bytes, 32 at least.
constexpr std::size_t kHeapHeader = sizeof(std::size_t);
constexpr std::size_t kHeapAlign = 16;
constexpr std::size_t kHeapSmallest = 32;
// A shared handle's count block made apart from its value (make_shared puts them together: two words).
constexpr std::size_t kCountBlock = 2 * sizeof(long);
// A node of an ordered map: its colour and three links beside the value.
constexpr std::size_t kMapNodeLinks = 4 * sizeof(void*);

// A capacity of 40 needs 41 bytes with the terminator, which heap_block turns into 64.
std::uint64_t text_bytes(const std::string& s) noexcept {
    // A text within the string's own room (15 bytes here) takes nothing on the heap.
    return s.capacity() > std::string().capacity() ? heap_block(s.capacity() + 1) : 0;
}

// The string object itself is on the heap here, so a set text costs a block for it even when its
// characters fit inside.
std::uint64_t text_bytes(const SparseText& s) noexcept {
    return s.empty() ? 0 : heap_block(sizeof(std::string)) + text_bytes(s.str());
}

// Capacity is measured, not size, because reserved room is held as well. What the elements own
// elsewhere is left to the caller.
template <class T>
std::uint64_t list_bytes(const std::vector<T>& v) noexcept {
    return v.capacity() > 0 ? heap_block(v.capacity() * sizeof(T)) : 0;
}

template <class T>
std::uint64_t out_of_line_bytes(const OutOfLine<T>& v) noexcept {
    return v ? heap_block(sizeof(T)) : 0;
}

// Counts just what hangs off the value; the caller adds sizeof(Meta), either within its Photo or
// as a block of its own.
std::uint64_t meta_bytes(const Meta& m) noexcept {
    std::uint64_t n = text_bytes(m.camera) + text_bytes(m.lens) + text_bytes(m.shutter) + text_bytes(m.make) +
                      text_bytes(m.model);
    for (const SparseText* t :
         {&m.location, &m.title, &m.caption, &m.city, &m.state, &m.country, &m.alt_text,
          &m.extended_description, &m.copyright, &m.usage_terms, &m.copyright_url, &m.creator})
        n += text_bytes(*t);
    n += list_bytes(m.keywords);
    for (const std::string& k : m.keywords) n += text_bytes(k);
    n += list_bytes(m.regions);
    for (const Region& r : m.regions) {
        n += text_bytes(r.kind.other);
        if (r.name) n += text_bytes(*r.name);
        if (r.description) n += text_bytes(*r.description);
    }
    return n;
}

}  // namespace

// With 8-byte words, 24 bytes plus the header fill 32 exactly, while 25 bytes go up to 48. A
// request of 0 still costs the 32-byte minimum.
std::uint64_t heap_block(std::size_t bytes) noexcept {
    const std::size_t whole = (bytes + kHeapHeader + kHeapAlign - 1) / kHeapAlign * kHeapAlign;
    return std::max(whole, kHeapSmallest);
}

// Settings handles are left out on purpose: their values may be shared, and HeldBytes adds each
// one once. The first two blocks are the photo with its count block and its node in the photo map.
std::uint64_t record_bytes(const Photo& p) noexcept {
    std::uint64_t n =
        heap_block(sizeof(Photo) + kCountBlock) + heap_block(kMapNodeLinks + sizeof(PhotoMap::value_type));
    if (p.captured) n += text_bytes(*p.captured);
    n += text_bytes(p.file_name) + text_bytes(p.format) + text_bytes(p.imported) + meta_bytes(p.meta);
    if (const std::string* path = p.source.path()) n += text_bytes(*path);
    if (p.edited) n += heap_block(sizeof(std::string)) + text_bytes(*p.edited);
    n += list_bytes(p.versions);
    for (const Version& v : p.versions) n += text_bytes(v.name) + text_bytes(v.created);
    n += list_bytes(p.history);
    for (const HistoryStep& h : p.history) n += text_bytes(h.label);
    n += out_of_line_bytes(p.duration);
    if (p.content_hash) n += text_bytes(*p.content_hash);
    n += out_of_line_bytes(p.embedded_lens) + out_of_line_bytes(p.copy_of) + out_of_line_bytes(p.analysis) +
         out_of_line_bytes(p.local_baseline);
    if (p.copy_name) n += heap_block(sizeof(std::string)) + text_bytes(*p.copy_name);
    if (p.preview_only) n += heap_block(sizeof(std::string)) + text_bytes(*p.preview_only);
    return n;
}

std::uint64_t settings_bytes(const DevelopSettings& s) noexcept {
    std::uint64_t n = heap_block(sizeof(DevelopSettings) + kCountBlock) + list_bytes(s.point_colors) +
                      list_bytes(s.masks) + list_bytes(s.spots) + list_bytes(s.red_eye) +
                      list_bytes(s.disabled_sections);
    for (const auto& m : s.masks) n += text_bytes(m.name) + list_bytes(m.components);
    for (const auto& spot : s.spots) n += list_bytes(spot.points);
    for (const std::string& section : s.disabled_sections) n += text_bytes(section);
    return n;
}

// Const, yet it may fill `held` on the first call, which walks every photo; later calls reuse
// those totals.
std::uint64_t Catalog::held_bytes() const {
    if (!held.made()) held.make(*this);
    std::uint64_t n = held.photo_bytes();
    for (const auto& [id, a] : albums) {
        n += heap_block(kMapNodeLinks + sizeof(AlbumMap::value_type)) + text_bytes(a.name) +
             list_bytes(a.photos);
        if (a.smart) n += heap_block(sizeof(SmartFilter) + kCountBlock);
    }
    for (const auto& [id, st] : stacks)
        n += heap_block(kMapNodeLinks + sizeof(StackMap::value_type)) + list_bytes(st.photos);
    for (const auto& [key, time] : browsed)
        n += heap_block(kMapNodeLinks + sizeof(std::pair<const std::string, std::string>)) + text_bytes(key) +
             text_bytes(time);
    return n;
}

// Gives nothing instead of starting the costly first walk, so it suits callers that want the
// figure only if it is at hand.
std::optional<std::uint64_t> Catalog::held_bytes_if_kept() const {
    if (!held.made()) return std::nullopt;
    return held_bytes();
}

// A batch adds the block of its list, which already contains the member ops themselves, and then
// what each member owns, nested batches included. Kinds not named here count as 0.
std::uint64_t op_bytes(const Op& op) noexcept {
    if (const auto* batch = op.get_if<Op::Batch>()) {
        std::uint64_t n = list_bytes(batch->ops);
        for (const Op& member : batch->ops) n += op_bytes(member);
        return n;
    }
    if (const auto* add = op.get_if<Op::AddPhoto>()) return record_bytes(*add->photo);
    if (const auto* meta = op.get_if<Op::SetMeta>())
        return heap_block(sizeof(Meta)) + meta_bytes(*meta->meta);
    return 0;
}

void HeldBytes::make(const Catalog& catalog) {
    // The sums below add to the members, so they must start from zero.
    drop();
    // The records are walked in runs on several threads, each run counting its records' bytes and the
    // settings values it meets; the runs' settings are then joined so that each value counts once.
    struct Run {
        std::uint64_t records = 0;
        std::unordered_map<const DevelopSettings*, std::uint64_t> held;  // with how many times
    };
    const std::size_t chunks = detail::chunk_count(catalog.photos.size(), detail::default_query_threads());
    std::vector<Run> runs(chunks);
    // Each chunk writes to its own Run, so the threads need no lock.
    detail::for_map_chunks(catalog.photos, chunks, [&](std::size_t c, auto first, auto last) {
        Run& run = runs[c];
        const auto hold = [&run](const SettingsHandle& handle) {
            if (handle) ++run.held[handle.get()];
        };
        for (auto it = first; it != last; ++it) {
            if (!it->second) continue;
            const Photo& p = *it->second;
            run.records += record_bytes(p);
            hold(p.develop);
            hold(p.import_look);
            for (const Version& v : p.versions) hold(v.settings);
            for (const HistoryStep& h : p.history) hold(h.settings);
        }
    });
    for (Run& run : runs) {
        records_ += run.records;
        // The first non-empty map is taken over whole, which saves inserting its entries again;
        // its keys are already distinct.
        if (settings_held_.empty()) {
            settings_held_ = std::move(run.held);
            for (const auto& [settings, times] : settings_held_) settings_ += settings_bytes(*settings);
            continue;
        }
        // A value met 3 times in one run and 2 times in another ends with a count of 5, its bytes
        // added once.
        for (const auto& [settings, times] : run.held) {
            const auto [it, added] = settings_held_.try_emplace(settings, 0);
            it->second += times;
            if (added) settings_ += settings_bytes(*settings);
        }
    }
    // Set last, so a walk that throws leaves the totals marked as not made.
    made_ = true;
}

void HeldBytes::drop() noexcept {
    made_ = false;
    records_ = 0;
    settings_ = 0;
    settings_held_ = {};
    changing_ = {};
}

// Bytes are added only when the count goes from 0 to 1; further users of the same value just raise
// it.
void HeldBytes::take_settings(const SettingsHandle& s) {
    if (!s) return;
    if (++settings_held_[s.get()] == 1) settings_ += settings_bytes(*s);
}

void HeldBytes::leave_settings(const SettingsHandle& s) {
    if (!s) return;
    const auto it = settings_held_.find(s.get());
    if (it == settings_held_.end()) return;
    if (--it->second == 0) {
        // The minimum stops the unsigned total from wrapping below zero.
        settings_ -= std::min(settings_, settings_bytes(*s));
        settings_held_.erase(it);
    }
}

// Must visit the same handles as leave and the walk in make. A handle place added to one and not
// the others would make the use counts drift.
void HeldBytes::take(const Photo& p) {
    records_ += record_bytes(p);
    take_settings(p.develop);
    take_settings(p.import_look);
    for (const Version& v : p.versions) take_settings(v.settings);
    for (const HistoryStep& h : p.history) take_settings(h.settings);
}

void HeldBytes::leave(const Photo& p) {
    records_ -= std::min(records_, record_bytes(p));
    leave_settings(p.develop);
    leave_settings(p.import_look);
    for (const Version& v : p.versions) leave_settings(v.settings);
    for (const HistoryStep& h : p.history) leave_settings(h.settings);
}

// An id already in `changing_` is skipped, or a photo edited twice before settle would be
// subtracted twice. An id not yet in the catalog is remembered too, so that settle counts a newly
// added photo.
void HeldBytes::before_change(const Catalog& catalog, PhotoId id) {
    if (!made_ || !changing_.insert(id.value).second) return;
    if (const auto it = catalog.photos.find(id); it != catalog.photos.end() && it->second) leave(*it->second);
}

// Measures each noted photo again with its new content. One removed meanwhile is not found and so
// stays out of the totals.
void HeldBytes::settle(const Catalog& catalog) {
    for (const std::uint64_t id : changing_)
        if (const auto it = catalog.photos.find(PhotoId{id}); it != catalog.photos.end() && it->second)
            take(*it->second);
    changing_.clear();
}

}  // namespace vm::catalog
