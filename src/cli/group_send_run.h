#pragma once

#include "model/cross_file.h"
#include "model/device.h"
#include "model/state/progress_state.h"
#include "model/state/send_state.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <chrono>
#include <optional>
#include <vector>

namespace tembrix {
class AppServices;
class GroupSendMember;
} // namespace tembrix

namespace tembrix::cli {

class Console;

// An address given on the command line.
struct SendTarget
{
    QString host;
    int port = 0;

    bool operator==(const SendTarget &) const = default;
};

// "host" for the default port, else "host:port" ("[v6]:port" for an IPv6 address); shown as a
// terminal may show it.
QString targetText(const SendTarget &target);

// One device's part of the progress line of a send to several.
struct MemberProgress
{
    QString name; // already fit for a terminal
    std::optional<SendSessionStatus> status;
    ProgressState progress;
};

// "Alpha 45%  Bravo waiting  Carol done   1.2 GB of 3.0 GB  85.0 MB/s", fitted to `width`
// columns: the names are shortened first, then the line is cut.
QString groupProgressLine(const QList<MemberProgress> &members, int width);

// `tembrix send --to HOST --to HOST2 …`: reaches every address as the single send does, sends
// the selection to every device that answered, all at once, says of each device when it is
// decided and when it ends, and exits 0 only when every device got everything.
class GroupSendRun
{
public:
    GroupSendRun(AppServices &services, Console &console, QList<SendTarget> targets, QList<CrossFile> files,
                 std::optional<std::chrono::milliseconds> wait);
    ~GroupSendRun();
    GroupSendRun(const GroupSendRun &) = delete;
    GroupSendRun &operator=(const GroupSendRun &) = delete;

    QCoro::Task<int> run();
    // Ctrl-C: the first one cancels every device's send and tells each receiver, a second one
    // leaves at once.
    void interrupt();

private:
    enum class Ending { none, completed, incomplete, failed, cancelled };
    struct View
    {
        QString label;
        std::optional<SendSessionStatus> status;
        bool finishingShown = false;
        qint64 startedMs = 0;
        int lastTenth = -1;
        Ending ending = Ending::none;
    };

    QCoro::Task<int> send();
    QCoro::Task<QList<Device>> reachAll();
    void onMembers();
    void onMember(qsizetype index);
    void ended(View &view, GroupSendMember &member);
    void showProgress(qsizetype index);
    // A line of its own, after the progress line on a terminal.
    void say(const QString &text, bool error = false);

    AppServices &m_services;
    Console &m_console;
    QList<SendTarget> m_targets;
    QList<CrossFile> m_files;
    std::optional<std::chrono::milliseconds> m_wait;
    std::vector<View> m_views;
    // Addresses that answered nothing, and those that led to a device already on the list.
    int m_unreachable = 0;
    bool m_terminal;
    bool m_drawn = false;
    qint64 m_lastDrawMs = -1;
    bool m_interrupted = false;
    std::optional<QCoro::Task<void>> m_cancelling;
};

} // namespace tembrix::cli
