// The check that an operation can be stored and read back: its texts are UTF-8, its numbers finite,
// and its arrays and objects nest no deeper than the readers of journal lines and of snapshots take.
// The records it carries are checked by the records' own check (storable.cpp).
#include <array>
#include <base/utf8.hpp>
#include <catalog/op.hpp>
#include <cmath>
#include <cstdint>
#include <develop/settings.hpp>

#include "depth_sink.hpp"
#include "nesting_bound.hpp"
#include "op_schema.hpp"
#include "settings_memo.hpp"

namespace vm::catalog {
namespace {

// The readers refuse a text that opens a 128th array or object.
constexpr std::size_t kMaxDepth = 127;

std::size_t text_depth(const Op& leaf) {
    detail::DepthSink sink;
    {
        json::TokenWriter w(sink);
        OpCodec{}.write(w, leaf);
    }
    return sink.max_depth();
}

// How many levels a snapshot document adds above a leaf operation's field values when it stores
// them: {"catalog":{"photos":{"7":{photo}}}} holds a photo at level 4, where the operation holds it
// at level 2; a field of a photo or album sits one level deeper, a pushed history step two.
std::size_t snapshot_offset(const Op& leaf) {
    if (leaf.get_if<Op::AddPhoto>() || leaf.get_if<Op::AddAlbum>() || leaf.get_if<Op::AddStack>()) return 2;
    if (leaf.get_if<Op::PushHistory>()) return 4;
    return 3;
}

struct OpChecker {
    std::optional<std::string> problem;
    // The settings checked last: a change and its history step hold the same settings.
    const DevelopSettings* checked = nullptr;

    void text(const std::string& where, std::string_view s) {
        if (!problem && !base::is_utf8(s)) problem = where + " is not valid UTF-8";
    }
    void number(const std::string& where, double v) {
        if (!problem && !std::isfinite(v)) problem = where + " is not a finite number";
    }
    void settings(const std::string& where, const SettingsHandle& s) {
        if (problem || !s || s.get() == checked) return;
        detail::SettingsMemo* memo = detail::SettingsMemo::in_use();
        if (memo && memo->passed(s.get())) return;
        if (auto bad = develop::find_unstorable(*s)) {
            problem = where + "." + *bad;
            return;
        }
        checked = s.get();
        if (memo) memo->note_passed(s.get());
    }
    void record(const std::string& where, std::optional<std::string> bad) {
        if (!problem && bad) problem = where.empty() ? *bad : where + "." + *bad;
    }
    void source(const std::string& where, const Source& s) {
        if (const std::string* path = s.path()) text(where + ".path", *path);
    }
    void step(const std::string& where, const HistoryStep& h) {
        text(where + ".label", h.label);
        settings(where + ".settings", h.settings);
    }
    void rules(const std::string& where, const std::shared_ptr<const SmartFilter>& r) {
        if (problem) return;
        if (!r) {
            problem = where + " is missing";
            return;
        }
        Album holder;
        holder.smart = r;
        // The album's check names the filter "smart".
        if (auto bad = find_unstorable(holder))
            problem = where + bad->substr(std::string_view("smart").size());
    }
    void opt_text(const std::string& where, const std::optional<std::string>& s) {
        if (s) text(where, *s);
    }

    // One operation; `level` counts the batches around it.
    void op(const std::string& where, const Op& o, std::size_t level) {
        if (problem) return;
        const std::string at = where.empty() ? std::string() : where + ".";
        if (const auto* batch = o.get_if<Op::Batch>()) {
            if (2 * (level + 1) > kMaxDepth) {
                problem = at + "ops: batches nest deeper than can be read back";
                return;
            }
            for (std::size_t i = 0; i < batch->ops.size() && !problem; ++i)
                op(at + "ops[" + std::to_string(i) + "]", batch->ops[i], level + 1);
            return;
        }
        content(at, o);
        if (problem) return;
        // Only a leaf whose kind could nest too deep is written out to count its levels.
        const std::size_t most = detail::kOpLevels[o.kind.index()];
        if (most != detail::kUnbounded && 2 * level + most <= kMaxDepth &&
            most + snapshot_offset(o) <= kMaxDepth)
            return;
        const std::size_t depth = text_depth(o);
        if (2 * level + depth > kMaxDepth)
            problem = (where.empty() ? std::string(o.tag()) : where) + " nests deeper than can be read back";
        else if (depth + snapshot_offset(o) > kMaxDepth)
            problem = (where.empty() ? std::string(o.tag()) : where) + " would nest too deep in a snapshot";
    }

    void content(const std::string& at, const Op& o) {
        std::visit(
            [&](const auto& k) {
                using K = std::decay_t<decltype(k)>;
                if constexpr (std::is_same_v<K, Op::AddPhoto>) {
                    record(at + "photo", find_unstorable(*k.photo));
                } else if constexpr (std::is_same_v<K, Op::SetDevelop>) {
                    settings(at + "settings", k.settings);
                    text(at + "label", k.label);
                    opt_text(at + "edited", k.edited);
                } else if constexpr (std::is_same_v<K, Op::SetMeta>) {
                    // The metadata's check names its fields "meta.…" already.
                    if (auto bad = find_unstorable(*k.meta))
                        record(at.empty() ? at : at.substr(0, at.size() - 1), bad);
                } else if constexpr (std::is_same_v<K, Op::SetVersions>) {
                    for (const Version& v : k.versions) {
                        text(at + "versions.name", v.name);
                        text(at + "versions.created", v.created);
                        settings(at + "versions.settings", v.settings);
                    }
                } else if constexpr (std::is_same_v<K, Op::SetHistory>) {
                    for (const HistoryStep& h : k.history) step(at + "history", h);
                } else if constexpr (std::is_same_v<K, Op::PushHistory>) {
                    step(at + "step", k.step);
                } else if constexpr (std::is_same_v<K, Op::AddAlbum>) {
                    record(at + "album", find_unstorable(k.album));
                } else if constexpr (std::is_same_v<K, Op::RenameAlbum>) {
                    text(at + "name", k.name);
                } else if constexpr (std::is_same_v<K, Op::SetAlbumRules>) {
                    rules(at + "rules", k.rules);
                } else if constexpr (std::is_same_v<K, Op::SetCaptured>) {
                    opt_text(at + "captured", k.captured);
                } else if constexpr (std::is_same_v<K, Op::SetAnalysis>) {
                    if (k.analysis) {
                        number(at + "analysis.sharpness", k.analysis->sharpness);
                        number(at + "analysis.clipped", k.analysis->clipped);
                    }
                } else if constexpr (std::is_same_v<K, Op::SetFile>) {
                    text(at + "file_name", k.file_name);
                    source(at + "source", k.source);
                } else if constexpr (std::is_same_v<K, Op::Relink>) {
                    text(at + "file_name", k.file_name);
                    source(at + "source", k.source);
                    opt_text(at + "format", k.format);
                } else if constexpr (std::is_same_v<K, Op::SetContent>) {
                    opt_text(at + "content_hash", k.content_hash);
                    opt_text(at + "preview_only", k.preview_only);
                } else if constexpr (std::is_same_v<K, Op::SetLabelName>) {
                    opt_text(at + "name", k.name);
                } else if constexpr (std::is_same_v<K, Op::SetBrowsed>) {
                    text(at + "folder", k.folder);
                    opt_text(at + "at", k.at);
                } else {
                    // Identifiers, flags, labels, booleans, integers and id lists: nothing to check.
                    static_assert(std::is_same_v<K, Op::RemovePhoto> || std::is_same_v<K, Op::SetRating> ||
                                  std::is_same_v<K, Op::SetFlag> || std::is_same_v<K, Op::SetLabel> ||
                                  std::is_same_v<K, Op::SetDeleted> || std::is_same_v<K, Op::SetLocal> ||
                                  std::is_same_v<K, Op::RemoveAlbum> || std::is_same_v<K, Op::MoveAlbum> ||
                                  std::is_same_v<K, Op::SetAlbumOrder> ||
                                  std::is_same_v<K, Op::SetAlbumPhotos> ||
                                  std::is_same_v<K, Op::SetAlbumCover> || std::is_same_v<K, Op::AddStack> ||
                                  std::is_same_v<K, Op::RemoveStack> || std::is_same_v<K, Op::SetStack> ||
                                  std::is_same_v<K, Op::Batch>);
                }
            },
            o.kind);
    }
};

}  // namespace

std::optional<std::string> find_unstorable(const Op& op) {
    detail::SettingsMemo memo;  // settings shared by several records are checked and written once
    OpChecker c;
    c.op("", op, 0);
    return c.problem;
}

}  // namespace vm::catalog
