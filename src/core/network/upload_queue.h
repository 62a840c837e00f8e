#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QtGlobal>
#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>

namespace tembrix {

// At most this many operations of one runWithConcurrency call are in progress at a time.
inline constexpr int uploadQueueWidth = 6;
// The pauses of retryWithBackoff after the first, second, … failed attempt; one attempt more than
// pauses. They grow so that the attempts outlast a short break of the link (a receiver resetting
// its connections and refusing new ones for a few seconds): the last one starts 6.75 s after the
// first failure. A receiver keeps a broken upload's session for 10 s (its upload retry grace), so
// that attempt still finds the session there, with a few seconds to spare for its connect.
inline constexpr std::array<std::chrono::milliseconds, 5> retryPauses{
    std::chrono::milliseconds(250), std::chrono::milliseconds(500), std::chrono::milliseconds(1000),
    std::chrono::milliseconds(2000), std::chrono::milliseconds(3000)};
inline constexpr int retryAttempts = int(retryPauses.size()) + 1;

// Waits for the given time without blocking the event loop. Injectable so that tests can record
// the pauses instead of spending them.
using PauseFunction = std::function<QCoro::Task<void>(std::chrono::milliseconds)>;

// The index-based core of runWithConcurrency: hands 0 .. count-1 to `worker` in order.
QCoro::Task<void> runIndexedWithConcurrency(qsizetype count, std::function<QCoro::Task<void>(qsizetype)> worker,
                                            std::function<bool()> shouldCancel = {});

// Runs `worker` over `items` with at most six in progress at a time. Items start in list order
// and each is handed over once. A failing item ends only the loop that ran it; the others keep
// taking items. Once `shouldCancel` answers true no further item starts, while started ones run
// to their end. Completes when every loop has stopped, failing then with the first failure in
// time (later ones are dropped).
template <class T>
QCoro::Task<void> runWithConcurrency(QList<T> items,
                                     std::type_identity_t<std::function<QCoro::Task<void>(const T &)>> worker,
                                     std::function<bool()> shouldCancel = {})
{
    // Shared so that a worker may keep its element by reference across its own waits.
    auto shared = std::make_shared<const QList<T>>(std::move(items));
    // Built as a named local: g++ 12 destroys capturing temporaries inside a co_await
    // expression twice.
    std::function<QCoro::Task<void>(qsizetype)> byIndex = [shared, worker = std::move(worker)](qsizetype i) {
        return worker(shared->at(i));
    };
    const qsizetype count = shared->size();
    co_await runIndexedWithConcurrency(count, std::move(byIndex), std::move(shouldCancel));
}

// Runs `action` up to retryAttempts times, pausing retryPauses[n - 1] after the n-th failure.
// `beforeAttempt` runs before every attempt; its failure ends the call at once. An error for
// which `isFatal` answers true is not retried. Fails with the error that ended the attempts,
// unchanged.
QCoro::Task<void> retryWithBackoff(std::function<QCoro::Task<void>()> action, std::function<void()> beforeAttempt,
                                   std::function<bool(const std::exception &)> isFatal, PauseFunction pause = {});

} // namespace tembrix
