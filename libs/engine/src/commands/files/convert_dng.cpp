// "photo.convertToDng": each raw photo is copied as a verified lossless DNG carrying its XMP packet,
// then the photo and its virtual copies are pointed at the DNG in one undo step. Raws stay untouched.

#include <fmt/format.h>

#include <base/utf8.hpp>
#include <engine/commands/files/convert.hpp>
#include <engine/commands/files/dng_write.hpp>
#include <engine/import/placer.hpp>
#include <engine/session/session.hpp>
#include <engine/sidecar/write.hpp>
#include <filesystem>

#include "session/work_state.hpp"

namespace vm::engine::cmd::convert {

namespace {

using catalog::Op;
using catalog::PhotoId;

constexpr std::string_view kDngFormat = "DNG";

// Why the photo is not converted, or nothing when it is a raw file of its own.
std::optional<std::string_view> refusal(const catalog::Photo& p) {
    // The first failing check gives the reason, so a virtual copy of a non-raw file is reported as
    // "not a raw photo". Virtual copies of a raw are refused here but still follow their original
    // when it is converted.
    if (!p.source.is_file()) return "not a file";
    if (p.kind != catalog::MediaKind::Raw) return "not a raw photo";
    if (p.copy_of) return "a virtual copy";
    if (p.format.size() == kDngFormat.size() && base::eq_ignore_ascii_case(p.format, kDngFormat))
        return "already a DNG";
    return std::nullopt;
}

// The op carries the DNG format along with the new path; that format is what refusal looks for to
// turn away a photo already converted.
Op relink(PhotoId id, const std::string& file_name, const std::string& path) {
    return Op{Op::Relink{id, file_name, catalog::Source::file(path), std::string(kDngFormat)}};
}

}  // namespace

// Files are written photo by photo while the catalog changes are only collected, then committed
// together at the end. A photo that cannot be converted lands in "skipped" with its reason and the
// loop goes on; only a failed commit makes the whole command fail.
CommandResult convert(Session& s, const json::Value& p) {
    std::vector<Op> ops;
    json::Value converted = json::Value::array();
    json::Value skipped = json::Value::array();
    std::size_t count = 0;
    std::vector<std::shared_ptr<placing::Ticket>> tickets;
    auto skip = [&](PhotoId id, std::string reason) {
        json::Array pair;
        pair.emplace_back(id.value);
        pair.emplace_back(std::move(reason));
        skipped.push_back(json::Value(std::move(pair)));
    };
    for (PhotoId id : s.targets(p)) {
        auto photo = s.catalog().photo(id);
        // An id without a photo appears in neither "converted" nor "skipped".
        if (!photo) continue;
        if (auto why = refusal(*photo)) {
            skip(id, std::string(*why));
            continue;
        }
        const std::string original = *photo->source.path();
        const std::filesystem::path src(original);
        const std::string stem =
            src.has_stem() ? base::utf8_lossy(src.stem().native()) : std::string("photo");
        // The DNG waits in the placer's plan for the photo pointed at it.
        auto placed =
            place_dng(WorkState{s}.read_file().get(), original, sidecar::sidecar_packet(*photo, s.catalog()),
                      src.parent_path(), stem, *s.placer(), placing::Waits::relink(id));
        if (!placed) {
            skip(id, std::move(placed.error()));
            continue;
        }
        // The ticket is held until the commit below, since the placement is planned to wait for
        // this photo's relink.
        tickets.push_back(std::move(placed->ticket));
        // The path comes from the placer's result, not from the stem, so the catalog and the
        // answer name the file actually planned.
        const std::string written_text = base::utf8_lossy(placed->path.native());
        const std::string* written = &written_text;
        const std::filesystem::path dng(*written);
        const std::string file_name =
            dng.has_filename() ? base::utf8_lossy(dng.filename().string()) : std::string();
        // Virtual copies hold their own source, so each needs its own relink or it would go on
        // pointing at the raw. They are not counted: a raw with two copies adds three ops but
        // counts as one photo.
        for (const auto& [pid, other] : s.catalog().photos)
            if (other->copy_of == id) ops.push_back(relink(pid, file_name, *written));
        ops.push_back(relink(id, file_name, *written));
        json::Value entry = json::Value::object();
        entry.set("id", id.value);
        entry.set("path", *written);
        entry.set("original", original);
        converted.push_back(std::move(entry));
        ++count;
    }
    // With nothing converted there is no commit, hence no empty undo step, and the answer still
    // lists what was skipped. The label reads "Convert 1 Photo to DNG" for one and "Convert 3
    // Photos to DNG" for three.
    if (!ops.empty()) {
        const std::string label = fmt::format("Convert {} Photo{} to DNG", count, count == 1 ? "" : "s");
        if (auto r = s.commit(label, Op{Op::Batch{std::move(ops)}}); !r)
            return base::unexpected(bad("photo.convertToDng", r.error().to_string()));
        // Tickets are told only after the commit has succeeded; on a failed commit the function
        // has already returned and none of them is marked recorded.
        for (const auto& ticket : tickets) ticket->recorded(s);
    }
    json::Value out = json::Value::object();
    out.set("converted", std::move(converted));
    out.set("skipped", std::move(skipped));
    return out;
}

std::vector<CommandSpec> specs() {
    return {{.name = "photo.convertToDng",
             .title = "Convert to DNG",
             .menu = {"Photo"},
             .params =
                 "{ids?} — write each raw photo as a lossless DNG next to it (settings embedded) and relink "
                 "the photo to it; originals are kept → {converted: [{id, path, original}], skipped}",
             .available = &has_selection,
             .run = &convert,
             .journal = true}};
}

}  // namespace vm::engine::cmd::convert
