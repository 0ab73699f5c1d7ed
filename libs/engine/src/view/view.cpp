/*
 * Holds what a view is made of: the library source it shows, the folder browsed, the selected
 * photos and the labels of its dates. A source narrows the user's filter to its own photos and
 * names itself from the catalog. The JSON writers and readers here form pairs, so that what
 * `to_value` writes the matching reader takes back. The readers check a value's type before using
 * it and report the first mismatch as an error, through a few shared helpers.
 */
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <base/utf8.hpp>
#include <catalog/catalog.hpp>
#include <catalog/dates.hpp>
#include <charconv>
#include <engine/view/view.hpp>

namespace vm::engine {

namespace {

// Indexed by the value of Kind, so the words must stand in the enum's order. `read_source` goes
// the other way and casts a word's index back to a Kind, so a word out of place would read as
// another source.
constexpr std::array<std::string_view, 8> kSourceWords{"all",   "recentlyAdded", "album",   "recentlyDeleted",
                                                       "picks", "folder",        "missing", "libraryFolder"};
constexpr std::array<std::string_view, 8> kSourceLabels{"All Photos",       "Recently Added", "Album",
                                                        "Recently Deleted", "Picks",          "Folder",
                                                        "Missing Photos",   "Folder"};
constexpr std::int64_t kRecentlyAddedSpan = 2'592'000;  // 30 days in seconds

json::Error error(std::string message) {
    return json::Error(std::move(message));
}

std::string found(const json::Value& v) {
    return json::describe(v);
}

// Members of an object read in document order, refusing a key given twice.
json::Result<std::vector<const json::Object::Member*>> members(const json::Value& v, std::string_view what) {
    if (!v.is_object())
        return json::fail(error(fmt::format("invalid type: {}, expected {}", found(v), what)));
    // The pointers lead into `v`, so the result is good only while that value lives and stays
    // unchanged.
    std::vector<const json::Object::Member*> out;
    for (const auto& m : v.as_object().members()) {
        for (const auto* seen : out)
            if (seen->first == m.first)
                return json::fail(error(fmt::format("duplicate field `{}`", m.first)));
        out.push_back(&m);
    }
    return out;
}

// Nothing is converted: a number written as a string is refused like any other kind.
json::Result<std::uint64_t> read_id(const json::Value& v) {
    if (v.kind() != json::Kind::U64)
        return json::fail(error(fmt::format("invalid type: {}, expected u64", found(v))));
    return v.as_u64();
}

}  // namespace

std::string_view LibrarySource::word(Kind k) {
    return kSourceWords[static_cast<std::size_t>(k)];
}

std::string LibrarySource::label(const catalog::Catalog& catalog) const {
    // An album the catalog no longer has falls through to the plain label "Album".
    if (kind == Kind::Album)
        if (const catalog::Album* a = catalog.album(album)) return a->name;
    return std::string(kSourceLabels[static_cast<std::size_t>(kind)]);
}

catalog::Filter LibrarySource::to_filter(const catalog::Filter& filter,
                                         const catalog::Catalog& catalog) const {
    // The source's test is laid over a copy of the user's filter and replaces what that filter had
    // in the same field: an album source overrides an album the user filtered by, while the other
    // fields stay.
    catalog::Filter f = filter;
    switch (kind) {
        case Kind::Album:
            f.album = album;
            break;
        case Kind::RecentlyDeleted:
            f.deleted = true;
            break;
        case Kind::Picks:
            f.flag = catalog::Flag::Pick;
            break;
        case Kind::RecentlyAdded: {
            std::string newest;
            // The latest import is found by comparing the texts, which works because ISO times
            // written alike sort as text in time order. Deleted and local photos don't count, so
            // they can't push the span forward.
            for (const auto& [id, photo] : catalog.photos)
                if (!photo->deleted && !photo->local && photo->imported > newest) newest = photo->imported;
            // The span ends at the newest import, not at today, so a library left alone for a year
            // still shows its last imports. With the newest on 2024-03-31 the cutoff falls 30 days
            // earlier, on 2024-03-01.
            if (auto secs = catalog::stacks::iso_seconds(newest))
                f.imported_from = catalog::dates::civil(*secs - kRecentlyAddedSpan);
            else if (newest.size() >= 10 && base::is_char_boundary(newest, 10))
                f.imported_from = newest.substr(0, 10);
            else
                f.imported_from = std::string();
            break;
        }
        // These kinds add no test here, so the user's filter passes through unchanged.
        case Kind::All:
        case Kind::Folder:
        case Kind::Missing:
        case Kind::LibraryFolder:
            break;
    }
    return f;
}

Selection Selection::single(catalog::PhotoId id) {
    return {{id}, id};
}

bool Selection::contains(catalog::PhotoId id) const {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

SelectionState Selection::state_of(catalog::PhotoId id) const {
    // Active is tested first, as the active photo is usually among the ids too and would otherwise
    // show as merely selected. An unset `active` equals no id.
    if (active == id) return SelectionState::Active;
    return contains(id) ? SelectionState::Selected : SelectionState::Unselected;
}

// Adds the run of visible photos between the active one and `id`, both ends included, to what is
// already selected. With 1 to 9 visible and 3 active, extending to 6 adds 3, 4, 5 and 6 where they
// aren't selected yet and makes 6 active, so the next call starts from 6. With nothing active,
// `id` is its own anchor and only it is added.
void Selection::extend_to(catalog::PhotoId id, std::span<const catalog::PhotoId> visible) {
    catalog::PhotoId anchor = active.value_or(id);
    auto a = std::find(visible.begin(), visible.end(), anchor);
    auto b = std::find(visible.begin(), visible.end(), id);
    // Without both ends in the visible list there is no run to take, so the selection starts over
    // with `id` alone.
    if (a == visible.end() || b == visible.end()) {
        *this = single(id);
        return;
    }
    // Extending backwards swaps the ends, so the ids join in visible order either way. Neither is
    // the end iterator here, so the loop may include `b`.
    if (b < a) std::swap(a, b);
    for (auto it = a; it <= b; ++it)
        if (!contains(*it)) ids.push_back(*it);
    active = id;
}

json::Value to_value(const LibrarySource& s) {
    json::Value v = json::Value::object();
    v.set("kind", LibrarySource::word(s.kind));
    if (s.kind == LibrarySource::Kind::Album) v.set("id", s.album.value);
    return v;
}

json::Value to_value(const Browse& b) {
    json::Value v = json::Value::object();
    v.set("path", b.path);
    v.set("subfolders", b.subfolders);
    return v;
}

json::Value to_value(const Selection& s) {
    json::Value v = json::Value::object();
    json::Array ids;
    for (auto id : s.ids) ids.emplace_back(id.value);
    v.set("ids", std::move(ids));
    v.set("active", s.active ? json::Value(s.active->value) : json::Value());
    return v;
}

// Takes either an object or an array of exactly two, the kind and then the id. Both forms only set
// the two pointers, so the checks below are the same for them.
json::Result<LibrarySource> read_source(const json::Value& v) {
    const json::Value* kind = nullptr;
    const json::Value* id = nullptr;
    if (v.is_array()) {
        const auto& a = v.as_array();
        if (a.size() != 2)
            return json::fail(
                error(fmt::format("invalid length {}, expected tuple struct LibrarySource", a.size())));
        kind = &a[0];
        id = &a[1];
    } else {
        auto ms = members(v, "internally tagged enum LibrarySource");
        if (!ms) return json::fail(ms.error());
        // Other keys are passed over without an error; a repeated one was already refused by
        // `members`.
        for (const auto* m : *ms) {
            if (m->first == "kind") kind = &m->second;
            if (m->first == "id") id = &m->second;
        }
    }
    if (!kind) return json::fail(error("missing field `kind`"));
    if (!kind->is_string())
        return json::fail(error(fmt::format("invalid type: {}, expected a string", found(*kind))));
    auto it = std::find(kSourceWords.begin(), kSourceWords.end(), kind->as_string());
    if (it == kSourceWords.end())
        return json::fail(
            error(fmt::format("unknown variant `{}`, expected one of `all`, `recentlyAdded`, `album`, "
                              "`recentlyDeleted`, `picks`, `folder`, `missing`, `libraryFolder`",
                              kind->as_string())));
    // The index in the table is the Kind: "album" stands at 2 and becomes the third enumerator.
    auto k = static_cast<LibrarySource::Kind>(it - kSourceWords.begin());
    if (k == LibrarySource::Kind::Album) {
        // A null id counts as missing, so an album can't be read without a number.
        if (!id || id->is_null()) return json::fail(error("missing field `id`"));
        auto n = read_id(*id);
        if (!n) return json::fail(n.error());
        return LibrarySource::album_source(catalog::AlbumId{*n});
    }
    // Null must pass here, since the array form always has a second element: ["all", null] is
    // valid, ["all", 5] is not.
    if (id && !id->is_null())
        return json::fail(error(fmt::format("invalid type: {}, expected unit", found(*id))));
    return LibrarySource::of(k);
}

// Neither member is required: one that is absent leaves the default of Browse. Only an object is
// taken, as `members` refuses an array.
json::Result<Browse> read_browse(const json::Value& v) {
    auto ms = members(v, "struct Browse");
    if (!ms) return json::fail(ms.error());
    Browse b;
    for (const auto* m : *ms) {
        if (m->first == "path") {
            if (!m->second.is_string())
                return json::fail(
                    error(fmt::format("invalid type: {}, expected a string", found(m->second))));
            b.path = m->second.as_string();
        } else if (m->first == "subfolders") {
            if (!m->second.is_bool())
                return json::fail(
                    error(fmt::format("invalid type: {}, expected a boolean", found(m->second))));
            b.subfolders = m->second.as_bool();
        }
    }
    return b;
}

json::Result<Selection> read_selection(const json::Value& v) {
    auto ms = members(v, "struct Selection");
    if (!ms) return json::fail(ms.error());
    Selection s;
    // Tells an empty list from a missing one: {"ids": []} is a valid empty selection, while {} is
    // an error.
    bool have_ids = false;
    for (const auto* m : *ms) {
        if (m->first == "ids") {
            if (!m->second.is_array())
                return json::fail(
                    error(fmt::format("invalid type: {}, expected a sequence", found(m->second))));
            for (const auto& e : m->second.as_array()) {
                auto n = read_id(e);
                if (!n) return json::fail(n.error());
                s.ids.push_back(catalog::PhotoId{*n});
            }
            // Set only after every id was read; one bad id fails the whole selection instead of
            // being skipped.
            have_ids = true;
        } else if (m->first == "active" && !m->second.is_null()) {
            // An absent or null `active` leaves none. The id isn't looked up among `ids`, whose
            // member may come later in the object.
            auto n = read_id(m->second);
            if (!n) return json::fail(n.error());
            s.active = catalog::PhotoId{*n};
        }
    }
    if (!have_ids) return json::fail(error("missing field `ids`"));
    return s;
}

namespace view {

// Makes a label from a year and month, with or without a day: "2024-03" gives the third month's
// name and 2024, and "2024-03-05" gives that name, then "5, 2024". Text of another shape comes
// back unchanged, so the caller always has something to show.
std::string date_label(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto dash = text.find('-', start);
        parts.push_back(
            text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
        if (dash == std::string_view::npos) break;
        start = dash + 1;
    }
    // Text is cut at every dash, so "2024" gives one part and a full date three; other counts
    // aren't dates this can label.
    if (parts.size() != 2 && parts.size() != 3) return std::string(text);
    std::string_view m = parts[1];
    unsigned month = 0;
    if (m.empty() || !std::all_of(m.begin(), m.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::string(text);
    // Leading zeros allowed: skip them so that a long run of zeros cannot overflow.
    m.remove_prefix(std::min(m.find_first_not_of('0'), m.size()));
    // With the zeros gone, more than two digits can't be a month, and what is left always fits the
    // number: "0012" is 12 and still passes.
    if (m.size() > 2) return std::string(text);
    // A month of zeros alone is empty by now. Nothing is parsed, `month` stays 0, and the range
    // test below turns it away before it could index the names at -1.
    std::from_chars(m.data(), m.data() + m.size(), month);
    if (month < 1 || month > 12) return std::string(text);
    std::string_view name = catalog::dates::kMonthNames[month - 1];
    if (parts.size() == 2) return fmt::format("{} {}", name, parts[0]);
    std::string_view day = parts[2];
    // Only the leading zeros go, so "05" shows as "5"; the rest of the day is printed as it was
    // given.
    day.remove_prefix(std::min(day.find_first_not_of('0'), day.size()));
    return fmt::format("{} {}, {}", name, day, parts[0]);
}

}  // namespace view

}  // namespace vm::engine
