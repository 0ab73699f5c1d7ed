// The session's AI-mask requests: jobs, waiting and queueing, and the application of queued answers.

#include <fmt/format.h>

#include <algorithm>
#include <base/log.hpp>
#include <base/utf8.hpp>
#include <bit>
#include <catalog/catalog.hpp>
#include <cmath>
#include <develop/schema.hpp>
#include <develop/segmentation.hpp>
#include <engine/segment/requests.hpp>
#include <engine/segment/segmenter.hpp>
#include <engine/session/session.hpp>
#include <json/schema.hpp>
#include <preview/render_keys.hpp>

#include "segment/session_state.hpp"
#include "session/area_state.hpp"
#include "session/edit_state.hpp"

namespace vm::engine::segment {

namespace {

using base::log::Level;
namespace dev = vm::develop;

constexpr std::string_view kRequestsTarget = "velmora_engine::segment";
constexpr std::uint64_t kFnvBasis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;
constexpr int kKeyRotation = 29;
// Lower limit for the region side that make_job() divides by. It keeps the quotient finite for an
// empty region and caps it at 100 times kPictureSide.
constexpr double kMinRegionSide = 0.01;
// The detail region's geometry.
constexpr double kMaxObjectArea = 0.4;
// A padded region that covers this share of the picture or more is given up, as it would show
// little more detail than the whole picture does.
constexpr double kMaxRegionArea = 0.8;
constexpr double kMinAspect = 0.1;
constexpr double kMaxAspect = 10.0;
// Padding is this share of the object's longer side, added once to the width and once to the
// height. Half of it falls on each side, so an object 0.2 high and 0.2 wide gains 0.05 all round.
constexpr double kPadShare = 0.5;
constexpr double kMinRegionShare = 0.12;

// Mixes one value into the key. The multiplication carries bits upwards only, so the rotation
// brings high bits back down for the next step. Unsigned overflow wraps by definition, and the
// result depends on the order of the values.
std::uint64_t step(std::uint64_t k, std::uint64_t v) {
    return std::rotl((k ^ v) * kFnvPrime, kKeyRotation);
}

// The pointer leads into the given settings, so it is valid only while they live and their mask
// list is not resized. A null result means that no mask has this id.
const dev::Mask* find_mask(const dev::DevelopSettings& d, std::uint32_t id) {
    for (const auto& m : d.masks)
        if (m.id == id) return &m;
    return nullptr;
}
dev::Mask* find_mask(dev::DevelopSettings& d, std::uint32_t id) {
    for (auto& m : d.masks)
        if (m.id == id) return &m;
    return nullptr;
}

// A photo's settings; the defaults when it has none (or is gone).
dev::DevelopSettings settings_of(const Session& s, catalog::PhotoId photo) {
    const auto d = s.develop_of(photo);
    return d ? *d : dev::DevelopSettings{};
}

}  // namespace

// The session's area state holds the segmenter, so the functions here that are given the same
// session share one worker, one outcome channel and one list of pending clicks.
Segmenter& segmenter(Session& s) {
    return area_state<Segmenter>(s);
}

const Segmenter& facade(Session& s) {
    return segmenter(s);
}

// Hands ownership to the session's area state, the place where segmenter() looks it up.
void use_segmenter(Session& s, std::unique_ptr<Segmenter> segmenter) {
    put_area_state(s, std::move(segmenter));
}

bool cancel_download(Session& s) {
    return segmenter(s).cancel_download();
}

// Folds the settings hash, the photo id and each byte of the identity into one key, in that order.
// The bytes are read as unsigned, so values above 127 are not sign-extended into the upper bits.
std::uint64_t picture_key(std::uint64_t settings_hash, catalog::PhotoId photo, std::string_view identity) {
    std::uint64_t k = step(kFnvBasis, settings_hash);
    k = step(k, photo.value);
    for (unsigned char b : identity) k = step(k, b);
    return k;
}

// Builds the work item for the worker from the photo's current settings. Without a region it
// renders the whole picture and carries a picture key; with one it renders that part from a source
// tier that is fine enough. The model folder is checked first, so a missing model is reported
// before a missing photo.
base::expected<Job, std::string> make_job(Session& s, catalog::PhotoId photo, Kind kind, Tag tag,
                                          base::Sender<Outcome> reply, std::optional<geom::Rect> region) {
    auto folder = segmenter(s).model_dir();
    if (!folder) return base::unexpected(folder.error());
    const auto p = s.catalog().photo(photo);
    if (!p) return base::unexpected(std::string("no such photo"));
    dev::DevelopSettings settings = p->develop ? *p->develop : dev::DevelopSettings{};
    // Masks are removed before hashing and rendering. Adding or editing a mask thus leaves the
    // picture key as it was, and the masks have no part in the picture the model sees.
    settings.masks.clear();
    std::string identity;
    if (p->content_hash) {
        // The content hash is preferred because it does not depend on where the file lies. Without
        // one, path and size stand in for it, so moving the file or changing its size gives
        // another key.
        identity = *p->content_hash;
    } else if (const std::string* path = p->source.path()) {
        identity = fmt::format("file:{}:{}", *path, p->file_size);
    } else {
        // A source without a path must be a Demo here, since std::get throws for any other
        // alternative.
        identity = fmt::format("demo:{}", std::get<catalog::Source::Demo>(p->source.value).scene);
    }
    const std::uint64_t key = picture_key(settings.hash64(), photo, identity);
    std::optional<std::string> missing;
    if (const std::string* path = p->source.path()) {
        // The error_code overloads report trouble without throwing. A file that is absent or
        // cannot be examined does not stop the job here; its path travels along in the job as
        // missing.
        std::error_code ec;
        (void)std::filesystem::status(*path, ec);
        if (ec || !std::filesystem::exists(*path, ec)) missing = *path;
    }
    Job job{std::nullopt, std::move(reply), std::move(kind), std::move(tag), std::move(*folder), missing,
            key};
    if (!region) {
        job.render = s.preview_job(photo, kPictureSide, kPictureSide, false, settings);
        if (!job.render) return base::unexpected(std::string("no such photo"));
        return job;
    }
    // The region takes the place of the user's crop, and rotation, flips and the crop constraint
    // are switched off. Otherwise they would shift or mirror the picture against the region that
    // the answer is meant for.
    settings.crop.geometry.rect = *region;
    settings.crop.geometry.angle = 0.0;
    settings.crop.flip_h = false;
    settings.crop.flip_v = false;
    settings.geometry.constrain_crop = false;
    job.render = s.preview_job(photo, kPictureSide, kPictureSide, true, settings);
    if (!job.render) return base::unexpected(std::string("no such photo"));
    // The longer side decides how much enlargement is needed. A region 0.25 wide and 0.1 high
    // gives 0.25, so the full picture would need an edge of four times kPictureSide.
    const double side = std::max({region->width(), region->height(), kMinRegionSide});
    const double need = static_cast<double>(kPictureSide) / side;
    // Converting a double beyond the range of uint64_t is undefined, so values from 1.8e19, just
    // below 2^64, become the largest integer instead.
    const std::uint64_t needed = need >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(need);
    // A detail pass reads a finer source tier when its region asks for more pixels.
    const std::uint8_t tier = preview::keys::tier_for_edge(needed);
    // The source reference and the tier are replaced together, since both must describe the same
    // source size.
    job.render->source_ref = s.media().source_ref_with(*p, tier, true);
    job.render->tier = tier;
    // The key computed above describes the whole picture, and this render shows just a part of it,
    // so the job must not carry that key.
    job.key = 0;
    return job;
}

// Submits a job and blocks until its answer comes or kWaitLimit passes. Errors arrive on two
// levels: the outer error covers building, sending and waiting, while the Answer itself may hold
// the worker's error as a string. Callers have to check both.
base::expected<Answer, std::string> wait(Session& s, catalog::PhotoId photo, Kind kind,
                                         std::optional<geom::Rect> region) {
    // The job gets a channel of its own, so its answer comes back here and does not appear among
    // the outcomes that poll() reads.
    auto [tx, rx] = base::channel<Outcome>();
    auto job = make_job(s, photo, std::move(kind), tag::Wait{}, std::move(tx), region);
    if (!job) return base::unexpected(job.error());
    if (auto sent = segmenter(s).worker().submit(std::move(*job)); !sent)
        return base::unexpected(sent.error());
    auto got = rx.recv_timeout(kWaitLimit);
    if (!got) return base::unexpected(std::string(kTimeout));
    return std::move(got->result);
}

// Returns as soon as the worker has accepted the job. The answer goes to the segmenter's shared
// outcome channel, where poll() picks it up and the tag tells apply_outcome() what to do with it.
base::expected<void, std::string> queue(Session& s, catalog::PhotoId photo, Kind kind, Tag tag,
                                        std::optional<geom::Rect> region) {
    auto job = make_job(s, photo, std::move(kind), std::move(tag), segmenter(s).outcome_sender(), region);
    if (!job) return base::unexpected(job.error());
    return segmenter(s).worker().submit(std::move(*job));
}

// Waits for the answer to a text prompt. An answer that is neither an error nor a mask becomes an
// empty optional, so finding nothing is a normal result here.
base::expected<std::optional<dev::SegMask>, std::string> text(Session& s, catalog::PhotoId photo,
                                                              std::string_view words) {
    // Checked before the words, so with no model the user is told about that first and not about
    // an empty description.
    if (auto dir = segmenter(s).model_dir(); !dir) return base::unexpected(dir.error());
    const std::string_view trimmed = base::trim(words);
    if (trimmed.empty()) return base::unexpected(std::string(kDescribe));
    auto answer = wait(s, photo, kind::Text{std::string(trimmed)}, std::nullopt);
    if (!answer) return base::unexpected(answer.error());
    if (auto* e = std::get_if<std::string>(&*answer)) return base::unexpected(*e);
    if (auto* m = std::get_if<dev::SegMask>(&*answer)) return std::optional<dev::SegMask>(*m);
    return std::optional<dev::SegMask>();
}

// Waits for the answer to a set of clicks. At least one of them must include something, which also
// refuses an empty list. Unlike text(), it reports an answer without a mask as an error.
base::expected<dev::SegMask, std::string> clicks(Session& s, catalog::PhotoId photo,
                                                 const std::vector<Click>& list) {
    if (auto dir = segmenter(s).model_dir(); !dir) return base::unexpected(dir.error());
    if (std::none_of(list.begin(), list.end(), [](const Click& c) { return c.include; }))
        return base::unexpected(std::string(kIncludeFirst));
    kind::Clicks k;
    for (const auto& c : list)
        k.clicks.push_back({static_cast<float>(c.at.x), static_cast<float>(c.at.y), c.include});
    auto answer = wait(s, photo, std::move(k), std::nullopt);
    if (!answer) return base::unexpected(answer.error());
    if (auto* e = std::get_if<std::string>(&*answer)) return base::unexpected(*e);
    if (auto* m = std::get_if<dev::SegMask>(&*answer)) return *m;
    return base::unexpected(std::string(kNothingSelected));
}

// In asynchronous mode success means just that the job was queued; a later failure shows up in the
// errors that poll() returns. Otherwise the call blocks until the worker has answered.
base::expected<void, std::string> prepare(Session& s, catalog::PhotoId photo) {
    if (auto dir = segmenter(s).model_dir(); !dir) return base::unexpected(dir.error());
    if (s.segment_async()) return queue(s, photo, kind::Prepare{}, tag::Prepare{}, std::nullopt);
    auto answer = wait(s, photo, kind::Prepare{}, std::nullopt);
    if (!answer) return base::unexpected(answer.error());
    if (auto* e = std::get_if<std::string>(&*answer)) return base::unexpected(*e);
    return {};
}

// Queues a text prompt whose tag carries all that is needed to create the mask later. The target
// mask is not looked up here, because it may still be removed before the answer comes;
// apply_outcome() checks it then.
base::expected<void, std::string> text_later(Session& s, catalog::PhotoId photo,
                                             std::optional<std::uint32_t> target, std::string op,
                                             std::optional<std::string> name, std::string_view words) {
    if (auto dir = segmenter(s).model_dir(); !dir) return base::unexpected(dir.error());
    const std::string trimmed(base::trim(words));
    if (trimmed.empty()) return base::unexpected(std::string(kDescribe));
    return queue(s, photo, kind::Text{trimmed},
                 tag::TextLater{std::move(op), trimmed, std::move(name), target, photo}, std::nullopt);
}

base::expected<void, std::string> clicks_later(Session& s, catalog::PhotoId photo, std::uint32_t mask,
                                               std::size_t component, std::vector<geom::Point> hint,
                                               std::vector<geom::Point> exclude) {
    if (auto dir = segmenter(s).model_dir(); !dir) return base::unexpected(dir.error());
    if (hint.empty()) return base::unexpected(std::string(kIncludeFirst));
    kind::Clicks k;
    for (const auto& c : clicks_of(hint, exclude))
        k.clicks.push_back({static_cast<float>(c.at.x), static_cast<float>(c.at.y), c.include});
    Segmenter& f = segmenter(s);
    // The selection number tells this request from other clicks on the same component. When a
    // newer request replaces the note, an answer with the older number no longer matches and is
    // dropped.
    tag::ClicksLater t{std::move(hint), std::move(exclude), photo, component, mask, f.next_selection()};
    // Copied now, because the tag is moved into the queue on the next line and the hint and
    // exclude points would be gone.
    PendingClicks pending = t;
    if (auto q = queue(s, photo, std::move(k), std::move(t), std::nullopt); !q) return q;
    // Noted only after the job was accepted, so a refused job leaves an earlier note untouched. It
    // must be in place before poll() applies the answer, which is discarded when no note matches.
    f.note_pending(std::move(pending));
    return {};
}

// Asks for a second, finer pass over the part of the picture around an existing mask. False means
// that no pass was started: the shape has no fitting mask or clicks, the region is unsuitable, or
// another pass is under way. True means that one was queued or, in synchronous mode, answered
// without an error.
base::expected<bool, std::string> detail(Session& s, catalog::PhotoId photo, std::uint32_t mask,
                                         std::size_t component) {
    if (auto dir = segmenter(s).model_dir(); !dir) return base::unexpected(dir.error());
    const auto p = s.catalog().photo(photo);
    if (!p) return base::unexpected(std::string("no such photo"));
    const dev::DevelopSettings settings = p->develop ? *p->develop : dev::DevelopSettings{};
    const dev::Mask* m = find_mask(settings, mask);
    if (!m || m->components.size() < component + 1) return base::unexpected(std::string("no such mask"));
    // A copy, which must outlive the seg pointer below because that points into it.
    const dev::MaskShape shape = m->components[component].shape;
    Prompt prompt;
    const dev::SegMask* seg = nullptr;
    if (const auto* o = std::get_if<dev::shape::Object>(&shape)) {
        // The prompt is built again from the stored points, so a component without an include
        // point, or with more than kMaxClicks points in total, cannot be refined.
        if (!o->seg || o->hint.empty() || o->hint.size() + o->exclude.size() > kMaxClicks) return false;
        seg = &*o->seg;
        prompt = clicks_of(o->hint, o->exclude);
    } else if (const auto* t = std::get_if<dev::shape::Prompt>(&shape)) {
        if (!t->seg) return false;
        seg = &*t->seg;
        prompt = t->text;
    } else {
        return false;
    }
    const double w = std::max<double>(p->width, 1.0);
    const double h = std::max<double>(p->height, 1.0);
    // Orientations in the upper half of the enumeration count as quarter turns, which swap width
    // and height. A photo of 6000 by 4000 has the aspect 1.5 upright and about 0.67 after such a
    // turn.
    const bool quarter = static_cast<int>(settings.orientation) >= geom::kOrientationCount / 2;
    const auto region = detail_region(*seg, quarter ? h / w : w / h);
    if (!region) return false;
    Kind k = kind::Detail{std::move(prompt), *region};
    // The tag keeps the shape as it is now, without detail and edge, so that apply_outcome() can
    // tell whether the component changed while the pass ran.
    Tag t = tag::Detail{strip_detail(shape), photo, component, mask};
    if (s.segment_async()) {
        Segmenter& f = segmenter(s);
        // Lets one detail pass run at a time in asynchronous mode; a further request is turned
        // down, not queued. The shared state is read only while the worker has not ended.
        if (!f.worker().ended() && f.worker().shared().details > 0) return false;
        if (auto q = queue(s, photo, std::move(k), std::move(t), *region); !q)
            return base::unexpected(q.error());
        return true;
    }
    auto answer = wait(s, photo, std::move(k), *region);
    if (!answer) return base::unexpected(answer.error());
    if (auto* e = std::get_if<std::string>(&*answer)) return base::unexpected(*e);
    // The synchronous path uses the same code as poll() to store the result. What it reports is
    // dropped, as the detail branch writes its failures to the log and not to the error list.
    Polled dropped;
    apply_outcome(s, Outcome{std::move(*answer), std::move(t), false}, dropped);
    return true;
}

// Applies the outcomes that have arrived, in their order, and returns without waiting for more. It
// has to be called repeatedly for queued requests to take effect.
Polled poll(Session& s) {
    Polled polled;
    Segmenter& f = segmenter(s);
    while (auto got = f.outcome_receiver().try_recv()) apply_outcome(s, std::move(*got), polled);
    // Set once after the loop, so when several answers each name a mask, the last one becomes
    // active.
    if (polled.select) EditState{s}.set_active_mask(polled.select);
    return polled;
}

// Carries out what the tag asks for with a finished answer. Time has passed since the request, so
// each branch that changes settings looks the mask up again and gives up when it is gone.
void apply_outcome(Session& s, Outcome outcome, Polled& polled) {
    // Leaves before the tag is looked at, so a superseded job reports no error and takes no
    // pending note.
    if (outcome.superseded) return;
    Segmenter& f = segmenter(s);
    std::visit(
        [&](auto& t) {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, tag::Prepare>) {
                if (auto* e = std::get_if<std::string>(&outcome.result)) polled.errors.push_back(*e);
            } else if constexpr (std::is_same_v<T, tag::ClicksLater>) {
                // Comes before the error check, so a failure of clicks that were replaced
                // meanwhile is not shown either.
                if (!f.take_pending(t)) return;
                if (auto* e = std::get_if<std::string>(&outcome.result)) {
                    polled.errors.push_back(*e);
                    return;
                }
                auto* seg = std::get_if<dev::SegMask>(&outcome.result);
                if (!seg) return;
                // The settings are read now and not taken from the time of the request. Edits made
                // while the worker ran are kept, and just this one component is replaced.
                dev::DevelopSettings d = settings_of(s, t.photo);
                dev::Mask* m = find_mask(d, t.mask);
                if (!m || t.component >= m->components.size()) return;
                auto* old = std::get_if<dev::shape::Object>(&m->components[t.component].shape);
                if (!old) return;
                // The detail list starts empty because the old entries refined the previous mask.
                // The edge setting is the user's own and is carried over.
                dev::shape::Object next{t.hint, t.exclude, *seg, {}, old->edge};
                m->components[t.component].shape = std::move(next);
                if (auto r = s.set_develop(t.photo, std::move(d), "Object Mask"); !r) {
                    polled.errors.push_back(r.error().to_string());
                    return;
                }
                polled.select = t.mask;
                polled.changed = true;
            } else if constexpr (std::is_same_v<T, tag::TextLater>) {
                if (auto* e = std::get_if<std::string>(&outcome.result)) {
                    polled.errors.push_back(*e);
                    return;
                }
                auto* seg = std::get_if<dev::SegMask>(&outcome.result);
                if (!seg) {
                    polled.errors.push_back(
                        fmt::format("Nothing matching \u201c{}\u201d was found in this photo.", t.text));
                    return;
                }
                // The command parameters below name no photo, so an answer for a photo that is no
                // longer active is reported and not applied.
                if (s.active() != t.photo) {
                    polled.errors.push_back(
                        fmt::format("The photo changed before \u201c{}\u201d was found; try again.", t.text));
                    return;
                }
                json::Value params = json::Value::object();
                params.set("kind", "prompt");
                params.set("text", t.text);
                params.set("seg", json::to_value(*seg));
                if (t.name) params.set("name", *t.name);
                std::string_view command = "mask.add";
                // With a target the result becomes a component of that mask; without one it
                // becomes a new mask. The parameters hold no mask id, so the target is made the
                // active mask before the command runs.
                if (t.target) {
                    const dev::DevelopSettings d = settings_of(s, t.photo);
                    if (!find_mask(d, *t.target)) {
                        polled.errors.push_back("The mask was removed before the selection was found.");
                        return;
                    }
                    EditState{s}.set_active_mask(*t.target);
                    params.set("op", t.op);
                    command = "mask.addComponent";
                }
                if (auto r = s.execute(command, std::move(params)); !r) {
                    polled.errors.push_back(r.error().to_string());
                    return;
                }
                polled.changed = true;
                // Read after the command, since the id of a newly added mask is not known here
                // beforehand.
                polled.select = s.active_mask();
            } else if constexpr (std::is_same_v<T, tag::Detail>) {
                if (auto* e = std::get_if<std::string>(&outcome.result)) {
                    base::log::record(Level::Warn, kRequestsTarget, "SAM 3 detail pass: {}", *e);
                    return;
                }
                auto* seg = std::get_if<dev::SegMask>(&outcome.result);
                // settings_of() returns defaults for a photo that is gone, so the photo's
                // existence has to be tested separately.
                if (!seg || !s.catalog().photo(t.photo)) return;
                dev::DevelopSettings d = settings_of(s, t.photo);
                dev::Mask* m = find_mask(d, t.mask);
                if (!m || t.component >= m->components.size()) return;
                dev::MaskShape& shape = m->components[t.component].shape;
                // Changed clicks, text or mask make the pass outdated and it is dropped. A changed
                // edge does not, because strip_detail() sets it to zero on both sides of the
                // comparison.
                if (strip_detail(shape) != t.shape) return;
                if (auto* o = std::get_if<dev::shape::Object>(&shape)) {
                    // Replaces the whole list, so a repeated pass does not pile up entries.
                    o->detail = {*seg};
                } else if (auto* p = std::get_if<dev::shape::Prompt>(&shape)) {
                    p->detail = {*seg};
                } else {
                    return;
                }
                if (auto r = s.set_develop(t.photo, std::move(d), "AI Mask Detail"); !r) {
                    base::log::record(Level::Warn, kRequestsTarget, "AI mask detail: {}",
                                      r.error().to_string());
                    return;
                }
                polled.changed = true;
            }
        },
        outcome.tag);
}

// Finds the padded rectangle around the selected cells, in shares of the picture. With aspect 1.5,
// full bounds and side 100, columns 40 to 59 and rows 30 to 49 span 0.4 to 0.6 by 0.3 to 0.5. In
// picture heights that is 0.3 by 0.2, and padding of 0.15 gives 0.45 by 0.35. The result runs from
// 0.35 to 0.65 across and from 0.225 to 0.575 down.
std::optional<geom::Rect> detail_region(const dev::SegMask& seg, double aspect) {
    const auto logits = dev::seg::logits(seg);
    const auto bounds = dev::seg::bounds(seg);
    // A side of zero would divide by zero below, so such a mask is refused along with unreadable
    // or empty ones.
    if (!logits || !bounds || logits->empty() || seg.side == 0) return std::nullopt;
    const std::uint32_t side = seg.side;
    // The minimums start past the last cell and the maximums at zero, so the first selected cell
    // sets all four.
    std::uint32_t c0 = side, c1 = 0, r0 = side, r1 = 0;
    bool any = false;
    for (std::size_t i = 0; i < logits->size(); ++i) {
        // Written as a negated comparison so that NaN is skipped together with zero and negative
        // values.
        if (!((*logits)[i] > 0.0f)) continue;
        const auto col = static_cast<std::uint32_t>(i % side);
        const auto row = static_cast<std::uint32_t>(i / side);
        c0 = std::min(c0, col);
        c1 = std::max(c1, col);
        r0 = std::min(r0, row);
        r1 = std::max(r1, row);
        any = true;
    }
    if (!any) return std::nullopt;
    const double n = side;
    const double left = bounds->x0 + c0 / n * bounds->width();
    // The 1.0 moves from the start of the last selected cell to its far edge: column 59 of 100
    // ends at 0.6. A single cell therefore still has a width.
    const double right = bounds->x0 + (c1 + 1.0) / n * bounds->width();
    const double top = bounds->y0 + r0 / n * bounds->height();
    const double bottom = bounds->y0 + (r1 + 1.0) / n * bounds->height();
    const double bw = right - left;
    const double bh = bottom - top;
    if (bw * bh > kMaxObjectArea) return std::nullopt;
    // An aspect that is infinite or NaN counts as square, and extreme ones are limited to the
    // range from 0.1 to 10.
    const double a = std::isfinite(aspect) ? std::clamp(aspect, kMinAspect, kMaxAspect) : 1.0;
    // From here on lengths are in picture heights, so that width and height can be compared: a
    // share of 0.2 across a picture of aspect 1.5 is 0.3.
    const double w = bw * a;
    const double h = bh;
    const double pad = kPadShare * std::max(w, h);
    const double min_side = kMinRegionShare * std::max(a, 1.0);
    double W = std::max(w + pad, min_side);
    double H = std::max(h + pad, min_side);
    // Keeps either side from being less than half the other, as far as the picture allows. A
    // region 0.2 wide and 0.9 high is widened to 0.45, but no further than the picture's width a.
    W = std::max(W, H / 2.0);
    W = std::min(W, a);
    H = std::max(H, W / 2.0);
    H = std::min(H, 1.0);
    double x = a * (left + right) / 2.0 - W / 2.0;
    double y = (top + bottom) / 2.0 - H / 2.0;
    // A region that sticks out is moved inwards and keeps its size. This works because W is at
    // most a and H at most 1, so the upper limits are not negative.
    x = std::min(std::max(x, 0.0), a - W);
    y = std::min(std::max(y, 0.0), 1.0 - H);
    // Dividing by a turns widths in picture heights back into shares of the picture's width.
    const geom::Rect region{x / a, y, (x + W) / a, y + H};
    if (region.width() * region.height() >= kMaxRegionArea) return std::nullopt;
    return region;
}

// Works on its own copy, so the caller's shape stays as it is. Shapes other than Object and Prompt
// come back unchanged. detail() and apply_outcome() compare components in this reduced form.
dev::MaskShape strip_detail(dev::MaskShape shape) {
    if (auto* o = std::get_if<dev::shape::Object>(&shape)) {
        o->detail.clear();
        o->edge = 0.0;
    } else if (auto* p = std::get_if<dev::shape::Prompt>(&shape)) {
        p->detail.clear();
        p->edge = 0.0;
    }
    return shape;
}

}  // namespace vm::engine::segment
