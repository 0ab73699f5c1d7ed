#include "photo_map_scan.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstdint>

#include "object_end.hpp"

namespace vm::catalog::snapshot {
namespace {

constexpr int kQuickDepthLimit = 100;  // deeper photo records take the plain road
constexpr std::string_view kRecordJoint = "},\"";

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
                    std::size_t slice) {
    std::size_t first = begin + 1;
    while (first < text.size() && json_space(text[first])) ++first;
    if (first < text.size() && text[first] == '}') {
        end = first + 1;
        return true;
    }
    // Where the slices start: the first key, then a guess in each further stretch of `slice` bytes.
    std::vector<std::size_t> starts{first};
    if (slice > 0)
        for (std::size_t from = first + slice; from < text.size(); from += slice) {
            const std::size_t guess = record_guess(text, from, from + slice);
            if (guess != std::string_view::npos && guess > starts.back()) starts.push_back(guess);
        }
    const std::size_t n = starts.size();
    auto stop_of = [&](std::size_t k) { return k + 1 < n ? starts[k + 1] : std::string_view::npos; };
    std::vector<Slice> slices(n);
    tbb::parallel_for(std::size_t{0}, n,
                      [&](std::size_t k) { scan_slice(text, starts[k], stop_of(k), slices[k]); });

    // Joined in order; a slice that does not start where the one before ended is scanned again from
    // there.
    std::size_t at = first;
    for (std::size_t k = 0; k < n; ++k) {
        Slice& s = slices[k];
        if (s.start != at) scan_slice(text, at, stop_of(k), s);
        if (s.how == SliceEnd::Failed) return false;
        out.insert(out.end(), s.records.begin(), s.records.end());
        if (s.how == SliceEnd::MapEnd) {
            end = s.end;
            return true;
        }
        at = s.end;
    }
    return false;  // the last slice stops only where the map closes or the scan fails
}

}  // namespace vm::catalog::snapshot
