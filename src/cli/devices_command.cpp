#include "cli/devices_command.h"

#include "app/app_services.h"
#include "app/shutdown.h"
#include "base/async_event.h"
#include "base/errors.h"
#include "cli/console.h"
#include "discovery/discovery.h"
#include "discovery/local_device_info_service.h"
#include "discovery/multicast_service.h"
#include "discovery/nearby_devices_service.h"
#include "model/device.h"
#include "store/persistence_service.h"
#include "store/settings_service.h"
#include "transfer/server_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <optional>
#include <variant>

namespace tembrix::cli {
namespace {

using namespace std::chrono_literals;

const QString kTimeout = QStringLiteral("timeout");
const QString kCount = QStringLiteral("count");

struct Options
{
    std::chrono::milliseconds timeout = 3000ms;
    // Stop as soon as this many devices are listed; 0: wait for the time-out.
    int count = 0;
};

// The options, or the text that says why they are not understood.
std::variant<Options, QString> parseOptions(const QCommandLineParser &parser)
{
    Options options;
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("unknown option '%1'").arg(shown(parser.positionalArguments().constFirst()));
    // Every value is checked, the last one counts.
    for (const QString &value : parser.values(kTimeout)) {
        bool ok = false;
        const double seconds = value.toDouble(&ok);
        if (!ok || !(seconds >= 0) || seconds > 24 * 3600)
            return QStringLiteral("--timeout needs a number of seconds from 0 to 86400, not '%1'").arg(shown(value));
        options.timeout = std::chrono::milliseconds(qint64(seconds * 1000));
    }
    for (const QString &value : parser.values(kCount)) {
        bool ok = false;
        options.count = value.toInt(&ok);
        if (!ok || options.count < 1)
            return QStringLiteral("--count needs a whole number from 1, not '%1'").arg(shown(value));
    }
    return options;
}

// What the wait for the list looks at; shared with the run, which may outlive the wait when a
// count ends it early.
struct Watch
{
    AsyncEvent changed;
    bool runDone = false;
    bool deadlinePassed = false;
    std::optional<QString> runError;
};

QCoro::Task<void> runDiscovery(AppServices &services, std::shared_ptr<Watch> watch)
{
    try {
        co_await services.discovery().run();
    } catch (const std::exception &e) {
        watch->runError = errorText(e);
    }
    watch->runDone = true;
    watch->changed.notify();
}

// The start-up of the window without its screens and share channel, one discovery run, the
// wait for late answers, the list. Returns the exit status.
QCoro::Task<int> listDevices(AppServices &services, Console &console, Options options)
{
    int status = 0;
    try {
        auto &persistence = services.persistence();
        const SettingsState settings = services.settings().state();
        services.localDeviceInfo().load(settings.alias, persistence.hasSavedAlias());
        co_await persistence.flush();
        // The window may be running with the same settings: no moving to another port, which
        // would be stored as the user's port. Without a server, peers found by the scan are
        // still listed; only their answers to announcements go unheard.
        co_await services.server().startServer(false);
        co_await services.discovery().reconnectManualDevices();

        auto watch = std::make_shared<Watch>();
        auto &nearby = services.nearbyDevices();
        const QString own = services.settings().state().fingerprint;
        QObject context;
        QObject::connect(&nearby, &NearbyDevicesService::stateChanged, &context, [watch] { watch->changed.notify(); });
        // Leaving with an answer to an announcement still in flight would keep that peer from
        // hearing of this device.
        auto &multicast = services.multicast();
        QObject::connect(&multicast, &MulticastService::answerFinished, &context, [watch] { watch->changed.notify(); });
        QTimer::singleShot(options.timeout, &context, [watch] {
            watch->deadlinePassed = true;
            watch->changed.notify();
        });
        QCoro::connect(runDiscovery(services, watch), qApp, [] {});
        const auto enough = [&] {
            return options.count > 0 && qsizetype(nearby.deviceListExcluding(own).size()) >= options.count &&
                   multicast.answersInFlight() == 0;
        };
        while (!enough() && !(watch->runDone && watch->deadlinePassed))
            co_await watch->changed.wait();
        if (watch->runError) {
            console.err(QStringLiteral("Discovery failed: %1\n").arg(shown(*watch->runError)));
            status = kExitFailed;
        }

        QString out;
        for (const Device &device : nearby.deviceListExcluding(own))
            out += deviceLine(device);
        console.out(out);
    } catch (const std::exception &e) {
        console.err(QStringLiteral("Tembrix could not start: %1\n").arg(shown(errorText(e))));
        status = kExitFailed;
    }
    co_await shutdown(services);
    co_return status;
}

} // namespace

QString deviceLine(const Device &device)
{
    // What peers sent may hold tabs, line breaks or escapes; each device stays on one line of six
    // fields (shown() turns a tab into a space).
    return QStringList{shown(device.alias),
                       deviceTypeName(device.deviceType),
                       shown(device.ip),
                       QString::number(device.port),
                       device.https ? QStringLiteral("https") : QStringLiteral("http"),
                       shown(device.fingerprint)}
               .join(QLatin1Char('\t')) +
           QLatin1Char('\n');
}

DevicesCommand::DevicesCommand()
    : Command(QStringLiteral("devices"), QStringLiteral("devices [--timeout SECONDS] [--count N]"),
              QStringLiteral("Lists the devices found on the local network, then exits."))
{}

QList<QCommandLineOption> DevicesCommand::options() const
{
    return {QCommandLineOption(kTimeout, QString(), QStringLiteral("SECONDS")),
            QCommandLineOption(kCount, QString(), QStringLiteral("N"))};
}

QString DevicesCommand::help() const
{
    return QStringLiteral("Finds the devices on the local network (multicast and a scan of each local /24),\n"
                          "listening for answers for SECONDS (default 3) from the start of the search, and\n"
                          "prints one line per device: alias, type, address, port, protocol, fingerprint,\n"
                          "separated by tabs. With --count, stops as soon as N devices are listed and its\n"
                          "answers to their announcements are out.\n");
}

QCoro::Task<int> DevicesCommand::execute(const QCommandLineParser &parser, const QStringList &,
                                         CommandEnvironment &environment)
{
    Console &console = environment.console;
    const auto parsed = parseOptions(parser);
    if (const QString *error = std::get_if<QString>(&parsed))
        co_return usageError(console, *error);

    // The list alone goes to stdout; log lines go to stderr.
    const LogToConsole log(console);
    const std::unique_ptr<AppServices> services = startServices(environment);
    if (!services)
        co_return kExitFailed;
    co_return co_await listDevices(*services, console, std::get<Options>(parsed));
}

} // namespace tembrix::cli
