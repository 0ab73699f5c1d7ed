// Faces by name: the unnamed faces with look-alikes side by side, the faces that look like a person,
// and naming one or many face regions in one undo step.

#include <algorithm>
#include <base/utf8.hpp>
#include <cmath>
#include <engine/commands/faces/face_detect.hpp>
#include <engine/commands/faces/face_recognize.hpp>
#include <engine/faces/state.hpp>
#include <engine/session/id_list.hpp>
#include <engine/session/session.hpp>
#include <faces/matching.hpp>
#include <faces/runtime.hpp>
#include <json/value.hpp>
#include <map>

#include "faces/session_state.hpp"
#include "session/change_queue.hpp"

namespace vm::engine::cmd::face_recognize {

namespace matching = vm::faces::matching;

namespace {

constexpr std::uint64_t kDefaultUnnamedLimit = 600;
constexpr std::uint64_t kMaxUnnamedLimit = 3'000;
// Building the chain compares every placed face with all those still free, so the work grows with
// the square of its length. At 1,500 faces that is 1,124,250 comparisons.
constexpr std::size_t kMaxChain = 1'500;
// The lowest value a cosine can have, so a pair that cannot be compared does not outrank one that
// can.
constexpr float kNotComparable = -1.0F;
constexpr float kLookAlikeShare = 0.8F;
constexpr float kDefaultLookAlike = 0.36F;
constexpr std::string_view kPersonGallery = "person";
// Counted in characters, not bytes. The error text in name_param repeats the number by hand.
constexpr std::size_t kMaxNameChars = 200;
// The error text in name_faces repeats this number too.
constexpr std::size_t kMaxNamedAtOnce = 5'000;
constexpr std::size_t kMaxConfirmed = 5'000;
constexpr std::uint64_t kDefaultMore = 120;
constexpr std::uint64_t kMaxMore = 1'000;

bool names_is_face(const meta::Region& r) {
    return r.kind == meta::RegionKind::face();
}

// Decides which photos the listings and comparisons here take into account. Naming does not ask
// it.
bool listed(const catalog::Photo& photo) {
    return !photo.deleted && !photo.local;
}

// The manifest's own threshold comes first, because cosine scores of different models are not on
// one scale.
float match_threshold(const vm::faces::runtime::Embedder& model) {
    return model.manifest().thresholds.match_cosine.value_or(matching::kDefaultThreshold);
}

// Negative, fractional and non-numeric values count as absent, so the caller either falls back to
// its default or reports an error.
std::optional<std::uint64_t> u64_param(const json::Value& p, std::string_view key) {
    const auto* v = p.find(key);
    if (v == nullptr || v->kind() != json::Kind::U64) return std::nullopt;
    return v->as_u64();
}

// Uses the view the index has for this face and falls back to the stored rectangle when it has
// none.
json::Value view_json(const faces::FacesState& st, catalog::PhotoId photo, const geom::Rect& rect) {
    return rect_json(st.index.view(photo, rect).value_or(rect));
}

// `index` is the position in the photo's region list. It stays valid until regions are added or
// removed, for example by a new detection run, so a client should not keep it across such changes.
json::Value face_address(catalog::PhotoId photo, std::size_t index, const geom::Rect& rect) {
    json::Value out = json::Value::object();
    out.set("index", static_cast<std::uint64_t>(index));
    out.set("photo", photo.value);
    out.set("rect", rect_json(rect));
    return out;
}

// A model usable for look-alikes: recognition on and a recognition model loaded.
std::optional<faces::worker::SharedEmbedder> usable_model(Session& s, std::string_view command) {
    const faces::FacesState& st = faces::state(s);
    if (!st.models_dir || !indexing::enabled(s)) return std::nullopt;
    auto model = indexing::current_with(s, command, false);
    // The reason is dropped on purpose of the return type: callers answer with `ready` false
    // instead of failing, as the faces can be listed without a model.
    if (!model) return std::nullopt;
    return *model;
}

// Counts scalar values and refuses the C0 and C1 control characters.
bool acceptable_name(std::string_view name) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        constexpr unsigned char kDelete = 0x7F;
        constexpr unsigned char kC1Lead = 0xC2;
        constexpr unsigned char kC1Last = 0x9F;
        if (byte < 0x20 || byte == kDelete) return false;
        // In UTF-8 the C1 controls U+0080 to U+009F are the byte C2 followed by 80 to 9F. C2 85 is
        // therefore refused, while C2 A0, the no-break space, passes.
        if (byte == kC1Lead && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= kC1Last)
            return false;
        // Continuation bytes have the form 10xxxxxx and are not counted, so "é", which takes two
        // bytes, counts as one character.
        if ((byte & 0xC0) != 0x80) ++chars;
    }
    return chars <= kMaxNameChars;
}

}  // namespace

json::Value rect_json(const geom::Rect& r) {
    // Null replaces NaN and infinity, which JSON cannot express.
    const auto number = [](double v) { return std::isfinite(v) ? json::Value(v) : json::Value(); };
    json::Value out = json::Value::object();
    out.set("x0", number(r.x0));
    out.set("x1", number(r.x1));
    out.set("y0", number(r.y0));
    out.set("y1", number(r.y1));
    return out;
}

// There are two layers of result: an error means the parameter was unusable, while a success
// holding no name means "clear the name". Absent, null and blank names all lead to the latter.
Expected<std::optional<std::string>> name_param(const json::Value& p, std::string_view command) {
    const auto* v = p.find("name");
    if (v == nullptr || v->is_null()) return std::optional<std::string>();
    if (!v->is_string()) return base::unexpected(bad(command, "`name` must be text or null"));
    const std::string_view name = base::trim(v->as_string());
    if (name.empty()) return std::optional<std::string>();
    if (!acceptable_name(name))
        return base::unexpected(bad(command, "a name is at most 200 characters, without control characters"));
    return std::optional<std::string>(std::string(name));
}

// Naming a detected face also drops its marker description, so faces.detect no longer sees it as
// its own and leaves it in place. Clearing the name later does not bring the marker back, so the
// region remains protected from replacement.
void apply_name(meta::Region& region, const std::optional<std::string>& name) {
    region.name = name;
    if (name && region.description && region.description->starts_with(face_detect::kMarker))
        region.description.reset();
}

namespace indexing {

// Reorders `list` in place and returns the suggestions found on the way. Without a usable model
// the list stays as it was and `ready` stays false. `limit` bounds the suggestions, not the
// ordering.
Arrangement arrange_unnamed(Session& s, std::vector<UnnamedFace>& list, std::uint64_t limit) {
    Arrangement out;
    const auto model = usable_model(s, "faces.unnamed");
    if (!model) return out;
    const faces::FacesState& st = faces::state(s);

    std::vector<std::pair<UnnamedFace, faces::Embedding>> embedded;
    std::vector<UnnamedFace> others;
    for (const auto& f : list) {
        if (auto e = st.index.get(f.photo, f.rect))
            embedded.emplace_back(f, std::move(e));
        else
            others.push_back(f);
    }
    // Embedded faces beyond this count keep their order and follow the chain, without suggestions.
    const std::size_t chained = std::min(embedded.size(), kMaxChain);

    // Each face in the chain is followed by the most similar face the chain does not hold yet.
    std::vector<std::size_t> chain;
    std::vector<bool> placed(chained, false);
    if (chained > 0) {
        // The chain starts at the first embedded face in the order the caller supplied.
        chain.push_back(0);
        placed[0] = true;
    }
    while (chain.size() < chained) {
        const auto& last = *embedded[chain.back()].second;
        // Some face is still free whenever the loop runs, so `best` is set by the end of the scan.
        // The first free face is taken whatever its score, and on a tie the earlier one stays.
        std::optional<std::size_t> best;
        float best_score = 0.0F;
        for (std::size_t i = 0; i < chained; ++i) {
            if (placed[i]) continue;
            const float score = matching::cosine(last, *embedded[i].second).value_or(kNotComparable);
            if (!best || score > best_score) {
                best = i;
                best_score = score;
            }
        }
        // If A scores 0.2 with B and 0.7 with C, the chain becomes A, C, B. The next search
        // compares with C, not with A.
        chain.push_back(*best);
        placed[*best] = true;
    }

    // The named faces that can be compared.
    std::vector<std::pair<std::string, faces::Embedding>> gallery;
    // Named faces come from the whole catalog, so a suggestion can name someone from a photo far
    // away from the unnamed one.
    for (const auto& [id, photo] : s.catalog().photos) {
        if (!listed(*photo)) continue;
        for (const auto& r : photo->meta.regions)
            if (names_is_face(r) && r.name)
                if (auto e = st.index.get(id, r.rect)) gallery.emplace_back(*r.name, std::move(e));
    }
    if (!gallery.empty()) {
        std::vector<matching::Named> named;
        named.reserve(gallery.size());
        for (const auto& [name, e] : gallery) named.push_back({name, *e});
        const float threshold = match_threshold(**model);
        // The chain will head the list, so position k here is position k in the answer. Faces past
        // `limit` will not be shown and need no ranking.
        for (std::size_t k = 0; k < chain.size() && k < limit; ++k) {
            const auto& [face, e] = embedded[chain[k]];
            const auto ranked = matching::rank(*e, named);
            // Gives nothing when the ranking does not satisfy the threshold and the margin. Such a
            // face simply has no entry in the map.
            if (auto suggestion = matching::suggest(ranked, threshold, matching::kDefaultMargin))
                out.suggestions[{face.photo, face.index}] = {suggestion->name, suggestion->score};
        }
    }

    // Joins chain, unchained embedded faces and faces without an embedding. Every face of the
    // incoming list lands in exactly one of the three, so the length does not change.
    std::vector<UnnamedFace> arranged;
    arranged.reserve(list.size());
    for (const std::size_t i : chain) arranged.push_back(embedded[i].first);
    for (std::size_t i = chained; i < embedded.size(); ++i) arranged.push_back(embedded[i].first);
    arranged.insert(arranged.end(), others.begin(), others.end());
    list = std::move(arranged);
    // Can be false while `ready` is true: the model works, but none of the faces has an embedding
    // yet.
    out.ordered = !chain.empty();
    out.ready = true;
    return out;
}

// Collects the person's embedded faces and all unnamed ones in a single pass, then keeps the
// unnamed ones that score high enough. `key` must arrive trimmed and lower-cased, because just the
// stored names are folded here.
Similar similar(Session& s, std::string_view key, std::uint64_t limit) {
    Similar out;
    const auto model = usable_model(s, "faces.person");
    if (!model) return out;
    const faces::FacesState& st = faces::state(s);
    // Photos being embedded plus those still waiting. A value above zero means that later calls
    // may find more faces.
    out.pending = st.in_flight.size() + st.todo.size();
    out.ready = true;

    struct Candidate {
        catalog::PhotoId photo;
        std::size_t index = 0;
        geom::Rect rect;
        faces::Embedding embedding;
        float score = 0.0F;
    };
    std::vector<Candidate> candidates;
    std::vector<faces::Embedding> person;
    for (const auto& [id, photo] : s.catalog().photos) {
        if (!listed(*photo)) continue;
        for (std::size_t i = 0; i < photo->meta.regions.size(); ++i) {
            const auto& r = photo->meta.regions[i];
            if (!names_is_face(r)) continue;
            auto e = st.index.get(id, r.rect);
            if (!e) continue;
            if (!r.name)
                candidates.push_back({id, i, r.rect, std::move(e)});
            else if (base::to_lower(base::trim(*r.name)) == key)
                person.push_back(std::move(e));
        }
    }
    // The name may exist on faces that have no embedding yet. The answer is then ready but empty.
    if (person.empty()) return out;
    std::vector<matching::Named> gallery;
    gallery.reserve(person.size());
    // All examples carry one label, so the ranking compares a candidate with this person and
    // nobody else.
    for (const auto& e : person) gallery.push_back({kPersonGallery, *e});
    const auto match = (*model)->manifest().thresholds.match_cosine;
    // For a manifest value of 0.45 the bar is 0.8 * 0.45 = 0.36, the same as the fallback for a
    // model that states none.
    const float threshold = match ? kLookAlikeShare * *match : kDefaultLookAlike;
    std::vector<Candidate> kept;
    for (auto& c : candidates) {
        const auto ranked = matching::rank(*c.embedding, gallery);
        // Keeps NaN scores out of the sort, where they would take a place by bit pattern and not
        // by likeness.
        if (ranked.empty() || std::isnan(ranked.front().score) || !(ranked.front().score >= threshold))
            continue;
        c.score = ranked.front().score;
        kept.push_back(std::move(c));
    }
    std::sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) {
        // Puts the highest score first. std::strong_order gives floats a total order, as std::sort
        // needs, and equal scores fall back to photo and index so that the result does not vary
        // between calls.
        if (const auto order = std::strong_order(a.score, b.score); order != 0) return order > 0;
        return std::tie(a.photo, a.index) < std::tie(b.photo, b.index);
    });
    // Cut after sorting, so the limit drops the weakest matches.
    for (std::size_t i = 0; i < kept.size() && i < limit; ++i) {
        json::Value e = face_address(kept[i].photo, kept[i].index, kept[i].rect);
        e.set("score", static_cast<double>(kept[i].score));
        e.set("view", view_json(st, kept[i].photo, kept[i].rect));
        out.faces.push_back(std::move(e));
    }
    return out;
}

}  // namespace indexing

CommandResult unnamed(Session& s, const json::Value& p) {
    std::uint64_t limit = u64_param(p, "limit").value_or(kDefaultUnnamedLimit);
    // A limit of 0 becomes 1 and anything above 3,000 becomes 3,000.
    limit = std::clamp<std::uint64_t>(limit, 1, kMaxUnnamedLimit);
    std::vector<indexing::UnnamedFace> list;
    for (const auto& [id, photo] : s.catalog().photos) {
        if (!listed(*photo)) continue;
        for (std::size_t i = 0; i < photo->meta.regions.size(); ++i) {
            const auto& r = photo->meta.regions[i];
            // The index is stored with the face because arranging moves the entries about, and it
            // must still point into the photo's region list.
            if (names_is_face(r) && !r.name) list.push_back({id, i, r.rect});
        }
    }
    // Counts all unnamed faces, so a client can tell when the limit has cut the list short.
    const std::uint64_t total = list.size();
    // Changes the order of `list`, so it has to come before the loop that writes the first `limit`
    // faces.
    const indexing::Arrangement arranged = indexing::arrange_unnamed(s, list, limit);
    const faces::FacesState& st = faces::state(s);
    json::Value faces_out = json::Value::array();
    for (std::size_t k = 0; k < list.size() && k < limit; ++k) {
        const auto& f = list[k];
        json::Value e = face_address(f.photo, f.index, f.rect);
        // Looked up by photo and region index, which do not depend on the order of the list. A
        // face without a suggestion gets an explicit null.
        const auto found = arranged.suggestions.find({f.photo, f.index});
        if (found == arranged.suggestions.end()) {
            e.set("suggestion", json::Value());
        } else {
            json::Value suggestion = json::Value::object();
            suggestion.set("name", found->second.first);
            suggestion.set("score", static_cast<double>(found->second.second));
            e.set("suggestion", std::move(suggestion));
        }
        e.set("view", view_json(st, f.photo, f.rect));
        faces_out.push_back(std::move(e));
    }
    json::Value out = json::Value::object();
    out.set("faces", std::move(faces_out));
    out.set("ordered", arranged.ordered);
    out.set("ready", arranged.ready);
    out.set("total", total);
    return out;
}

// Checks the whole request first, then builds one change per photo and commits them as a batch. A
// malformed entry refuses everything, while an entry for a photo or face that does not exist is
// passed over.
CommandResult name_faces(Session& s, const json::Value& p) {
    constexpr std::string_view command = "faces.nameFaces";
    auto name = name_param(p, command);
    if (!name) return base::unexpected(name.error());
    const auto* list = p.find("faces");
    if (list == nullptr || !list->is_array()) return base::unexpected(bad(command, "missing `faces`"));
    if (list->as_array().size() > kMaxNamedAtOnce)
        return base::unexpected(bad(command, "at most 5000 faces at a time"));
    // Grouping by photo is needed because SetMeta carries the complete metadata. Two operations
    // for one photo, both built from the old state, would let the second undo the first.
    std::map<catalog::PhotoId, std::vector<std::uint64_t>> by_photo;
    for (const auto& e : list->as_array()) {
        const auto photo = given_photo(e, "photo");
        const auto index = e.is_object() ? u64_param(e, "index") : std::nullopt;
        if (!photo || !index)
            return base::unexpected(bad(command, "each face needs a `photo` and an `index`"));
        by_photo[*photo].push_back(*index);
    }
    std::vector<catalog::Op> ops;
    std::uint64_t named = 0;
    for (const auto& [id, indexes] : by_photo) {
        const auto photo = s.catalog().photo(id);
        if (!photo) continue;
        catalog::Meta meta = photo->meta;
        bool written = false;
        for (const std::uint64_t i : indexes) {
            // The index is tested before the region is read. Regions of another kind are skipped,
            // so a stale index cannot put a person's name on them here.
            if (i >= meta.regions.size() || !names_is_face(meta.regions[i])) continue;
            apply_name(meta.regions[i], *name);
            ++named;
            written = true;
        }
        // Photos in which no face was changed stay out of the undo step.
        if (written) ops.push_back(catalog::Op::SetMeta{id, std::move(meta)});
    }
    if (ops.empty()) return base::unexpected(bad(command, "none of those faces exist"));
    // Read before the commit, because `ops` is moved away there.
    const std::uint64_t photos = ops.size();
    if (auto committed =
            s.commit(*name ? "Name Faces" : "Clear Face Names", catalog::Op::Batch{std::move(ops)});
        !committed)
        return base::unexpected(committed.error());
    ChangeQueue{s}.keep_sidecars();
    json::Value out = json::Value::object();
    out.set("name", *name ? json::Value(**name) : json::Value());
    out.set("named", named);
    out.set("photos", photos);
    return out;
}

// Names a single region. Unlike name_faces it accepts a region of any kind and reports an unknown
// photo or index as an error.
CommandResult set_name(Session& s, const json::Value& p) {
    constexpr std::string_view command = "faces.setName";
    std::optional<catalog::PhotoId> id = given_photo(p, "id");
    // Falls back to the active photo when no usable `id` was given, provided the catalog still has
    // that photo.
    if (const auto active = s.active(); !id && active && s.catalog().photo(*active)) id = *active;
    if (!id) return base::unexpected(bad(command, "no photo"));
    const auto index = u64_param(p, "index");
    if (!index) return base::unexpected(bad(command, "missing or invalid `index`"));
    auto name = name_param(p, command);
    if (!name) return base::unexpected(name.error());
    const auto photo = s.catalog().photo(*id);
    if (!photo) return base::unexpected(bad(command, "no such photo"));
    catalog::Meta meta = photo->meta;
    if (*index >= meta.regions.size()) return base::unexpected(bad(command, "no such region"));
    apply_name(meta.regions[*index], *name);
    if (auto committed =
            s.commit(*name ? "Name Face" : "Clear Face Name", catalog::Op::SetMeta{*id, std::move(meta)});
        !committed)
        return base::unexpected(committed.error());
    ChangeQueue{s}.keep_sidecars();
    json::Value out = json::Value::object();
    out.set("id", id->value);
    out.set("index", *index);
    out.set("name", *name ? json::Value(**name) : json::Value());
    return out;
}

// Lists the faces that bear the name, then adds unnamed look-alikes. The confirmed part needs no
// model, so it is complete even when `ready` is false.
CommandResult person(Session& s, const json::Value& p) {
    constexpr std::string_view command = "faces.person";
    const auto* v = p.find("name");
    const std::string_view asked =
        v != nullptr && v->is_string() ? base::trim(v->as_string()) : std::string_view();
    if (asked.empty()) return base::unexpected(bad(command, "missing `name`"));
    // Names are compared trimmed and lower-cased, so " anna" finds "Anna". similar() expects its
    // key in this same form.
    const std::string key = base::to_lower(asked);
    // Zero is allowed and asks for no look-alikes.
    const std::uint64_t more = std::min(u64_param(p, "more").value_or(kDefaultMore), kMaxMore);
    const faces::FacesState& st = faces::state(s);
    std::optional<std::string> stored;
    std::uint64_t total = 0;
    json::Value confirmed = json::Value::array();
    for (const auto& [id, photo] : s.catalog().photos) {
        if (!listed(*photo)) continue;
        for (std::size_t i = 0; i < photo->meta.regions.size(); ++i) {
            const auto& r = photo->meta.regions[i];
            if (!names_is_face(r) || !r.name) continue;
            const std::string_view trimmed = base::trim(*r.name);
            if (base::to_lower(trimmed) != key) continue;
            ++total;
            // The first matching face decides the spelling shown: asking for "anna" answers "Anna"
            // if it is stored that way.
            if (!stored) stored = std::string(trimmed);
            // The list stops at 5,000 entries while `total` goes on counting.
            if (confirmed.as_array().size() < kMaxConfirmed) {
                json::Value e = face_address(id, i, r.rect);
                e.set("view", view_json(st, id, r.rect));
                confirmed.push_back(std::move(e));
            }
        }
    }
    indexing::Similar similar;
    // With no face of that name there is nothing to compare with, so the search is skipped and the
    // default values of `similar` go into the answer.
    if (total > 0) similar = indexing::similar(s, key, more);
    json::Value out = json::Value::object();
    out.set("confirmed", std::move(confirmed));
    out.set("more", std::move(similar.faces));
    // An unknown name is returned as it was asked, so the reply has a name in either case.
    out.set("name", stored.value_or(std::string(asked)));
    out.set("pendingPhotos", similar.pending);
    out.set("ready", similar.ready);
    out.set("total", total);
    return out;
}

}  // namespace vm::engine::cmd::face_recognize
