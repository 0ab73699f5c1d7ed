#include "album_listing.hpp"

#include <algorithm>
#include <catalog/filter.hpp>
#include <catalog/model.hpp>
#include <json/writer.hpp>
#include <raster/par_for.hpp>
#include <string>
#include <vector>

namespace vm::engine::cmd::query {

namespace {

using Counts = catalog::AlbumCountList;
// Each album's sub-albums in id order, worked out once for the whole listing.
using AlbumChildren = std::map<catalog::AlbumId, std::vector<const catalog::Album*>>;

// The top-level albums of the listing one task of the data-parallel pool writes.
constexpr std::size_t kNodesPerTask = 64;
// About the length of a smart album's node, reserved for each node of a run so that its text seldom grows.
constexpr std::size_t kNodeBytes = 512;

// The album's entry of `counts`, which holds every album.
std::uint64_t count_of(const Counts& counts, catalog::AlbumId id) {
    const auto it = std::lower_bound(counts.begin(), counts.end(), id,
                                     [](const auto& entry, catalog::AlbumId v) { return entry.first < v; });
    return it->second;
}

// The album's node with its sub-albums; `seen` cuts a parent cycle of a damaged library.
void write_node(json::TokenWriter& w, const catalog::Album& album, const AlbumChildren& tree,
                const Counts& counts, std::vector<catalog::AlbumId>& seen) {
    w.begin_object();
    w.plain_key("children");
    w.begin_array();
    seen.push_back(album.id);
    if (const auto it = tree.find(album.id); it != tree.end())
        for (const catalog::Album* child : it->second)
            if (std::find(seen.begin(), seen.end(), child->id) == seen.end())
                write_node(w, *child, tree, counts, seen);
    seen.pop_back();
    w.end_array();
    w.plain_key("count");
    w.u64(count_of(counts, album.id));
    w.plain_key("cover");
    if (album.cover)
        w.u64(album.cover->value);
    else
        w.null();
    w.plain_key("folder");
    w.boolean(album.folder);
    w.plain_key("id");
    w.u64(album.id.value);
    w.plain_key("name");
    w.string(album.name);
    if (album.smart) {
        w.plain_key("rules");
        catalog::write_as_tree(w, *album.smart);
        w.plain_key("rulesText");
        w.string(album.smart->describe());
        w.plain_key("smart");
        w.boolean(true);
    }
    w.end_object();
}

}  // namespace

std::vector<std::string> album_listing_pieces(const catalog::AlbumMap& albums, const Counts& counts) {
    AlbumChildren tree;
    std::vector<const catalog::Album*> top;
    for (const auto& [id, album] : albums) {
        if (album.parent)
            tree[*album.parent].push_back(&album);
        else
            top.push_back(&album);
    }
    if (top.empty()) return {"[]"};
    // Runs of top-level nodes are written side by side on the data-parallel pool, each into a text of its
    // own; each run's brackets then give way to the commas between the runs, so that the texts follow one
    // another as they stand.
    const std::size_t tasks = (top.size() + kNodesPerTask - 1) / kNodesPerTask;
    std::vector<std::string> texts(tasks);
    raster::par_for(tasks, [&](std::size_t task) {
        std::string& text = texts[task];
        text.reserve(kNodesPerTask * kNodeBytes);
        {
            json::BufferSink sink(text);
            json::Writer<json::BufferSink> w(sink);
            std::vector<catalog::AlbumId> seen;
            const std::size_t end = std::min(top.size(), (task + 1) * kNodesPerTask);
            w.begin_array();
            for (std::size_t i = task * kNodesPerTask; i < end; ++i)
                write_node(w, *top[i], tree, counts, seen);
            w.end_array();
        }
        if (task > 0) text.front() = ',';
        if (task + 1 < tasks) text.pop_back();
    });
    return texts;
}

std::string album_listing_text(const catalog::AlbumMap& albums, const Counts& counts) {
    std::string out;
    for (const std::string& piece : album_listing_pieces(albums, counts)) out += piece;
    return out;
}

}  // namespace vm::engine::cmd::query
