// Opening a library's journal: the snapshot, the replay of the log, and the repair of what a crash
// or a failing disk left behind.
#include <fmt/format.h>

#include <base/log.hpp>
#include <base/utf8.hpp>
#include <catalog/journal.hpp>
#include <memory>

#include "snapshot.hpp"

namespace vm::catalog {
namespace {

// Rebuilds a catalog from its snapshot and the log lines after it, then leaves the store so that
// further records can follow. Each line is judged whole, and its record is taken only when its
// sequence number continues the count in `last`; the first line that fits nowhere ends the replay.
// What comes after that line picks the repair: with no readable record there the log is cut,
// otherwise it is copied aside and a new snapshot is written. A change that can't be decoded ends
// the open before either repair touches the store.
constexpr std::string_view kOpenLogTarget = "velmora_catalog::journal";
// Has to match the start of the lines that append_record writes, since the replay searches for it
// inside damaged lines.
constexpr std::string_view kRecordStart = "{\"seq\":";

CatalogError corrupt_snapshot(const json::Error& e) {
    return CatalogError::corrupt(fmt::format("{}: {}", kSnapshotFile, e.to_string()));
}

// For lines whose checksum matched but whose operation didn't decode: the bytes are as written, so
// this is reported as a newer format and not as damage.
CatalogError unknown_record(std::uint64_t seq) {
    return journal::newer(
        fmt::format("{} record {} holds a change this version doesn't know", kLogFile, seq));
}

// Empty or only Unicode white space.
bool blank(std::string_view s) {
    return base::trim(s).empty();
}

// decode_line wants the closing brace as the last byte, so a line ending in CR LF would be judged
// Bad without this.
std::string_view without_trailing_cr(std::string_view s) {
    while (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    return s;
}

// One line of the log: its bytes (without the line feed) and where it starts.
struct Line {
    std::size_t at = 0;
    std::string_view text;
};

// The lines are views into `log`, which must outlive them. A line feed at the very end starts no
// further line, while empty lines in between are kept: "ab\n\ncd" gives "ab" at 0, "" at 3 and
// "cd" at 4.
std::vector<Line> split_lines(std::string_view log) {
    std::vector<Line> lines;
    std::size_t at = 0;
    while (at < log.size()) {
        std::size_t end = log.find('\n', at);
        if (end == std::string_view::npos) end = log.size();
        lines.push_back(Line{at, log.substr(at, end - at)});
        at = end + 1;
    }
    return lines;
}

// A line judged whole: invalid UTF-8 is judged Bad without decoding; carriage returns at its end go.
journal::DecodedLine judge(std::string_view line) {
    if (!base::is_utf8(line)) return {};
    return journal::decode_line(without_trailing_cr(line));
}

}  // namespace

CatalogResult<Journal::Opened> Journal::open(std::unique_ptr<Store> store) {
    using Kind = journal::DecodedLine::Kind;
    // Two layers: a failed read ends the open, while a missing file is an empty optional and a
    // normal case.
    auto snap = store->read_bytes(kSnapshotFile);
    if (!snap) return base::unexpected(journal::io(snap.error()));
    auto log_file = store->read(kLogFile);
    if (!log_file) return base::unexpected(journal::io(log_file.error()));
    // A missing log is replayed like an empty one, but only a library with neither file counts as
    // new further down.
    const bool had_log = log_file->has_value();
    const std::string log = std::move(*log_file).value_or(std::string());

    // The journal here is a placeholder; both successful returns move the real one in first.
    Opened out{Catalog{}, Journal(nullptr, 0), OpenReport{}};
    Catalog& cat = out.catalog;
    OpenReport& report = out.report;
    std::uint64_t last = 0;
    std::uint32_t version = 0;
    const bool had_snapshot = snap->has_value();
    // The reader's tables of the records it read go with the text, on the thread that unmaps it.
    std::shared_ptr<snapshot::Reader> read_with;
    if (had_snapshot) {
        read_with = std::make_shared<snapshot::Reader>((*snap)->view());
        snapshot::Reader& reader = *read_with;
        // A mapped snapshot's pages go as the records are read, so the open's resident peak holds a
        // few slices of the file, not all of it.
        reader.on_read_behind(
            [&bytes = **snap](std::size_t begin, std::size_t end) { bytes.drop_resident(begin, end); });
        // The format and version are checked before the records are read, so a newer snapshot is
        // reported as newer and not as a corrupt one.
        auto header = reader.header();
        if (!header) return base::unexpected(corrupt_snapshot(header.error()));
        if (header->format != kCatalogFormat) {
            std::string quoted;
            json::append_quoted(quoted, header->format);
            return base::unexpected(CatalogError::corrupt(
                fmt::format("{}: not a Kestrane Ruzidav catalog (format {})", kSnapshotFile, quoted)));
        }
        if (header->version > kCatalogFormatVersion)
            return base::unexpected(
                journal::newer(fmt::format("{} is catalog format v{}", kSnapshotFile, header->version)));
        version = header->version;
        auto file = reader.file();
        if (!file) return base::unexpected(corrupt_snapshot(file.error()));
        cat = std::move(file->catalog);
        last = file->seq;
    }
    // Taken now because the next statement moves the mapping away.
    const std::uint64_t snapshot_size = had_snapshot ? (*snap)->view().size() : 0;
    if (snap->has_value()) release_aside(std::move(**snap), std::move(read_with));  // no longer needed
    report.snapshot_seq = last;
    // The store belongs to the journal from here on, so the repairs below go through
    // journal.store_.
    Journal journal(std::move(store), last);
    if (had_snapshot) journal.snapshot_bytes_ = snapshot_size;

    // Replay. `damage_at` is the offset of the first damaged line, if any.
    const std::vector<Line> lines = split_lines(log);
    std::optional<std::size_t> damage_at;
    std::size_t damaged_line = 0;
    std::uint64_t records = 0;
    // With `last` at 7, records up to 7 are skipped as already in the snapshot or replayed, 8 is
    // applied and becomes `last`, and 9 is a gap. Skipped and failed records count in `records`
    // too, as they still take up lines of the log.
    auto take = [&](std::uint64_t s, Op& op) -> bool {  // false: a gap
        if (s <= last) {
            ++report.skipped;
        } else if (s == last + 1) {
            if (cat.apply_inner(std::move(op)))
                ++report.applied;
            else
                ++report.failed;
            // Moves on even when the change couldn't be applied; otherwise the next record would
            // look like a gap and end the replay.
            last = s;
        } else {
            return false;
        }
        ++records;
        return true;
    };
    for (std::size_t k = 0; k < lines.size() && !damage_at; ++k) {
        const std::string_view line = lines[k].text;
        const bool utf8 = base::is_utf8(line);
        if (utf8 && blank(without_trailing_cr(line))) continue;
        journal::DecodedLine d = judge(line);
        if (d.kind != Kind::Record) {
            // A record that starts inside the line: what is in front of it is a partial record.
            bool found = false;
            // Starts at 1 because the whole line was judged already. A write cut short after
            // `{"seq":8,"cr` and followed by a full record on the same line is found at j = 12,
            // and those 12 bytes are reported as partial.
            for (std::size_t j = 1; j + kRecordStart.size() <= line.size(); ++j) {
                if (line.compare(j, kRecordStart.size(), kRecordStart) != 0) continue;
                journal::DecodedLine e = judge(line.substr(j));
                // The limit on the sequence number means that take() accepts whatever is found
                // here.
                if (e.kind == Kind::Record && e.seq <= last + 1) {
                    base::log::record(
                        base::log::Level::Warn, kOpenLogTarget,
                        "catalog log: skipped a partial record ({} bytes) left by a failed write", j);
                    ++report.partial;
                    d = std::move(e);
                    found = true;
                    break;
                }
            }
            if (!found) {
                if (utf8 && d.kind == Kind::Unknown) return base::unexpected(unknown_record(d.seq));
                damage_at = lines[k].at;
                damaged_line = k;
                break;
            }
        }
        // An intact record after a gap is treated as damage too: applying it would build on
        // changes that were never seen. Setting `damage_at` ends the loop.
        if (!take(d.seq, d.op)) {
            damage_at = lines[k].at;
            damaged_line = k;
        }
    }
    journal.records_ = records;
    // The size as read; the branches below correct it when they cut the log or add to it.
    journal.bytes_ = log.size();

    if (damage_at) {
        bool later_record = false;
        for (std::size_t k = damaged_line + 1; k < lines.size(); ++k) {
            journal::DecodedLine d = judge(lines[k].text);
            // Checked before anything is cut or copied, so records of a newer version are not
            // dropped by a repair.
            if (d.kind == Kind::Unknown) return base::unexpected(unknown_record(d.seq));
            if (d.kind == Kind::Record) later_record = true;
        }
        if (!later_record) {
            // Reaches from the first damaged line to the end of the log, however many unreadable
            // lines that is: damage at 940 in a log of 1000 bytes drops 60.
            const std::uint64_t torn = log.size() - *damage_at;
            base::log::record(base::log::Level::Warn, kOpenLogTarget,
                              "catalog log: dropped a torn final record ({} bytes)", torn);
            report.torn_bytes = torn;
            if (auto st = journal.store_->truncate(kLogFile, *damage_at); !st)
                return base::unexpected(journal::io(st.error()));
            journal.bytes_ = *damage_at;
        } else {
            const std::string name = fmt::format("{}.damaged-{}", kLogFile, last);
            // The copy comes first, and its failure ends the open, so the new snapshot is not
            // started before the records behind the damage are kept elsewhere.
            if (auto st = journal.store_->write_atomic(name, log); !st)
                return base::unexpected(journal::io(st.error()));
            base::log::record(base::log::Level::Warn, kOpenLogTarget,
                              "catalog log damaged at byte {}; kept as {}; state recovered up to op {}",
                              *damage_at, name, last);
            report.damaged = name;
            journal.seq_ = last;
            if (auto st = journal.snapshot_with_unlogged(cat, 0); !st)
                return base::unexpected(std::move(st).error());
            cat.revision = 0;
            out.journal = std::move(journal);
            return out;
        }
    } else if (!log.empty() && log.back() != '\n') {
        // The last record is whole and lacks only its line feed. Without one the next append would
        // join it on the same line, and neither would decode as a line of its own.
        if (auto st = journal.store_->append(kLogFile, "\n"); !st)
            return base::unexpected(journal::io(st.error()));
        journal.bytes_ = log.size() + 1;
    }
    journal.seq_ = last;

    if (!had_snapshot && !had_log) {
        report.created = true;
        // A failure here is only logged, as is one in the upgrade below: the open still succeeds
        // with the catalog in memory.
        if (auto st = journal.store_->write_atomic(kSnapshotFile, journal::snapshot_text(0, cat)); !st)
            base::log::record(base::log::Level::Warn, kOpenLogTarget,
                              "catalog: can't write the new library's snapshot: {}", st.error().message);
    } else if (version < kCatalogFormatVersion) {
        // Also reached when there is a log but no snapshot; `version` is then still 0, and 0 is
        // what gets reported.
        report.upgraded_from = version;
        if (auto st = journal.snapshot_with_unlogged(cat, 0); st)
            base::log::record(base::log::Level::Info, kOpenLogTarget,
                              "catalog: upgraded from format v{} to v{}", version, kCatalogFormatVersion);
        else
            base::log::record(base::log::Level::Warn, kOpenLogTarget,
                              "catalog: can't write the format v{} snapshot: {}", kCatalogFormatVersion,
                              st.error().message());
    }
    // An opened catalog starts at revision 0, whatever loading and replay left there.
    cat.revision = 0;
    out.journal = std::move(journal);
    return out;
}

}  // namespace vm::catalog
