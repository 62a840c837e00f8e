#include "cli/receive_command.h"

#include "app/app_services.h"
#include "app/init.h"
#include "app/shutdown.h"
#include "base/errors.h"
#include "base/logging.h"
#include "cli/send_command.h"
#include "discovery/discovery.h"
#include "discovery/local_device_info_service.h"
#include "model/device_type.h"
#include "store/persistence_service.h"
#include "store/security_service.h"
#include "store/settings_service.h"
#include "transfer/progress_service.h"
#include "transfer/server_service.h"
#include "util/format_helpers.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>
#include <unistd.h>

namespace tembrix::cli {

namespace {

const QString kSynopsis = QStringLiteral("receive [--yes]");

class ReceiveRun
{
public:
    ReceiveRun(AppServices &container, bool acceptAll)
        : m_container(container)
        , m_acceptAll(acceptAll)
        , m_askOnTerminal(isTerminal(STDIN_FILENO))
        , m_printer(isTerminal(STDOUT_FILENO))
    {}

    // Returns the exit status when the server could not start; otherwise keeps running and
    // returns none.
    QCoro::Task<std::optional<int>> start()
    {
        try {
            auto &local = m_container.localDeviceInfo();
            local.setDeviceType(DeviceType::headless);
            auto &persistence = m_container.persistence();
            const SettingsState settings = m_container.settings().state();
            local.load(settings.alias, persistence.hasSavedAlias());
            co_await persistence.flush();

            auto &server = m_container.server();
            QObject::connect(&server, &ServerService::stateChanged, &m_context, [this] {
                // A trusted sender is accepted in the same turn of the loop that showed its
                // proposal: look once that turn is over.
                QTimer::singleShot(0, &m_context, [this] { onServerState(); });
            });
            auto &progress = m_container.progress();
            QObject::connect(&progress, &ProgressService::stateChanged, &m_context,
                             [this, &progress] { onProgress(progress.state()); });

            // A transfer this receiver (or the window) was killed in left its partial file.
            removeInterruptedTransfers(m_container);
            co_await server.startServer(true);
            if (!server.state().running) {
                printError(QStringLiteral("tembrix receive: the receive server could not start: %1\n")
                               .arg(shown(server.state().error.value_or(QStringLiteral("unknown error")))));
                co_return 1;
            }
            const SettingsState now = m_container.settings().state();
            printOut(QStringLiteral("Receiving as \"%1\" on port %2 over %3. Fingerprint %4.\n"
                                    "%5 Press Ctrl-C to stop.\n")
                         .arg(shown(now.alias))
                         .arg(server.boundPort())
                         .arg(now.https ? QStringLiteral("HTTPS") : QStringLiteral("HTTP"), now.fingerprint,
                              m_acceptAll       ? QStringLiteral("Every transfer is accepted (--yes).")
                              : m_askOnTerminal ? QStringLiteral("Each transfer is asked about here.")
                                                : QStringLiteral("No terminal: transfers from untrusted devices are "
                                                                 "declined (--yes accepts them).")));
            co_await m_container.discovery().reconnectManualDevices();
            try {
                co_await m_container.discovery().run();
            } catch (const std::exception &e) {
                printError(QStringLiteral("Discovery failed: %1\n").arg(shown(errorText(e))));
            }
        } catch (const std::exception &e) {
            printError(QStringLiteral("Tembrix could not start: %1\n").arg(shown(errorText(e))));
            co_return 1;
        }
        co_return std::nullopt;
    }

    void stop()
    {
        if (m_stopping)
            std::_Exit(130);
        m_stopping = true;
        m_printer.finish();
        printOut(QStringLiteral("Stopping…\n"));
        QCoro::connect(shutdown(m_container), qApp, [] { QCoreApplication::exit(0); });
    }

private:
    void onServerState()
    {
        const ServerState &state = m_container.server().state();
        const auto &session = state.activeSession;
        if (!m_asking.isEmpty() &&
            (!session || session->sessionId != m_asking || session->status != ReceiveSessionStatus::pending)) {
            if (!session || session->sessionId != m_asking)
                printOut(QStringLiteral("\nThe sender withdrew the proposal.\n"));
            closePrompt();
        }
        if (!session)
            return;
        if (session->status == ReceiveSessionStatus::accepted && session->sessionId != m_receiving) {
            m_receiving = session->sessionId;
            m_receivingFrom = shown(session->sender.alias);
            m_saved.clear();
            printOut(QStringLiteral("Receiving %1 from %2…\n")
                         .arg(session->files.size() == 1 ? QStringLiteral("1 file")
                                                         : QStringLiteral("%1 files").arg(session->files.size()),
                              m_receivingFrom));
        }
        if (session->status != ReceiveSessionStatus::pending || m_seen.contains(session->sessionId))
            return;
        m_seen.insert(session->sessionId);
        describe(*session);
        auto &server = m_container.server();
        if (m_acceptAll) {
            printOut(QStringLiteral("Accepted (--yes).\n"));
            server.acceptSession(session->sessionId);
        } else if (!m_askOnTerminal || m_stdinClosed) {
            printOut(QStringLiteral("Declined: there is no terminal to ask on (--yes accepts every transfer).\n"));
            server.declineSession(session->sessionId);
        } else {
            openPrompt(session->sessionId);
        }
    }

    void describe(const ReceiveSessionState &session)
    {
        m_printer.finish();
        qint64 total = 0;
        QString list;
        for (const auto &[id, file] : session.files) {
            total = addSizes(total, file.size);
            list += QStringLiteral("  %1 (%2)\n").arg(shown(file.fileName), formatFileSize(file.size));
        }
        printOut(
            QStringLiteral("\n%1 (%2) wants to send %3, %4:\n%5")
                .arg(shown(session.sender.alias), shown(session.senderIp.value_or(QStringLiteral("unknown address"))))
                .arg(session.files.size() == 1 ? QStringLiteral("1 file")
                                               : QStringLiteral("%1 files").arg(session.files.size()))
                .arg(formatFileSize(total), list));
    }

    void openPrompt(const QString &sessionId)
    {
        m_asking = sessionId;
        m_line.clear();
        printOut(QStringLiteral("Accept? [y/N] "));
        if (!m_stdin) {
            m_stdin = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
            QObject::connect(m_stdin.get(), &QSocketNotifier::activated, &m_context, [this] { readAnswer(); });
        }
        m_stdin->setEnabled(true);
    }

    void closePrompt()
    {
        m_asking.clear();
        if (m_stdin)
            m_stdin->setEnabled(false);
    }

    void readAnswer()
    {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            // End of input: nobody is left to ask.
            m_stdinClosed = true;
            if (m_stdin)
                m_stdin->setEnabled(false);
            answer(false);
            return;
        }
        m_line += QString::fromLocal8Bit(buffer, got);
        const qsizetype end = m_line.indexOf(QLatin1Char('\n'));
        if (end < 0)
            return;
        const QString reply = m_line.left(end).trimmed().toLower();
        answer(reply == QLatin1String("y") || reply == QLatin1String("yes"));
    }

    void answer(bool accept)
    {
        const QString sessionId = m_asking;
        closePrompt();
        if (sessionId.isEmpty())
            return;
        auto &server = m_container.server();
        if (accept) {
            server.acceptSession(sessionId);
        } else {
            printOut(QStringLiteral("Declined.\n"));
            server.declineSession(sessionId);
        }
    }

    void onProgress(const ProgressState &state)
    {
        if (m_receiving.isEmpty())
            return;
        for (const FileProgressEntry &e : state.files) {
            if (e.savedPath && !m_saved.contains(e.id)) {
                m_saved.insert(e.id);
                m_printer.finish();
                printOut(QStringLiteral("Saved: %1\n").arg(shown(*e.savedPath)));
            }
        }
        if (state.active) {
            m_printer.update(state);
            return;
        }
        // Finished (all saved) or cleared (cancelled, or the sender went away).
        m_printer.finish();
        const bool complete = !state.files.isEmpty() && m_saved.size() == state.files.size();
        if (complete)
            printOut(QStringLiteral("Received %1 from %2.\n")
                         .arg(state.files.size() == 1 ? QStringLiteral("1 file")
                                                      : QStringLiteral("%1 files").arg(state.files.size()),
                              m_receivingFrom));
        else
            printOut(QStringLiteral("The transfer from %1 ended before every file arrived.\n").arg(m_receivingFrom));
        m_receiving.clear();
    }

    AppServices &m_container;
    bool m_acceptAll;
    bool m_askOnTerminal;
    ProgressPrinter m_printer;
    QObject m_context;
    QSet<QString> m_seen; // proposals already answered or asked about
    QString m_asking;     // the proposal the prompt is about
    QString m_receiving;  // the accepted session whose files arrive
    QString m_receivingFrom;
    QSet<QString> m_saved; // file ids whose saved path was printed
    std::unique_ptr<QSocketNotifier> m_stdin;
    QString m_line;
    bool m_stdinClosed = false;
    bool m_stopping = false;
};

int runReceive(const QStringList &arguments)
{
    bool acceptAll = false;
    for (const QString &argument : arguments) {
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            printOut(QStringLiteral("Usage: tembrix %1\n\n"
                                    "Receives files without a window: runs the receive server (port and HTTPS from\n"
                                    "the settings), announces this device as a headless one and looks for others.\n"
                                    "Each proposal is shown and asked about on the terminal; devices you trust are\n"
                                    "accepted at once. Without a terminal proposals are declined.\n\n"
                                    "  --yes   accept every proposal without asking\n\n"
                                    "Prints the path of every saved file. Ctrl-C stops.\n")
                         .arg(kSynopsis));
            return 0;
        }
        if (argument == QLatin1String("--yes") || argument == QLatin1String("-y")) {
            acceptAll = true;
            continue;
        }
        printError(QStringLiteral("tembrix receive: unknown option '%1'\nUsage: tembrix %2\n")
                       .arg(shown(argument), kSynopsis));
        return 2;
    }

    logging::setSink([](const QString &line) { printError(line + QLatin1Char('\n')); });
    std::unique_ptr<AppServices> container;
    try {
        container = preInit();
    } catch (const std::exception &e) {
        printError(QStringLiteral("Tembrix could not start: %1\n").arg(shown(errorText(e))));
        return 1;
    }

    ReceiveRun run(*container, acceptAll);
    InterruptWatcher watcher([&run] { run.stop(); });
    int status = 0;
    QCoro::connect(run.start(), qApp, [&status, &container](std::optional<int> failed) {
        if (!failed)
            return;
        status = *failed;
        QCoro::connect(shutdown(*container), qApp, [] { QCoreApplication::exit(0); });
    });
    QCoreApplication::exec();
    return status;
}

} // namespace

Command receiveCommand()
{
    return Command{QStringLiteral("receive"), kSynopsis,
                   QStringLiteral("Receives files without a window until stopped, asking about each transfer."),
                   runReceive};
}

} // namespace tembrix::cli
