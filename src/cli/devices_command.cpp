#include "cli/devices_command.h"

#include "app/app_services.h"
#include "app/init.h"
#include "app/shutdown.h"
#include "base/async_event.h"
#include "base/errors.h"
#include "base/logging.h"
#include "discovery/discovery.h"
#include "discovery/local_device_info_service.h"
#include "discovery/multicast_service.h"
#include "discovery/nearby_devices_service.h"
#include "model/device.h"
#include "store/persistence_service.h"
#include "store/settings_service.h"
#include "transfer/server_service.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTimer>
#include <chrono>
#include <optional>
#include <variant>

namespace tembrix::cli {
namespace {

using namespace std::chrono_literals;

const QString kSynopsis = QStringLiteral("devices [--timeout SECONDS] [--count N]");

struct Options
{
    std::chrono::milliseconds timeout = 3000ms;
    // Stop as soon as this many devices are listed; 0: wait for the time-out.
    int count = 0;
};

// The options, or the text that says why they are not understood.
std::variant<Options, QString> parseOptions(const QStringList &arguments)
{
    Options options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        const QString name = equals < 0 ? argument : argument.left(equals);
        QString value;
        if (name != QLatin1String("--timeout") && name != QLatin1String("--count"))
            return QStringLiteral("unknown option '%1'").arg(argument);
        if (equals >= 0)
            value = argument.mid(equals + 1);
        else if (i + 1 < arguments.size())
            value = arguments.at(++i);
        else
            return QStringLiteral("%1 needs a value").arg(name);
        bool ok = false;
        if (name == QLatin1String("--timeout")) {
            const double seconds = value.toDouble(&ok);
            if (!ok || !(seconds >= 0) || seconds > 24 * 3600)
                return QStringLiteral("--timeout needs a number of seconds from 0 to 86400, not '%1'").arg(value);
            options.timeout = std::chrono::milliseconds(qint64(seconds * 1000));
        } else {
            options.count = value.toInt(&ok);
            if (!ok || options.count < 1)
                return QStringLiteral("--count needs a whole number from 1, not '%1'").arg(value);
        }
    }
    return options;
}

// What peers sent may hold tabs, line breaks or escapes; each device stays on one line of six
// fields (shown() turns a tab into a space).
QString field(const QString &text)
{
    return shown(text);
}

QString deviceLine(const Device &device)
{
    return QStringList{field(device.alias),
                       deviceTypeName(device.deviceType),
                       field(device.ip),
                       QString::number(device.port),
                       device.https ? QStringLiteral("https") : QStringLiteral("http"),
                       field(device.fingerprint)}
               .join(QLatin1Char('\t')) +
           QLatin1Char('\n');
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

QCoro::Task<void> runDiscovery(AppServices &container, std::shared_ptr<Watch> watch)
{
    try {
        co_await container.discovery().run();
    } catch (const std::exception &e) {
        watch->runError = errorText(e);
    }
    watch->runDone = true;
    watch->changed.notify();
}

// The start-up of the window without its screens and share channel, one discovery run, the
// wait for late answers, the list. Returns the exit status.
QCoro::Task<int> listDevices(AppServices &container, Options options)
{
    int status = 0;
    try {
        auto &persistence = container.persistence();
        const SettingsState settings = container.settings().state();
        container.localDeviceInfo().load(settings.alias, persistence.hasSavedAlias());
        co_await persistence.flush();
        // The window may be running with the same settings: no moving to another port, which
        // would be stored as the user's port. Without a server, peers found by the scan are
        // still listed; only their answers to announcements go unheard.
        co_await container.server().startServer(false);
        co_await container.discovery().reconnectManualDevices();

        auto watch = std::make_shared<Watch>();
        auto &nearby = container.nearbyDevices();
        const QString own = container.settings().state().fingerprint;
        QObject context;
        QObject::connect(&nearby, &NearbyDevicesService::stateChanged, &context, [watch] { watch->changed.notify(); });
        // Leaving with an answer to an announcement still in flight would keep that peer from
        // hearing of this device.
        auto &multicast = container.multicast();
        QObject::connect(&multicast, &MulticastService::answerFinished, &context, [watch] { watch->changed.notify(); });
        QTimer::singleShot(options.timeout, &context, [watch] {
            watch->deadlinePassed = true;
            watch->changed.notify();
        });
        QCoro::connect(runDiscovery(container, watch), qApp, [] {});
        const auto enough = [&] {
            return options.count > 0 && qsizetype(nearby.deviceListExcluding(own).size()) >= options.count &&
                   multicast.answersInFlight() == 0;
        };
        while (!enough() && !(watch->runDone && watch->deadlinePassed))
            co_await watch->changed.wait();
        if (watch->runError) {
            printError(QStringLiteral("Discovery failed: %1\n").arg(shown(*watch->runError)));
            status = 1;
        }

        QString out;
        for (const Device &device : nearby.deviceListExcluding(own))
            out += deviceLine(device);
        printOut(out);
    } catch (const std::exception &e) {
        printError(QStringLiteral("Tembrix could not start: %1\n").arg(shown(errorText(e))));
        status = 1;
    }
    co_await shutdown(container);
    co_return status;
}

int runDevices(const QStringList &arguments)
{
    if (arguments.contains(QLatin1String("--help")) || arguments.contains(QLatin1String("-h"))) {
        printOut(QStringLiteral("Usage: tembrix %1\n\n"
                                "Finds the devices on the local network (multicast and a scan of each local /24),\n"
                                "listening for answers for SECONDS (default 3) from the start of the search, and\n"
                                "prints one line per device: alias, type, address, port, protocol, fingerprint,\n"
                                "separated by tabs. With --count, stops as soon as N devices are listed and its\n"
                                "answers to their announcements are out.\n")
                     .arg(kSynopsis));
        return 0;
    }
    const auto parsed = parseOptions(arguments);
    if (const QString *error = std::get_if<QString>(&parsed)) {
        printError(QStringLiteral("tembrix devices: %1\nUsage: tembrix %2\n").arg(*error, kSynopsis));
        return 2;
    }
    const Options options = std::get<Options>(parsed);

    // The list alone goes to stdout; log lines go to stderr.
    logging::setSink([](const QString &line) { printError(line + QLatin1Char('\n')); });
    std::unique_ptr<AppServices> container;
    try {
        container = preInit();
    } catch (const std::exception &e) {
        printError(QStringLiteral("Tembrix could not start: %1\n").arg(shown(errorText(e))));
        return 1;
    }

    int status = 1;
    QCoro::connect(listDevices(*container, options), qApp, [&status](int result) {
        status = result;
        QCoreApplication::exit(0);
    });
    QCoreApplication::exec();
    return status;
}

} // namespace

Command devicesCommand()
{
    return Command{QStringLiteral("devices"), kSynopsis,
                   QStringLiteral("Lists the devices found on the local network, then exits."), runDevices};
}

} // namespace tembrix::cli
