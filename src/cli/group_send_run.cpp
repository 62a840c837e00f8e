/*
 * Drives a send of the same files to several addresses at once and reports it on the console.
 * run() wraps send(), which marks this device as headless, reaches every address through
 * reachAll() and hands the devices that answered to the group send service. That service's
 * membersChanged and memberChanged signals feed onMembers() and onMember(), which keep one View
 * per member in the same order as the service's member list. Every message goes through say(), so
 * none lands on the live progress line that showProgress() redraws on a terminal. interrupt() may
 * come at any point; send() checks its flag once the addresses are reached.
 */
#include "cli/group_send_run.h"

#include "app/app_services.h"
#include "app/shutdown.h"
#include "base/errors.h"
#include "base/platform_errors.h"
#include "cli/command.h"
#include "cli/console.h"
#include "cli/format.h"
#include "discovery/discovery.h"
#include "discovery/local_device_info_service.h"
#include "model/device_type.h"
#include "store/persistence_service.h"
#include "store/settings_service.h"
#include "transfer/group_send_service.h"
#include "transfer/send_service.h"
#include "transfer/transfer_engine.h"
#include "util/format_helpers.h"
#include "util/user_messages.h"

#include <QDateTime>
#include <QSet>
#include <algorithm>
#include <cstdlib>

namespace tembrix::cli {

namespace {

constexpr int kDefaultPort = 53317;

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

ProgressState progressOf(GroupSendMember &member)
{
    TransferEngine &transfers = member.transfers();
    // A member with no outgoing transfer yet gives an empty progress state.
    return transfers.outgoing() ? transfers.outgoing()->progress().state() : ProgressState();
}

QString stateWord(const MemberProgress &member)
{
    // No session yet reads the same as preparing.
    if (!member.status)
        return QStringLiteral("waiting");
    switch (*member.status) {
    case SendSessionStatus::preparing:
        return QStringLiteral("waiting");
    case SendSessionStatus::uploading:
        return QStringLiteral("%1%").arg(percentOf(member.progress.overall));
    case SendSessionStatus::completed:
        return QStringLiteral("done");
    case SendSessionStatus::failed:
        return QStringLiteral("failed");
    case SendSessionStatus::cancelled:
        return QStringLiteral("cancelled");
    }
    return {};
}

// The failure's sentence, as the single send words it.
QString failureSentence(GroupSendMember &member, const QString &alias)
{
    const std::optional<SendSessionState> &session = member.state().session;
    const std::exception_ptr error = member.error();
    if (error) {
        try {
            // Rethrowing is the way to look at the exception's type; any type other than an HTTP
            // transport error falls through to the general wording below.
            std::rethrow_exception(error);
        } catch (const HttpTransportException &e) {
            // An empty session id together with a response time-out means the receiver never
            // decided on the proposal. The decision time-out is in milliseconds, so 500 ms gives 0
            // s, which is shown as 1 s.
            if (session && session->sessionId.isEmpty() && e.failure() == HttpFailure::responseTimeout) {
                const qint64 seconds = member.send().transferClient().decisionTimeout().count() / 1000;
                return QStringLiteral("%1 did not answer the proposal within %2 s; it was withdrawn.")
                    .arg(alias)
                    .arg(std::max<qint64>(1, seconds));
            }
        } catch (...) {
        }
    }
    // Otherwise the session's own error text wins over the wording derived from the exception.
    if (session && session->error)
        return shown(*session->error);
    return shown(friendlyErrorMessage(error, UserMessageContext::send));
}

} // namespace

QString targetText(const SendTarget &target)
{
    const QString host = shown(target.host);
    if (target.port == kDefaultPort)
        return host;
    return (host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host) + QLatin1Char(':') +
           QString::number(target.port);
}

QString groupProgressLine(const QList<MemberProgress> &members, int width)
{
    qint64 total = 0, moved = 0;
    double speed = 0;
    qsizetype longest = 0;
    for (const MemberProgress &m : members) {
        longest = std::max(longest, m.name.size());
        // Only members that have accepted count towards the byte totals, and only the ones
        // actively moving add to the combined speed.
        if (m.status == SendSessionStatus::uploading || m.status == SendSessionStatus::completed) {
            total += m.progress.totalBytes;
            moved += m.progress.transferredBytes;
            if (m.progress.active)
                speed += m.progress.bytesPerSecond;
        }
    }
    // With no accepted bytes yet, the line holds only the names and their states.
    const QString totals =
        total > 0
            ? QStringLiteral("   %1 of %2  %3").arg(formatFileSize(moved), formatFileSize(total), formatSpeed(speed))
            : QString();
    // The names are shortened one character at a time, down to a few, until the line fits; the
    // totals go before the names get shorter than that, and a line still too long is cut.
    QString line;
    for (const QString &tail : {totals, QString()}) {
        // Each pass cuts every name longer than cut to cut characters, the last of them an
        // ellipsis. With width 24, the parts Alpha done and Bravo-Station done first fit at cut 7,
        // as Alpha done  Bravo-… done.
        for (qsizetype cut = longest;; --cut) {
            QStringList parts;
            for (const MemberProgress &m : members) {
                const QString name = m.name.size() > cut ? m.name.left(cut - 1) + QChar(0x2026) : m.name;
                parts.append(name + QLatin1Char(' ') + stateWord(m));
            }
            line = parts.join(QStringLiteral("  ")) + tail;
            if (line.size() <= width)
                return line;
            // After the try at 4 characters, the same shortening is repeated without the totals;
            // if that also fails, the last line is cut to the width.
            if (cut <= 4)
                break;
        }
    }
    // left() with a negative count returns the whole string, so the max makes a negative width
    // give an empty line.
    return line.left(std::max(width, 0));
}

GroupSendRun::GroupSendRun(AppServices &services, Console &console, QList<SendTarget> targets, QList<CrossFile> files,
                           std::optional<std::chrono::milliseconds> wait)
    : m_services(services)
    , m_console(console)
    , m_targets(std::move(targets))
    , m_files(std::move(files))
    , m_wait(wait)
    , m_terminal(console.outputIsTerminal())
{}

GroupSendRun::~GroupSendRun() = default;

QCoro::Task<int> GroupSendRun::run()
{
    // The status stays a failure when send() throws, and shutdown runs in either case before the
    // status is returned.
    int status = kExitFailed;
    try {
        status = co_await send();
    } catch (const std::exception &e) {
        say(QStringLiteral("tembrix send: %1\n  (%2)\n")
                .arg(friendlyErrorMessage(e, UserMessageContext::send), shown(errorText(e))),
            true);
    }
    co_await shutdown(m_services);
    co_return status;
}

void GroupSendRun::interrupt()
{
    // A second Ctrl-C leaves through std::_Exit, which skips destructors and the shutdown of the
    // services; the message is written and flushed first.
    if (m_interrupted) {
        m_console.err(QStringLiteral("\nStopped without waiting for the receivers.\n"));
        std::_Exit(kExitInterrupted);
    }
    m_interrupted = true;
    auto &group = m_services.groupSend();
    // Before the group send has started, only the flag is kept; send() stops on it once the
    // addresses are reached.
    if (!group.isSending())
        return;
    say(QStringLiteral("Cancelling… (press Ctrl-C again to quit at once)\n"));
    // The task that tells the receivers is kept so that send() can wait for it before leaving.
    m_cancelling = group.cancelAll();
}

QCoro::Task<QList<Device>> GroupSendRun::reachAll()
{
    QStringList addresses;
    for (const SendTarget &target : std::as_const(m_targets))
        addresses.append(targetText(target));
    m_console.out(QStringLiteral("Connecting to %1…\n").arg(addresses.join(QStringLiteral(", "))));

    // Every address is asked at once: one that answers nothing holds up none of the others.
    std::vector<QCoro::Task<std::optional<Device>>> asking;
    // Each fetch is started here before the first one is awaited; awaiting them in order keeps the
    // messages in the order the addresses were given.
    for (const SendTarget &target : std::as_const(m_targets))
        asking.push_back(m_services.discovery().fetchDeviceAt(target.host, target.port));
    QList<Device> devices;
    QHash<QString, QString> reachedAs;
    for (size_t i = 0; i < asking.size(); ++i) {
        const std::optional<Device> device = co_await asking[i];
        const QString address = addresses.at(qsizetype(i));
        if (!device) {
            // An address that does not answer still counts among the devices in the final tally.
            ++m_unreachable;
            const SocketError unreachable(QStringLiteral("No Tembrix answered at ") + address);
            m_console.err(QStringLiteral("tembrix send: %1: %2 (nothing answered over HTTP or HTTPS)\n")
                              .arg(address, friendlyErrorMessage(unreachable, UserMessageContext::send)));
            continue;
        }
        const QString identity = deviceIdentity(*device);
        // A second address that leads to a device already listed is neither proposed to nor
        // counted, so it does not count against success.
        if (reachedAs.contains(identity)) {
            m_console.out(QStringLiteral("%1 is the device at %2 again: it gets one proposal.\n")
                              .arg(address, reachedAs.value(identity)));
            continue;
        }
        reachedAs.insert(identity, address);
        devices.append(*device);
    }
    co_return devices;
}

QCoro::Task<int> GroupSendRun::send()
{
    auto &persistence = m_services.persistence();
    const SettingsState settings = m_services.settings().state();
    auto &local = m_services.localDeviceInfo();
    // A proposal from the command line comes from a device without a window.
    local.setDeviceType(DeviceType::headless);
    local.load(settings.alias, persistence.hasSavedAlias());
    co_await persistence.flush();

    const QList<Device> devices = co_await reachAll();
    // A Ctrl-C during the connecting phase ends the run before anything is proposed.
    if (m_interrupted)
        co_return kExitInterrupted;
    // Because unreachable addresses are counted here, any one of them keeps the run from
    // succeeding.
    const qsizetype all = devices.size() + m_unreachable;

    qint64 total = 0;
    for (const CrossFile &f : std::as_const(m_files))
        total += f.size;
    const qint64 startedMs = nowMs();
    if (!devices.isEmpty()) {
        auto &group = m_services.groupSend();
        // Every member the service creates gets the chosen decision time-out through this setup
        // hook; the hook is cleared again after the send.
        if (m_wait) {
            group.setMemberSetup(
                [wait = *m_wait](GroupSendMember &member) { member.send().transferClient().setDecisionTimeout(wait); });
        }
        // The connections last only as long as this context object, so the handlers cannot run
        // once the block ends.
        QObject context;
        QObject::connect(&group, &GroupSendService::membersChanged, &context, [this] { onMembers(); });
        QObject::connect(&group, &GroupSendService::memberChanged, &context,
                         [this](qsizetype index) { onMember(index); });
        // Returns once the whole group has ended; the signal handlers keep the views up to date in
        // the meantime.
        co_await group.sendToDevices(devices, m_files);
        // The group can end (at the members' next chunks) before every receiver has been told
        // of a Ctrl-C; the process must not leave before that.
        if (m_cancelling)
            co_await std::move(*m_cancelling);
        QObject::disconnect(&group, nullptr, &context, nullptr);
        group.setMemberSetup({});
        // A member that ended without a word (taken off show meanwhile) still counts.
        for (View &view : m_views) {
            if (view.ending == Ending::none)
                view.ending = Ending::failed;
        }
    }
    // A progress line that is still drawn is ended first, so the summary starts on a line of its
    // own.
    if (m_drawn) {
        m_console.out(QStringLiteral("\n"));
        m_drawn = false;
    }

    const auto sent = std::count_if(m_views.begin(), m_views.end(),
                                    [](const View &view) { return view.ending == Ending::completed; });
    // Success needs every counted device to have completed. With three addresses, one unreachable
    // and two completed, the result is sent to 2 of 3 devices and the exit status is a failure.
    if (sent == all && !m_interrupted) {
        const double seconds = std::max(0.001, (nowMs() - startedMs) / 1000.0);
        m_console.out(QStringLiteral("Sent %1 (%2) to %3 in %4 s.\n")
                          .arg(plural(m_files.size(), "item", "items"), formatFileSize(total),
                               plural(all, "device", "devices"), QString::number(seconds, 'f', 1)));
        co_return 0;
    }
    m_console.err(QStringLiteral("tembrix send: sent to %1 of %2 devices.\n").arg(sent).arg(all));
    // An interrupted run exits with the interrupt status even when some devices completed.
    co_return m_interrupted ? kExitInterrupted : kExitFailed;
}

void GroupSendRun::onMembers()
{
    // The views are rebuilt from scratch, so view i always matches member i of the service; each
    // view's status, progress and ending start over.
    m_views.clear();
    for (const auto &member : m_services.groupSend().members()) {
        const Device &device = member->device();
        View view;
        view.label = QStringLiteral("%1 (%2)").arg(shown(device.alias), targetText({device.ip, device.port}));
        m_views.push_back(std::move(view));
    }
}

void GroupSendRun::onMember(qsizetype index)
{
    const auto &members = m_services.groupSend().members();
    // A signal may name a member that has no view yet or that is already gone.
    if (index < 0 || size_t(index) >= members.size() || size_t(index) >= m_views.size())
        return;
    GroupSendMember &member = *members[size_t(index)];
    View &view = m_views[size_t(index)];
    const std::optional<SendSessionState> &session = member.state().session;
    // A view that has ended ignores later signals, so each device's end is reported only once.
    if (!session || view.ending != Ending::none)
        return;
    if (session->finishing && !view.finishingShown) {
        // Every byte is out; a receiver on slow storage can take minutes to store the files.
        view.finishingShown = true;
        say(QStringLiteral("%1: storing the files…\n").arg(view.label));
    }
    // Only a change of status writes a line. Completed, failed and cancelled all go to ended(),
    // and no progress is drawn for that member afterwards.
    if (session->status != view.status) {
        view.status = session->status;
        switch (session->status) {
        case SendSessionStatus::preparing:
            say(QStringLiteral("%1: waiting for it to accept %2…\n")
                    .arg(view.label, plural(m_files.size(), "item", "items")));
            break;
        case SendSessionStatus::uploading:
            view.startedMs = nowMs();
            say(QStringLiteral("%1: accepted, sending…\n").arg(view.label));
            break;
        default:
            ended(view, member);
            return;
        }
    }
    if (session->status == SendSessionStatus::uploading)
        showProgress(index);
}

void GroupSendRun::ended(View &view, GroupSendMember &member)
{
    // onMember() has already checked that the session exists before it calls this.
    const SendSessionStatus status = member.state().session->status;
    if (status == SendSessionStatus::cancelled) {
        view.ending = Ending::cancelled;
        say(QStringLiteral("tembrix send: %1: the transfer was cancelled.\n").arg(view.label), true);
        return;
    }
    if (status == SendSessionStatus::failed) {
        view.ending = Ending::failed;
        say(QStringLiteral("tembrix send: %1: %2\n")
                .arg(view.label, failureSentence(member, shown(member.device().alias))),
            true);
        return;
    }
    // Completed; files the receiver did not admit still count against the exit status.
    QStringList left;
    const ProgressState progress = progressOf(member);
    // Files the receiver turned away are listed by name and mark the device as incomplete rather
    // than completed.
    for (const FileProgressEntry &e : progress.files) {
        if (e.failed)
            left.append(shown(e.name));
    }
    if (!left.isEmpty()) {
        view.ending = Ending::incomplete;
        say(QStringLiteral("tembrix send: %1: did not take %2: %3\n")
                .arg(view.label, plural(left.size(), "file", "files"), left.join(QStringLiteral(", "))),
            true);
        return;
    }
    view.ending = Ending::completed;
    qint64 total = 0;
    for (const CrossFile &f : std::as_const(m_files))
        total += f.size;
    // The time runs from when this member began uploading, so 100,000,000 bytes in 4 s averages
    // 25,000,000 bytes a second.
    const double seconds = std::max(0.001, (nowMs() - view.startedMs) / 1000.0);
    say(QStringLiteral("%1: sent %2 (%3) in %4 s, %5 on average.\n")
            .arg(view.label, plural(m_files.size(), "item", "items"), formatFileSize(total),
                 QString::number(seconds, 'f', 1), formatSpeed(double(total) / seconds)));
}

void GroupSendRun::showProgress(qsizetype index)
{
    const auto &members = m_services.groupSend().members();
    if (m_terminal) {
        const qint64 now = nowMs();
        // Redraws at most every 100 ms. A value of -1 means nothing has been drawn since the last
        // message, so the next draw happens at once.
        if (m_lastDrawMs >= 0 && now - m_lastDrawMs < 100)
            return;
        m_lastDrawMs = now;
        QList<MemberProgress> shownMembers;
        for (size_t i = 0; i < members.size() && i < m_views.size(); ++i) {
            shownMembers.append(MemberProgress{
                shown(members[i]->device().alias),
                members[i]->state().session ? std::optional(members[i]->state().session->status) : std::nullopt,
                progressOf(*members[i])});
        }
        // A carriage return followed by the ANSI erase-to-end-of-line sequence overwrites the
        // previous progress line; the width is one column less than the terminal's.
        m_console.out(QStringLiteral("\r\033[K") + groupProgressLine(shownMembers, m_console.columns() - 1));
        m_drawn = true;
        return;
    }
    // Not a terminal: a plain line for each device at every tenth of its way.
    View &view = m_views[size_t(index)];
    const ProgressState state = progressOf(*members[size_t(index)]);
    // There is nothing to report before the member has a file list.
    if (state.files.isEmpty())
        return;
    // An overall of 0.37 gives tenth 3, printed once as 30%. A lastTenth of -1 lets 0% be printed
    // first, and the clamp keeps the tenths between 0 and 10.
    const int tenth = int(std::clamp(state.overall, 0.0, 1.0) * 10);
    if (tenth <= view.lastTenth)
        return;
    view.lastTenth = tenth;
    m_console.out(QStringLiteral("Progress: %1: %2% of %3, %4, %5 left\n")
                      .arg(view.label)
                      .arg(tenth * 10)
                      .arg(formatFileSize(state.totalBytes), formatSpeed(state.bytesPerSecond),
                           formatDuration(state.secondsLeft)));
}

void GroupSendRun::say(const QString &text, bool error)
{
    // Ending the drawn line first keeps the next redraw from overwriting the message, and
    // resetting the draw time lets the progress line come back at once.
    if (m_drawn) {
        m_console.out(QStringLiteral("\n"));
        m_drawn = false;
        m_lastDrawMs = -1;
    }
    if (error)
        m_console.err(text);
    else
        m_console.out(text);
}

} // namespace tembrix::cli
