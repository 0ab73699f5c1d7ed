#include "denoise/key_cache.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <catalog/catalog.hpp>
#include <catalog/model.hpp>
#include <cstring>
#include <engine/denoise/state.hpp>
#include <utility>

namespace vm::engine::denoise {

namespace {

constexpr std::size_t kKeyHeadBytes = sizeof(std::uint64_t);

// The first eight bytes of a text as a number, zeros past the end of a shorter text: equal texts have
// equal heads.
std::uint64_t key_head(std::string_view text) {
    std::uint64_t head = 0;
    std::memcpy(&head, text.data(), std::min(text.size(), kKeyHeadBytes));
    return head;
}

}  // namespace

void KeyCache::use(std::string_view identity, const std::filesystem::path& library) {
    if (identity == identity_ && library.native() == library_.native()) return;
    entries_.clear();
    walked_.reset();
    identity_ = identity;
    library_ = library;
    folder_ = library / kProductsFolder;
}

KeyCache::Entry KeyCache::made(const std::shared_ptr<const catalog::Photo>& record) const {
    return Entry{record->id, record, applicable(*record), 0, {}};
}

void KeyCache::fill_key(Entry& entry) const {
    if (!entry.named.key.empty()) return;
    entry.named.key = product_key(identity_, *entry.record);
    entry.head = key_head(entry.named.key);
}

std::string KeyCache::path_of(std::string_view key) const {
    return (folder_ / fmt::format("{}.{}", key, kProductExtension)).string();
}

const KeyCache::Named& KeyCache::named(std::string_view identity, const std::filesystem::path& library,
                                       const std::shared_ptr<const catalog::Photo>& record) {
    use(identity, library);
    auto at = std::lower_bound(entries_.begin(), entries_.end(), record->id,
                               [](const Entry& e, catalog::PhotoId id) { return e.id < id; });
    if (at == entries_.end() || at->id != record->id) {
        at = entries_.insert(at, made(record));
        walked_.reset();
    } else if (at->record != record) {
        *at = made(record);
        walked_.reset();
    }
    fill_key(*at);
    if (at->named.path.empty()) at->named.path = path_of(at->named.key);
    return at->named;
}

const KeyCache::Named& KeyCache::unkept(std::string_view identity, const std::filesystem::path& library,
                                        const catalog::Photo& photo) {
    use(identity, library);
    scratch_.key = product_key(identity_, photo);
    scratch_.path = path_of(scratch_.key);
    return scratch_;
}

void KeyCache::each_named(std::string_view identity, const std::filesystem::path& library,
                          const catalog::Catalog& catalog, std::span<const std::string> names,
                          const std::function<void(catalog::PhotoId, const std::string&)>& each) {
    use(identity, library);
    if (walked_ != catalog.revision) {
        line_up(catalog);
        walked_ = catalog.revision;
    }
    // Most keys match no name: the first eight bytes of a key are looked up among those of the names,
    // and only a key whose head is there is looked up in full.
    std::vector<std::uint64_t> heads;
    for (const std::string& name : names) heads.push_back(key_head(name));
    std::ranges::sort(heads);
    for (Entry& entry : entries_) {
        if (!entry.applicable) continue;
        fill_key(entry);
        if (!std::ranges::binary_search(heads, entry.head)) continue;
        if (std::ranges::binary_search(names, entry.named.key)) each(entry.id, entry.named.key);
    }
}

void KeyCache::line_up(const catalog::Catalog& catalog) {
    // Both the catalog's map and the entries are in id order. When the ids are the same (no photo added
    // or removed since), the entries are brought in line where they are; otherwise one walk through both
    // keeps the entries whose record the catalog still holds and makes the others.
    const bool same_ids = entries_.size() == catalog.photos.size() &&
                          std::equal(entries_.begin(), entries_.end(), catalog.photos.begin(),
                                     [](const Entry& e, const auto& photo) { return e.id == photo.first; });
    if (same_ids) {
        auto entry = entries_.begin();
        for (const auto& [id, record] : catalog.photos) {
            if (entry->record != record) *entry = made(record);
            ++entry;
        }
        return;
    }
    std::vector<Entry> kept;
    kept.reserve(catalog.photos.size());
    auto old = entries_.begin();
    for (const auto& [id, record] : catalog.photos) {
        while (old != entries_.end() && old->id < id) ++old;
        if (old != entries_.end() && old->id == id && old->record == record)
            kept.push_back(std::move(*old));
        else
            kept.push_back(made(record));
    }
    entries_ = std::move(kept);
}

void KeyCache::drop_unheld() {
    if (std::erase_if(entries_, [](const Entry& e) { return e.record.use_count() == 1; }) != 0)
        walked_.reset();
}

void KeyCache::clear() {
    entries_.clear();
    walked_.reset();
    scratch_ = {};
    identity_.clear();
    library_.clear();
    folder_.clear();
}

}  // namespace vm::engine::denoise
