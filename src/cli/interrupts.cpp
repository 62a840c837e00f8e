/*
 * Turns SIGINT and SIGTERM into calls on the Qt event loop. watch() creates a process-wide socket
 * pair once and installs a handler that only writes one byte to its write end; a socket notifier
 * on the read end reads that byte and calls press(). unwatch() restores the default actions and
 * drops the notifier.
 */
#include "cli/interrupts.h"

#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tembrix::cli {
namespace {

// Read and write ends of the socket pair, shared by every instance and by the handler. Both are -1
// until the first watch() creates them, and this code never closes them.
int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    // Nothing but write(2) is safe here; a full pipe already holds a wake-up.
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

} // namespace

SignalInterrupts::SignalInterrupts() = default;

SignalInterrupts::~SignalInterrupts()
{
    unwatch();
}

void SignalInterrupts::watch(std::function<void()> onInterrupt)
{
    Interrupts::watch(std::move(onInterrupt));
    if (g_signalPipe[0] < 0) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
            return;
        ::fcntl(g_signalPipe[1], F_SETFL, O_NONBLOCK);
    }
    m_notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] {
        char byte = 0;
        if (::read(g_signalPipe[0], &byte, 1) == 1)
            press();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by the signal resume instead of failing.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

void SignalInterrupts::unwatch()
{
    if (m_notifier) {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        m_notifier.reset();
    }
    Interrupts::unwatch();
}

} // namespace tembrix::cli
