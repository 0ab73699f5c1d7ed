// The visible list, the active photo and command targets.

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <catalog/query.hpp>
#include <catalog/rule_eval.hpp>
#include <catalog/stacks.hpp>
#include <engine/session.hpp>
#include <filesystem>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "folder_holds.hpp"

namespace vm::engine {

namespace {

std::atomic<std::uint64_t> g_visible_gen{1};

std::optional<std::uint64_t> whole_id(const json::Value* v) {
    if (!v || v->kind() != json::Kind::U64) return std::nullopt;
    return v->as_u64();
}

}  // namespace

std::optional<catalog::PhotoId> Session::active() const {
    if (selection_.active && catalog_.photo(*selection_.active)) return selection_.active;
    return std::nullopt;
}

std::string Session::visible_key() const {
    return fmt::format("{}:{}|{}|{}|{}:{}|{}|{}", LibrarySource::word(source.kind), source.album.value,
                       catalog::debug_text(filter), catalog::debug_text(sort), browse_ ? browse_->path : "",
                       browse_ && browse_->subfolders, library_folder.value_or("\x01"), catalog_.revision);
}

std::shared_ptr<const std::vector<catalog::PhotoId>> Session::visible() {
    return visible_shared().second;
}

std::pair<std::uint64_t, std::shared_ptr<const std::vector<catalog::PhotoId>>> Session::visible_shared() {
    for (;;) {
        std::string key = visible_key();
        if (visible_ && visible_key_ == key) return {visible_gen_, visible_};
        catalog::rules::set_now(clock_());
        using K = LibrarySource::Kind;
        catalog::Filter f = source_filter(filter);
        std::vector<catalog::PhotoId> ids = catalog::query_photos(catalog_, f, sort);
        catalog::rules::set_now(std::nullopt);
        if (source.kind == K::LibraryFolder && ids.empty()) {
            if (!folder_holds_photos(catalog_, library_folder)) {
                source = LibrarySource{};
                library_folder.reset();
                continue;
            }
        }
        if (source.kind == K::Album && sort.key == catalog::SortKey::CaptureDate &&
            filter == catalog::Filter{}) {
            const catalog::Album* album = catalog_.album(source.album);
            if (album && !album->smart) {
                // Each photo's first place in the album's order (photos outside it last), found once.
                std::unordered_map<catalog::PhotoId, std::size_t> first;
                first.reserve(album->photos.size());
                for (std::size_t i = 0; i < album->photos.size(); ++i) first.try_emplace(album->photos[i], i);
                std::vector<std::pair<std::size_t, catalog::PhotoId>> keyed;
                keyed.reserve(ids.size());
                for (const auto id : ids) {
                    const auto it = first.find(id);
                    keyed.emplace_back(it == first.end() ? album->photos.size() : it->second, id);
                }
                std::stable_sort(keyed.begin(), keyed.end(),
                                 [](const auto& a, const auto& b) { return a.first < b.first; });
                for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = keyed[i].second;
                if (!sort.ascending) std::reverse(ids.begin(), ids.end());
            }
        }
        if (source.kind == K::RecentlyAdded) {
            // Import times looked up once, newest first, then by identifier.
            std::vector<std::pair<std::string_view, catalog::PhotoId>> keyed;
            keyed.reserve(ids.size());
            for (const auto id : ids) {
                const auto p = catalog_.photo(id);
                keyed.emplace_back(p ? std::string_view(p->imported) : std::string_view(), id);
            }
            std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
                if (a.first != b.first) return a.first > b.first;
                return a.second < b.second;
            });
            for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = keyed[i].second;
        }
        if (source.kind == K::Missing) {
            // Without a background availability checker the file system is asked at once.
            std::erase_if(ids, [&](catalog::PhotoId id) {
                auto p = catalog_.photo(id);
                if (!p || p->deleted || p->local) return true;
                const std::string* path = p->source.path();
                if (!path) return true;
                std::error_code ec;
                bool exists = std::filesystem::exists(*path, ec);
                return ec || exists;
            });
        }
        if (source.kind != K::RecentlyDeleted) ids = catalog::arrange_stacks(catalog_, ids);
        visible_ = std::make_shared<const std::vector<catalog::PhotoId>>(std::move(ids));
        visible_gen_ = g_visible_gen.fetch_add(1, std::memory_order_relaxed);
        visible_key_ = std::move(key);
        return {visible_gen_, visible_};
    }
}

catalog::Filter Session::source_filter(const catalog::Filter& base) const {
    catalog::Filter f = source.to_filter(base, catalog_);
    if (source.kind == LibrarySource::Kind::Folder) {
        f.folder = browse_ ? browse_->path : std::string();
        f.subfolders = browse_ && browse_->subfolders;
    }
    if (source.kind == LibrarySource::Kind::LibraryFolder) f.library_folder = library_folder.value_or(".");
    return f;
}

std::optional<std::size_t> Session::source_total() {
    if (source.kind == LibrarySource::Kind::Missing) return std::nullopt;
    std::string key = fmt::format("{}:{}|{}:{}|{}|{}", LibrarySource::word(source.kind), source.album.value,
                                  browse_ ? browse_->path : "", browse_ && browse_->subfolders,
                                  library_folder.value_or("\x01"), catalog_.revision);
    if (source_total_ && source_total_key_ == key) return source_total_;
    catalog::rules::set_now(clock_());
    source_total_ = catalog::query_photos(catalog_, source_filter(catalog::Filter{}), sort).size();
    catalog::rules::set_now(std::nullopt);
    source_total_key_ = std::move(key);
    return source_total_;
}

std::vector<catalog::PhotoId> Session::selected_in_view() {
    if (selection_.ids.empty()) return {};
    const std::unordered_set<catalog::PhotoId> wanted(selection_.ids.begin(), selection_.ids.end());
    std::unordered_set<catalog::PhotoId> shown;
    for (const catalog::PhotoId id : *visible())
        if (wanted.contains(id)) shown.insert(id);
    if (shown.size() == wanted.size()) return selection_.ids;
    std::vector<catalog::PhotoId> out;
    out.reserve(shown.size());
    for (const catalog::PhotoId id : selection_.ids)
        if (shown.contains(id)) out.push_back(id);
    return out;
}

std::vector<catalog::PhotoId> Session::targets(const json::Value& params) {
    if (const json::Value* ids = params.find("ids"); ids && ids->is_array()) {
        std::vector<catalog::PhotoId> out;
        for (const auto& e : ids->as_array())
            if (auto n = whole_id(&e)) out.push_back(catalog::PhotoId{*n});
        return out;
    }
    if (auto n = whole_id(params.find("id"))) return {catalog::PhotoId{*n}};
    if (!selection_.ids.empty()) return selected_in_view();
    if (selection_.active) return {*selection_.active};
    return {};
}

}  // namespace vm::engine
