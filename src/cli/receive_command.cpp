/*
 * Runs the `receive` command: starts the app services, then a ReceiveRun that starts the receive
 * server, the browser share with --web, and discovery, reacting to server-state and progress
 * signals. Each pending proposal is shown once and then accepted (--yes), declined (no terminal to
 * ask on) or put to the terminal as a question. An accepted session is followed through the
 * progress printer until every file is saved or the transfer ends. Ctrl-C reaches
 * ReceiveRun::stop() through Interrupts, and execute() returns once m_ended is set, either after a
 * failed start or after stop() has shut everything down.
 */
#include "cli/receive_command.h"

#include "app/app_services.h"
#include "app/init.h"
#include "app/shutdown.h"
#include "base/async_event.h"
#include "base/errors.h"
#include "cli/console.h"
#include "cli/interrupts.h"
#include "cli/progress_printer.h"
#include "cli/share_command.h"
#include "discovery/discovery.h"
#include "discovery/local_device_info_service.h"
#include "model/device_type.h"
#include "store/persistence_service.h"
#include "store/settings_service.h"
#include "transfer/server_service.h"
#include "util/format_helpers.h"
#include "web/web_share_service.h"

#include <QCommandLineParser>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdlib>
#include <unistd.h>

namespace tembrix::cli {

namespace {

const QString kYes = QStringLiteral("yes");
const QString kWeb = QStringLiteral("web");

// Holds the state of one receive run; m_context is the receiver of every connection and coroutine
// continuation it makes, so they are dropped with the run.
class ReceiveRun
{
public:
    ReceiveRun(AppServices &services, Console &console, bool acceptAll, bool fromBrowsers)
        : m_services(services)
        , m_console(console)
        , m_acceptAll(acceptAll)
        , m_fromBrowsers(fromBrowsers)
        , m_askOnTerminal(console.inputIsTerminal())
        , m_printer(console, services.transfers(), ProgressPrinter::Direction::incoming)
        , m_questions(console)
    {}

    // Starts the server and a discovery run; the run ends, with its exit status, when the server
    // could not start or after stop().
    void begin()
    {
        // A failed start yields a status; the services are shut down and only then is the run
        // marked ended. A successful start yields none and leaves the run going until stop().
        QCoro::connect(start(), &m_context, [this](std::optional<int> failed) {
            if (!failed)
                return;
            m_status = *failed;
            QCoro::connect(shutdown(m_services), &m_context, [this] { m_ended.set(); });
        });
    }

    // Ctrl-C: the first one stops the server (held proposals get their answer), a second one
    // leaves at once.
    void stop()
    {
        // std::_Exit ends the process at once, without destructors and without finishing the
        // shutdown already under way.
        if (m_stopping)
            std::_Exit(kExitInterrupted);
        m_stopping = true;
        m_printer.finish();
        m_console.out(QStringLiteral("Stopping…\n"));
        QCoro::connect(stopAll(), &m_context, [this] { m_ended.set(); });
    }

    AsyncEvent &ended() { return m_ended; }
    int status() const { return m_status; }

private:
    QCoro::Task<void> stopAll()
    {
        // Browsers first: their sessions end at once, and an upload of theirs is cut off.
        co_await m_services.webShare().stop();
        co_await shutdown(m_services);
    }

    // Returns the exit status when the server could not start; otherwise keeps running and
    // returns none.
    QCoro::Task<std::optional<int>> start()
    {
        // An exception while loading the identity, starting the server or starting the browser
        // share ends the start with kExitFailed; discovery errors are caught separately below and
        // only reported.
        try {
            auto &local = m_services.localDeviceInfo();
            local.setDeviceType(DeviceType::headless);
            auto &persistence = m_services.persistence();
            const SettingsState settings = m_services.settings().state();
            local.load(settings.alias, persistence.hasSavedAlias());
            co_await persistence.flush();

            auto &server = m_services.server();
            QObject::connect(&server, &ServerService::stateChanged, &m_context, [this] {
                // A trusted sender is accepted in the same turn of the loop that showed its
                // proposal: look once that turn is over.
                QTimer::singleShot(0, &m_context, [this] { onServerState(); });
            });
            // Connected before the server starts, so that progress of the first accepted session
            // is already followed.
            m_printer.watch([this](const ProgressState &state) { onProgress(state); });

            // A transfer this receiver (or the window) was killed in left its partial file.
            removeInterruptedTransfers(m_services);
            // Whether the server started is read from its state afterwards, not from this call.
            co_await server.startServer(true);
            if (!server.state().running) {
                m_console.err(QStringLiteral("tembrix receive: the receive server could not start: %1\n")
                                  .arg(shown(server.state().error.value_or(QStringLiteral("unknown error")))));
                co_return kExitFailed;
            }
            const SettingsState now = m_services.settings().state();
            // The last sentence of the banner names how proposals are decided; --yes takes
            // precedence over the terminal check.
            m_console.out(QStringLiteral("Receiving as \"%1\" on port %2 over %3. Fingerprint %4.\n"
                                         "%5 Press Ctrl-C to stop.\n")
                              .arg(shown(now.alias))
                              .arg(server.boundPort())
                              .arg(now.https ? QStringLiteral("HTTPS") : QStringLiteral("HTTP"), now.fingerprint,
                                   m_acceptAll       ? QStringLiteral("Every transfer is accepted (--yes).")
                                   : m_askOnTerminal ? QStringLiteral("Each transfer is asked about here.")
                                                     : QStringLiteral("No terminal: transfers from untrusted devices "
                                                                      "are declined (--yes accepts them).")));
            if (m_fromBrowsers) {
                WebShareService &web = m_services.webShare();
                co_await web.startReceive();
                // An error text left in the web share's state counts as a failed startReceive(),
                // and the whole command then fails.
                if (!web.state().error.isEmpty()) {
                    m_console.err(QStringLiteral("tembrix receive: %1\n").arg(shown(web.state().error)));
                    co_return kExitFailed;
                }
                m_console.out(BrowserDoor::banner(web.state(), m_console.outputIsTerminal()));
                // The door shares m_questions with the proposals only when a terminal can be
                // asked; otherwise it gets null.
                m_door = std::make_unique<BrowserDoor>(web, m_console, m_askOnTerminal ? &m_questions : nullptr,
                                                       m_acceptAll);
            }
            // start() stays suspended while discovery runs. begin()'s handler acts only on a
            // failure, and execute() ends on m_ended instead of waiting here.
            co_await m_services.discovery().reconnectManualDevices();
            try {
                co_await m_services.discovery().run();
            } catch (const std::exception &e) {
                m_console.err(QStringLiteral("Discovery failed: %1\n").arg(shown(errorText(e))));
            }
        } catch (const std::exception &e) {
            m_console.err(QStringLiteral("Tembrix could not start: %1\n").arg(shown(errorText(e))));
            co_return kExitFailed;
        }
        co_return std::nullopt;
    }

    // Runs one loop turn after each server state change. It first closes the prompt when the
    // session asked about has gone or left pending. It then announces a newly accepted session.
    // Finally it decides each pending session once, tracked by m_seen.
    void onServerState()
    {
        const ServerState &state = m_services.server().state();
        const auto &session = state.activeSession;
        // The prompt is stale when the active session changed or is no longer pending; only a
        // change of session, not an answer to the same one, is reported as withdrawn.
        if (!m_asking.isEmpty() &&
            (!session || session->sessionId != m_asking || session->status != ReceiveSessionStatus::pending)) {
            if (!session || session->sessionId != m_asking)
                m_console.out(QStringLiteral("\nThe sender withdrew the proposal.\n"));
            closePrompt();
        }
        if (!session)
            return;
        // Announced once per accepted session id, including trusted senders accepted without a
        // prompt; m_saved is cleared so the new session's saved files are printed.
        if (session->status == ReceiveSessionStatus::accepted && session->sessionId != m_receiving) {
            m_receiving = session->sessionId;
            m_receivingFrom = shown(session->sender.alias);
            m_saved.clear();
            m_console.out(QStringLiteral("Receiving %1 from %2…\n")
                              .arg(session->files.size() == 1 ? QStringLiteral("1 file")
                                                              : QStringLiteral("%1 files").arg(session->files.size()),
                                   m_receivingFrom));
        }
        // A session goes into m_seen before any decision, so a repeated state signal for it cannot
        // describe or ask twice.
        if (session->status != ReceiveSessionStatus::pending || m_seen.contains(session->sessionId))
            return;
        m_seen.insert(session->sessionId);
        describe(*session);
        auto &server = m_services.server();
        if (m_acceptAll) {
            m_console.out(QStringLiteral("Accepted (--yes).\n"));
            server.acceptSession(session->sessionId);
        } else if (!m_askOnTerminal || m_questions.inputClosed()) {
            m_console.out(QStringLiteral("Declined: there is no terminal to ask on (--yes accepts every transfer).\n"));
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
            // Sums the file sizes through addSizes for the header while listing each file with its
            // own size.
            total = addSizes(total, file.size);
            list += QStringLiteral("  %1 (%2)\n").arg(shown(file.fileName), formatFileSize(file.size));
        }
        m_console.out(
            QStringLiteral("\n%1 (%2) wants to send %3, %4:\n%5")
                .arg(shown(session.sender.alias), shown(session.senderIp.value_or(QStringLiteral("unknown address"))))
                .arg(session.files.size() == 1 ? QStringLiteral("1 file")
                                               : QStringLiteral("%1 files").arg(session.files.size()))
                .arg(formatFileSize(total), list));
    }

    void openPrompt(const QString &sessionId)
    {
        // Remembered so that onServerState() can withdraw the question once this session stops
        // being pending.
        m_asking = sessionId;
        // Questions about browsers may stand before it; they are answered in turn.
        m_questions.ask(sessionId, QStringLiteral("Accept?"), [this, sessionId](bool accept) {
            // Cleared only when it still names this session, because a later prompt may already
            // have replaced it.
            if (m_asking == sessionId)
                m_asking.clear();
            answer(sessionId, accept);
        });
    }

    void closePrompt()
    {
        // Takes and clears m_asking in one step; withdraw() is called only when a question was
        // open.
        const QString asking = std::exchange(m_asking, QString());
        if (!asking.isEmpty())
            m_questions.withdraw(asking);
    }

    void answer(const QString &sessionId, bool accept)
    {
        // An empty id names no session, so no answer is sent.
        if (sessionId.isEmpty())
            return;
        auto &server = m_services.server();
        if (accept) {
            // Accepting prints nothing here; the "Receiving" line comes from onServerState() when
            // the session turns accepted.
            server.acceptSession(sessionId);
        } else {
            m_console.out(QStringLiteral("Declined.\n"));
            server.declineSession(sessionId);
        }
    }

    void onProgress(const ProgressState &state)
    {
        if (m_receiving.isEmpty())
            return;
        for (const FileProgressEntry &e : state.files) {
            // Each file is reported once, the first time its saved path appears, keyed by file id
            // in m_saved.
            if (e.savedPath && !m_saved.contains(e.id)) {
                m_saved.insert(e.id);
                m_printer.finish();
                m_console.out(QStringLiteral("Saved: %1\n").arg(shown(*e.savedPath)));
            }
        }
        if (state.active) {
            m_printer.update(state);
            return;
        }
        // Finished (all saved) or cleared (cancelled, or the sender went away).
        m_printer.finish();
        // The transfer is complete only when every file in the final state had its saved path
        // printed; for example, 3 files with 2 saved report an early end.
        const bool complete = !state.files.isEmpty() && m_saved.size() == state.files.size();
        if (complete)
            m_console.out(QStringLiteral("Received %1 from %2.\n")
                              .arg(state.files.size() == 1 ? QStringLiteral("1 file")
                                                           : QStringLiteral("%1 files").arg(state.files.size()),
                                   m_receivingFrom));
        else
            m_console.out(
                QStringLiteral("The transfer from %1 ended before every file arrived.\n").arg(m_receivingFrom));
        // Further progress is ignored from here until the next accepted session.
        m_receiving.clear();
    }

    AppServices &m_services;
    Console &m_console;
    bool m_acceptAll;
    bool m_fromBrowsers;
    bool m_askOnTerminal;
    ProgressPrinter m_printer;
    TerminalQuestions m_questions;
    std::unique_ptr<BrowserDoor> m_door;
    QObject m_context;
    AsyncEvent m_ended;
    // Exit status returned by execute(): 0 after stop(), the failing status after a failed start.
    int m_status = 0;
    QSet<QString> m_seen; // proposals already answered or asked about
    QString m_asking;     // the proposal the prompt is about
    QString m_receiving;  // the accepted session whose files arrive
    QString m_receivingFrom;
    QSet<QString> m_saved; // file ids whose saved path was printed
    bool m_stopping = false;
};

} // namespace

ReceiveCommand::ReceiveCommand()
    : Command(QStringLiteral("receive"), QStringLiteral("receive [--web] [--yes]"),
              QStringLiteral("Receives files without a window until stopped, asking about each transfer."))
{}

QList<QCommandLineOption> ReceiveCommand::options() const
{
    // -y and --yes are one option; --web has no short form.
    return {QCommandLineOption(QStringList{QStringLiteral("y"), kYes}), QCommandLineOption(QStringList{kWeb})};
}

QString ReceiveCommand::help() const
{
    return QStringLiteral("Receives files without a window: runs the receive server (port and HTTPS from\n"
                          "the settings), announces this device as a headless one and looks for others.\n"
                          "Each proposal is shown and asked about on the terminal; devices you trust are\n"
                          "accepted at once. Without a terminal proposals are declined.\n\n"
                          "  --web   also take files and messages from web browsers: prints a link to\n"
                          "          open (and its QR code on a terminal); each new browser is asked\n"
                          "          about like a proposal, and what it sends is asked about as one\n"
                          "  --yes   accept every proposal (and let every browser in) without asking\n\n"
                          "Prints the path of every saved file. Ctrl-C stops.\n");
}

QCoro::Task<int> ReceiveCommand::execute(const QCommandLineParser &parser, const QStringList &,
                                         CommandEnvironment &environment)
{
    Console &console = environment.console;
    // The command takes no positional arguments; the first one given is reported as unknown.
    if (!parser.positionalArguments().isEmpty())
        co_return usageError(console, unknownOption(parser.positionalArguments().constFirst()));

    const LogToConsole log(console);
    const std::unique_ptr<AppServices> services = startServices(environment);
    if (!services)
        co_return kExitFailed;

    // run lives in this coroutine frame and the interrupt callback refers to it, so interrupts are
    // watched only until run has ended.
    ReceiveRun run(*services, console, parser.isSet(kYes), parser.isSet(kWeb));
    environment.interrupts.watch([&run] { run.stop(); });
    run.begin();
    // Leaves once the services are shut down, without waiting for a discovery run still under
    // way: the process ends here.
    co_await run.ended().wait();
    environment.interrupts.unwatch();
    co_return run.status();
}

} // namespace tembrix::cli
