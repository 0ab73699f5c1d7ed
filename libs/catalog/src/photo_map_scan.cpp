#include "photo_map_scan.hpp"

#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "object_end.hpp"

namespace vm::catalog::snapshot {
namespace {

constexpr int kQuickDepthLimit = 100;  // deeper photo records take the plain road
constexpr std::string_view kRecordJoint = "},\"";
// Bytes the slices read may be touched again after their slice let them go (a settings text compared
// with the same text read earlier, a slice scanned again): each time the joined slices have gone this
// far, all the bytes behind them are let go once more (what costs is the pages touched since).
constexpr std::size_t kBehindStep = std::size_t{32} << 20;
// A touch of a mapped text brings in at most this much on either side of the page touched (the
// system's fault-around window is 64 KiB by default).
constexpr std::size_t kTouchedAround = std::size_t{256} << 10;

bool json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool digit(char c) {
    return c >= '0' && c <= '9';
}

enum class SliceEnd : std::uint8_t {
    Reached,  // a record starts at or after the slice's stop
    MapEnd,   // the map's closing brace
    Failed,   // anything the quick scan does not trust
};

struct Slice {
    std::size_t start = 0;  // where the scan began: the opening quote of a key
    std::size_t end = 0;    // Reached: the next key's opening quote; MapEnd: past the closing brace
    SliceEnd how = SliceEnd::Failed;
    std::vector<PhotoAt> records;
};

// The records from the key whose opening quote is at `start`, until the map closes or the key of a
// record lies at or after `stop`.
void scan_slice(std::string_view t, std::size_t start, std::size_t stop, Slice& out) {
    out.start = start;
    out.records.clear();
    out.how = SliceEnd::Failed;
    std::size_t i = start;
    auto skip_space = [&] {
        while (i < t.size() && json_space(t[i])) ++i;
    };
    for (;;) {
        if (i >= t.size() || t[i] != '"') return;
        const std::size_t key_begin = ++i;
        while (i < t.size() && digit(t[i])) ++i;
        if (i >= t.size() || t[i] != '"') return;
        const auto id = plain_id(t.substr(key_begin, i - key_begin), t);
        if (!id) return;
        ++i;
        skip_space();
        if (i >= t.size() || t[i] != ':') return;
        ++i;
        skip_space();
        if (i >= t.size() || t[i] != '{') return;
        const std::size_t value_begin = i;
        const auto value_end = detail::object_end(t, value_begin, kQuickDepthLimit);
        if (!value_end) return;
        i = *value_end;
        out.records.push_back(PhotoAt{*id, value_begin, i});
        skip_space();
        if (i >= t.size()) return;
        if (t[i] == '}') {
            out.end = i + 1;
            out.how = SliceEnd::MapEnd;
            return;
        }
        if (t[i] != ',') return;
        ++i;
        skip_space();
        if (i >= stop) {
            out.end = i;
            out.how = SliceEnd::Reached;
            return;
        }
    }
}

// The opening quote of the first key in [from, to) that follows `},` and is digits, a quote, a
// colon and a brace, or npos.
std::size_t record_guess(std::string_view t, std::size_t from, std::size_t to) {
    const std::string_view window = t.substr(0, std::min(t.size(), to + kRecordJoint.size()));
    for (std::size_t at = window.find(kRecordJoint, from); at != std::string_view::npos;
         at = window.find(kRecordJoint, at + 1)) {
        std::size_t i = at + kRecordJoint.size();
        const std::size_t digits = i;
        while (i < t.size() && digit(t[i])) ++i;
        if (i > digits && i + 2 < t.size() && t[i] == '"' && t[i + 1] == ':' && t[i + 2] == '{')
            return at + 2;
    }
    return std::string_view::npos;
}

}  // namespace

std::optional<std::uint64_t> plain_id(std::string_view key, std::string_view text) {
    const bool in_text = key.data() >= text.data() && key.data() + key.size() <= text.data() + text.size();
    if (!in_text || key.empty() || key.size() > 20 || (key.size() > 1 && key[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : key) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

bool scan_photo_map(std::string_view text, std::size_t begin, std::vector<PhotoAt>& out, std::size_t& end,
                    std::size_t slice, const SliceWork* work) {
    std::size_t first = begin + 1;
    while (first < text.size() && json_space(text[first])) ++first;
    if (first < text.size() && text[first] == '}') {
        end = first + 1;
        return true;
    }
    // Where the slices start: the first key, then a guess in each further stretch of `slice` bytes,
    // runs of stretches guessed side by side (each guess is the first touch of its stretch of a mapped
    // text, a read from the disk when the text is not in memory). A touch of a mapped text may bring in
    // the pages around it at once: each run lets go of what it may have brought in once it is guessed
    // (one call for about kBehindStep bytes: each call stops every core running a thread of the program),
    // and all of it goes before the slices are read.
    const bool drops = work != nullptr && static_cast<bool>(work->behind);
    std::vector<std::size_t> starts{first};
    if (slice > 0 && first + slice < text.size()) {
        const std::size_t stretches = (text.size() - first - 1) / slice;
        const std::size_t per_run = std::max<std::size_t>(1, kBehindStep / slice);
        std::vector<std::size_t> guesses(stretches, std::string_view::npos);
        tbb::parallel_for(std::size_t{0}, (stretches + per_run - 1) / per_run, [&](std::size_t run) {
            const std::size_t begin = first + (run * per_run + 1) * slice;
            const std::size_t last = std::min(stretches, (run + 1) * per_run);
            for (std::size_t k = run * per_run; k < last; ++k) {
                const std::size_t from = first + (k + 1) * slice;
                guesses[k] = record_guess(text, from, from + slice);
            }
            if (drops)
                work->behind(begin - std::min(begin, kTouchedAround),
                             std::min(text.size(), first + (last + 1) * slice + kTouchedAround));
        });
        for (const std::size_t guess : guesses)
            if (guess != std::string_view::npos && guess > starts.back()) starts.push_back(guess);
        if (drops && starts.size() > 1) work->behind(first, text.size());
    }
    const std::size_t n = starts.size();
    auto stop_of = [&](std::size_t k) { return k + 1 < n ? starts[k + 1] : std::string_view::npos; };
    struct Scanned {
        std::size_t k = 0;
        Slice slice;
        SliceRead read;
    };
    auto read = [&](Scanned& s) {
        if (work != nullptr && s.slice.how != SliceEnd::Failed) work->read(s.slice.records, s.read);
    };
    auto behind = [&](const Scanned& s) {
        if (drops && s.slice.how != SliceEnd::Failed) work->behind(s.slice.start, s.slice.end);
    };

    // Joined in order; a slice that does not start where the one before ended is scanned (and read)
    // again from there. After the map's end or a failure the slices left are only let go.
    std::size_t at = first;
    std::size_t behind_at = first;  // where the joined slices were when the stretch behind was let go
    enum class Joined { More, Done, Failed } joined = Joined::More;
    const auto join = [&](Scanned& s) {
        if (joined != Joined::More) return;
        if (s.slice.start != at) {
            scan_slice(text, at, stop_of(s.k), s.slice);
            s.read = {};
            read(s);
        }
        if (s.slice.how == SliceEnd::Failed || (work != nullptr && !work->take(s.slice.records, s.read))) {
            joined = Joined::Failed;
            return;
        }
        out.insert(out.end(), s.slice.records.begin(), s.slice.records.end());
        if (drops && (s.slice.end - behind_at >= kBehindStep || s.slice.how == SliceEnd::MapEnd)) {
            work->behind(first, s.slice.end);
            behind_at = s.slice.end;
        }
        if (s.slice.how == SliceEnd::MapEnd) {
            end = s.slice.end;
            joined = Joined::Done;
            return;
        }
        at = s.slice.end;
    };
    std::atomic<bool> stop{false};  // the join is over: no further slice is scanned
    // Every slice may be on the way at once: a slice held up on a descheduled thread then holds up
    // only the joining, never the scanning and reading of the slices after it.
    std::vector<Scanned> scanned(n);
    std::size_t next = 0;
    tbb::parallel_pipeline(
        n, tbb::make_filter<void, Scanned*>(tbb::filter_mode::serial_in_order,
                                            [&](tbb::flow_control& fc) -> Scanned* {
                                                if (next == n || stop.load(std::memory_order_relaxed)) {
                                                    fc.stop();
                                                    return nullptr;
                                                }
                                                Scanned* s = &scanned[next];
                                                s->k = next++;
                                                return s;
                                            }) &
               tbb::make_filter<Scanned*, Scanned*>(tbb::filter_mode::parallel,
                                                    [&](Scanned* s) {
                                                        if (stop.load(std::memory_order_relaxed)) return s;
                                                        scan_slice(text, starts[s->k], stop_of(s->k),
                                                                   s->slice);
                                                        read(*s);
                                                        behind(*s);
                                                        return s;
                                                    }) &
               tbb::make_filter<Scanned*, void>(tbb::filter_mode::serial_in_order, [&](Scanned* s) {
                   join(*s);
                   s->slice.records = {};
                   s->read = {};
                   if (joined != Joined::More) stop.store(true, std::memory_order_relaxed);
               }));
    // The last slice stops only where the map closes or the scan fails.
    return joined == Joined::Done;
}

}  // namespace vm::catalog::snapshot
