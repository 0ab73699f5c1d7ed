#pragma once
// Answers to slow file-system questions (is this a folder, what are its subfolders), kept per
// (kind, path) in the current GUI context's memory and refreshed on a short-lived "vm-fs-list" thread
// once the answer is older than a maximum age. The caller gets the last answer at once (none before
// the first one) and a repaint when a fresh one arrives.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vm::ui::kit {

// Starts a thread running `body`; false when it could not be started.
using Spawn = std::function<bool(std::function<void()> body)>;
bool spawn_thread(std::function<void()> body);
// The same for work that must give way to the UI thread: the thread runs at a lowered scheduling
// priority, which the threads it starts inherit.
bool spawn_background_thread(std::function<void()> body);

namespace fs_detail {

// A type-erased answer and the query that makes one.
using Answer = std::shared_ptr<const void>;
using Query = std::function<Answer(const std::string& path)>;

// The last answer of the entry of (kind, path); starts `query` on its own thread when one is due at
// time `now` (seconds). A query that ends in a fault keeps the previous answer.
Answer cached(std::string_view kind, std::string_view path, double now, double max_age, Query query,
              std::function<void()> repaint, const Spawn& spawn);

}  // namespace fs_detail

// `query` (path → T) runs without the UI's state; `repaint` may be called from the query's thread.
template <class T, class F>
std::optional<T> fs_cached(std::string_view kind, std::string_view path, double now, double max_age, F query,
                           std::function<void()> repaint, const Spawn& spawn = spawn_thread) {
    auto answer = fs_detail::cached(
        kind, path, now, max_age,
        [query = std::move(query)](const std::string& p) -> fs_detail::Answer {
            return std::make_shared<const T>(query(p));
        },
        std::move(repaint), spawn);
    if (!answer) return std::nullopt;
    return *static_cast<const T*>(answer.get());
}

}  // namespace vm::ui::kit
