#include <algorithm>
#include <base/utf8.hpp>
#include <catalog/date_groups.hpp>
#include <catalog/sort.hpp>
#include <catalog/stacks.hpp>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "text_table.hpp"

namespace vm::catalog {
namespace {

// The date text of a photo for the date tree and capture-date runs.
const std::string& capture_or_import(const Photo& p) {
    return p.captured ? *p.captured : p.imported;
}

}  // namespace

std::vector<DateGroup> date_groups(const Catalog& catalog) {
    // Photos per day key; a day key starts with its month and year keys, which are summed from it.
    detail::TextTable<std::uint64_t> days;
    for (const auto& [id, photo] : catalog.photos) {
        if (photo->deleted || photo->local) continue;
        const std::string_view text = capture_or_import(*photo);
        // A cut inside a character would make a key that is not text: such a date is not grouped.
        if (text.size() < dates::kDayKeyLength || !base::is_char_boundary(text, dates::kYearKeyLength) ||
            !base::is_char_boundary(text, dates::kMonthKeyLength) ||
            !base::is_char_boundary(text, dates::kDayKeyLength)) {
            continue;
        }
        ++days.get(text.substr(0, dates::kDayKeyLength));
    }
    std::vector<const detail::TextTable<std::uint64_t>::Entry*> newest_first;
    newest_first.reserve(days.entries().size());
    for (const auto& e : days.entries()) newest_first.push_back(&e);
    std::sort(newest_first.begin(), newest_first.end(),
              [](const auto* a, const auto* b) { return a->text > b->text; });

    std::vector<DateGroup> out;
    for (const auto* day : newest_first) {
        const std::string_view year = std::string_view(day->text).substr(0, dates::kYearKeyLength);
        const std::string_view month = std::string_view(day->text).substr(0, dates::kMonthKeyLength);
        if (out.empty() || out.back().year != year) out.push_back(DateGroup{std::string(year), 0, {}, {}});
        DateGroup& g = out.back();
        g.count += day->value;
        if (g.months.empty() || g.months.back().first != month) g.months.emplace_back(std::string(month), 0);
        g.months.back().second += day->value;
        g.days.emplace_back(day->text, day->value);
    }
    return out;
}

namespace {

// The key length of a grouping; auto groups by day.
std::size_t key_length(GroupBy by) {
    return by == GroupBy::Month  ? dates::kMonthKeyLength
           : by == GroupBy::Year ? dates::kYearKeyLength
                                 : dates::kDayKeyLength;
}

bool is_date_key(SortKey key) {
    return key == SortKey::CaptureDate || key == SortKey::ImportDate || key == SortKey::EditDate;
}

// The photo's own date key under the sort key, cut to `length`; empty for no usable date.
std::string date_key_of(const Catalog& catalog, PhotoId id, SortKey key, std::size_t length) {
    const std::shared_ptr<const Photo> p = catalog.photo(id);
    if (!p) return {};
    const std::string* text = key == SortKey::CaptureDate  ? &capture_or_import(*p)
                              : key == SortKey::ImportDate ? &p->imported
                              : p->edited                  ? &*p->edited
                                                           : nullptr;
    if (text == nullptr || text->size() < dates::kDayKeyLength ||
        !stacks::iso_seconds(std::string_view(*text).substr(0, dates::kDayKeyLength))) {
        return {};
    }
    return text->substr(0, length);
}

}  // namespace

std::vector<DateRun> date_runs(const Catalog& catalog, const std::vector<PhotoId>& ids, SortKey key,
                               GroupBy by) {
    if (ids.empty() || by == GroupBy::None) return {};
    if (!is_date_key(key)) return {};
    const std::size_t length = key_length(by);
    const auto key_of = [&](PhotoId id) { return date_key_of(catalog, id, key, length); };

    const StackIndex index = stack_index(catalog);
    std::unordered_map<StackId, std::string> stack_keys;
    std::vector<DateRun> runs;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        std::string k;
        const auto member = index.find(ids[i]);
        if (member == index.end()) {
            k = key_of(ids[i]);
        } else {
            const auto [it, fresh] = stack_keys.try_emplace(member->second.stack);
            if (fresh) it->second = key_of(ids[i]);
            k = it->second;
        }
        if (!runs.empty() && runs.back().key == k) {
            ++runs.back().count;
        } else {
            std::string label = dates::group_label(k);
            runs.push_back(DateRun{std::move(k), std::move(label), i, 1});
        }
    }
    return runs;
}

std::vector<DateRun> runs_from_days(const std::vector<DateRun>& day_runs, GroupBy by) {
    if (by == GroupBy::None) return {};
    if (by == GroupBy::Day || by == GroupBy::Auto) return day_runs;
    const std::size_t length = by == GroupBy::Month ? dates::kMonthKeyLength : dates::kYearKeyLength;
    std::vector<DateRun> runs;
    for (const DateRun& day : day_runs) {
        // A day key is at least as long as the cut and cut at a character boundary; an empty key stays.
        std::string k = day.key.substr(0, std::min(length, day.key.size()));
        if (!runs.empty() && runs.back().key == k) {
            runs.back().count += day.count;
        } else {
            std::string label = dates::group_label(k);
            runs.push_back(DateRun{std::move(k), std::move(label), day.start, day.count});
        }
    }
    return runs;
}

bool day_runs_hold(const Catalog& catalog, const std::vector<DateRun>& day_runs,
                   const std::vector<PhotoId>& ids, SortKey key, const std::vector<PhotoId>& changed) {
    if (!is_date_key(key)) return day_runs.empty();
    if (changed.empty()) return true;
    // More changed photos than this share of the list are not worth finding one by one.
    constexpr std::size_t kChangedShare = 64;
    if (changed.size() > ids.size() / kChangedShare + 1) return false;
    const std::unordered_set<PhotoId> touched(changed.begin(), changed.end());
    std::size_t run = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (!touched.contains(ids[i])) continue;
        while (run < day_runs.size() && day_runs[run].start + day_runs[run].count <= i) ++run;
        if (run == day_runs.size() || day_runs[run].start > i) return false;
        if (date_key_of(catalog, ids[i], key, dates::kDayKeyLength) != day_runs[run].key) return false;
    }
    return true;
}

}  // namespace vm::catalog
