// Bytes as a client on the network sends them, read by the real server (parser, limits, router
// and the receive API) in a container of its own that accepts every proposal at once.
//
// Input: up to four parts separated by "~~NEXT~~\n", each sent on a new connection. A part
// that holds a complete request must be answered; later parts may name the session, the first
// file and its token of the last proposal answered as {sid}, {fid} and {token}, so uploads and
// cancels reach a live session. The last part, or one that is no complete request, is sent and
// the connection half-closed: the server must then close it. Afterwards no file under the
// receive folder may be a temporary one or lie outside a category folder.
// The server listens on 127.0.0.1 only.

#include "app/app_services.h"
#include "fuzz_support.h"
#include "http_test_client.h"
#include "store/persistence_service.h"
#include "store/security_service.h"
#include "store/settings_service.h"
#include "test_env.h"
#include "transfer/server_service.h"
#include "util/file_saver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <http_parser.h>
#include <sys/socket.h>

using namespace tembrix;
using namespace std::chrono_literals;

namespace {

constexpr int kMaxParts = 4;
constexpr int kAnswerWaitMs = 5000;

quint16 freePort()
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = quint16(QRandomGenerator::global()->bounded(20000, 32000));
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port))
            return port;
    }
    fuzz::violated("no free port for the server");
}

struct Rig
{
    QTemporaryDir dir;
    AppServices c{PersistenceService::initialize(dir.filePath(QStringLiteral("t.conf"))),
                  StoredSecurityContext{QString(), QString(), QStringLiteral("own")},
                  AppServices::Options{dir.filePath(QStringLiteral("downloads")), {}}};

    Rig()
    {
        settings().setAlias(QStringLiteral("Receiver"));
        settings().setPort(freePort());
        settings().setHttps(false);
        ServerService::Timing timing;
        timing.bindRetryStep = 5ms;
        timing.decisionTimeout = 2s;
        server().setTiming(timing);
        server().setBindAddress(QHostAddress(QHostAddress::LocalHost));
        // A user who accepts everything, a turn after the proposal arrived.
        QObject::connect(&server(), &ServerService::stateChanged, &server(), [this] {
            const auto &session = server().state().activeSession;
            if (session && session->status == ReceiveSessionStatus::pending) {
                const QString id = session->sessionId;
                QMetaObject::invokeMethod(
                    &server(), [this, id] { server().acceptSession(id); }, Qt::QueuedConnection);
            }
        });
        test::awaitTask(server().startServer());
        if (!server().state().running)
            fuzz::violated("the server did not start");
    }

    ServerService &server() { return c.server(); }
    SettingsService &settings() { return c.settings(); }
    quint16 port() { return quint16(settings().state().port); }
    QString receiveDir() { return c.fileSaver().getReceiveDirectory(); }
};

Rig *rig = nullptr;

// True when the bytes hold at least one complete request by the server's own parser rules.
bool holdsCompleteRequest(const QByteArray &bytes)
{
    http_parser parser;
    http_parser_init(&parser, HTTP_REQUEST);
    bool complete = false;
    parser.data = &complete;
    http_parser_settings settings;
    http_parser_settings_init(&settings);
    settings.on_message_complete = [](http_parser *p) {
        *static_cast<bool *>(p->data) = true;
        return 1; // one is enough
    };
    http_parser_execute(&parser, &settings, bytes.constData(), size_t(bytes.size()));
    return complete;
}

struct Session
{
    QByteArray sid, fid, token;
};

void remember(const test::HttpTestResponse &response, Session &session)
{
    if (response.status != 200)
        return;
    try {
        const json::Json body = response.json();
        if (!body.is_object() || !body.contains("sessionId") || !body["sessionId"].is_string())
            return;
        session.sid = QByteArray::fromStdString(body["sessionId"].get<std::string>());
        session.fid.clear();
        session.token.clear();
        if (body.contains("files") && body["files"].is_object() && !body["files"].empty()) {
            const auto first = body["files"].begin();
            session.fid = QByteArray::fromStdString(first.key());
            if (first->is_string())
                session.token = QByteArray::fromStdString(first->get<std::string>());
        }
    } catch (const std::exception &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initApplication(argc, argv);
    rig = new Rig;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    static const QByteArray separator = QByteArrayLiteral("~~NEXT~~\n");
    QList<QByteArray> parts;
    for (qsizetype from = 0;;) {
        const qsizetype at = parts.size() < kMaxParts - 1 ? input.indexOf(separator, from) : -1;
        if (at < 0) {
            parts.append(input.mid(from));
            break;
        }
        parts.append(input.mid(from, at - from));
        from = at + separator.size();
    }

    Session session;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        QByteArray part = parts[i];
        part.replace("{sid}", session.sid).replace("{fid}", session.fid).replace("{token}", session.token);
        test::HttpTestClient client;
        if (!client.connectTo(rig->port()))
            fuzz::violated("the server does not take connections");
        client.send(part);
        const bool last = i == parts.size() - 1;
        if (!last && holdsCompleteRequest(part)) {
            const std::optional<test::HttpTestResponse> response = client.waitResponse(kAnswerWaitMs);
            if (response)
                remember(*response, session);
            else if (client.isConnected() && !client.parseFailed())
                fuzz::violated("a complete request was not answered");
        } else {
            const QDeadlineTimer written(kAnswerWaitMs);
            while (client.socket()->bytesToWrite() > 0 && !written.hasExpired()) {
                client.socket()->flush();
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            }
            ::shutdown(int(client.socket()->socketDescriptor()), SHUT_WR);
            if (!client.waitDisconnected(kAnswerWaitMs))
                fuzz::violated("a half-closed connection was kept open");
        }
    }

    // Back to an idle receiver for the next input. A transfer that broke off removes its
    // temporary file as it unwinds.
    rig->server().clearActiveSession();
    const QString root = QDir(rig->receiveDir()).canonicalPath();
    const auto temporaryFiles = [&] {
        QDirIterator it(root, {QStringLiteral(".tembrix-*")}, QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        return it.hasNext();
    };
    const QDeadlineTimer deadline(kAnswerWaitMs);
    do
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    while (temporaryFiles() && !deadline.hasExpired());
    if (temporaryFiles())
        fuzz::violated("a temporary file outlived its transfer");

    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo file(it.next());
        if (QFileInfo(file.canonicalPath()).canonicalPath() != root)
            fuzz::violated("a received file lies outside a category folder");
        QFile::remove(file.filePath());
    }
    return 0;
}
