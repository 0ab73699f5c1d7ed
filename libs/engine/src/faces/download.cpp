/*
 * Downloads face models on detached threads and keeps one entry per model id with its latest
 * state. The owner starts, discards and lists downloads through the map, while a worker touches
 * only the shared block of its own entry, where the state sits behind a mutex. A download begins
 * as Running and ends as Done, Failed or Cancelled. A finished file stays listed until it is
 * discarded, reported as used, or replaced by a new download of the same id.
 */
#include <fmt/format.h>

#include <algorithm>
#include <base/fault.hpp>
#include <base/log.hpp>
#include <chrono>
#include <engine/faces/download.hpp>
#include <thread>

#include "../denoise/detached_thread.hpp"

namespace vm::engine::face_download {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kThreadStack = 4U << 20;
constexpr auto kDropWait = std::chrono::seconds(1);
constexpr auto kDropPoll = std::chrono::milliseconds(10);

// The error code overload keeps a missing or locked file from throwing.
void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

void run(const vm::faces::known::Download& record, const fs::path& folder,
         const fetch::DownloadOptions& options, Shared& shared) {
    const fs::path final_path = folder / record.file;
    const fs::path part = folder / (record.file + ".part");
    const fetch::FileSpec file{record.size, record.file, record.sha256, record.size};
    const std::vector<std::string> sources{record.base()};
    const auto outcome = fetch::download(std::span(&file, 1), sources, folder, options, shared.cancel,
                                         [&](const fetch::Progress& p) {
                                             // Clamped to the recorded size, so the shown progress
                                             // can't pass 100 percent.
                                             shared.set(Running{std::min(p.done, record.size), record.size});
                                         });
    if (outcome) {
        shared.set(Done{final_path, record.sha256});
        return;
    }
    // Removed while the state still reads Running. start refuses a second download of the model
    // until then, so this can't delete the partial file of a new attempt.
    remove_quietly(part);
    const auto& error = outcome.error();
    if (error.kind == fetch::DownloadError::Kind::Cancelled) {
        shared.set(Cancelled{});
    } else if (!error.errors.empty()) {
        shared.set(Failed{failure_text(error.errors)});
    } else {
        shared.set(Failed{error.display()});
    }
}

}  // namespace

// The limit applies to the joined messages alone, so the advice at the end of the text is kept
// however many attempts failed.
std::string failure_text(const std::vector<std::string>& attempts) {
    std::string joined;
    for (const auto& message : attempts) {
        if (!joined.empty()) joined += "; ";
        joined += message;
    }
    if (joined.size() > kMaxFailureChars) joined.resize(kMaxFailureChars);
    return fmt::format(
        "could not download the model ({}): check the internet connection, or get the file from its page and "
        "add "
        "it yourself",
        joined);
}

// Returns a copy, so the caller can inspect it without holding the lock.
State Shared::get() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void Shared::set(State state) {
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
}

// Raises the cancel flags first, then waits at most about one second in steps of 10 ms. A thread
// that takes longer may outlive this object, because it holds its own reference to the shared
// block and copies of the rest.
Downloads::~Downloads() {
    for (auto& [id, shared] : by_id_) shared->cancel = true;
    const auto until = std::chrono::steady_clock::now() + kDropWait;
    while (running() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(kDropPoll);
}

// Refused only while the same model is Running; a finished, failed or cancelled entry is replaced.
base::expected<void, std::string> Downloads::start(vm::faces::known::Download record,
                                                   const fs::path& models_dir) {
    if (const auto it = by_id_.find(record.id);
        it != by_id_.end() && std::holds_alternative<Running>(it->second->get()))
        return base::unexpected(std::string("that model is already downloading"));
    const fs::path folder = models_dir / kFolder;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return base::unexpected(fmt::format("could not create the download folder: {}", ec.message()));
    // Already Running before the thread exists, so the entry counts as active from the moment it
    // is stored.
    auto shared = std::make_shared<Shared>(Running{0, record.size});
    // Copied here because the record is moved into the thread's closure.
    const std::string id = record.id;
    auto started = denoise::start_detached(
        std::string(kThreadName), kThreadStack,
        [record = std::move(record), folder, options = options, shared] {
            // A fault becomes a Failed state. Without this the entry would stay Running and block
            // another start.
            const auto ran = base::catch_fault([&] { run(record, folder, options, *shared); });
            if (!ran) shared->set(Failed{ran.error()});
        });
    if (!started) return base::unexpected(fmt::format("could not start the download: {}", started.error()));
    // Stored only after the thread has started, so a failed start leaves the earlier entry as it
    // was.
    by_id_[id] = std::move(shared);
    return {};
}

void Downloads::set_outcome(const std::string& id, State state) {
    if (auto it = by_id_.find(id); it != by_id_.end())
        it->second->set(std::move(state));
    else
        by_id_.emplace(id, std::make_shared<Shared>(std::move(state)));
}

// False means an unknown id. A running download is only told to cancel and keeps its entry, while
// a settled one is erased along with its finished file.
bool Downloads::discard(const std::string& id) {
    const auto it = by_id_.find(id);
    if (it == by_id_.end()) return false;
    it->second->cancel = true;
    const State state = it->second->get();
    if (std::holds_alternative<Running>(state)) return true;
    if (const auto* done = std::get_if<Done>(&state)) remove_quietly(done->path);
    by_id_.erase(it);
    return true;
}

bool Downloads::running() const {
    return std::any_of(by_id_.begin(), by_id_.end(), [](const auto& entry) {
        return std::holds_alternative<Running>(entry.second->get());
    });
}

// Sorted by id, so the order doesn't depend on the map.
std::vector<Arrived> Downloads::finished() const {
    std::vector<Arrived> out;
    for (const auto& [id, shared] : by_id_)
        if (const State state = shared->get(); const auto* done = std::get_if<Done>(&state))
            out.push_back(Arrived{id, done->path, done->sha256});
    std::stable_sort(out.begin(), out.end(), [](const Arrived& a, const Arrived& b) { return a.id < b.id; });
    return out;
}

// Cancelled downloads are left out, so a discarded one disappears from the list once its thread
// has stopped.
std::vector<std::pair<std::string, State>> Downloads::snapshot() const {
    std::vector<std::pair<std::string, State>> out;
    for (const auto& [id, shared] : by_id_)
        if (State state = shared->get(); !std::holds_alternative<Cancelled>(state))
            out.emplace_back(id, std::move(state));
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

// Forgets the entry whose finished file this is and leaves the file itself alone. The path must
// equal the stored one exactly.
void Downloads::staged_file_used(const fs::path& file) {
    std::erase_if(by_id_, [&](const auto& entry) {
        const State state = entry.second->get();
        const auto* done = std::get_if<Done>(&state);
        return done != nullptr && done->path == file;
    });
}

}  // namespace vm::engine::face_download
