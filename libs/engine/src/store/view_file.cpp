/*
 * Turns a ViewFile into pretty-printed JSON text and reads such text back. Writing builds an
 * object for each compound part and joins them in a fixed order. Reading parses the whole text,
 * starts from a default ViewFile and passes the values one by one to `read_key`, which picks the
 * reader for the key, so a key that isn't there leaves its default. The first value that can't be
 * read ends the read with its error, and no half-filled view is returned.
 */
#include <fmt/format.h>

#include <array>
#include <engine/store/view_file.hpp>

namespace vm::engine {

namespace {

// The order matters: a file given as an array is read by position, element i as the key kKeys[i].
// It is also the order `to_text` writes the members in.
constexpr std::array<std::string_view, 5> kKeys{"source", "browse", "library_folder", "sort", "selection"};

json::Value ordered(std::initializer_list<std::pair<std::string, json::Value>> members) {
    json::Object o;
    for (const auto& [k, v] : members) o.append(k, v);
    return json::Value(std::move(o));
}

// A field is set only after its value was read whole. A key that matches no branch falls through
// to the success at the end, so unknown members are ignored.
json::Result<void> read_key(ViewFile& f, std::string_view key, const json::Value& v) {
    auto type_error = [&](std::string_view expected) {
        return json::fail(
            json::Error(fmt::format("invalid type: {}, expected {}", json::describe(v), expected)));
    };
    if (key == "source") {
        auto s = read_source(v);
        if (!s) return json::fail(s.error());
        f.source = *s;
    } else if (key == "browse") {
        // Null is what `to_text` writes for no browse folder, so it reads back as none.
        if (v.is_null()) {
            f.browse.reset();
        } else {
            auto b = read_browse(v);
            if (!b) return json::fail(b.error());
            f.browse = *b;
        }
    } else if (key == "library_folder") {
        if (v.is_null())
            f.library_folder.reset();
        else if (v.is_string())
            f.library_folder = v.as_string();
        else
            return type_error("a string");
    } else if (key == "sort") {
        // Null is refused here, before `read_sort` sees it, unlike for `browse` and
        // `library_folder`, where null means none.
        if (v.is_null()) return type_error("struct Sort");
        auto s = catalog::read_sort(v);
        if (!s) return json::fail(s.error());
        f.sort = *s;
    } else if (key == "selection") {
        auto s = read_selection(v);
        if (!s) return json::fail(s.error());
        f.selection = *s;
    }
    return {};
}

}  // namespace

std::string to_text(const ViewFile& f) {
    json::Value source = ordered({{"kind", json::Value(LibrarySource::word(f.source.kind))}});
    // The id goes with an album only: `read_source` demands it for that kind and refuses a number
    // there for the others.
    if (f.source.kind == LibrarySource::Kind::Album) source.as_object().append("id", f.source.album.value);
    json::Value browse =
        f.browse ? ordered({{"path", f.browse->path}, {"subfolders", f.browse->subfolders}}) : json::Value();
    json::Array ids;
    for (auto id : f.selection.ids) ids.emplace_back(id.value);
    json::Value selection =
        ordered({{"ids", json::Value(std::move(ids))},
                 {"active", f.selection.active ? json::Value(f.selection.active->value) : json::Value()}});
    json::Value sort = ordered({{"key", json::Value(catalog::word(f.sort.key))},
                                {"ascending", f.sort.ascending},
                                {"group", json::Value(catalog::word(f.sort.group))},
                                {"seed", f.sort.seed}});
    json::Value file =
        ordered({{"source", std::move(source)},
                 {"browse", std::move(browse)},
                 {"library_folder", f.library_folder ? json::Value(*f.library_folder) : json::Value()},
                 {"sort", std::move(sort)},
                 {"selection", std::move(selection)}});
    return json::to_pretty_string(file);
}

json::Result<ViewFile> view_from_text(std::string_view text) {
    auto v = json::parse(text, json::ParseMode::Buffered);
    if (!v) return json::fail(v.error());
    ViewFile f;
    if (v->is_array()) {
        const auto& a = v->as_array();
        // Fewer than five elements are accepted: an array of two sets `source` and `browse`, and
        // the other three fields keep their defaults.
        if (a.size() > kKeys.size())
            return json::fail(json::Error(
                fmt::format("invalid length {}, expected struct ViewFile with 5 elements", a.size())));
        for (std::size_t i = 0; i < a.size(); ++i)
            if (auto r = read_key(f, kKeys[i], a[i]); !r) return json::fail(r.error());
        return f;
    }
    if (!v->is_object())
        return json::fail(
            json::Error(fmt::format("invalid type: {}, expected struct ViewFile", json::describe(*v))));
    // Repeats are caught for unknown keys too, since a key is noted before `read_key` decides
    // whether it means anything. The views point into the keys of the parsed value, which lives
    // until the return.
    std::vector<std::string_view> seen;
    for (const auto& [key, value] : v->as_object().members()) {
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
            return json::fail(json::Error(fmt::format("duplicate field `{}`", key)));
        seen.push_back(key);
        if (auto r = read_key(f, key, value); !r) return json::fail(r.error());
    }
    return f;
}

}  // namespace vm::engine
