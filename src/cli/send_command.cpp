#include "cli/send_command.h"

#include "app/app_services.h"
#include "app/init.h"
#include "app/shutdown.h"
#include "base/errors.h"
#include "base/logging.h"
#include "base/platform_errors.h"
#include "discovery/discovery.h"
#include "discovery/local_device_info_service.h"
#include "model/cross_file.h"
#include "model/device.h"
#include "model/device_type.h"
#include "selection/file_selection_service.h"
#include "store/persistence_service.h"
#include "store/settings_service.h"
#include "transfer/progress_service.h"
#include "transfer/send_service.h"
#include "util/file_category.h"
#include "util/format_helpers.h"
#include "util/user_messages.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDateTime>
#include <QFileInfo>
#include <QSet>
#include <QSocketNotifier>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <variant>

namespace tembrix::cli {

namespace {

const QString kSynopsis = QStringLiteral("send HOST[:PORT] [FILE]... [--text MESSAGE]... [--wait SECONDS]");
constexpr int kDefaultPort = 53317;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    // Nothing but write(2) is safe here; a full pipe already holds a wake-up.
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

// One item to send, in the order of the command line.
struct Item
{
    std::optional<QString> path;
    std::optional<QString> text;
};

struct Options
{
    QString host;
    int port = kDefaultPort;
    QList<Item> items;
    // How long the receiver may take to decide; the sender's default when not given.
    std::optional<std::chrono::milliseconds> wait;
};

// "host", "host:port", "[v6]" or "[v6]:port".
std::optional<std::pair<QString, int>> parseTarget(const QString &target)
{
    QString host = target;
    int port = kDefaultPort;
    QString portText;
    if (target.startsWith(QLatin1Char('['))) {
        const qsizetype close = target.indexOf(QLatin1Char(']'));
        if (close < 0)
            return std::nullopt;
        host = target.mid(1, close - 1);
        const QString rest = target.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':')))
                return std::nullopt;
            portText = rest.mid(1);
        }
    } else if (target.count(QLatin1Char(':')) == 1) {
        host = target.section(QLatin1Char(':'), 0, 0);
        portText = target.section(QLatin1Char(':'), 1);
    }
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

// Whether arguments[i] is option `name`, as "--name VALUE" (which also takes the next argument)
// or "--name=VALUE". Its value, or nothing when the command line ends first, goes to `value`.
bool optionValue(const QStringList &arguments, qsizetype &i, QLatin1String name, std::optional<QString> &value)
{
    const QString &argument = arguments.at(i);
    if (argument == name) {
        value = i + 1 < arguments.size() ? std::optional(arguments.at(++i)) : std::nullopt;
        return true;
    }
    if (argument.startsWith(name) && argument.size() > name.size() && argument.at(name.size()) == QLatin1Char('=')) {
        value = argument.mid(name.size() + 1);
        return true;
    }
    return false;
}

std::variant<Options, QString> parseOptions(const QStringList &arguments)
{
    Options options;
    bool targetSeen = false;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (!optionsEnded && argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        std::optional<QString> value;
        if (!optionsEnded && optionValue(arguments, i, QLatin1String("--text"), value)) {
            if (!value)
                return QStringLiteral("--text needs a message");
            if (value->trimmed().isEmpty())
                return QStringLiteral("--text needs a message that is not blank");
            options.items.append(Item{std::nullopt, value->trimmed()});
            continue;
        }
        if (!optionsEnded && optionValue(arguments, i, QLatin1String("--wait"), value)) {
            if (!value)
                return QStringLiteral("--wait needs a number of seconds");
            bool ok = false;
            const double seconds = value->toDouble(&ok);
            if (!ok || !(seconds > 0) || seconds > 24 * 3600)
                return QStringLiteral("--wait needs a number of seconds above 0 and up to 86400, not '%1'")
                    .arg(shown(*value));
            options.wait = std::chrono::milliseconds(qint64(seconds * 1000));
            continue;
        }
        if (!optionsEnded && argument.startsWith(QLatin1Char('-')) && argument != QLatin1String("-"))
            return QStringLiteral("unknown option '%1'").arg(shown(argument));
        if (!targetSeen) {
            const auto target = parseTarget(argument);
            if (!target)
                return QStringLiteral("'%1' is not an address: use HOST or HOST:PORT").arg(shown(argument));
            options.host = target->first;
            options.port = target->second;
            targetSeen = true;
            continue;
        }
        options.items.append(Item{argument, std::nullopt});
    }
    if (!targetSeen)
        return QStringLiteral("the receiver's address is missing");
    if (options.items.isEmpty())
        return QStringLiteral("nothing to send: name a file or give --text MESSAGE");
    return options;
}

// The files and messages as records to send, or the text that says which argument cannot be
// sent.
std::variant<QList<CrossFile>, QString> selectionOf(const QList<Item> &items)
{
    QList<CrossFile> files;
    for (const Item &item : items) {
        if (item.text) {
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
        if (!info.isReadable())
            return QStringLiteral("cannot read %1").arg(name);
        CrossFile file;
        file.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        file.name = info.fileName();
        file.size = info.size();
        file.mimeType = resolveMimeType(info.fileName());
        file.path = info.absoluteFilePath();
        files.append(file);
    }
    return files;
}

QString plural(qsizetype count, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

QString fileLabel(const CrossFile &file)
{
    return isTextMessageFile(file) ? QStringLiteral("text message") : file.name;
}

class SendRun
{
public:
    SendRun(AppServices &container, Options options, QList<CrossFile> files)
        : m_container(container)
        , m_options(std::move(options))
        , m_files(std::move(files))
        , m_printer(isTerminal(STDOUT_FILENO))
    {}

    QCoro::Task<int> run()
    {
        int status = kExitFailed;
        try {
            status = co_await send();
        } catch (const std::exception &e) {
            m_printer.finish();
            printError(QStringLiteral("tembrix send: %1\n").arg(friendlyErrorMessage(e, UserMessageContext::send)));
            printError(QStringLiteral("  (%1)\n").arg(shown(errorText(e))));
        }
        co_await shutdown(m_container);
        co_return status;
    }

    // Ctrl-C: the first one cancels the send and tells the receiver, a second one leaves at once.
    void interrupt()
    {
        if (m_interrupted) {
            printError(QStringLiteral("\nStopped without waiting for the receiver.\n"));
            std::_Exit(kExitInterrupted);
        }
        m_interrupted = true;
        auto &sender = m_container.send();
        if (!sender.isSending())
            return;
        m_printer.finish();
        printOut(QStringLiteral("Cancelling… (press Ctrl-C again to quit at once)\n"));
        m_cancelling = sender.cancelActiveTransfer();
    }

private:
    QCoro::Task<int> send()
    {
        auto &persistence = m_container.persistence();
        const SettingsState settings = m_container.settings().state();
        auto &local = m_container.localDeviceInfo();
        // A proposal from the command line comes from a device without a window.
        local.setDeviceType(DeviceType::headless);
        local.load(settings.alias, persistence.hasSavedAlias());
        co_await persistence.flush();

        const QString address = QStringLiteral("%1:%2").arg(shown(m_options.host)).arg(m_options.port);
        printOut(QStringLiteral("Connecting to %1…\n").arg(address));
        const std::optional<Device> device =
            co_await m_container.discovery().fetchDeviceAt(m_options.host, m_options.port);
        if (m_interrupted)
            co_return kExitInterrupted;
        if (!device) {
            const SocketError unreachable(QStringLiteral("No Tembrix answered at ") + address);
            printError(QStringLiteral("tembrix send: %1\n  (nothing answered at %2 over HTTP or HTTPS)\n")
                           .arg(friendlyErrorMessage(unreachable, UserMessageContext::send), address));
            co_return kExitFailed;
        }
        m_device = *device;

        auto &sender = m_container.send();
        if (m_options.wait)
            sender.transferClient().setDecisionTimeout(*m_options.wait);
        auto &progress = m_container.progress();
        QObject context;
        QObject::connect(&sender, &SendService::stateChanged, &context,
                         [this, &sender] { onSendState(sender.state()); });
        QObject::connect(&progress, &ProgressService::stateChanged, &context,
                         [this, &progress] { onProgress(progress.state()); });

        qint64 total = 0;
        for (const CrossFile &f : m_files)
            total += f.size;
        m_startedMs = QDateTime::currentMSecsSinceEpoch();
        std::exception_ptr error;
        try {
            co_await sender.sendToDevice(m_device, m_files);
        } catch (...) {
            error = std::current_exception();
        }
        // The send can end (at its next chunk) before the receiver has been told; the process
        // must not leave before that.
        if (m_cancelling)
            co_await std::move(*m_cancelling);
        m_printer.finish();
        QObject::disconnect(&sender, nullptr, &context, nullptr);
        QObject::disconnect(&progress, nullptr, &context, nullptr);

        const std::optional<SendSessionState> session = sender.state().session;
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception &e) {
                QString sentence =
                    session && session->error ? *session->error : friendlyErrorMessage(e, UserMessageContext::send);
                const auto *transport = dynamic_cast<const HttpTransportException *>(&e);
                if (session && session->sessionId.isEmpty() && transport &&
                    transport->failure() == HttpFailure::responseTimeout) {
                    const qint64 seconds = sender.transferClient().decisionTimeout().count() / 1000;
                    sentence = QStringLiteral("%1 did not answer the proposal within %2 s; it was withdrawn.")
                                   .arg(shown(m_device.alias))
                                   .arg(std::max<qint64>(1, seconds));
                }
                printError(QStringLiteral("tembrix send: %1\n  (%2)\n").arg(shown(sentence), shown(errorText(e))));
            }
            co_return kExitFailed;
        }
        if (!session || session->status == SendSessionStatus::cancelled) {
            printError(QStringLiteral("tembrix send: Transfer was cancelled.\n"));
            co_return m_interrupted ? kExitInterrupted : kExitFailed;
        }

        // Completed; files the receiver did not admit still count against the exit status.
        QStringList left;
        for (const FileProgressEntry &e : progress.state().files) {
            if (e.failed)
                left.append(shown(e.name));
        }
        const double seconds = std::max(0.001, (QDateTime::currentMSecsSinceEpoch() - m_startedMs) / 1000.0);
        if (!left.isEmpty()) {
            printError(QStringLiteral("tembrix send: the receiver did not take %1: %2\n")
                           .arg(plural(left.size(), "file", "files"), left.join(QStringLiteral(", "))));
            co_return kExitFailed;
        }
        printOut(QStringLiteral("Sent %1 (%2) to %3 in %4 s, %5 on average.\n")
                     .arg(plural(m_files.size(), "item", "items"), formatFileSize(total), shown(m_device.alias),
                          QString::number(seconds, 'f', 1), formatSpeed(double(total) / seconds)));
        co_return 0;
    }

    void onSendState(const SendState &state)
    {
        if (!state.session)
            return;
        if (state.session->finishing && !m_finishingShown) {
            // Every byte is out; a receiver on slow storage can take minutes to store the files.
            m_finishingShown = true;
            m_printer.finish();
            printOut(QStringLiteral("Finishing: %1 is storing the files…\n").arg(shown(m_device.alias)));
        }
        if (state.session->status == m_lastStatus)
            return;
        m_lastStatus = state.session->status;
        switch (m_lastStatus) {
        case SendSessionStatus::preparing:
            printOut(QStringLiteral("Waiting for %1 (%2) to accept %3…\n")
                         .arg(shown(m_device.alias), shown(m_device.ip), plural(m_files.size(), "item", "items")));
            break;
        case SendSessionStatus::uploading:
            printOut(QStringLiteral("Accepted. Sending…\n"));
            m_startedMs = QDateTime::currentMSecsSinceEpoch();
            break;
        default:
            break;
        }
    }

    void onProgress(const ProgressState &state)
    {
        if (m_lastStatus != SendSessionStatus::uploading)
            return;
        for (const FileProgressEntry &e : state.files) {
            if (e.completed && !m_done.contains(e.id)) {
                m_done.insert(e.id);
                if (!isTerminal(STDOUT_FILENO)) {
                    const auto it =
                        std::find_if(m_files.begin(), m_files.end(), [&](const CrossFile &f) { return f.id == e.id; });
                    printOut(QStringLiteral("Sent: %1\n").arg(shown(it != m_files.end() ? fileLabel(*it) : e.name)));
                }
            }
        }
        m_printer.update(state);
    }

    AppServices &m_container;
    Options m_options;
    QList<CrossFile> m_files;
    Device m_device;
    ProgressPrinter m_printer;
    SendSessionStatus m_lastStatus = SendSessionStatus::cancelled;
    QSet<QString> m_done;
    qint64 m_startedMs = 0;
    bool m_interrupted = false;
    bool m_finishingShown = false;
    std::optional<QCoro::Task<void>> m_cancelling;
};

int runSend(const QStringList &arguments)
{
    if (arguments.contains(QLatin1String("--help")) || arguments.contains(QLatin1String("-h"))) {
        printOut(QStringLiteral("Usage: tembrix %1\n\n"
                                "Sends files and text messages to the Tembrix at HOST (port %2 unless given).\n"
                                "The receiver is asked first; its user accepts or declines (a device that trusts\n"
                                "this one accepts at once). Folders cannot be sent: send their files or an archive;\n"
                                "nor can pipes or other files without a length of their own: save them first.\n\n"
                                "  --text MESSAGE   also send MESSAGE as a text message (may be repeated)\n"
                                "  --wait SECONDS   give up when the receiver has not decided within SECONDS\n"
                                "                   (default %3: a little over the receiver's own 300)\n\n"
                                "Shows the progress, speed and time left. Ctrl-C cancels the transfer and tells the\n"
                                "receiver. Exit status: 0 when everything arrived, 1 when the transfer failed or\n"
                                "was cancelled by the receiver, 2 for a wrong command line, 130 after Ctrl-C.\n")
                     .arg(kSynopsis)
                     .arg(kDefaultPort)
                     .arg(TransferClient::kDecisionTimeout.count() / 1000));
        return 0;
    }
    const auto parsed = parseOptions(arguments);
    if (const QString *error = std::get_if<QString>(&parsed)) {
        printError(QStringLiteral("tembrix send: %1\nUsage: tembrix %2\n").arg(*error, kSynopsis));
        return kExitUsage;
    }
    const Options options = std::get<Options>(parsed);
    const auto selection = selectionOf(options.items);
    if (const QString *error = std::get_if<QString>(&selection)) {
        printError(QStringLiteral("tembrix send: %1\n").arg(*error));
        return kExitUsage;
    }

    logging::setSink([](const QString &line) { printError(line + QLatin1Char('\n')); });
    std::unique_ptr<AppServices> container;
    try {
        container = preInit();
    } catch (const std::exception &e) {
        printError(QStringLiteral("Tembrix could not start: %1\n").arg(shown(errorText(e))));
        return kExitFailed;
    }

    SendRun run(*container, options, std::get<QList<CrossFile>>(selection));
    InterruptWatcher watcher([&run] { run.interrupt(); });
    int status = kExitFailed;
    QCoro::connect(run.run(), qApp, [&status](int result) {
        status = result;
        QCoreApplication::exit(0);
    });
    QCoreApplication::exec();
    return status;
}

} // namespace

bool isTerminal(int fd)
{
    return ::isatty(fd) == 1;
}

InterruptWatcher::InterruptWatcher(std::function<void()> onInterrupt)
    : m_onInterrupt(std::move(onInterrupt))
{
    if (g_signalPipe[0] < 0) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
            return;
        ::fcntl(g_signalPipe[1], F_SETFL, O_NONBLOCK);
    }
    m_notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] {
        char byte = 0;
        if (::read(g_signalPipe[0], &byte, 1) == 1 && m_onInterrupt)
            m_onInterrupt();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

InterruptWatcher::~InterruptWatcher()
{
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

QString formatDuration(double seconds)
{
    if (!(seconds >= 0) || seconds > 100 * 3600)
        return QStringLiteral("--:--");
    const qint64 s = qint64(seconds + 0.5);
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(s / 3600)
            .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
            .arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString formatSpeed(double bytesPerSecond)
{
    if (!(bytesPerSecond > 0))
        return QStringLiteral("-- MB/s");
    return formatFileSize(qint64(bytesPerSecond)) + QStringLiteral("/s");
}

QString progressLine(const ProgressState &state, int width)
{
    const double overall = std::clamp(state.overall, 0.0, 1.0);
    const QString percent = QStringLiteral("%1%").arg(int(overall * 100), 3);
    const QString amounts =
        QStringLiteral("%1 of %2").arg(formatFileSize(state.transferredBytes), formatFileSize(state.totalBytes));
    const QString time = state.active ? QStringLiteral("%1 left").arg(formatDuration(state.secondsLeft))
                                      : formatDuration(0) + QStringLiteral(" left");
    const QString tail =
        QStringLiteral(" %1  %2  %3  %4").arg(percent, amounts, formatSpeed(state.bytesPerSecond), time);
    const int barWidth = std::clamp(width - int(tail.size()) - 3, 10, 50);
    const int filled = int(overall * barWidth);
    return QLatin1Char('[') + QString(filled, QLatin1Char('#')) + QString(barWidth - filled, QLatin1Char('.')) +
           QLatin1Char(']') + tail;
}

ProgressPrinter::ProgressPrinter(bool terminal)
    : m_terminal(terminal)
{}

void ProgressPrinter::update(const ProgressState &state)
{
    if (state.files.isEmpty())
        return;
    if (m_terminal) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const bool last = state.overall >= 1.0 || !state.active;
        if (!last && m_lastDrawMs >= 0 && now - m_lastDrawMs < 100)
            return;
        m_lastDrawMs = now;
        winsize size = {};
        const int columns = ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
        printOut(QStringLiteral("\r\033[K") + progressLine(state, columns - 1));
        m_drawn = true;
        return;
    }
    const int tenth = int(std::clamp(state.overall, 0.0, 1.0) * 10);
    if (tenth <= m_lastTenth)
        return;
    m_lastTenth = tenth;
    printOut(QStringLiteral("Progress: %1% of %2, %3, %4 left\n")
                 .arg(tenth * 10)
                 .arg(formatFileSize(state.totalBytes), formatSpeed(state.bytesPerSecond),
                      formatDuration(state.secondsLeft)));
}

void ProgressPrinter::finish()
{
    if (m_drawn)
        printOut(QStringLiteral("\n"));
    m_drawn = false;
    m_lastDrawMs = -1;
}

Command sendCommand()
{
    return Command{QStringLiteral("send"), kSynopsis,
                   QStringLiteral("Sends files and text messages to the Tembrix at HOST, showing the progress."),
                   runSend};
}

} // namespace tembrix::cli
