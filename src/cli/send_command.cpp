/*
 * Runs the `send` command. parseOptions() walks the raw arguments to collect the addresses and, in
 * command-line order, the files and text messages. selectionOf() checks each file and turns the
 * items into records. execute() then starts the app services. With more than one distinct address
 * the work goes to GroupSendRun; otherwise SendRun fetches the device at the address, sends
 * through the send service while printing status changes and progress, and maps the outcome to an
 * exit status. Ctrl-C reaches the run's interrupt() through Interrupts, which are watched only
 * while the run lasts.
 */
#include "cli/send_command.h"

#include "app/app_services.h"
#include "app/shutdown.h"
#include "base/errors.h"
#include "base/platform_errors.h"
#include "cli/console.h"
#include "cli/format.h"
#include "cli/group_send_run.h"
#include "cli/interrupts.h"
#include "cli/progress_printer.h"
#include "discovery/discovery.h"
#include "discovery/local_device_info_service.h"
#include "model/cross_file.h"
#include "model/device.h"
#include "model/device_type.h"
#include "selection/file_selection_service.h"
#include "store/persistence_service.h"
#include "store/settings_service.h"
#include "transfer/send_service.h"
#include "util/file_category.h"
#include "util/format_helpers.h"
#include "util/user_messages.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QFileInfo>
#include <QSet>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <variant>

namespace tembrix::cli {

namespace {

const QString kTo = QStringLiteral("to");
const QString kText = QStringLiteral("text");
const QString kWait = QStringLiteral("wait");
// Port used when an address gives none.
constexpr int kDefaultPort = 53317;

// One item to send, in the order of the command line.
struct Item
{
    // Exactly one of the two is set: a path from a positional argument or a message from --text.
    std::optional<QString> path;
    std::optional<QString> text;
};

struct Options
{
    // Every address given, each once; the single send's host and port when there is one.
    QList<SendTarget> targets;
    // Copied from targets.front() at the end of parseOptions().
    QString host;
    int port = kDefaultPort;
    QList<Item> items;
    // How long the receiver may take to decide; the sender's default when not given.
    std::optional<std::chrono::milliseconds> wait;
};

// "host", "host:port", "[v6]" or "[v6]:port".
std::optional<std::pair<QString, int>> parseTarget(const QString &target)
{
    // Examples: 'pc' gives pc:53317, 'pc:8080' gives pc:8080, and '[fe80::1]:9' gives fe80::1 on
    // port 9. A bare 'fe80::1' has more than one colon, so it stays whole as the host with the
    // default port.
    QString host = target;
    int port = kDefaultPort;
    QString portText;
    if (target.startsWith(QLatin1Char('['))) {
        const qsizetype close = target.indexOf(QLatin1Char(']'));
        if (close < 0)
            return std::nullopt;
        // The brackets are dropped from the host; '[]' leaves an empty host, which is rejected
        // below.
        host = target.mid(1, close - 1);
        const QString rest = target.mid(close + 1);
        if (!rest.isEmpty()) {
            // Text after ']' must be ':port', so '[::1]x' is rejected.
            if (!rest.startsWith(QLatin1Char(':')))
                return std::nullopt;
            portText = rest.mid(1);
        }
    } else if (target.count(QLatin1Char(':')) == 1) {
        host = target.section(QLatin1Char(':'), 0, 0);
        portText = target.section(QLatin1Char(':'), 1);
    }
    // Only a port that was written is parsed, and it must be a whole number from 1 to 65535, so
    // 'pc:0' and 'pc:70000' are rejected.
    if (!portText.isNull()) {
        bool ok = false;
        port = portText.toInt(&ok);
        if (!ok || port < 1 || port > 65535)
            return std::nullopt;
    }
    if (host.isEmpty())
        return std::nullopt;
    return std::pair{host, port};
}

// True for the bare name and for 'name=value', so '--to' and '--to=pc' match but '--top' does not.
bool isOption(const QString &argument, QLatin1String name)
{
    return argument == name ||
           (argument.startsWith(name) && argument.size() > name.size() && argument.at(name.size()) == QLatin1Char('='));
}

void addTarget(Options &options, const std::pair<QString, int> &target)
{
    // Repeats are matched on the same port and a case-insensitive host, so 'PC:80' and 'pc:80'
    // count once while 'pc:80' and 'pc:81' count twice.
    const bool known = std::any_of(options.targets.cbegin(), options.targets.cend(), [&](const SendTarget &t) {
        return t.port == target.second && t.host.compare(target.first, Qt::CaseInsensitive) == 0;
    });
    if (!known)
        options.targets.append(SendTarget{target.first, target.second});
}

// The options, or the text that says which argument is wrong. The parser keeps the options
// apart from the other arguments; the files and messages go in the order they were given, so
// the arguments are walked for that order, and checked in it. With --to, every argument that
// is not an option is a file; without it, the first one is the address.
std::variant<Options, QString> parseOptions(const QCommandLineParser &parser, const QStringList &arguments)
{
    // Option values come from the parser and are taken one per matching raw argument by the next*
    // counters; any other argument takes the next positional in the same way.
    const QStringList tos = parser.values(kTo);
    const QStringList texts = parser.values(kText);
    const QStringList waits = parser.values(kWait);
    const QStringList positionals = parser.positionalArguments();
    qsizetype nextTo = 0, nextText = 0, nextWait = 0, nextPositional = 0;
    Options options;
    // With any --to present, no positional argument is read as an address, so all of them become
    // files.
    bool targetSeen = !tos.isEmpty();
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (!optionsEnded && argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && isOption(argument, QLatin1String("--to"))) {
            // A bare '--to' has its value in the next argument, which is skipped; in '--to=x' the
            // value is inline.
            if (argument.size() == 4)
                ++i; // its value
            const QString value = tos.value(nextTo++);
            const auto target = parseTarget(value);
            if (!target)
                return QStringLiteral("'%1' is not an address: use HOST or HOST:PORT").arg(shown(value));
            addTarget(options, *target);
            continue;
        }
        if (!optionsEnded && isOption(argument, QLatin1String("--text"))) {
            if (argument.size() == 6)
                ++i; // its value
            const QString value = texts.value(nextText++);
            // A blank message is refused; otherwise the trimmed text is sent, so '  hi ' goes as
            // 'hi'.
            if (value.trimmed().isEmpty())
                return QStringLiteral("--text needs a message that is not blank");
            options.items.append(Item{std::nullopt, value.trimmed()});
            continue;
        }
        if (!optionsEnded && isOption(argument, QLatin1String("--wait"))) {
            if (argument.size() == 6)
                ++i;
            const QString value = waits.value(nextWait++);
            bool ok = false;
            const double seconds = value.toDouble(&ok);
            // !(seconds > 0) also rejects NaN. For example, '1.5' becomes 1500 ms, while '0' and
            // '90000' are refused.
            if (!ok || !(seconds > 0) || seconds > 24 * 3600)
                return QStringLiteral("--wait needs a number of seconds above 0 and up to 86400, not '%1'")
                    .arg(shown(value));
            options.wait = std::chrono::milliseconds(qint64(seconds * 1000));
            continue;
        }
        // Any other argument is the next positional one: the address when none has been seen yet,
        // otherwise a file.
        const QString positional = positionals.value(nextPositional++);
        if (!targetSeen) {
            const auto target = parseTarget(positional);
            if (!target)
                return QStringLiteral("'%1' is not an address: use HOST or HOST:PORT").arg(shown(positional));
            addTarget(options, *target);
            targetSeen = true;
            continue;
        }
        options.items.append(Item{positional, std::nullopt});
    }
    // The address is checked before the items, so a command line with neither reports the missing
    // address.
    if (!targetSeen)
        return QStringLiteral("the receiver's address is missing");
    if (options.items.isEmpty())
        return QStringLiteral("nothing to send: name a file or give --text MESSAGE");
    // The first distinct target is the one a single send uses.
    options.host = options.targets.front().host;
    options.port = options.targets.front().port;
    return options;
}

// The files and messages as records to send, or the text that says which argument cannot be
// sent.
std::variant<QList<CrossFile>, QString> selectionOf(const QList<Item> &items)
{
    // Checking stops at the first item that cannot be sent, so one problem is reported at a time.
    QList<CrossFile> files;
    for (const Item &item : items) {
        if (item.text) {
            // A text item becomes a message record with a fresh id; its content is not checked any
            // further here.
            files.append(CrossFile::text(QUuid::createUuid().toString(QUuid::WithoutBraces), *item.text));
            continue;
        }
        const QFileInfo info(*item.path);
        const QString name = shown(*item.path);
        if (!info.exists())
            return QStringLiteral("no such file: %1").arg(name);
        if (info.isDir())
            return QStringLiteral("%1 is a folder; only files can be sent (send the files inside it, or an "
                                  "archive of the folder)")
                .arg(name);
        // A pipe or a generated file announces no length (or 0 bytes): it would arrive empty.
        if (!isRegularFile(*item.path))
            return QStringLiteral("%1 is not a regular file; only files on disk can be sent (save the output to "
                                  "a file first)")
                .arg(name);
        // Readability is checked last, after existence, folder and regular-file checks, so each
        // failure gets its own message.
        if (!info.isReadable())
            return QStringLiteral("cannot read %1").arg(name);
        CrossFile file;
        // A fresh random id per file; onProgress() uses it to match progress entries back to these
        // records.
        file.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        file.name = info.fileName();
        file.size = info.size();
        file.mimeType = resolveMimeType(info.fileName());
        file.path = info.absoluteFilePath();
        files.append(file);
    }
    return files;
}

// Used in the "Sent:" lines so that a message shows as "text message" instead of its record name.
QString fileLabel(const CrossFile &file)
{
    return isTextMessageFile(file) ? QStringLiteral("text message") : file.name;
}

class SendRun
{
public:
    SendRun(AppServices &services, Console &console, Options options, QList<CrossFile> files)
        : m_services(services)
        , m_console(console)
        , m_options(std::move(options))
        , m_files(std::move(files))
        , m_printer(console, services.transfers(), ProgressPrinter::Direction::outgoing)
    {}

    QCoro::Task<int> run()
    {
        // Stays kExitFailed if send() throws. The error is printed as a readable sentence and then
        // its raw text, and the services are shut down in either case before the status is
        // returned.
        int status = kExitFailed;
        try {
            status = co_await send();
        } catch (const std::exception &e) {
            m_printer.finish();
            m_console.err(QStringLiteral("tembrix send: %1\n").arg(friendlyErrorMessage(e, UserMessageContext::send)));
            m_console.err(QStringLiteral("  (%1)\n").arg(shown(errorText(e))));
        }
        co_await shutdown(m_services);
        co_return status;
    }

    // Ctrl-C: the first one cancels the send and tells the receiver, a second one leaves at once.
    void interrupt()
    {
        // A second Ctrl-C quits at once with kExitInterrupted, without shutting down and without
        // waiting for the receiver.
        if (m_interrupted) {
            m_console.err(QStringLiteral("\nStopped without waiting for the receiver.\n"));
            std::_Exit(kExitInterrupted);
        }
        m_interrupted = true;
        auto &sender = m_services.send();
        // Before sending begins only the flag is set; send() checks it after the device lookup.
        if (!sender.isSending())
            return;
        m_printer.finish();
        m_console.out(QStringLiteral("Cancelling… (press Ctrl-C again to quit at once)\n"));
        // The returned task is held until send() awaits it.
        m_cancelling = sender.cancelActiveTransfer();
    }

private:
    QCoro::Task<int> send()
    {
        auto &persistence = m_services.persistence();
        const SettingsState settings = m_services.settings().state();
        auto &local = m_services.localDeviceInfo();
        // A proposal from the command line comes from a device without a window.
        local.setDeviceType(DeviceType::headless);
        local.load(settings.alias, persistence.hasSavedAlias());
        co_await persistence.flush();

        const QString address = QStringLiteral("%1:%2").arg(shown(m_options.host)).arg(m_options.port);
        m_console.out(QStringLiteral("Connecting to %1…\n").arg(address));
        const std::optional<Device> device =
            co_await m_services.discovery().fetchDeviceAt(m_options.host, m_options.port);
        // An interrupt during the lookup ends the run here with kExitInterrupted, before anything
        // is proposed.
        if (m_interrupted)
            co_return kExitInterrupted;
        if (!device) {
            // A SocketError is built so that friendlyErrorMessage gives the same sentence as for
            // an unreachable host.
            const SocketError unreachable(QStringLiteral("No Tembrix answered at ") + address);
            m_console.err(QStringLiteral("tembrix send: %1\n  (nothing answered at %2 over HTTP or HTTPS)\n")
                              .arg(friendlyErrorMessage(unreachable, UserMessageContext::send), address));
            co_return kExitFailed;
        }
        m_device = *device;

        auto &sender = m_services.send();
        // Only a given --wait replaces the client's decision timeout; otherwise its default stays.
        if (m_options.wait)
            sender.transferClient().setDecisionTimeout(*m_options.wait);
        // Local context: the state connection lasts only for this call, and it is also cut
        // explicitly below.
        QObject context;
        QObject::connect(&sender, &SendService::stateChanged, &context,
                         [this, &sender] { onSendState(sender.state()); });
        m_printer.watch([this](const ProgressState &state) { onProgress(state); });

        qint64 total = 0;
        // Total bytes of all items, text messages included, for the summary line.
        for (const CrossFile &f : m_files)
            total += f.size;
        // Provisional start time; it is reset when the receiver accepts, so the speed covers the
        // upload and not the wait for a decision.
        m_startedMs = QDateTime::currentMSecsSinceEpoch();
        std::exception_ptr error;
        // The exception is held instead of passed on, so that the cancellation wait, the printer
        // clean-up and the disconnects happen first.
        try {
            co_await sender.sendToDevice(m_device, m_files);
        } catch (...) {
            error = std::current_exception();
        }
        // The send can end (at its next chunk) before the receiver has been told; the process
        // must not leave before that.
        if (m_cancelling)
            co_await std::move(*m_cancelling);
        // The progress line is ended and both signal paths are cut before any result is printed.
        m_printer.finish();
        QObject::disconnect(&sender, nullptr, &context, nullptr);
        m_printer.stopWatching();

        const std::optional<SendSessionState> session = sender.state().session;
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception &e) {
                QString sentence =
                    session && session->error ? *session->error : friendlyErrorMessage(e, UserMessageContext::send);
                const auto *transport = dynamic_cast<const HttpTransportException *>(&e);
                // A response timeout while the session id is still empty is treated as no answer
                // to the proposal, and the message names the decision timeout: 300000 ms prints as
                // 300 s, and anything under a second as 1 s.
                if (session && session->sessionId.isEmpty() && transport &&
                    transport->failure() == HttpFailure::responseTimeout) {
                    const qint64 seconds = sender.transferClient().decisionTimeout().count() / 1000;
                    sentence = QStringLiteral("%1 did not answer the proposal within %2 s; it was withdrawn.")
                                   .arg(shown(m_device.alias))
                                   .arg(std::max<qint64>(1, seconds));
                }
                m_console.err(QStringLiteral("tembrix send: %1\n  (%2)\n").arg(shown(sentence), shown(errorText(e))));
            }
            co_return kExitFailed;
        }
        // With no session or a cancelled one, the status is kExitInterrupted when Ctrl-C caused it
        // and kExitFailed otherwise.
        if (!session || session->status == SendSessionStatus::cancelled) {
            m_console.err(QStringLiteral("tembrix send: Transfer was cancelled.\n"));
            co_return m_interrupted ? kExitInterrupted : kExitFailed;
        }

        // Completed; files the receiver did not admit still count against the exit status.
        QStringList left;
        // Failed entries are collected by name, giving for example "the receiver did not take 2
        // files: a.txt, b.txt".
        for (const FileProgressEntry &e : m_printer.state().files) {
            if (e.failed)
                left.append(shown(e.name));
        }
        // Elapsed time is floored at 1 ms so the division cannot be by zero; for example, 10 MB
        // over 2500 ms reports 2.5 s at about 4 MB/s.
        const double seconds = std::max(0.001, (QDateTime::currentMSecsSinceEpoch() - m_startedMs) / 1000.0);
        if (!left.isEmpty()) {
            m_console.err(QStringLiteral("tembrix send: the receiver did not take %1: %2\n")
                              .arg(plural(left.size(), "file", "files"), left.join(QStringLiteral(", "))));
            co_return kExitFailed;
        }
        m_console.out(QStringLiteral("Sent %1 (%2) to %3 in %4 s, %5 on average.\n")
                          .arg(plural(m_files.size(), "item", "items"), formatFileSize(total), shown(m_device.alias),
                               QString::number(seconds, 'f', 1), formatSpeed(double(total) / seconds)));
        co_return 0;
    }

    // Prints a one-time "Finishing" notice, then one line per status change. m_lastStatus starts
    // at cancelled, so the first preparing or uploading status always differs from it and is
    // printed.
    void onSendState(const SendState &state)
    {
        if (!state.session)
            return;
        if (state.session->finishing && !m_finishingShown) {
            // Every byte is out; a receiver on slow storage can take minutes to store the files.
            m_finishingShown = true;
            m_printer.finish();
            m_console.out(QStringLiteral("Finishing: %1 is storing the files…\n").arg(shown(m_device.alias)));
        }
        if (state.session->status == m_lastStatus)
            return;
        m_lastStatus = state.session->status;
        switch (m_lastStatus) {
        case SendSessionStatus::preparing:
            m_console.out(QStringLiteral("Waiting for %1 (%2) to accept %3…\n")
                              .arg(shown(m_device.alias), shown(m_device.ip), plural(m_files.size(), "item", "items")));
            break;
        case SendSessionStatus::uploading:
            m_console.out(QStringLiteral("Accepted. Sending…\n"));
            m_startedMs = QDateTime::currentMSecsSinceEpoch();
            break;
        default:
            break;
        }
    }

    void onProgress(const ProgressState &state)
    {
        // Progress counts only while uploading, so nothing is printed during the proposal or after
        // another status.
        if (m_lastStatus != SendSessionStatus::uploading)
            return;
        for (const FileProgressEntry &e : state.files) {
            if (e.completed && !m_done.contains(e.id)) {
                m_done.insert(e.id);
                // Per-file "Sent:" lines appear only when output is not a terminal; a terminal
                // shows the redrawn bar instead.
                if (!m_console.outputIsTerminal()) {
                    const auto it =
                        std::find_if(m_files.begin(), m_files.end(), [&](const CrossFile &f) { return f.id == e.id; });
                    m_console.out(
                        QStringLiteral("Sent: %1\n").arg(shown(it != m_files.end() ? fileLabel(*it) : e.name)));
                }
            }
        }
        m_printer.update(state);
    }

    AppServices &m_services;
    Console &m_console;
    Options m_options;
    QList<CrossFile> m_files;
    Device m_device;
    ProgressPrinter m_printer;
    SendSessionStatus m_lastStatus = SendSessionStatus::cancelled;
    QSet<QString> m_done;
    qint64 m_startedMs = 0;
    bool m_interrupted = false;
    bool m_finishingShown = false;
    // The task from cancelActiveTransfer(), set only by the first Ctrl-C while sending.
    std::optional<QCoro::Task<void>> m_cancelling;
};

} // namespace

SendCommand::SendCommand()
    : Command(QStringLiteral("send"),
              QStringLiteral("send {HOST[:PORT] | --to HOST[:PORT]...} [FILE]... [--text MESSAGE]... [--wait SECONDS]"),
              QStringLiteral("Sends files and text messages to the Tembrix at HOST, or to several at once, showing the "
                             "progress."))
{}

QList<QCommandLineOption> SendCommand::options() const
{
    // Each option takes a value, and none has a short name.
    return {QCommandLineOption(kTo, QString(), QStringLiteral("HOST[:PORT]")),
            QCommandLineOption(kText, QString(), QStringLiteral("MESSAGE")),
            QCommandLineOption(kWait, QString(), QStringLiteral("SECONDS"))};
}

QString SendCommand::help() const
{
    return QStringLiteral("Sends files and text messages to the Tembrix at HOST (port %1 unless given).\n"
                          "The receiver is asked first; its user accepts or declines (a device that trusts\n"
                          "this one accepts at once). Folders cannot be sent: send their files or an archive;\n"
                          "nor can pipes or other files without a length of their own: save them first.\n\n"
                          "  --to HOST[:PORT] send to this device (then HOST is not given); repeat it to send\n"
                          "                   to several devices at once, each asked and answering for itself\n"
                          "  --text MESSAGE   also send MESSAGE as a text message (may be repeated)\n"
                          "  --wait SECONDS   give up when the receiver has not decided within SECONDS\n"
                          "                   (default %2: a little over the receiver's own 300)\n\n"
                          "Shows the progress, speed and time left; with several devices, a line for each one\n"
                          "as it accepts or declines and as it ends, then how many got everything. Ctrl-C\n"
                          "cancels the transfer (every device's) and tells the receivers. Exit status: 0 when\n"
                          "everything arrived (at every device), 1 when a transfer failed or was cancelled by\n"
                          "a receiver, 2 for a wrong command line, 130 after Ctrl-C.\n")
        .arg(kDefaultPort)
        .arg(TransferClient::kDecisionTimeout.count() / 1000);
}

// Message for an option given without its value; any option other than --to and --text gets the
// --wait message.
QString SendCommand::missingValue(const QString &option) const
{
    if (option == QLatin1String("--to"))
        return QStringLiteral("--to needs an address: HOST or HOST:PORT");
    return option == QLatin1String("--text") ? QStringLiteral("--text needs a message")
                                             : QStringLiteral("--wait needs a number of seconds");
}

QCoro::Task<int> SendCommand::execute(const QCommandLineParser &parser, const QStringList &arguments,
                                      CommandEnvironment &environment)
{
    Console &console = environment.console;
    const auto parsed = parseOptions(parser, arguments);
    // Command-line errors go through usageError; a file that cannot be sent is also reported with
    // kExitUsage, before any service starts.
    if (const QString *error = std::get_if<QString>(&parsed))
        co_return usageError(console, *error);
    const Options options = std::get<Options>(parsed);
    const auto selection = selectionOf(options.items);
    if (const QString *error = std::get_if<QString>(&selection)) {
        console.err(QStringLiteral("tembrix send: %1\n").arg(*error));
        co_return kExitUsage;
    }

    const LogToConsole log(console);
    const std::unique_ptr<AppServices> services = startServices(environment);
    if (!services)
        co_return kExitFailed;

    QList<CrossFile> files = std::get<QList<CrossFile>>(selection);
    // Several distinct targets take the group path; addTarget has already merged repeats, so '--to
    // a --to A' is a single send.
    if (options.targets.size() > 1) {
        GroupSendRun run(*services, console, options.targets, std::move(files), options.wait);
        environment.interrupts.watch([&run] { run.interrupt(); });
        const int status = co_await run.run();
        environment.interrupts.unwatch();
        co_return status;
    }
    // The single send; interrupts are watched only while run() is in progress, since the callback
    // refers to this local run.
    SendRun run(*services, console, options, std::move(files));
    environment.interrupts.watch([&run] { run.interrupt(); });
    const int status = co_await run.run();
    environment.interrupts.unwatch();
    co_return status;
}

} // namespace tembrix::cli
