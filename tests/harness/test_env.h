#pragma once

#include "app/app_services.h"
#include "base/errors.h"

#include <QCoroTask>
#include <QEventLoop>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tembrix {
class AppServices;
class PersistenceService;
struct StoredSecurityContext;
} // namespace tembrix

namespace tembrix::test {

// The services over a preference store in `storeFile` and an identity that has only a
// fingerprint (enough wherever no TLS is involved). `seed` may write to the store first.
std::unique_ptr<AppServices> makeContainer(const QString &storeFile,
                                           const QString &ownFingerprint = QStringLiteral("own"),
                                           const std::function<void(PersistenceService &)> &seed = {});
// The services over a new store in `storeFile`, with `identity` and `options`.
std::unique_ptr<AppServices> makeServices(const QString &storeFile, const StoredSecurityContext &identity,
                                          const AppServices::Options &options);

// Keeps tests away from the user's real settings and folders.
inline void isolate()
{
    QStandardPaths::setTestModeEnabled(true);
}

// Captures log lines for the life of the object.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    const QStringList &lines() const { return m_lines; }
    bool contains(const QString &line) const { return m_lines.contains(line); }

private:
    QStringList m_lines;
};

// Runs a task to completion on a local event loop and passes on its result or its exception
// (QCoro::waitFor never returns when the task raises).
// A task left running on its own while the test drives the event loop: whether it ended, and how.
struct RunningTask
{
    bool done = false;
    std::exception_ptr error;
};

inline QCoro::Task<void> observeTask(QCoro::Task<void> task, std::shared_ptr<RunningTask> out)
{
    try {
        co_await std::move(task);
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
}

// The error's text for a failure message; empty for none.
inline QString textOf(const std::exception_ptr &error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorText(e);
    }
    return {};
}

template <class T> T awaitTask(QCoro::Task<T> task)
{
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    bool done = false;
    QEventLoop loop;
    auto wrapper = [&]() -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                result = true;
            } else {
                result = co_await std::move(task);
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = wrapper();
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

} // namespace tembrix::test
