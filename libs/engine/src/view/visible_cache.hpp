// What the session keeps of its view between calls: the shown list with the key and catalog revision
// it was made for, the kept query answer it was arranged from, the list being made on a thread of its
// own, and the source's count without the user's filter.
#pragma once

#include <catalog/date_groups.hpp>
#include <catalog/filter.hpp>
#include <catalog/ids.hpp>
#include <catalog/sort.hpp>
#include <catalog/stacks.hpp>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kept_list.hpp"

namespace vm::engine::view {

// A visible list made from a copy of the catalog on a thread of its own, for the view key at the
// catalog revision the copy was taken at. The thread sets `done` last, under the lock; `answer` is made
// but not bound (see KeptList::make).
struct ListInMaking {
    std::string key;
    std::uint64_t revision = 0;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool made = false;  // false when the thread failed; the session then makes the list at once
    KeptList answer;
    std::vector<catalog::PhotoId> shown;
    // The day runs of `shown` for a date sort that is grouped; empty otherwise.
    std::vector<catalog::DateRun> day_runs;
    // The source's count without the user's filter, for `total_key`: the answer's own size without a
    // user filter, else `total_answer` made from `total_filter`.
    std::string total_key;
    std::optional<catalog::Filter> total_filter;
    KeptList total_answer;
};

// The list of a view without the user's filter, set aside while a filter is on, for the filter's clear:
// followed from its revision to the catalog's instead of made again from every photo.
struct SetAside {
    std::string key;  // the view's key without the user's filter
    std::uint64_t revision = 0;
    KeptList answer;
    std::shared_ptr<const std::vector<catalog::PhotoId>> shown;
    // Its day runs, when they were found: taken back with it when no change came since.
    std::shared_ptr<const std::vector<catalog::DateRun>> day_runs;
    catalog::SortKey day_runs_key{};

    // The bytes it holds: the answer, the shown list and the day runs.
    std::size_t bytes() const {
        std::size_t out = answer.bytes();
        if (shown) out += shown->capacity() * sizeof(catalog::PhotoId);
        if (day_runs)
            for (const catalog::DateRun& run : *day_runs)
                out += sizeof(run) + run.key.capacity() + run.label.capacity();
        return out;
    }
};

struct VisibleCache {
    // The shown list, for the view key (source, filter, sort, folders) at the catalog revision.
    std::string key;
    std::uint64_t revision = 0;
    std::shared_ptr<const std::vector<catalog::PhotoId>> shown;
    std::uint64_t generation = 0;
    // The day runs of the shown list by `day_runs_key`: made with the list off the frame thread for a
    // grouped date sort, or found once when asked for; kept across a change that leaves them as they were.
    std::shared_ptr<const std::vector<catalog::DateRun>> day_runs;
    catalog::SortKey day_runs_key{};
    // Whether `answer` holds the query answer the shown list was arranged from (a view whose order is
    // the query's own), which can follow a change; else every change makes the list again.
    bool kept = false;
    KeptList answer;
    // The number of photos of the query's answer before any arrangement.
    std::size_t answer_size = 0;
    // The list a thread of its own is making, or has made and the session has not taken; none while no
    // such list is in hand. One at a time.
    std::shared_ptr<ListInMaking> making;

    // The unfiltered list of the view, while a filter is on; none otherwise.
    std::optional<SetAside> unfiltered;
    // The filtered list the filter's clear took off, emptied, its storage kept for the next filter's list.
    KeptList spare;
    // The catalog's stacks read for arranging the lists, at `stacks_revision`; read again once a change
    // touched the stacks (or is no longer kept).
    std::optional<catalog::StackArrangement> stacks;
    std::uint64_t stacks_revision = 0;

    // The source's count without the user's filter, for its own key at the revision.
    std::string total_key;
    std::uint64_t total_revision = 0;
    std::optional<std::size_t> total;
    bool total_kept = false;
    KeptList total_answer;
};

}  // namespace vm::engine::view
