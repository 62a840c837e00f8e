#include "app/app_services.h"
#include "app/init.h"
#include "app/shutdown.h"
#include "server_rig.h"
#include "store/persistence_service.h"
#include "store/security_service.h"
#include "store/settings_service.h"
#include "test_env.h"
#include "transfer/server_service.h"
#include "util/device_name.h"

#include <QCoroTask>
#include <QDir>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace tembrix;

namespace {

bool runPostInit(AppServices &c)
{
    bool done = false, result = false;
    QCoro::connect(postInit(c), qApp, [&](bool ok) {
        result = ok;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 20000))
        qFatal("postInit did not finish");
    return result;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A port nobody listens on, so the server that start-up launches binds at once.
int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase()
    {
        test::isolate();
        device_name::setFacilities({[] { return QStringLiteral("DESKTOP-7"); }, [] { return QStringLiteral("box"); }});
    }

    void firstAndSecondStart()
    {
        const QString path = m_dir.filePath(QStringLiteral("a/Tembrix.conf"));
        QString fingerprint;
        const int port = freePort();
        PersistenceService::initialize(path)->setValue(keys::port, port);
        {
            test::LogCapture log;
            auto c = preInit(path);
            fingerprint = c->security().state().fingerprint;
            QCOMPARE(fingerprint.size(), 64);
            // On disk before the first frame (read past the store, which would wait for its writer).
            QVERIFY(readFile(path).contains(fingerprint.toUtf8()));
            QCOMPARE(c->settings().state().alias, QStringLiteral("My Device"));
            c->server().setBindAddress(QHostAddress(QHostAddress::LocalHost));
            QVERIFY(runPostInit(*c));
            QCOMPARE(c->settings().state().alias, QStringLiteral("DESKTOP-7"));
            QCOMPARE(c->settings().state().fingerprint, fingerprint);
            QVERIFY(log.contains(QStringLiteral("[Init] Tembrix started")));
            // The receive server came up on the stored port before start-up was done.
            QVERIFY(c->server().state().running);
            QCOMPARE(c->server().boundPort(), port);
            QVERIFY(log.contains(QStringLiteral("[ServerService] HTTP server listening on port %1").arg(port)));
        }
        auto again = preInit(path);
        QCOMPARE(again->security().state().fingerprint, fingerprint);
    }

    // Every port of the scan taken by another program: the receiver is given up once the
    // configured port's retries are over (the other eight are tried once each), start-up goes on
    // to its end, and the port in the settings stays the one the user chose.
    void everyPortTaken()
    {
        const QString path = m_dir.filePath(QStringLiteral("d/Tembrix.conf"));
        test::PortHolder held(9);
        QVERIFY(held.base() != 0);
        PersistenceService::initialize(path)->setValue(keys::port, int(held.base()));
        test::LogCapture log;
        auto c = preInit(path);
        c->server().setBindAddress(QHostAddress(QHostAddress::LocalHost));
        QSignalSpy waits(&c->server(), &ServerService::portBusy);
        QVERIFY(runPostInit(*c));
        QVERIFY(log.contains(QStringLiteral("[Init] Tembrix started")));
        QCOMPARE(waits.count(), 5);
        const ServerState &state = c->server().state();
        QVERIFY(!state.running);
        QVERIFY(state.portBlocked);
        QVERIFY(state.error);
        QCOMPARE(c->settings().state().port, int(held.base()));
        test::awaitTask(shutdown(*c));
    }

    void undecodableIdentityIsKeptAside()
    {
        const QString path = m_dir.filePath(QStringLiteral("b/Tembrix.conf"));
        PersistenceService::initialize(path)->setValue(keys::securityContext, QStringLiteral("{broken"));
        test::LogCapture log;
        auto c = preInit(path);
        QCOMPARE(c->security().state().fingerprint.size(), 64);
        auto &p = c->persistence();
        QCOMPARE(p.value(QStringLiteral("tb_security_context_undecodable")).toString(), QStringLiteral("{broken"));
        QCOMPARE(p.loadSecurityContext()->fingerprint, c->security().state().fingerprint);
        QCOMPARE(log.lines().size(), 2); // the warning and its error line
    }

    void postInitFailureStopsTheRest()
    {
        const QString path = m_dir.filePath(QStringLiteral("c/Tembrix.conf"));
        auto c = preInit(path);
        c->settings();
        c->persistence().waitForWrites(); // the writer is not about to make the file again
        // A folder where the file was: every later write fails.
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkpath(path));
        test::LogCapture log;
        QVERIFY(!runPostInit(*c));
        QVERIFY(!log.contains(QStringLiteral("[Init] Tembrix started")));
        QVERIFY(log.contains(QStringLiteral("[Init] Could not write the preference file %1").arg(path)));
        QVERIFY(!c->server().state().running); // stopped before the server step
        // Shutting down with a store that still cannot be written does not raise.
        test::awaitTask(shutdown(*c));
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
