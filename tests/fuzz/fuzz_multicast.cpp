// One multicast datagram as anyone on the segment can send it. A valid announcement registers
// its sender at the address it came from; nothing else changes the device list, this device
// never lists itself, and neither the list nor the answers in flight grow past their bounds.
// Answers go to 127.0.0.1: run inside a network namespace of its own.

#include "app/app_services.h"
#include "discovery/multicast_service.h"
#include "discovery/nearby_devices_service.h"
#include "fuzz_support.h"
#include "store/persistence_service.h"
#include "store/security_service.h"
#include "store/settings_service.h"

#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <memory>

using namespace tembrix;
using namespace std::chrono_literals;

namespace {

struct Rig
{
    QTemporaryDir dir;
    AppServices c{PersistenceService::initialize(dir.filePath(QStringLiteral("t.conf"))),
                  StoredSecurityContext{QString(), QString(), QStringLiteral("own")},
                  AppServices::Options{{}, options()}};

    static MulticastService::Options options()
    {
        MulticastService::Options options;
        options.answerConnectTimeout = 50ms;
        options.answerResponseTimeout = 100ms;
        options.maxAnswersInFlight = 4;
        options.interfaces = [] { return QList<QNetworkInterface>(); };
        return options;
    }

    MulticastService &multicast() { return c.multicast(); }
    const NearbyDevicesState &nearby() { return c.nearbyDevices().state(); }
};

Rig *rig = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initApplication(argc, argv);
    rig = new Rig;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray datagram(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString own = rig->c.settings().state().fingerprint;

    rig->multicast().handleDatagram(datagram, QHostAddress(QHostAddress::LocalHost));

    if (rig->nearby().devices.find(own))
        fuzz::violated("this device was listed as a peer");
    if (rig->nearby().devices.size() > RegisterDeviceAction::kMaxDevices)
        fuzz::violated("the device list grew past its bound");
    if (rig->multicast().answersInFlight() > 4)
        fuzz::violated("more answers in flight than allowed");
    for (const Device &device : rig->nearby().deviceList()) {
        if (device.ip != QStringLiteral("127.0.0.1"))
            fuzz::violated("a peer was listed at an address other than the one it sent from");
        if (device.port < 1 || device.port > 65535)
            fuzz::violated("a peer was listed with an impossible port");
    }

    // The answers (refused at once on a private loopback) finish before the next input.
    const QDeadlineTimer deadline(5000);
    while (rig->multicast().answersInFlight() > 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (rig->multicast().answersInFlight() > 0)
        fuzz::violated("an answer to an announcement never finished");
    return 0;
}
