#pragma once
// An unbounded multi-producer, single-consumer channel.
//
// channel<T>() gives a Sender and a Receiver. Senders are copied to add producers; the Receiver
// is move-only. The channel is disconnected for the receiver once every Sender is gone and the
// queue is empty, and for senders once the Receiver is gone (a send then hands the value back).

#include <base/expected.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace vm::base {

enum class RecvError {
    empty,         // try_recv: nothing waiting, senders still alive
    timeout,       // recv_timeout: nothing arrived in time, senders still alive
    disconnected,  // nothing waiting and every sender is gone
};

namespace detail {
template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t senders = 1;
    bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
  public:
    Sender(const Sender& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { release(); }

    // Queues the value; when the receiver is gone the value is handed back as the error.
    expected<void, T> send(T value) const {
        if (!state_) return unexpected(std::move(value));
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) return unexpected(std::move(value));
            state_->queue.push_back(std::move(value));
        }
        state_->ready.notify_one();
        return {};
    }

  private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    void release() noexcept {
        if (!state_) return;
        bool last = false;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->senders == 0;
        }
        if (last) state_->ready.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
  public:
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Receiver() { release(); }

    // Takes a waiting value without blocking.
    expected<T, RecvError> try_recv() {
        if (!state_) return unexpected(RecvError::disconnected);
        std::lock_guard lock(state_->mutex);
        return take_locked(RecvError::empty);
    }

    // Waits until a value arrives or every sender is gone.
    expected<T, RecvError> recv() {
        if (!state_) return unexpected(RecvError::disconnected);
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
        return take_locked(RecvError::disconnected);
    }

    // Waits at most `timeout` for a value.
    template <class Rep, class Period>
    expected<T, RecvError> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
        if (!state_) return unexpected(RecvError::disconnected);
        const auto now = std::chrono::steady_clock::now();
        // A wait longer than the clock can express is a wait without deadline.
        if (std::chrono::duration<double>(timeout) >=
            std::chrono::duration<double>(std::chrono::steady_clock::time_point::max() - now))
            return recv();
        const auto deadline = now + std::chrono::ceil<std::chrono::steady_clock::duration>(timeout);
        std::unique_lock lock(state_->mutex);
        state_->ready.wait_until(lock, deadline,
                                 [&] { return !state_->queue.empty() || state_->senders == 0; });
        return take_locked(RecvError::timeout);
    }

  private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    expected<T, RecvError> take_locked(RecvError when_alive) {
        if (state_->queue.empty())
            return unexpected(state_->senders == 0 ? RecvError::disconnected : when_alive);
        T value = std::move(state_->queue.front());
        state_->queue.pop_front();
        return value;
    }

    void release() noexcept {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->queue);  // queued values die with the receiver, outside the lock
        }
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace vm::base
