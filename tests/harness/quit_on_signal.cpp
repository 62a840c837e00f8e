/*
 * Turns POSIX signals into a quit of the Qt event loop: the handler only writes one byte to a
 * non-blocking pipe, and a notifier parented to the application drains that pipe on the loop's
 * thread and calls quit().
 */
#include "quit_on_signal.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tembrix::test {
namespace {

int g_signalPipe[2] = {-1, -1};

// Only async-signal-safe work here.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

} // namespace

bool quitOnSignals(QCoreApplication &app, std::initializer_list<int> numbers)
{
    // The pipe is made on the first call only and shared by later calls; being non-blocking, a
    // full pipe drops the handler's byte instead of blocking it.
    if (g_signalPipe[0] < 0 && ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char buffer[16];
        while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        app.quit();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : numbers)
        sigaction(number, &action, nullptr);
    return true;
}

} // namespace tembrix::test
