// The real receive service on its own, for bench_upload.sh and bench_receive.sh: a fresh
// preference store and downloads folder under --dir, the given sender fingerprint trusted, HTTP
// or HTTPS. Prints "port <n>" once listening; runs until SIGTERM or SIGINT.
//
// The main thread stands in for the GUI thread: the receive service runs on it just as in the
// app. A 10 ms timer on it measures how late each tick fires, from the moment the server
// listens; on exit the worst lateness and how many ticks were late by more than a frame or by
// more than 50 ms are printed ("max-lateness-ms N", …); each stall past 50 ms is also logged to
// stderr with its time since listening.
//
// --event-times also times every event the main thread handles and prints, on exit, which
// kinds of event took the main thread's time and which held it longest.
//
//   bench_receiver --dir PATH --trust FINGERPRINT [--port N] [--https] [--event-times]

#include "app/app_services.h"
#include "app/init.h"
#include "store/device_preferences_service.h"
#include "store/settings_service.h"
#include "transfer/server_service.h"
#include "util/file_saver.h"

#include "lateness_timer.h"
#include "quit_on_signal.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QHash>
#include <QMetaEnum>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

using namespace tembrix;

namespace {

// Times each outermost event delivery on the main thread (socket activity, queued calls and
// coroutine resumptions, timers), keyed by receiver class and event type. Nested deliveries are
// part of the outer one's time.
class TimedApplication : public QCoreApplication
{
public:
    using QCoreApplication::QCoreApplication;

    bool timing = false;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!timing || m_depth > 0)
            return QCoreApplication::notify(receiver, event);
        ++m_depth;
        QElapsedTimer clock;
        clock.start();
        const QEvent::Type type = event->type(); // the event may be gone afterwards
        const char *className = receiver->metaObject()->className();
        const QObject *parent = receiver->parent();
        const char *parentName = parent ? parent->metaObject()->className() : "";
        const bool result = QCoreApplication::notify(receiver, event);
        const qint64 ns = clock.nsecsElapsed();
        --m_depth;
        Stat &stat = m_stats[QByteArray(className) + '/' + parentName + ' ' + eventName(type)];
        ++stat.count;
        stat.totalNs += ns;
        stat.maxNs = std::max(stat.maxNs, ns);
        return result;
    }

    void printTimes() const
    {
        std::vector<std::pair<QByteArray, Stat>> rows(m_stats.keyValueBegin(), m_stats.keyValueEnd());
        std::sort(rows.begin(), rows.end(),
                  [](const auto &a, const auto &b) { return a.second.totalNs > b.second.totalNs; });
        std::printf("event-times (receiver/parent event: count, total ms, mean ms, max ms)\n");
        for (std::size_t i = 0; i < rows.size() && i < 12; ++i) {
            const Stat &s = rows[i].second;
            std::printf("  %-64s %8lld %9.1f %8.3f %8.1f\n", rows[i].first.constData(), s.count,
                        double(s.totalNs) / 1e6, double(s.totalNs) / 1e6 / double(s.count), double(s.maxNs) / 1e6);
        }
        std::fflush(stdout);
    }

private:
    struct Stat
    {
        long long count = 0;
        qint64 totalNs = 0;
        qint64 maxNs = 0;
    };

    static QByteArray eventName(QEvent::Type type)
    {
        const char *name = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
        return name ? QByteArray(name) : QByteArray::number(int(type));
    }

    int m_depth = 0;
    QHash<QByteArray, Stat> m_stats;
};

} // namespace

int main(int argc, char **argv)
{
    TimedApplication app(argc, argv);
    QString dir, trust;
    int port = 53317;
    bool https = false;
    bool eventTimes = false;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--https"))
            https = true;
        else if (args[i] == QLatin1String("--event-times"))
            eventTimes = true;
        else if (i + 1 < args.size() && args[i] == QLatin1String("--dir"))
            dir = args[++i];
        else if (i + 1 < args.size() && args[i] == QLatin1String("--trust"))
            trust = args[++i];
        else if (i + 1 < args.size() && args[i] == QLatin1String("--port"))
            port = args[++i].toInt();
    }
    if (dir.isEmpty()) {
        std::fprintf(stderr,
                     "usage: bench_receiver --dir PATH --trust FINGERPRINT [--port N] [--https] [--event-times]\n");
        return 2;
    }

    // A clean quit on kill, so that the figures get printed and the service shuts down in order.
    if (!test::quitOnSignals(app, {SIGTERM, SIGINT})) {
        std::perror("pipe2");
        return 1;
    }

    // Ticks every 10 ms; each stall past 50 ms is logged as it happens, with its time since
    // listening, which tells the phase that stalled (handshake, body, end of file).
    test::LatenessTimer probe(std::chrono::milliseconds(10));
    QObject::connect(&probe, &test::LatenessTimer::stalled, &app, [&probe](const test::LatenessTimer::Stall &stall) {
        std::fprintf(stderr, "stall-ms %.1f at-s %.3f\n", double(stall.ns) / 1e6,
                     double(stall.atNs + probe.intervalNs() + stall.ns) / 1e9);
    });
    int rc = 0;
    {
        auto container = preInit(dir + QStringLiteral("/config/Tembrix.conf"),
                                 AppServices::Options{dir + QStringLiteral("/downloads"), {}});
        container->settings().setPort(port);
        container->settings().setHttps(https);
        if (!trust.isEmpty())
            container->devicePreferences().setTrusted(trust, true);
        auto &server = container->server();
        QTimer::singleShot(0, &app, [&] {
            QCoro::connect(server.startServer(), &app, [&] {
                if (!server.state().running) {
                    std::fprintf(stderr, "server did not start\n");
                    app.exit(1);
                    return;
                }
                // Start-up (identity, binding) is not part of a transfer: measured from here on.
                probe.start();
                app.timing = eventTimes;
                std::printf("port %d\n", int(server.boundPort()));
                std::fflush(stdout);
            });
        });
        rc = app.exec();
    }
    if (rc == 0) {
        std::printf("max-lateness-ms %.1f\n", double(probe.worstNs()) / 1e6);
        std::printf("ticks %lld late-over-16ms %lld late-over-50ms %lld\n", probe.ticks(), probe.lateOverFrame(),
                    probe.lateOverStall());
        std::fflush(stdout);
        if (eventTimes)
            app.printTimes();
    }
    return rc;
}
