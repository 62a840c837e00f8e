// Reset of the running application: what is left afterwards, and a send under way at the time.
#include "app/reset.h"
#include "discovery/nearby_devices_service.h"
#include "model/device.h"
#include "server_rig.h"
#include "store/device_preferences_service.h"
#include "store/history_service.h"
#include "transfer/send_service.h"
#include "transfer/transfer_engine.h"
#include "util/device_name.h"
#include "util/security_helper.h"

#include <QTest>

using namespace tembrix;
using namespace tembrix::test;

namespace {

// A send whose outcome does not matter here, only that it ends.
QCoro::Task<void> sendQuietly(SendService &send, Device peer, QList<CrossFile> files, bool *ended)
{
    try {
        co_await send.sendToDevice(std::move(peer), std::move(files));
    } catch (...) {
    }
    *ended = true;
}

} // namespace

class TestReset : public QObject
{
    Q_OBJECT

    StoredSecurityContext m_identity;
    StoredSecurityContext m_peer;

private Q_SLOTS:
    void initTestCase()
    {
        isolate();
        device_name::setFacilities({[] { return QStringLiteral("DESKTOP-7"); }, [] { return QStringLiteral("box"); }});
        m_identity = security_helper::generate();
        m_peer = security_helper::generate();
    }

    // Everything a user made is gone, a new identity answers on the default port over HTTP,
    // and the store holds exactly a first start's keys.
    void everythingBackToAFirstStart()
    {
        ServerRig app(m_identity, true);
        QVERIFY(app.start());
        app.settings().setAlias(QStringLiteral("Old name"));
        app.preferences().setTrusted(QStringLiteral("t"), true);
        app.preferences().setPinned(QStringLiteral("p"), true);
        Device manual;
        manual.ip = QStringLiteral("10.0.0.9");
        manual.port = 53317;
        manual.fingerprint = QStringLiteral("m");
        manual.alias = QStringLiteral("Manual");
        app.preferences().saveManualDevice(manual);
        app.c.nearbyDevices().dispatch(RegisterDeviceAction{manual, app.fingerprint()});
        app.c.transfers().beginIncoming(QStringLiteral("s"), {{QStringLiteral("f"), QStringLiteral("a.txt"), 3, {}}});
        app.history().recordSend(manual, {CrossFile::text(QStringLiteral("x"), QStringLiteral("hi"))},
                                 SendSessionStatus::completed, std::nullopt);
        QCOMPARE(app.history().state().size(), size_t(1));
        const QString before = app.fingerprint();

        awaitTask(resetApp(app.c));

        const SettingsState &settings = app.settings().state();
        QVERIFY(settings.fingerprint != before);
        QCOMPARE(settings.fingerprint, app.c.security().state().fingerprint);
        QCOMPARE(settings.alias, QStringLiteral("DESKTOP-7"));
        QCOMPARE(settings.port, 53317);
        QVERIFY(!settings.https);
        QVERIFY(app.history().state().empty());
        QCOMPARE(app.preferences().state(), DevicePreferencesState());
        QVERIFY(app.c.nearbyDevices().deviceList().empty());
        QVERIFY(!app.c.transfers().incoming());
        QVERIFY(app.state().running);
        QCOMPARE(app.server().boundPort(), quint16(53317));
        // Plain HTTP now: an info request answers with the new identity.
        auto answer = app.fetch(HttpTestClient::request("GET", api("info")));
        QVERIFY(answer);
        QCOMPARE(answer->status, 200);
        QVERIFY(answer->body.contains(settings.fingerprint.toUtf8()));

        auto &store = app.c.persistence();
        QCOMPARE(store.value(keys::transferHistory).toString(), QStringLiteral("[]"));
        QCOMPARE(store.value(keys::manualDevices).toString(), QStringLiteral("[]"));
        QVERIFY(store.value(keys::trustedDevices).toStringList().isEmpty());
        QVERIFY(store.value(keys::pinnedDevices).toStringList().isEmpty());
        QCOMPARE(store.value(keys::alias).toString(), QStringLiteral("DESKTOP-7"));
        QCOMPARE(store.loadSecurityContext()->fingerprint, settings.fingerprint);
    }

    // A reset while this device's proposal waits on a receiver: the receiver hears a cancel and
    // is free again, and nothing of the send is left here.
    void resetDuringASend()
    {
        ServerRig receiver(m_peer);
        QVERIFY(receiver.start());
        ServerRig app(m_identity);
        Device peer;
        peer.ip = QStringLiteral("127.0.0.1");
        peer.port = receiver.port();
        peer.fingerprint = receiver.fingerprint();
        peer.alias = QStringLiteral("Receiver");
        bool ended = false;
        QList<CrossFile> files;
        files.append(CrossFile::text(QStringLiteral("x"), QStringLiteral("hi")));
        auto sending = sendQuietly(app.c.send(), peer, files, &ended);
        QVERIFY(QTest::qWaitFor([&] { return receiver.state().activeSession.has_value(); }, kWaitMs));

        awaitTask(resetApp(app.c));

        QVERIFY(QTest::qWaitFor([&] { return ended; }, kWaitMs));
        QVERIFY(!app.c.send().state().session);
        QVERIFY(!app.c.send().isSending());
        QVERIFY(QTest::qWaitFor([&] { return !receiver.state().activeSession; }, kWaitMs));
        QCOMPARE(receiver.history().state().front().outcome, TransferOutcome::cancelled);
    }
};

QTEST_MAIN(TestReset)
#include "tst_reset.moc"
