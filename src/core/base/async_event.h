#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tembrix {

// What coroutines wait on when something they look at changes: a body chunk arriving, an
// answer, a decision. Waiters are resumed from the event loop, never inside the notifier's
// stack, so whoever notifies may go on changing (or dropping) what the waiters look at.
// The awaiter holds only a pointer: g++ 12 copies an awaiter that co_await is given by
// reference, and a copy that held the waiter list would keep the coroutine to itself.
class AsyncEvent
{
public:
    struct Awaiter
    {
        AsyncEvent *event;
        bool await_ready() const noexcept { return event->m_set; }
        void await_suspend(std::coroutine_handle<> handle) { event->m_waiters.push_back(handle); }
        void await_resume() const noexcept {}
    };

    AsyncEvent() = default;
    AsyncEvent(const AsyncEvent &) = delete;
    AsyncEvent &operator=(const AsyncEvent &) = delete;

    // Waits for the next notify(); does not wait once set() was called.
    Awaiter wait() { return Awaiter{this}; }
    bool isSet() const { return m_set; }
    bool hasWaiters() const { return !m_waiters.empty(); }

    // Wakes the coroutines waiting now; later ones wait for the next notification.
    void notify()
    {
        for (std::coroutine_handle<> handle : std::exchange(m_waiters, {}))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }

    // Wakes everyone, now and later.
    void set()
    {
        m_set = true;
        notify();
    }

private:
    bool m_set = false;
    std::vector<std::coroutine_handle<>> m_waiters;
};

// A value or an error delivered once; every waiter gets it.
template <class T> class AsyncResult
{
public:
    struct Awaiter
    {
        AsyncResult *result;
        bool await_ready() const noexcept { return result->m_event.isSet(); }
        void await_suspend(std::coroutine_handle<> handle) { result->m_event.wait().await_suspend(handle); }
        T await_resume() const { return result->get(); }
    };

    AsyncResult() = default;
    AsyncResult(const AsyncResult &) = delete;
    AsyncResult &operator=(const AsyncResult &) = delete;

    Awaiter wait() { return Awaiter{this}; }
    bool fired() const { return m_event.isSet(); }

    // The first delivery or failure wins; later ones are ignored.
    void deliver(T value)
    {
        if (fired())
            return;
        m_value = std::move(value);
        m_event.set();
    }

    void fail(std::exception_ptr error)
    {
        if (fired())
            return;
        m_error = std::move(error);
        m_event.set();
    }

private:
    T get() const
    {
        if (m_error)
            std::rethrow_exception(m_error);
        return *m_value;
    }

    AsyncEvent m_event;
    std::optional<T> m_value;
    std::exception_ptr m_error;
};

// Lets one coroutine at a time through, in the order they asked. A Lock may outlive its mutex
// (the owner went away while a holder waited elsewhere): it then releases nothing.
class AsyncMutex
{
    struct Shared
    {
        bool locked = false;
        std::vector<std::coroutine_handle<>> queue;

        // Hands the mutex straight to the next waiter, so a newcomer cannot slip in between.
        void unlock()
        {
            if (queue.empty()) {
                locked = false;
                return;
            }
            std::coroutine_handle<> next = queue.front();
            queue.erase(queue.begin());
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
        }
    };

public:
    class Lock
    {
    public:
        explicit Lock(std::weak_ptr<Shared> shared)
            : m_shared(std::move(shared))
        {}
        Lock(Lock &&other) noexcept = default;
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;
        Lock &operator=(Lock &&) = delete;
        ~Lock()
        {
            if (auto shared = m_shared.lock())
                shared->unlock();
        }

    private:
        std::weak_ptr<Shared> m_shared;
    };

    struct Awaiter
    {
        std::shared_ptr<Shared> shared;
        bool await_ready() const noexcept
        {
            if (shared->locked)
                return false;
            shared->locked = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> handle) { shared->queue.push_back(handle); }
        Lock await_resume() const noexcept { return Lock(shared); }
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex &) = delete;
    AsyncMutex &operator=(const AsyncMutex &) = delete;

    // co_await lock() yields a Lock; the mutex stays taken while the Lock lives.
    Awaiter lock() { return Awaiter{m_shared}; }
    bool isLocked() const { return m_shared->locked; }

private:
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

} // namespace tembrix
