#include <pthread.h>

#include <base/spawn.hpp>
#include <cstring>
#include <memory>

namespace vm::base::detail {

namespace {

struct Start {
    std::string name;
    DetachedBody body;
    FaultBody on_fault;
    SourceLocation where;
};

void* run_detached(void* arg) {
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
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
    if (int err = pthread_attr_setstacksize(&attr, stack_bytes); err != 0)
        return unexpected(std::string(std::strerror(err)));
    auto start = std::make_unique<Start>(Start{std::move(name), std::move(body), std::move(on_fault), where});
    pthread_t thread;
    if (int err = pthread_create(&thread, &attr, run_detached, start.get()); err != 0)
        return unexpected(std::string(std::strerror(err)));
    start.release();
    return {};
}

}  // namespace vm::base::detail
