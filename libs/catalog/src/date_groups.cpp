#include <base/utf8.hpp>
#include <catalog/date_groups.hpp>
#include <catalog/sort.hpp>
#include <catalog/stacks.hpp>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace vm::catalog {
namespace {

// The date text of a photo for the date tree and capture-date runs.
const std::string& capture_or_import(const Photo& p) {
    return p.captured ? *p.captured : p.imported;
}

}  // namespace

std::vector<DateGroup> date_groups(const Catalog& catalog) {
    struct Year {
        std::map<std::string_view, std::uint64_t, std::greater<>> months;
        std::map<std::string_view, std::uint64_t, std::greater<>> days;
    };
    // Keys are views into the photo records, which outlive this call.
    std::map<std::string_view, Year, std::greater<>> years;
    for (const auto& [id, photo] : catalog.photos) {
        if (photo->deleted || photo->local) continue;
        const std::string_view text = capture_or_import(*photo);
        // A cut inside a character would make a key that is not text: such a date is not grouped.
        if (text.size() < dates::kDayKeyLength || !base::is_char_boundary(text, dates::kYearKeyLength) ||
            !base::is_char_boundary(text, dates::kMonthKeyLength) ||
            !base::is_char_boundary(text, dates::kDayKeyLength)) {
            continue;
        }
        Year& y = years[text.substr(0, dates::kYearKeyLength)];
        ++y.months[text.substr(0, dates::kMonthKeyLength)];
        ++y.days[text.substr(0, dates::kDayKeyLength)];
    }
    std::vector<DateGroup> out;
    out.reserve(years.size());
    for (const auto& [year, y] : years) {
        DateGroup g{std::string(year), 0, {}, {}};
        for (const auto& [month, n] : y.months) {
            g.count += n;
            g.months.emplace_back(std::string(month), n);
        }
        for (const auto& [day, n] : y.days) g.days.emplace_back(std::string(day), n);
        out.push_back(std::move(g));
    }
    return out;
}

std::vector<DateRun> date_runs(const Catalog& catalog, const std::vector<PhotoId>& ids, SortKey key,
                               GroupBy by) {
    if (ids.empty() || by == GroupBy::None) return {};
    if (key != SortKey::CaptureDate && key != SortKey::ImportDate && key != SortKey::EditDate) return {};
    const std::size_t length = by == GroupBy::Month  ? dates::kMonthKeyLength
                               : by == GroupBy::Year ? dates::kYearKeyLength
                                                     : dates::kDayKeyLength;
    const auto key_of = [&](PhotoId id) -> std::string {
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
    };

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

}  // namespace vm::catalog
