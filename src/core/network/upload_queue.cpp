/*
 * Runs indexed asynchronous work through a fixed number of loops that share one RunState, and
 * repeats a failing action with growing pauses. runIndexedWithConcurrency starts up to
 * uploadQueueWidth workerLoop tasks. Each loop pulls the next index from the shared cursor until
 * the indices run out, a cancel is asked or its own item fails. The earliest failure is kept and
 * rethrown once every loop has ended.
 */
#include "network/upload_queue.h"

#include <QCoro/QCoroTimer>
#include <algorithm>
#include <vector>

namespace tembrix {

namespace {

// Held by every loop through a shared_ptr, so it lives until the last loop ends. firstError keeps
// only the earliest failure; later ones are dropped.
struct RunState
{
    qsizetype count = 0;
    qsizetype cursor = 0; // read and advanced between two waits only, so it needs no lock
    std::function<QCoro::Task<void>(qsizetype)> worker;
    std::function<bool()> shouldCancel;
    std::exception_ptr firstError;
};

QCoro::Task<void> workerLoop(std::shared_ptr<RunState> s)
{
    for (;;) {
        std::exception_ptr failure;
        try {
            if (s->shouldCancel && s->shouldCancel())
                co_return;
            if (s->cursor >= s->count)
                co_return;
            // The index is read and advanced in one step before the wait, so no two loops ever get
            // the same index.
            const qsizetype index = s->cursor++;
            co_await s->worker(index);
        } catch (...) {
            failure = std::current_exception();
        }
        // A failure ends only this loop; the other loops go on taking indices.
        if (failure) {
            if (!s->firstError)
                s->firstError = failure;
            co_return;
        }
    }
}

// Rethrows the stored exception so that isFatal can see it as a std::exception. A missing
// predicate, or an exception not derived from std::exception, counts as not fatal.
bool isFatalError(const std::exception_ptr &error, const std::function<bool(const std::exception &)> &isFatal)
{
    if (!isFatal)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return isFatal(e);
    } catch (...) {
        return false;
    }
}

} // namespace

QCoro::Task<void> runIndexedWithConcurrency(qsizetype count, std::function<QCoro::Task<void>(qsizetype)> worker,
                                            std::function<bool()> shouldCancel)
{
    // A zero or negative count completes at once and never calls worker.
    if (count <= 0)
        co_return;
    auto state = std::make_shared<RunState>();
    state->count = count;
    state->worker = std::move(worker);
    state->shouldCancel = std::move(shouldCancel);

    // Tasks start eagerly, so each loop takes its first element before the next loop exists.
    const qsizetype width = std::min<qsizetype>(uploadQueueWidth, count);
    std::vector<QCoro::Task<void>> loops;
    loops.reserve(width);
    for (qsizetype i = 0; i < width; ++i)
        loops.push_back(workerLoop(state));
    // Awaiting the loops in order is enough, because they run independently; the wait ends with
    // the slowest one.
    for (QCoro::Task<void> &loop : loops)
        co_await loop;

    if (state->firstError)
        std::rethrow_exception(state->firstError);
}

QCoro::Task<void> retryWithBackoff(std::function<QCoro::Task<void>()> action, std::function<void()> beforeAttempt,
                                   std::function<bool(const std::exception &)> isFatal, PauseFunction pause)
{
    for (int attempt = 1;; ++attempt) {
        // beforeAttempt runs outside the try, so its exception ends the call without a retry.
        if (beforeAttempt)
            beforeAttempt();
        std::exception_ptr error;
        try {
            co_await action();
            co_return;
        } catch (...) {
            error = std::current_exception();
        }
        // With six attempts, the sixth failure is rethrown. A fatal error is rethrown on any
        // attempt, with no pause.
        if (attempt >= retryAttempts || isFatalError(error, isFatal))
            std::rethrow_exception(error);
        // Attempt 1 pauses retryPauses[0], 250 ms. Attempt 5 pauses retryPauses[4], 3000 ms.
        // Attempt 6 rethrows above, so the index never passes the array.
        const std::chrono::milliseconds delay = retryPauses[std::size_t(attempt - 1)];
        if (pause)
            co_await pause(delay);
        else
            co_await QCoro::sleepFor(delay);
    }
}

} // namespace tembrix
