#pragma once

// Shared by the receive server tests: a service container around a ServerService with its own
// settings file and downloads folder, and the small request builders the tests use.

#include "app/app_services.h"
#include "http_test_client.h"
#include "store/device_preferences_service.h"
#include "store/history_service.h"
#include "store/persistence_service.h"
#include "store/security_service.h"
#include "store/settings_service.h"
#include "test_env.h"
#include "transfer/server_service.h"
#include "transfer/transfer_engine.h"
#include "util/file_saver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <vector>

namespace tembrix::test {

using namespace std::chrono_literals;

constexpr int kWaitMs = 15000;

inline QByteArray api(const char *route)
{
    return QByteArrayLiteral("/api/tembrix/v2/") + route;
}

// Ports for test servers come from below the system's ephemeral range (32768 and up on
// Linux), so the outgoing connections of this and other programs do not take them meanwhile.
constexpr int kPortRangeFirst = 20000;
constexpr int kPortRangeEnd = 32000;

inline bool portIsFree(quint16 port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, port);
}

// A port nobody listens on right now; 0 when none was found.
inline quint16 freePort()
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto port = quint16(QRandomGenerator::global()->bounded(kPortRangeFirst, kPortRangeEnd));
        if (portIsFree(port))
            return port;
    }
    return 0;
}

// Keeps consecutive ports taken by listening sockets on loopback, as another program would.
class PortHolder
{
public:
    // Takes `count` consecutive ports, from `base` when given, else from a base whose next
    // `spare` ports are free as well (for a server that moves on). base() is 0 when they could
    // not all be taken.
    explicit PortHolder(int count, quint16 base = 0, int spare = 2)
    {
        if (base != 0) {
            if (holdRange(base, count))
                m_base = base;
            return;
        }
        for (int attempt = 0; attempt < 100 && m_base == 0; ++attempt) {
            const auto from =
                quint16(QRandomGenerator::global()->bounded(kPortRangeFirst, kPortRangeEnd - count - spare));
            bool spareFree = true;
            for (int i = 0; i < spare && spareFree; ++i)
                spareFree = portIsFree(quint16(from + count + i));
            if (spareFree && holdRange(from, count))
                m_base = from;
        }
    }
    quint16 base() const { return m_base; }
    void release() { m_sockets.clear(); }

private:
    bool holdRange(quint16 from, int count)
    {
        m_sockets.clear();
        for (int i = 0; i < count; ++i) {
            auto socket = std::make_unique<QTcpServer>();
            if (!socket->listen(QHostAddress::LocalHost, quint16(from + i))) {
                m_sockets.clear();
                return false;
            }
            m_sockets.push_back(std::move(socket));
        }
        return true;
    }

    std::vector<std::unique_ptr<QTcpServer>> m_sockets;
    quint16 m_base = 0;
};

// The progress of the transfer on show in one direction; empty when none is on show.
struct ShownProgress
{
    TransferEngine &engine;
    bool outgoing;

    ProgressState state() const
    {
        const Transfer *shown =
            outgoing ? static_cast<const Transfer *>(engine.outgoing().get()) : engine.incoming().get();
        return shown ? shown->progress().state() : ProgressState{};
    }
};

// A receiver: the services, settings (alias "Receiver"), a downloads folder of its own (unless
// `options` names one) and the server service with a short bind retry step. Stops the server when it goes.
class ServerRig
{
public:
    explicit ServerRig(const StoredSecurityContext &identity, bool https = false, quint16 port = 0,
                       AppServices::Options options = {})
        : c(PersistenceService::initialize(m_dir.filePath(QStringLiteral("t.conf"))), identity,
            withDownloads(std::move(options)))
    {
        QVERIFY(m_dir.isValid());
        settings().setAlias(QStringLiteral("Receiver"));
        settings().setPort(port != 0 ? port : freePort());
        settings().setHttps(https);
        ServerService::Timing timing;
        timing.bindRetryStep = 5ms;
        server().setTiming(timing);
        server().setBindAddress(QHostAddress(QHostAddress::LocalHost));
    }

    ~ServerRig()
    {
        if (stopOnExit)
            awaitTask(server().stopServer());
    }

    ServerRig(const ServerRig &) = delete;
    ServerRig &operator=(const ServerRig &) = delete;

    ServerService &server() { return c.server(); }
    SettingsService &settings() { return c.settings(); }
    HistoryService &history() { return c.history(); }
    // The progress of the transfer on show that this device receives, or sends.
    ShownProgress progress() { return {c.transfers(), false}; }
    ShownProgress sentProgress() { return {c.transfers(), true}; }
    DevicePreferencesService &preferences() { return c.devicePreferences(); }
    const ServerState &state() { return server().state(); }
    quint16 port() { return quint16(settings().state().port); }
    QString fingerprint() { return settings().state().fingerprint; }

    bool start()
    {
        awaitTask(server().startServer());
        return server().state().running;
    }

    void setTiming(std::chrono::milliseconds decisionTimeout)
    {
        ServerService::Timing timing;
        timing.bindRetryStep = 5ms;
        timing.decisionTimeout = decisionTimeout;
        server().setTiming(timing);
    }

    QString downloadsDir() const { return m_dir.filePath(QStringLiteral("downloads")); }

    AppServices::Options withDownloads(AppServices::Options options) const
    {
        if (options.downloadsDirectory.isEmpty())
            options.downloadsDirectory = downloadsDir();
        return options;
    }
    QString receiveDir() const { return m_dir.filePath(QStringLiteral("downloads/Tembrix")); }
    QString configFile() const { return m_dir.filePath(QStringLiteral("t.conf")); }

    // Every file under the receive folder, as "<category>/<name>", sorted.
    QStringList receivedFiles() const
    {
        QStringList out;
        QDirIterator it(receiveDir(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            out.append(QDir(receiveDir()).relativeFilePath(it.next()));
        out.sort();
        return out;
    }

    // A connection to this server; over TLS (presenting `identity` when given) when it runs
    // HTTPS. Null when it could not be made.
    std::unique_ptr<HttpTestClient> connect(const std::optional<StoredSecurityContext> &identity = std::nullopt)
    {
        auto client = std::make_unique<HttpTestClient>();
        const bool https = settings().state().https;
        if (!client->connectTo(port(), https ? std::optional(clientTlsConfiguration(identity)) : std::nullopt))
            return nullptr;
        return client;
    }

    // One request on a new connection; its answer, or none.
    std::optional<HttpTestResponse> fetch(const QByteArray &raw,
                                          const std::optional<StoredSecurityContext> &identity = std::nullopt)
    {
        auto client = connect(identity);
        if (!client)
            return std::nullopt;
        client->send(raw);
        return client->waitResponse(kWaitMs);
    }

private:
    // Before the services, so the files outlive the services that use them.
    QTemporaryDir m_dir;

public:
    AppServices c;
    // Off: the services go with the server still running, as at an abrupt shutdown.
    bool stopOnExit = true;
};

// One file a sender proposes, with its content.
struct SentFile
{
    QString id;
    QString name;
    QString type;
    QByteArray bytes;
};

// A sender's registration payload as a prepare-upload "info".
inline json::Json senderInfo(const QString &fingerprint, const QString &alias = QStringLiteral("Sender"))
{
    json::Json info = json::Json::object();
    info["alias"] = json::utf8(alias);
    info["version"] = "2.1";
    info["fingerprint"] = json::utf8(fingerprint);
    info["port"] = 53317;
    info["deviceModel"] = "Laptop";
    info["deviceType"] = "desktop";
    info["protocol"] = "http";
    info["download"] = false;
    return info;
}

inline QByteArray proposalBody(const QString &fingerprint, const QList<SentFile> &files)
{
    json::Json body = json::Json::object();
    body["info"] = senderInfo(fingerprint);
    json::Json map = json::Json::object();
    for (const SentFile &f : files) {
        json::Json file = json::Json::object();
        file["id"] = json::utf8(f.id);
        file["fileName"] = json::utf8(f.name);
        file["size"] = f.bytes.size();
        file["fileType"] = json::utf8(f.type);
        map[json::utf8(f.id)] = file;
    }
    body["files"] = map;
    return json::dumpUtf8(body);
}

inline QByteArray prepareUpload(const QByteArray &body)
{
    return HttpTestClient::request("POST", api("prepare-upload"), {{"Content-Type", "application/json; charset=utf-8"}},
                                   body);
}

inline QByteArray uploadTarget(const QString &sessionId, const QString &fileId, const QString &token)
{
    return api("upload") + "?sessionId=" + sessionId.toUtf8() + "&fileId=" + fileId.toUtf8() +
           "&token=" + token.toUtf8();
}

// The head of an upload: headers only, the body follows separately.
inline QByteArray uploadHead(const QByteArray &target, qint64 length)
{
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\n" +
           "Content-Length: " + QByteArray::number(length) + "\r\n\r\n";
}

inline QByteArray upload(const QByteArray &target, const QByteArray &body)
{
    return uploadHead(target, body.size()) + body;
}

inline QByteArray cancel(const QByteArray &query)
{
    return HttpTestClient::request("POST", api("cancel") + "?" + query);
}

// The session id and the tokens by file id of a 200 prepare-upload answer.
struct Grant
{
    QString sessionId;
    QHash<QString, QString> tokens;
    QStringList order;
};

inline Grant grantOf(const HttpTestResponse &response)
{
    Grant g;
    const json::Json body = response.json();
    g.sessionId = json::text(body.at("sessionId").get<std::string>());
    for (const auto &[id, token] : body.at("files").items()) {
        g.order.append(json::text(id));
        g.tokens.insert(json::text(id), json::text(token.get<std::string>()));
    }
    return g;
}

inline QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

inline QByteArray sha256OfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

inline QByteArray messageJson(const char *message)
{
    return QByteArrayLiteral("{\"message\":\"") + message + "\"}";
}

} // namespace tembrix::test
