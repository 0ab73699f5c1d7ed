#include <pthread.h>

#include <base/spawn.hpp>
#include <condition_variable>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>

namespace vm::base {
namespace detail {

namespace {

// The detached threads that run, by name.
struct Running {
    std::mutex mutex;
    std::condition_variable ended;
    std::list<std::string> names;
};

// Never destroyed: a detached thread may end after the program's own statics have gone.
Running& running() {
    static auto& r = *new Running;
    return r;
}

// Counts one detached thread from before its start until its last step.
class Counted {
  public:
    explicit Counted(const std::string& name) {
        std::lock_guard lock(running().mutex);
        at_ = running().names.insert(running().names.end(), name);
    }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    ~Counted() {
        {
            std::lock_guard lock(running().mutex);
            running().names.erase(at_);
        }
        running().ended.notify_all();
    }

  private:
    std::list<std::string>::iterator at_;
};

struct Start {
    // First, so that it goes last: the thread counts as ended once what the body holds is gone.
    Counted counted;
    std::string name;
    DetachedBody body;
    FaultBody on_fault;
    SourceLocation where;
};

void* run_detached(void* arg) {
    const std::unique_ptr<Start> start(static_cast<Start*>(arg));
    run_guarded(start->name, start->body, start->on_fault, start->where);
    return nullptr;
}

}  // namespace

expected<void, std::string> start_detached(std::string name, std::size_t stack_bytes, DetachedBody body,
                                           FaultBody on_fault, SourceLocation where) {
    pthread_attr_t attr;
    if (int err = pthread_attr_init(&attr); err != 0) return unexpected(std::string(std::strerror(err)));
    struct Destroy {
        pthread_attr_t* attr;
        ~Destroy() { pthread_attr_destroy(attr); }
    } destroy{&attr};
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stack_bytes != kDefaultStack)
        if (int err = pthread_attr_setstacksize(&attr, stack_bytes); err != 0)
            return unexpected(std::string(std::strerror(err)));
    auto start = std::unique_ptr<Start>(
        new Start{Counted(name), std::move(name), std::move(body), std::move(on_fault), where});
    pthread_t thread;
    if (int err = pthread_create(&thread, &attr, run_detached, start.get()); err != 0)
        return unexpected(std::string(std::strerror(err)));
    (void)start.release();
    return {};
}

}  // namespace detail

std::vector<std::string> wait_for_detached(std::chrono::milliseconds limit) {
    detail::Running& r = detail::running();
    std::unique_lock lock(r.mutex);
    r.ended.wait_for(lock, limit, [&] { return r.names.empty(); });
    return {r.names.begin(), r.names.end()};
}

}  // namespace vm::base
