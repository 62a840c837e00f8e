// Drives the desktop host pieces for tests/ui/test_host_portal.sh. Reads commands from stdin,
// one a line, fields split by tabs, and answers on stdout, a line each:
//   available                      → "available true" | "available false"
//   open <title> [<name filter>…]  → "picked <n>" then "path <p>" n times | "dismissed" | "failed"
//   notify <summary> <body>        → "notify true" | "notify false"
//   withdraw                       → "withdrawn"
// and "activated" when the notification is clicked. Quits once stdin is closed and every open
// has answered; gives up after a minute so that a broken test cannot hang.
#include "host/desktop_notifier.h"
#include "host/portal_file_chooser.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

namespace {

void say(const QString &line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class Probe : public QObject
{
public:
    Probe()
        : m_stdin(STDIN_FILENO, QSocketNotifier::Read)
    {
        connect(&m_notifier, &tembrix::DesktopNotifier::activated, this, [] { say(QStringLiteral("activated")); });
        connect(&m_stdin, &QSocketNotifier::activated, this, [this] { readInput(); });
    }

private:
    void readInput()
    {
        char chunk[4096];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            m_stdin.setEnabled(false);
            m_closed = true;
            quitWhenDone();
            return;
        }
        m_buffer.append(chunk, got);
        qsizetype end;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(m_buffer.left(end));
            m_buffer.remove(0, end + 1);
            run(line.split(QLatin1Char('\t')));
        }
    }

    void run(QStringList fields)
    {
        const QString command = fields.takeFirst();
        if (command == QLatin1String("available")) {
            say(QStringLiteral("available ") + boolText(tembrix::PortalFileChooser::available()));
        } else if (command == QLatin1String("open") && !fields.isEmpty()) {
            const QString title = fields.takeFirst();
            ++m_opening;
            QCoro::connect(m_chooser.openFiles(title, fields, QString()), this,
                           [this](const std::optional<QStringList> &paths) {
                               if (!paths) {
                                   say(QStringLiteral("failed"));
                               } else if (paths->isEmpty()) {
                                   say(QStringLiteral("dismissed"));
                               } else {
                                   say(QStringLiteral("picked %1").arg(paths->size()));
                                   for (const QString &path : *paths)
                                       say(QStringLiteral("path ") + path);
                               }
                               --m_opening;
                               quitWhenDone();
                           });
        } else if (command == QLatin1String("notify") && fields.size() == 2) {
            say(QStringLiteral("notify ") + boolText(m_notifier.notify(fields.at(0), fields.at(1))));
        } else if (command == QLatin1String("withdraw")) {
            m_notifier.withdraw();
            say(QStringLiteral("withdrawn"));
        } else {
            say(QStringLiteral("unknown command ") + command);
        }
    }

    void quitWhenDone()
    {
        if (m_closed && m_opening == 0)
            QCoreApplication::quit();
    }

    static QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

    QSocketNotifier m_stdin;
    QByteArray m_buffer;
    bool m_closed = false;
    int m_opening = 0;
    tembrix::PortalFileChooser m_chooser;
    tembrix::DesktopNotifier m_notifier;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    Probe probe;
    QTimer::singleShot(60'000, &app, [] {
        say(QStringLiteral("timeout"));
        QCoreApplication::exit(3);
    });
    return app.exec();
}
