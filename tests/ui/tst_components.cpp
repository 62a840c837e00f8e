// Component tests: the real QML module over real services in a test container. The rig lets a
// test put the services in the states a screen must show: peers in the list, a receive server
// on loopback, proposals from a raw HTTP client, a send to a port nobody listens on.
#include "adapters/app_controller.h"
#include "adapters/home_tab_service.h"
#include "adapters/nearby_devices_model.h"
#include "adapters/pairing_controller.h"
#include "adapters/web_share_controller.h"
#include "app/app_services.h"
#include "discovery/nearby_devices_service.h"
#include "harness/http_test_client.h"
#include "harness/server_rig.h"
#include "harness/test_env.h"
#include "host/desktop_notifier.h"
#include "selection/file_selection_service.h"
#include "store/device_preferences_service.h"
#include "store/history_service.h"
#include "store/security_service.h"
#include "store/settings_service.h"
#include "theme/theme.h"
#include "transfer/group_send_service.h"
#include "transfer/send_service.h"
#include "transfer/server_service.h"
#include "transfer/transfer_engine.h"
#include "util/file_saver.h"

#include <QClipboard>
#include <QDirIterator>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(TembrixPlugin)

using namespace tembrix;
using namespace std::chrono_literals;

class Rig : public QObject
{
    Q_OBJECT

public:
    explicit Rig(AppServices &c, QString dir)
        : m_c(c)
        , m_dir(std::move(dir))
    {}

    ~Rig() override { stopServer(); }

    // Back to a quiet application: no peers, no selection, no progress, no send, home on Send.
    Q_INVOKABLE void reset()
    {
        m_clients.clear();
        m_receiver.reset();
        test::awaitTask(m_c.groupSend().dismiss());
        m_receivers.clear();
        m_silent.reset();
        m_c.nearbyDevices().dispatch(ClearDevicesAction{});
        m_c.nearbyDevices().dispatch(SetScanningAction{false});
        m_c.selectedFiles().clear();
        m_c.transfers().clearIncoming();
        m_c.transfers().clearOutgoing();
        m_c.send().clearSession();
        test::awaitTask(m_c.webShare().stop());
        AppController::instance().homeTab().setState(HomeTab::send);
        m_c.devicePreferences().reset();
        // A reset test renames the device; every test starts from the same name.
        m_c.settings().setAlias(QStringLiteral("Test desk"));
        stopServer();
    }

    // Without a port, each made-up peer gets a low one of its own where nothing listens: two
    // identities at one address and port would be one device after a reset, listed once.
    Q_INVOKABLE void addPeer(const QString &peerFingerprint, const QString &alias, const QString &model,
                             const QString &type, int port = 0)
    {
        Device d;
        d.ip = QStringLiteral("127.0.0.1");
        if (port == 0) {
            auto it = m_peerSlots.find(peerFingerprint);
            if (it == m_peerSlots.end())
                it = m_peerSlots.insert(peerFingerprint, int(m_peerSlots.size()));
            port = 9 + *it % 1000;
            if (*it >= 1000)
                d.ip = QStringLiteral("127.0.%1.1").arg(*it / 1000);
        }
        d.port = port;
        d.fingerprint = peerFingerprint;
        d.alias = alias;
        if (!model.isEmpty())
            d.deviceModel = model;
        d.deviceType = deviceTypeFromName(type).value_or(DeviceType::desktop);
        m_c.nearbyDevices().dispatch(RegisterDeviceAction{d, fingerprint()});
    }

    Q_INVOKABLE void setScanning(bool on) { m_c.nearbyDevices().dispatch(SetScanningAction{on}); }

    // A port on loopback that refuses connections.
    Q_INVOKABLE int closedPort() { return test::freePort(); }

    // A file of `size` bytes in the rig's folder.
    Q_INVOKABLE QUrl makeFile(const QString &name, int size)
    {
        const QString path = m_dir + QLatin1Char('/') + name;
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(size, 'x'));
        return QUrl::fromLocalFile(path);
    }

    // A file holding `content` (UTF-8) in the rig's folder.
    Q_INVOKABLE QUrl writeFile(const QString &name, const QString &content)
    {
        const QString path = m_dir + QLatin1Char('/') + name;
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(content.toUtf8());
        return QUrl::fromLocalFile(path);
    }

    Q_INVOKABLE void removeFile(const QUrl &url) { QFile::remove(url.toLocalFile()); }

    Q_INVOKABLE bool startServer(bool portTaken = false)
    {
        auto &server = m_c.server();
        ServerService::Timing timing;
        timing.bindRetryStep = 5ms;
        server.setTiming(timing);
        server.setBindAddress(QHostAddress(QHostAddress::LocalHost));
        if (portTaken) {
            m_holder = std::make_unique<test::PortHolder>(1);
            if (m_holder->base() == 0)
                return false;
            m_c.settings().setPort(m_holder->base());
        } else {
            m_c.settings().setPort(test::freePort());
        }
        test::awaitTask(server.startServer());
        return server.state().running;
    }

    Q_INVOKABLE void stopServer()
    {
        test::awaitTask(m_c.server().stopServer());
        m_holder.reset();
    }

    Q_INVOKABLE int port() const { return m_c.settings().state().port; }
    Q_INVOKABLE bool serverRunning() const { return m_c.server().state().running; }

    // A sender proposes `count` files of 1 KiB (named `name` when given); the answer arrives
    // later (proposalStatus).
    Q_INVOKABLE void propose(const QString &alias, int count, const QString &name = {})
    {
        QList<test::SentFile> files;
        for (int i = 0; i < count; ++i)
            files.append({QUuid::createUuid().toString(QUuid::WithoutBraces),
                          name.isEmpty() ? QStringLiteral("file-%1.txt").arg(i) : name, QStringLiteral("text/plain"),
                          QByteArray(1024, 'a')});
        json::Json body = json::parse(test::proposalBody(QStringLiteral("sender-fp"), files));
        body["info"]["alias"] = json::utf8(alias);
        auto client = std::make_unique<test::HttpTestClient>();
        if (!client->connectTo(quint16(port())))
            return;
        client->send(test::prepareUpload(json::dumpUtf8(body)));
        m_clients.push_back(std::move(client));
    }

    // A sender proposes a text message (its text also in the proposal's "preview" when
    // `withPreview`) followed by `count` files of 1 KiB; the answer arrives later.
    Q_INVOKABLE void proposeMessage(const QString &alias, const QString &text, bool withPreview, int count = 0)
    {
        m_proposed = {{QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("message.txt"),
                       QStringLiteral("text/plain"), text.toUtf8()}};
        for (int i = 0; i < count; ++i)
            m_proposed.append({QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("file-%1.txt").arg(i),
                               QStringLiteral("text/plain"), QByteArray(1024, 'a')});
        json::Json body = json::parse(test::proposalBody(QStringLiteral("sender-fp"), m_proposed));
        body["info"]["alias"] = json::utf8(alias);
        if (withPreview)
            body["files"][json::utf8(m_proposed.front().id)]["preview"] = json::utf8(text);
        m_grant.reset();
        auto client = std::make_unique<test::HttpTestClient>();
        if (!client->connectTo(quint16(port())))
            return;
        client->send(test::prepareUpload(json::dumpUtf8(body)));
        m_clients.push_back(std::move(client));
    }

    // Uploads file `index` of the last proposeMessage once it was accepted; the status of the
    // answer, 0 when there is none.
    Q_INVOKABLE int uploadProposed(int index)
    {
        if (!m_grant && !m_clients.empty()) {
            const auto answer = m_clients.back()->waitResponse(5000);
            if (!answer || answer->status != 200)
                return 0;
            m_grant = test::grantOf(*answer);
        }
        if (!m_grant || index < 0 || index >= m_proposed.size())
            return 0;
        const test::SentFile &f = m_proposed.at(index);
        test::HttpTestClient client;
        if (!client.connectTo(quint16(port())))
            return 0;
        client.send(test::upload(test::uploadTarget(m_grant->sessionId, f.id, m_grant->tokens.value(f.id)), f.bytes));
        const auto answer = client.waitResponse(5000);
        return answer ? answer->status : 0;
    }

    // The sender of the last proposeMessage cancels it, once accepted.
    Q_INVOKABLE bool senderCancels()
    {
        if (!m_grant)
            return false;
        test::HttpTestClient client;
        if (!client.connectTo(quint16(port())))
            return false;
        client.send(test::cancel("sessionId=" + m_grant->sessionId.toUtf8()));
        const auto answer = client.waitResponse(5000);
        return answer && answer->status == 200;
    }

    // The status of the last proposal's answer, waiting up to a second for it; 0 when none.
    Q_INVOKABLE int proposalStatus()
    {
        if (m_clients.empty())
            return 0;
        const auto answer = m_clients.back()->waitResponse(1000);
        return answer ? answer->status : 0;
    }

    // The sender of the last proposal goes away.
    Q_INVOKABLE void dropProposal()
    {
        if (!m_clients.empty())
            m_clients.back()->socket()->abort();
    }

    // A receive in progress: `count` entries, the first `done` of them saved to `savedPath`.
    Q_INVOKABLE void receiving(int count, int done, const QString &savedPath)
    {
        QList<ProgressFileInfo> files;
        for (int i = 0; i < count; ++i)
            files.append({QStringLiteral("f%1").arg(i), QStringLiteral("photo-%1.jpg").arg(i), 2048,
                          QStringLiteral("image/jpeg")});
        m_c.transfers().clearIncoming();
        ProgressService &progress = m_c.transfers().beginIncoming(QStringLiteral("shown"), files)->progress();
        for (int i = 0; i < done; ++i)
            progress.completeFile(QStringLiteral("f%1").arg(i),
                                  savedPath.isEmpty() ? std::nullopt : std::optional(savedPath));
        if (count > done)
            progress.updateFile(QStringLiteral("f%1").arg(done), 0.25);
    }

    Q_INVOKABLE void finishReceiving()
    {
        if (const auto &shown = m_c.transfers().incoming())
            shown->finish(TransferOutcome::completed);
    }

    // A second device on loopback to send to, listed as "Receiver"; it accepts this device's
    // proposals at once when it trusts it.
    Q_INVOKABLE void startReceiver(bool trustsUs)
    {
        m_receiver =
            std::make_unique<test::ServerRig>(StoredSecurityContext{QString(), QString(), QStringLiteral("peer-fp")});
        if (trustsUs)
            m_receiver->preferences().setTrusted(fingerprint(), true);
        m_receiver->start();
        addPeer(QStringLiteral("peer-fp"), QStringLiteral("Receiver"), QStringLiteral("Laptop"),
                QStringLiteral("desktop"), m_receiver->port());
    }

    // The receiver answers its waiting proposal.
    Q_INVOKABLE bool receiverDecides(bool accept)
    {
        if (!m_receiver)
            return false;
        const auto &session = m_receiver->state().activeSession;
        if (!session)
            return false;
        if (accept)
            m_receiver->server().acceptSession(session->sessionId);
        else
            m_receiver->server().declineSession(session->sessionId);
        return true;
    }

    Q_INVOKABLE int receiverPort() const { return m_receiver ? m_receiver->port() : 0; }
    Q_INVOKABLE QString receiverFingerprint() const { return m_receiver ? m_receiver->fingerprint() : QString(); }

    Q_INVOKABLE bool receiverHasProposal() const { return m_receiver && m_receiver->state().activeSession.has_value(); }

    // One more device on loopback to send to, listed under `alias`, asking before it receives;
    // answers its fingerprint.
    Q_INVOKABLE QString addReceiver(const QString &alias)
    {
        const QString fp = QStringLiteral("group-fp-%1").arg(m_receivers.size());
        m_receivers.push_back(std::make_unique<test::ServerRig>(StoredSecurityContext{QString(), QString(), fp}));
        m_receivers.back()->start();
        addPeer(fp, alias, QString(), QStringLiteral("desktop"), m_receivers.back()->port());
        return fp;
    }

    // Receiver `index` of addReceiver answers its waiting proposal; false while it has none.
    Q_INVOKABLE bool receiverAtDecides(int index, bool accept)
    {
        if (index < 0 || index >= int(m_receivers.size()))
            return false;
        test::ServerRig &rig = *m_receivers[size_t(index)];
        const auto &session = rig.state().activeSession;
        if (!session)
            return false;
        if (accept)
            rig.server().acceptSession(session->sessionId);
        else
            rig.server().declineSession(session->sessionId);
        return true;
    }

    Q_INVOKABLE bool receiverAtHasProposal(int index) const
    {
        return index >= 0 && index < int(m_receivers.size()) &&
               m_receivers[size_t(index)]->state().activeSession.has_value();
    }

    // The listed device goes away, as one that stopped answering discovery does (the action
    // meant for this device's own entry drops any entry by its fingerprint).
    Q_INVOKABLE void dropPeer(const QString &peerFingerprint)
    {
        m_c.nearbyDevices().dispatch(RemoveLocalDeviceAction{peerFingerprint});
    }

    // A listener that takes connections and never answers: a send waits for its receiver.
    Q_INVOKABLE int silentPort()
    {
        m_silent = std::make_unique<QTcpServer>();
        m_silent->listen(QHostAddress::LocalHost, 0);
        return m_silent->serverPort();
    }

    // A history entry `daysAgo` days old; `path` is the saved path of its one file, if any.
    Q_INVOKABLE void addHistory(bool sent, const QString &alias, const QString &outcome, int daysAgo,
                                const QString &error = {}, const QString &path = {})
    {
        TransferHistoryEntry e;
        e.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        e.direction = sent ? TransferDirection::sent : TransferDirection::received;
        e.timestamp.dateTime = QDateTime::currentDateTime().addDays(-daysAgo);
        e.peerAlias = alias;
        e.peerIp = QStringLiteral("10.0.0.7");
        TransferHistoryFile f;
        f.fileName = QStringLiteral("report.pdf");
        f.size = 1536;
        f.fileType = QStringLiteral("application/pdf");
        if (!path.isEmpty())
            f.path = path;
        e.files.push_back(f);
        for (TransferOutcome o : {TransferOutcome::completed, TransferOutcome::cancelled, TransferOutcome::failed,
                                  TransferOutcome::declined}) {
            if (transferOutcomeName(o) == outcome)
                e.outcome = o;
        }
        if (!error.isEmpty())
            e.error = error;
        m_c.history().addEntry(e);
    }

    // A received entry of `count` files.
    Q_INVOKABLE void addBigHistory(int count)
    {
        TransferHistoryEntry e;
        e.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        e.direction = TransferDirection::received;
        e.timestamp.dateTime = QDateTime::currentDateTime();
        e.peerAlias = QStringLiteral("Many");
        for (int i = 0; i < count; ++i) {
            TransferHistoryFile f;
            f.fileName = QStringLiteral("f%1.txt").arg(i);
            f.size = 10;
            e.files.push_back(f);
        }
        m_c.history().addEntry(e);
    }

    // Another program takes a port on loopback; answers it (0 when none could be taken).
    Q_INVOKABLE int holdPort()
    {
        m_holder = std::make_unique<test::PortHolder>(1);
        return m_holder->base();
    }

    Q_INVOKABLE int historyCount() const { return int(m_c.history().state().size()); }
    Q_INVOKABLE void clearHistory() { m_c.history().clearHistory(); }
    Q_INVOKABLE void trust(const QString &fingerprint) { m_c.devicePreferences().setTrusted(fingerprint, true); }
    Q_INVOKABLE QString fingerprint() const { return m_c.security().state().fingerprint; }

    // Where screenshots go (TEMBRIX_UI_SHOTS), empty when none are wanted.
    Q_INVOKABLE QString shotDir() const { return qEnvironmentVariable("TEMBRIX_UI_SHOTS"); }
    Q_INVOKABLE QString scheme() const { return qEnvironmentVariable("TEMBRIX_COLOR_SCHEME", QStringLiteral("light")); }

    // --- text from outside ---
    Q_INVOKABLE QString notificationBody(const QString &text, bool markup) const
    {
        return tembrix::notificationBody(text, markup);
    }

    // Every Text, TextEdit and TextArea the module declares that does not set its textFormat,
    // as "file:line": an item left to guess renders markup in whatever it is given.
    Q_INVOKABLE QStringList textsWithoutFormat() const
    {
        static const QRegularExpression opening(
            QStringLiteral("^\\s*(?:[\\w.]+:\\s*)?(Text|TextEdit|TextArea)\\s*\\{"));
        static const QRegularExpression format(QStringLiteral("^\\s*textFormat\\s*:"));
        QStringList missing;
        int files = 0;
        QDirIterator it(QStringLiteral(":/qt/qml/Tembrix"), {QStringLiteral("*.qml")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            ++files;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                return {QStringLiteral("unreadable ") + path};
            const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
            for (int i = 0; i < lines.size(); ++i) {
                if (!opening.match(lines.at(i)).hasMatch())
                    continue;
                // The item's own lines: one brace deep, up to its closing brace.
                int depth = 0;
                bool found = false;
                for (int j = i; j < lines.size(); ++j) {
                    if (depth == 1 && format.match(lines.at(j)).hasMatch())
                        found = true;
                    depth += int(lines.at(j).count(QLatin1Char('{'))) - int(lines.at(j).count(QLatin1Char('}')));
                    if (depth <= 0)
                        break;
                }
                if (!found)
                    missing.append(QStringLiteral("%1:%2").arg(path).arg(i + 1));
            }
        }
        if (files < 20)
            missing.append(QStringLiteral("only %1 QML files found").arg(files));
        return missing;
    }

    // --- pairing page ---
    // The page's view of the machine: the local addresses (the test namespace has none) and
    // time-outs short enough that an attempt against a silent port ends in a moment.
    Q_INVOKABLE void pairingSetup(const QStringList &localIps, int timeoutMs)
    {
        PairingController::setLocalIpsForTesting(localIps);
        const std::chrono::milliseconds timeout(timeoutMs);
        PairingController::setTimeoutsForTesting(PeerTimeouts{timeout, timeout});
    }

    // Waits (at most `ms`) until no pairing attempt or image scan runs, abandoned ones included.
    Q_INVOKABLE bool pairingSettled(int ms)
    {
        return QTest::qWaitFor([] { return PairingController::tasksRunning() == 0; }, ms);
    }

    // The remembered manual devices, "fingerprint ip:port alias https" each.
    Q_INVOKABLE QStringList manualDevices() const
    {
        QStringList out;
        for (const ManualDeviceRecord &r : m_c.devicePreferences().state().manualDevices.values())
            out.append(QStringLiteral("%1 %2:%3 %4 %5")
                           .arg(r.fingerprint, r.ip, QString::number(r.port), r.alias,
                                r.https ? QStringLiteral("1") : QStringLiteral("0")));
        return out;
    }

    Q_INVOKABLE QStringList listedPeers() const
    {
        QStringList out;
        for (const Device &d : m_c.nearbyDevices().deviceList())
            out.append(d.fingerprint);
        return out;
    }

    // No peer listed and none remembered (the receiver stays up).
    Q_INVOKABLE void forgetPeers()
    {
        m_c.nearbyDevices().dispatch(ClearDevicesAction{});
        m_c.devicePreferences().reset();
    }

    Q_INVOKABLE void setAlias(const QString &alias) { m_c.settings().setAlias(alias); }
    Q_INVOKABLE QString path(const QString &name) const { return m_dir + QLatin1Char('/') + name; }
    Q_INVOKABLE void setClipboardText(const QString &text) { QGuiApplication::clipboard()->setText(text); }
    Q_INVOKABLE QString clipboardText() const { return QGuiApplication::clipboard()->text(); }
    Q_INVOKABLE void setClipboardImage(const QString &path) { QGuiApplication::clipboard()->setImage(QImage(path)); }
    // --- end of pairing page ---

    // --- browser link ---
    // Puts `controller` (a WebShareController) in the state `s` describes, as if the service had
    // reported it: mode, links, https, fingerprint, pinRequired, error, admitted, shared
    // [{name, size}], waiting [{id, address, kind}].
    Q_INVOKABLE void showWebState(QObject *controller, const QVariantMap &s)
    {
        auto *c = qobject_cast<WebShareController *>(controller);
        if (!c)
            return;
        WebShareState state;
        const QString mode = s.value(QStringLiteral("mode")).toString();
        state.mode = mode == QLatin1String("share")     ? WebShareMode::share
                     : mode == QLatin1String("receive") ? WebShareMode::receive
                                                        : WebShareMode::off;
        state.links = s.value(QStringLiteral("links")).toStringList();
        state.https = s.value(QStringLiteral("https")).toBool();
        state.fingerprint = s.value(QStringLiteral("fingerprint")).toString();
        state.pinRequired = s.value(QStringLiteral("pinRequired")).toBool();
        state.error = s.value(QStringLiteral("error")).toString();
        state.admitted = s.value(QStringLiteral("admitted")).toStringList();
        for (const QVariant &v : s.value(QStringLiteral("shared")).toList()) {
            const QVariantMap f = v.toMap();
            // The id follows the name: the same list twice is the same offer.
            state.shared.append(CrossFile{QStringLiteral("id-") + f.value(QStringLiteral("name")).toString(),
                                          f.value(QStringLiteral("name")).toString(),
                                          f.value(QStringLiteral("size")).toLongLong(), QString(), std::nullopt,
                                          std::nullopt});
        }
        for (const QVariant &v : s.value(QStringLiteral("waiting")).toList()) {
            const QVariantMap w = v.toMap();
            state.waiting.append(WebBrowserRequest{w.value(QStringLiteral("id")).toString(),
                                                   w.value(QStringLiteral("address")).toString(),
                                                   w.value(QStringLiteral("kind")).toString()});
        }
        c->show(state);
    }

    // The browser link's own server on a free port of loopback, sharing nothing yet.
    Q_INVOKABLE void webSetup() { m_c.settings().setWebPort(test::freePort()); }

    // Files for a share: the selection holds these files (made in the rig's folder).
    Q_INVOKABLE void selectFiles(const QStringList &names)
    {
        QList<CrossFile> files;
        for (const QString &name : names) {
            const QString path = makeFile(name, 1000).toLocalFile();
            files.append(CrossFile{QUuid::createUuid().toString(QUuid::WithoutBraces), name, 1000,
                                   QStringLiteral("application/octet-stream"), path, std::nullopt});
        }
        m_c.selectedFiles().clear();
        m_c.selectedFiles().addFiles(files);
    }

    // A browser's GET of `url` (on loopback) saying it is `userAgent`, following redirects with
    // the cookies they set, as a browser would: {status, body}; status 0 when nothing answered.
    Q_INVOKABLE QVariantMap webGet(const QUrl &url, const QString &userAgent)
    {
        QUrl target = url;
        QByteArray cookies;
        for (int hop = 0; hop < 4; ++hop) {
            test::HttpTestClient client;
            if (!client.connectTo(quint16(target.port()), std::nullopt, 2000))
                return {{QStringLiteral("status"), 0}};
            HttpHeaderList headers{{"Host", target.authority().toUtf8()}, {"User-Agent", userAgent.toUtf8()}};
            if (!cookies.isEmpty())
                headers.append({"Cookie", cookies});
            client.send(test::HttpTestClient::request("GET", target.path(QUrl::FullyEncoded).toUtf8(), headers));
            const auto answer = client.waitResponse(5000);
            if (!answer)
                return {{QStringLiteral("status"), 0}};
            for (const auto &[name, value] : answer->headers) {
                if (name.compare("Set-Cookie", Qt::CaseInsensitive) == 0)
                    cookies += (cookies.isEmpty() ? "" : "; ") + value.split(';').constFirst();
            }
            const auto location = answer->header("Location");
            if (answer->status / 100 != 3 || !location)
                return {{QStringLiteral("status"), answer->status},
                        {QStringLiteral("body"), QString::fromUtf8(answer->body)}};
            target = target.resolved(QUrl(QString::fromUtf8(*location)));
        }
        return {{QStringLiteral("status"), 0}};
    }

    Q_INVOKABLE QString webPeerText(const QString &text, int limit) const
    {
        return WebShareController::peerText(text, limit);
    }
    Q_INVOKABLE QString webPeerAddress(const QString &text) const { return WebShareController::peerAddress(text); }
    Q_INVOKABLE QString webFingerprint(const QString &text) const
    {
        return WebShareController::groupedFingerprint(text);
    }
    // --- end of browser link ---

private:
    AppServices &m_c;
    QString m_dir;
    // Made-up peers without a port: fingerprint -> the endpoint slot it was given.
    QHash<QString, int> m_peerSlots;
    std::unique_ptr<test::PortHolder> m_holder;
    std::vector<std::unique_ptr<test::HttpTestClient>> m_clients;
    QList<test::SentFile> m_proposed;
    std::optional<test::Grant> m_grant;
    std::unique_ptr<test::ServerRig> m_receiver;
    std::vector<std::unique_ptr<test::ServerRig>> m_receivers;
    std::unique_ptr<QTcpServer> m_silent;
};

class Setup : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    void applicationAvailable()
    {
        test::isolate();
        NearbyDevicesModel::setDefaultFoldInterval(0);
        m_container = test::makeServices(m_dir.filePath(QStringLiteral("t.conf")),
                                         StoredSecurityContext{QString(), QString(), QStringLiteral("own")},
                                         AppServices::Options{m_dir.filePath(QStringLiteral("downloads")), {}});
        m_container->settings().setAlias(QStringLiteral("Test desk"));
        // Whatever starts the server (a reset too) listens on loopback only.
        m_container->server().setBindAddress(QHostAddress(QHostAddress::LocalHost));
        m_container->webShare().setBindAddress(QHostAddress(QHostAddress::LocalHost));
        m_controller = std::make_unique<AppController>(*m_container);
        m_rig = std::make_unique<Rig>(*m_container, m_dir.path());
        Theme::installFonts();
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        qmlRegisterSingletonInstance("TembrixTest", 1, 0, "Rig", m_rig.get());
    }

    void cleanupTestCase()
    {
        m_rig.reset();
        m_controller.reset();
        m_container.reset();
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<AppServices> m_container;
    std::unique_ptr<AppController> m_controller;
    std::unique_ptr<Rig> m_rig;
};

QUICK_TEST_MAIN_WITH_SETUP(tst_components, Setup)

#include "tst_components.moc"
