/*
 * Runs each download on its own detached thread and keeps its state by model id. `start` makes a
 * shared object, holding the state and a cancel flag, that the thread and the map own together.
 * `detail::run` reports progress through it and ends it as Done, Cancelled or Failed, while
 * `discard` and the destructor ask the thread to stop by raising the flag. The twin type supplies
 * the record, the fetch, the thread's name and whether a failed download keeps its part file.
 */
#pragma once
// The member definitions of `downloads::Registry`, included only by the two files that instantiate it
// for their kind of download.

#include <algorithm>
#include <base/spawn.hpp>
#include <chrono>
#include <models/downloads/registry.hpp>
#include <span>
#include <thread>

namespace vm::models::downloads {

namespace detail {

inline constexpr std::size_t kThreadStack = 4U << 20;
inline constexpr auto kDropWait = std::chrono::seconds(1);
inline constexpr auto kDropPoll = std::chrono::milliseconds(10);

inline void remove_quietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// Declared without a body, so using it with something other than a variant does not compile.
template <class T, class Variant>
struct holds_type;
template <class T, class... Ts>
struct holds_type<T, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};

// Running, and installing where the twin has that state: the entry stays when discarded.
template <class State>
bool under_way(const State& state) {
    // The test has to be made at compile time: `std::holds_alternative` does not compile for a
    // type the variant lacks.
    if constexpr (holds_type<Installing, State>::value)
        if (std::holds_alternative<Installing>(state)) return true;
    return std::holds_alternative<Running>(state);
}

// The body of a download thread.
template <class Twin>
void run(const typename Twin::Record& record, const std::filesystem::path& folder,
         const fetch::DownloadOptions& options, Shared<typename Twin::State>& shared) {
    const std::filesystem::path part = folder / (record.file + ".part");
    const fetch::FileSpec file{record.size, record.file, record.sha256, record.size};
    const auto outcome =
        Twin::fetch(record, file, folder, options, shared.cancel, [&](const fetch::Progress& p) {
            // Capped so that progress cannot pass its total: 120 bytes done of a recorded 100
            // shows as 100 of 100.
            shared.set(Running{std::min(p.done, record.size), record.size});
        });
    if (outcome) {
        shared.set(Done{folder / record.file, record.sha256});
        return;
    }
    const auto& error = outcome.error();
    if (error.kind == fetch::DownloadError::Kind::Cancelled) {
        // Removed before the state changes. Once the state is no longer Running, `start` accepts
        // the id again, and a late removal could hit the new download's part file.
        remove_quietly(part);
        shared.set(Cancelled{});
        return;
    }
    // Applies to failures alone; a cancelled download drops its part file whatever the twin says.
    if (!Twin::kKeepPartial) remove_quietly(part);
    shared.set(Failed{error.errors.empty() ? error.display() : failure_text(error.errors)});
}

}  // namespace detail

// Raises every flag first so the threads stop side by side, then polls every 10 ms for at most a
// second. A thread that takes longer keeps its state alive through its own shared pointer.
template <class Twin>
Registry<Twin>::~Registry() {
    for (auto& [id, shared] : by_id_) shared->cancel = true;
    const auto until = std::chrono::steady_clock::now() + detail::kDropWait;
    while (running() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(detail::kDropPoll);
}

template <class Twin>
base::expected<void, std::string> Registry<Twin>::start(Record record,
                                                        const std::filesystem::path& models_dir) {
    // Only a running download blocks a new one; an entry in another state is replaced below.
    if (const auto it = by_id_.find(record.id);
        it != by_id_.end() && std::holds_alternative<Running>(it->second->get()))
        return base::unexpected(std::string("that model is already downloading"));
    const std::filesystem::path folder = models_dir / kFolder;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return base::unexpected("could not create the download folder: " + ec.message());
    auto shared = std::make_shared<Shared<State>>(Running{0, record.size});
    // Copied now because the record is moved into the thread's closure, while the map still needs
    // the id.
    const std::string id = record.id;
    // The closure owns everything it uses and does not capture `this`, since the thread may
    // outlive the registry. `options = options` copies the member for that reason.
    auto started = base::spawn_guarded_detached(
        std::string(Twin::kThreadName), detail::kThreadStack,
        [record = std::move(record), folder, options = options, shared] {
            detail::run<Twin>(record, folder, options, *shared);
        },
        [shared](std::string message) { shared->set(Failed{std::move(message)}); });
    if (!started) return base::unexpected("could not start the download: " + started.error());
    // Entered after the thread has started, so a failed start leaves an earlier entry for this id
    // as it was.
    by_id_[id] = std::move(shared);
    return {};
}

template <class Twin>
void Registry<Twin>::set_outcome(const std::string& id, State state) {
    // An existing entry keeps its shared object, and with it the cancel flag; only the state
    // inside changes.
    if (auto it = by_id_.find(id); it != by_id_.end())
        it->second->set(std::move(state));
    else
        by_id_.emplace(id, std::make_shared<Shared<State>>(std::move(state)));
}

template <class Twin>
bool Registry<Twin>::discard(const std::string& id) {
    const auto it = by_id_.find(id);
    if (it == by_id_.end()) return false;
    it->second->cancel = true;
    const State state = it->second->get();
    // Erasing a running entry would hide its thread from `running`, and `start` would accept a
    // second download of the same id beside it.
    if (detail::under_way(state)) return true;
    if (const auto* done = std::get_if<Done>(&state)) detail::remove_quietly(done->path);
    by_id_.erase(it);
    return true;
}

template <class Twin>
bool Registry<Twin>::running() const {
    return std::any_of(by_id_.begin(), by_id_.end(), [](const auto& entry) {
        return std::holds_alternative<Running>(entry.second->get());
    });
}

template <class Twin>
std::vector<Arrived> Registry<Twin>::finished() const {
    std::vector<Arrived> out;
    // `done` points into the local copy of the state, which lives until the end of this if
    // statement.
    for (const auto& [id, shared] : by_id_)
        if (const State state = shared->get(); const auto* done = std::get_if<Done>(&state))
            out.push_back(Arrived{id, done->path, done->sha256});
    // Sorted by id, so the result does not depend on the map's own order.
    std::stable_sort(out.begin(), out.end(), [](const Arrived& a, const Arrived& b) { return a.id < b.id; });
    return out;
}

template <class Twin>
std::vector<std::pair<std::string, typename Registry<Twin>::State>> Registry<Twin>::snapshot() const {
    std::vector<std::pair<std::string, State>> out;
    // Cancelled entries are left out here but remain in the map until a new start replaces them or
    // `discard` erases them.
    for (const auto& [id, shared] : by_id_)
        if (State state = shared->get(); !std::holds_alternative<Cancelled>(state))
            out.emplace_back(id, std::move(state));
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

}  // namespace vm::models::downloads
