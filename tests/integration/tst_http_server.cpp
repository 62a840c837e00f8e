/*
 * Integration tests that drive a real HttpServer over loopback sockets with HttpTestClient, with
 * each request dispatched through the SimpleServer routes built in routes(). initTestCase creates
 * a server identity, a client identity and the shared router once. Each test then starts its own
 * server through startServer, with TLS and limits chosen per test, and cleanup destroys that
 * server. Route handlers record what they observed in members such as the /slow counters, m_upload
 * and m_secondWriteError, which the tests poll with QTRY macros and init resets. The Gate parks
 * handlers mid-request so that tests can exercise timeouts, connection caps, disconnects and body
 * buffering while a request is still in progress.
 */
#include "http_test_client.h"
#include "network/http_server.h"
#include "network/simple_server.h"
#include "store/security_service.h"
#include "util/security_helper.h"

#include <QCoroSignal>
#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

using namespace tembrix;
using tembrix::test::HttpTestClient;
using tembrix::test::HttpTestResponse;

namespace {

// Exact path of the info route. The raw request literals in badInput_data, http10KeepAlive and
// capAdmitsByClosingIdleConnection spell the same path out by hand, so changing it here means
// changing them too.
const QByteArray kInfo = QByteArrayLiteral("/api/tembrix/v2/info");
const QByteArray kRegister = QByteArrayLiteral("/api/tembrix/v2/register");

// Built outside coroutines: g++ 12 rejects braced JSON literals inside co_await expressions.
json::Json member(const char *key, const json::Json &value)
{
    // Wraps one key and value in an object, giving the small one-field bodies that several routes
    // answer with.
    json::Json body = json::Json::object();
    body[key] = value;
    return body;
}

QString str(const json::Json &value)
{
    // Gives an empty QString for any non-string value, including a missing key or null, so
    // comparisons against expected text never throw on an absent field.
    return value.is_string() ? json::text(value.get<std::string>()) : QString();
}

} // namespace

// Lets a test decide when a waiting handler goes on.
class Gate : public QObject
{
    Q_OBJECT
public:
    // Every coroutine that is suspended in qCoro on released at this moment resumes. A handler
    // that starts waiting only afterwards keeps waiting until the next release.
    void release() { Q_EMIT released(); }
Q_SIGNALS:
    void released();
};

// QtTest fixture: each private slot below is one test, run in declaration order, once for every
// row its _data slot adds.
class TestHttpServer : public QObject
{
    Q_OBJECT

private:
    // Filled in by the /upload handler so tests can inspect an upload after the fact or while it
    // is running.
    struct UploadResult
    {
        // Set as soon as the handler is entered, before any body byte is read, so tests can wait
        // for the request to reach its handler.
        bool started = false;
        // True only once the body has been read to its end and hashed. It stays false whenever the
        // read throws.
        bool done = false;
        // Sum of the sizes of all chunks read, compared against the Content-Length the client
        // declared.
        qint64 total = 0;
        // Largest bufferedBytes value sampled just before each readChunk, i.e. the most unread
        // body the server held at any moment.
        qint64 peakBuffered = 0;
        // Lowercase hex SHA-1 of the body, in the same form expectedSha1 returns.
        QByteArray sha1;
        // Text of the exception that ended the read, as errorText formats it. It stays empty on
        // success.
        QString error;
    };

    // Created once in initTestCase. serverTls dereferences it, so it must be set before any TLS
    // server starts.
    std::optional<StoredSecurityContext> m_serverIdentity;
    // Used when a client presents a certificate; its fingerprint is what the info route must
    // report back in that case.
    std::optional<StoredSecurityContext> m_clientIdentity;
    // Replaced by each startServer call and reset in cleanup, so every test gets a fresh listening
    // port and no connections carried over.
    std::unique_ptr<HttpServer> m_server;
    // Shared by every server the tests start. Its handlers capture this, so they write into
    // whichever test's state is current.
    std::unique_ptr<SimpleServer> m_router;
    Gate m_gate;

    // Counts entries into /slow. It is incremented before the handler parks, so a test can wait
    // for it to know the handler is waiting on the gate.
    int m_slowEntered = 0;
    // Counts clientDisconnected signals seen by /slow requests.
    int m_slowDisconnected = 0;
    // Counts /slow handlers that got past their write, whether or not the peer was still there.
    int m_slowFinished = 0;
    // Message of the exception thrown by the second write in /fail-after, which
    // handlerErrorAfterAnswer expects to be Header already sent.
    QString m_secondWriteError;
    // When true, /upload waits on the gate before its first read, so the server has to buffer
    // incoming body bytes without a consumer.
    bool m_holdUpload = false;
    // Points at the live upload request only while its handler runs, and is cleared on both the
    // success and the error path. Tests read bufferedBytes through it while the handler is parked.
    HttpRequest *m_uploadRequest = nullptr;
    UploadResult m_upload;

    std::optional<QSslConfiguration> serverTls() const
    {
        // Builds the server-side TLS configuration from the server identity; this requires
        // initTestCase to have run.
        return SecurityService(*m_serverIdentity).createServerContext();
    }

    std::optional<QSslConfiguration> clientTls(bool secure, bool withCertificate = false) const
    {
        // A plain client gets no TLS configuration at all. With withCertificate the client
        // identity is passed on, otherwise the client connects without a certificate.
        if (!secure)
            return std::nullopt;
        return test::clientTlsConfiguration(withCertificate ? m_clientIdentity : std::nullopt);
    }

    void startServer(bool tls, HttpServerLimits limits = {})
    {
        // Every request the server accepts is handed straight to the shared router, which selects
        // the handler by method and path.
        m_server = std::make_unique<HttpServer>([this](HttpRequest &r) { return m_router->handle(r); }, limits);
        m_server->listen(0, tls ? serverTls() : std::nullopt, QHostAddress(QHostAddress::LocalHost));
        QVERIFY(m_server->port() != 0);
    }

    std::optional<HttpTestResponse> get(const QByteArray &target, bool tls = false)
    {
        // One-shot GET over its own new connection, so it also proves the server still accepts
        // fresh connections after whatever the test did before.
        return test::fetch(m_server->port(), HttpTestClient::request("GET", target), clientTls(tls));
    }

    // Every route the tests need, over the real router.
    std::vector<SimpleServerRoute> routes()
    {
        // Built once by initTestCase. Several handlers capture this and report through members
        // instead of through their responses.
        std::vector<SimpleServerRoute> r;
        // Echoes what the server parsed from the request, so routing and TLS tests can check
        // method case, path, raw query, peer address, secure flag and client certificate in one
        // place.
        r.push_back({QStringLiteral("GET"), QString::fromLatin1(kInfo), [](HttpRequest &request) -> QCoro::Task<void> {
                         json::Json body = json::Json::object();
                         body["route"] = "info";
                         body["method"] = json::utf8(request.method());
                         body["path"] = json::utf8(request.path());
                         body["query"] = json::utf8(request.query());
                         body["remote"] = json::utf8(request.remoteAddress().value_or(QStringLiteral("unknown")));
                         body["secure"] = request.isSecure();
                         // The fingerprint is only present when the peer presented a certificate
                         // over TLS; otherwise JSON null is written, which clientCertificate
                         // checks with is_null.
                         if (request.peerCertificateFingerprint())
                             body["fingerprint"] = json::utf8(*request.peerCertificateFingerprint());
                         else
                             body["fingerprint"] = nullptr;
                         co_await SimpleServer::writeJson(request, 200, body);
                     }});
        r.push_back(
            {QStringLiteral("POST"), QString::fromLatin1(kRegister), [](HttpRequest &request) -> QCoro::Task<void> {
                 // Does nothing but name itself, so routing tests can tell it apart from info.
                 co_await SimpleServer::writeJson(request, 200, member("route", "register"));
             }});
        r.push_back({QStringLiteral("POST"), QStringLiteral("/echo"), [](HttpRequest &request) -> QCoro::Task<void> {
                         // readBody with its default limit. Per bodyLimits, it rejects invalid
                         // UTF-8 with a 500 and a declared 17 MiB body with a 413.
                         const QString text = co_await SimpleServer::readBody(request);
                         json::Json body = json::Json::object();
                         // Length is counted in UTF-8 bytes, not QString characters, so multi-byte
                         // text reports its length on the wire.
                         body["length"] = text.toUtf8().size();
                         body["text"] = json::utf8(text);
                         co_await SimpleServer::writeJson(request, 200, body);
                     }});
        r.push_back({QStringLiteral("POST"), QStringLiteral("/limited"), [](HttpRequest &request) -> QCoro::Task<void> {
                         // Caps the body at 64 KiB: bodyLimits expects exactly 65536 bytes to be
                         // accepted and a declared 65537 to be refused with 413. The size written
                         // below is in QString units.
                         const QString text = co_await SimpleServer::readBody(request, 64 * 1024);
                         co_await SimpleServer::writeJson(request, 200, member("length", text.size()));
                     }});
        r.push_back(
            {QStringLiteral("POST"), QStringLiteral("/fail-before"), [](HttpRequest &request) -> QCoro::Task<void> {
                 // The kind query parameter selects which exception escapes the handler. A missing
                 // or unknown kind falls through to the plain runtime_error.
                 const QString kind = request.queryParameter(QStringLiteral("kind")).value_or(QString());
                 if (kind == QLatin1String("tembrix"))
                     throw TembrixError(QStringLiteral("Boom: disk full"));
                 if (kind == QLatin1String("http"))
                     throw HttpException(QStringLiteral("Upload failed (500): x"), QStringLiteral("http://h/"));
                 if (kind == QLatin1String("json"))
                     json::parse(QStringLiteral("{\"a\":"));
                 throw std::runtime_error("plain failure");
                 // Never reached, but its presence makes the lambda a coroutine, so each throw
                 // above happens inside the task rather than in the call that creates it.
                 co_return;
             }});
        r.push_back(
            {QStringLiteral("POST"), QStringLiteral("/fail-after"), [this](HttpRequest &request) -> QCoro::Task<void> {
                 // Sends a complete empty 200 first, so everything that follows happens after the
                 // client already has its answer.
                 co_await SimpleServer::writeEmpty(request);
                 try {
                     // The response has already been sent, so this write is expected to throw; the
                     // test asserts the message Header already sent.
                     co_await SimpleServer::writeJson(request, 500, member("message", "again"));
                 } catch (const std::exception &e) {
                     m_secondWriteError = errorText(e);
                 }
                 // A handler failure after the answer. The server must not write a second response
                 // for it, which handlerErrorAfterAnswer checks on the same connection.
                 throw TembrixError(QStringLiteral("failed after the answer"));
             }});
        r.push_back({QStringLiteral("GET"), QStringLiteral("/ordered"), [](HttpRequest &request) -> QCoro::Task<void> {
                         json::Json body = json::Json::object();
                         // z is inserted before a, and responseFormats expects that insertion
                         // order in the output rather than sorted keys. The 201 checks that a
                         // non-200 status passes through.
                         body["z"] = 1;
                         body["a"] = "\xc3\xa9";
                         co_await SimpleServer::writeJson(request, 201, body);
                     }});
        r.push_back({QStringLiteral("GET"), QStringLiteral("/empty"),
                     [](HttpRequest &request) -> QCoro::Task<void> { co_await SimpleServer::writeEmpty(request); }});
        r.push_back({QStringLiteral("GET"), QStringLiteral("/slow"), [this](HttpRequest &request) -> QCoro::Task<void> {
                         ++m_slowEntered;
                         // The connection uses this as its context object and simply counts
                         // signals; clientDisconnectIsSeenByHandler expects exactly one after the
                         // client leaves.
                         connect(&request, &HttpRequest::clientDisconnected, this, [this] { ++m_slowDisconnected; });
                         // Parks the handler until a test, or cleanup, releases the gate.
                         co_await qCoro(&m_gate, &Gate::released);
                         // clientDisconnectIsSeenByHandler expects m_slowFinished to reach 1 after
                         // the peer has left, so this write must return without throwing in that
                         // case.
                         co_await SimpleServer::writeJson(request, 200, member("route", "slow"));
                         ++m_slowFinished;
                     }});
        r.push_back(
            {QStringLiteral("POST"), QStringLiteral("/upload"), [this](HttpRequest &request) -> QCoro::Task<void> {
                 // Clears the result of any earlier upload, so started and done refer to this
                 // request only.
                 m_upload = {};
                 m_upload.started = true;
                 // Published before the handler may park, so a test can watch the server's buffer
                 // fill while nothing is being read.
                 m_uploadRequest = &request;
                 QCryptographicHash hash(QCryptographicHash::Sha1);
                 try {
                     if (m_holdUpload)
                         co_await qCoro(&m_gate, &Gate::released);
                     while (true) {
                         // Sampled before each read, so the peak reflects what the server held
                         // while the handler was not consuming anything.
                         m_upload.peakBuffered = std::max(m_upload.peakBuffered, request.bufferedBytes());
                         // An empty optional marks the end of the body. A lost or timed-out
                         // connection makes the call throw instead, which lands in the catch
                         // below.
                         const std::optional<QByteArray> chunk = co_await request.readChunk();
                         if (!chunk)
                             break;
                         m_upload.total += chunk->size();
                         hash.addData(*chunk);
                     }
                 } catch (const std::exception &e) {
                     m_upload.error = errorText(e);
                     m_uploadRequest = nullptr;
                     throw;
                 }
                 m_uploadRequest = nullptr;
                 m_upload.sha1 = hash.result().toHex();
                 m_upload.done = true;
                 // The reply carries the byte count and digest, so a client-side check does not
                 // rely on the members alone.
                 json::Json body = json::Json::object();
                 body["length"] = m_upload.total;
                 body["sha1"] = m_upload.sha1.toStdString();
                 co_await SimpleServer::writeJson(request, 200, body);
             }});
        return r;
    }

    // Recomputes the digest of the test pattern for size bytes, in pieces of at most 4 MiB. For 48
    // MiB plus 7 that is 12 full pieces and a final 7-byte piece; SHA-1 is streamed, so the split
    // changes memory use, not the result.
    static QByteArray expectedSha1(qint64 size)
    {
        QCryptographicHash hash(QCryptographicHash::Sha1);
        for (qint64 offset = 0; offset < size; offset += 4 * 1024 * 1024)
            hash.addData(test::patternBytes(offset, std::min<qint64>(4 * 1024 * 1024, size - offset)));
        return hash.result().toHex();
    }

private Q_SLOTS:
    // Runs once before all tests: the router needs only this, so it is built once and reused by
    // every server started later.
    void initTestCase()
    {
        m_serverIdentity = security_helper::generate();
        m_clientIdentity = security_helper::generate();
        m_router = std::make_unique<SimpleServer>(routes());
    }

    // Runs before each test and each data row, so counters or an upload result from the previous
    // one can never satisfy a QTRY in the next.
    void init()
    {
        m_slowEntered = m_slowDisconnected = m_slowFinished = 0;
        m_secondWriteError.clear();
        m_holdUpload = false;
        m_uploadRequest = nullptr;
        m_upload = {};
    }

    // Runs after each test and data row, even a failed one, so no server or parked handler
    // survives into the next test.
    void cleanup()
    {
        // Handlers still waiting on the gate finish against a closed connection.
        m_server.reset();
        m_gate.release();
        // Handlers resumed by the release get a pass of the event loop here before the next test
        // starts.
        QCoreApplication::processEvents();
    }

    // Covers method matching, which is case-insensitive, and path matching, which is exact and
    // case-sensitive. A query is left out of matching but reported as sent, and a wrong method
    // gives 404 like an unknown path.
    void routing_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("query");

        QTest::newRow("GET info") << QByteArray("GET") << kInfo << 200 << "info"
                                  << "";
        QTest::newRow("lower-case get") << QByteArray("get") << kInfo << 200 << "info"
                                        << "";
        QTest::newRow("mixed-case Get") << QByteArray("Get") << kInfo << 200 << "info"
                                        << "";
        // The query stays raw in the info answer: %20 is not decoded.
        QTest::newRow("query ignored") << QByteArray("GET") << kInfo + "?a=1&b=x%20y" << 200 << "info"
                                       << "a=1&b=x%20y";
        QTest::newRow("POST register") << QByteArray("POST") << kRegister << 200 << "register"
                                       << "";
        QTest::newRow("POST on info") << QByteArray("POST") << kInfo << 404 << ""
                                      << "";
        QTest::newRow("GET on register") << QByteArray("GET") << kRegister << 404 << ""
                                         << "";
        QTest::newRow("trailing slash") << QByteArray("GET") << kInfo + "/" << 404 << ""
                                        << "";
        QTest::newRow("path case differs") << QByteArray("GET") << QByteArray("/API/tembrix/v2/info") << 404 << ""
                                           << "";
        QTest::newRow("prefix only") << QByteArray("GET") << QByteArray("/api/tembrix/v2") << 404 << ""
                                     << "";
        // DELETE has no route at this path, so the answer is the generic 404 rather than a
        // method-specific error.
        QTest::newRow("unknown route") << QByteArray("DELETE") << kInfo << 404 << ""
                                       << "";
    }

    void routing()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(int, status);
        QFETCH(QString, route);
        QFETCH(QString, query);
        // Each row starts its own server; cleanup destroys it afterwards.
        startServer(false);

        const auto response = test::fetch(m_server->port(), HttpTestClient::request(method, target));
        QVERIFY(response);
        QCOMPARE(response->status, status);
        // Even the 404 answer is JSON with this content type.
        QCOMPARE(response->header("content-type").value_or(QByteArray()),
                 QByteArray("application/json; charset=utf-8"));
        const json::Json body = response->json();
        if (status == 404) {
            // The exact bytes of the 404 body are pinned, not just its parsed content.
            QCOMPARE(response->body, QByteArray(R"({"message":"Not found"})"));
            return;
        }
        QCOMPARE(str(body["route"]), route);
        if (route == QLatin1String("info")) {
            // The handler sees the method as sent, for example get in lower case, even though
            // routing matched it case-insensitively.
            QCOMPARE(str(body["method"]), QString::fromLatin1(method)); // as sent
            QCOMPARE(str(body["path"]), QString::fromLatin1(kInfo));
            QCOMPARE(str(body["query"]), query);
            // The client connects over IPv4 loopback, which is also the only address startServer
            // binds.
            QCOMPARE(str(body["remote"]), QStringLiteral("127.0.0.1"));
        }
    }

    void responseFormats()
    {
        startServer(false);
        const auto ordered = get("/ordered");
        QVERIFY(ordered);
        QCOMPARE(ordered->status, 201);
        QCOMPARE(ordered->header("content-type").value_or(QByteArray()), QByteArray("application/json; charset=utf-8"));
        QCOMPARE(ordered->body, QByteArray("{\"z\":1,\"a\":\"\xc3\xa9\"}")); // key order kept, UTF-8

        const auto empty = get("/empty");
        QVERIFY(empty);
        QCOMPARE(empty->status, 200);
        QVERIFY(empty->body.isEmpty());
        QVERIFY(!empty->header("content-type"));
        // An empty answer still carries an explicit zero length, so a keep-alive client knows
        // where it ends.
        QCOMPARE(empty->header("content-length").value_or(QByteArray()), QByteArray("0"));
    }

    // Each row names the exception the handler throws and the message the 500 body must carry. The
    // HttpException row shows that message including the type name and uri.
    void handlerErrorBeforeAnswer_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("TembrixError") << QByteArray("tembrix") << "Boom: disk full";
        QTest::newRow("HttpException") << QByteArray("http")
                                       << "HttpException: Upload failed (500): x, uri = http://h/";
        QTest::newRow("std::runtime_error") << QByteArray("plain") << "plain failure";
    }

    void handlerErrorBeforeAnswer()
    {
        QFETCH(QByteArray, kind);
        QFETCH(QString, message);
        startServer(false);
        HttpTestClient client;
        // Uses one persistent client, unlike fetch, so the same connection can be reused after the
        // error.
        QVERIFY(client.connectTo(m_server->port()));
        client.send(HttpTestClient::request("POST", "/fail-before?kind=" + kind));
        const auto failed = client.waitResponse();
        QVERIFY(failed);
        QCOMPARE(failed->status, 500);
        // message() reads the error text out of the JSON error body.
        QCOMPARE(failed->message(), message);

        // The connection stays usable.
        client.send(HttpTestClient::request("GET", kInfo));
        const auto next = client.waitResponse();
        QVERIFY(next);
        QCOMPARE(next->status, 200);
    }

    // The JSON row is kept separate because the parser's full text is not pinned, only that it
    // mentions parse error.
    void parserErrorTextReaches500()
    {
        startServer(false);
        const auto response = test::fetch(m_server->port(), HttpTestClient::request("POST", "/fail-before?kind=json"));
        QVERIFY(response);
        QCOMPARE(response->status, 500);
        // The full message is printed on failure, to show what the parser actually said.
        QVERIFY2(response->message().contains(QLatin1String("parse error")), qPrintable(response->message()));
    }

    void handlerErrorAfterAnswer_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::newRow("http") << false;
        QTest::newRow("https") << true;
    }

    // Run over plain HTTP and TLS, since a stray second write would corrupt the stream differently
    // on each.
    void handlerErrorAfterAnswer()
    {
        QFETCH(bool, tls);
        startServer(tls);
        HttpTestClient client;
        QVERIFY(client.connectTo(m_server->port(), clientTls(tls)));
        client.send(HttpTestClient::request("POST", "/fail-after"));
        const auto first = client.waitResponse();
        QVERIFY(first);
        QCOMPARE(first->status, 200);
        QVERIFY(first->body.isEmpty());
        // QTRY, because the handler keeps running after the client already has its response.
        QTRY_COMPARE(m_secondWriteError, QStringLiteral("Header already sent"));

        // Had anything been written a second time, it would arrive here instead of the info answer.
        client.send(HttpTestClient::request("GET", kInfo));
        const auto second = client.waitResponse();
        QVERIFY(second);
        QCOMPARE(second->status, 200);
        QCOMPARE(str(second->json()["route"]), QStringLiteral("info"));
        // No parse failure and nothing left queued means neither the failed write nor the
        // exception put extra bytes on the wire.
        QVERIFY(!client.parseFailed());
        QCOMPARE(client.responsesQueued(), 0);
    }

    void keepAlive_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::newRow("http") << false;
        QTest::newRow("https") << true;
    }

    void keepAlive()
    {
        QFETCH(bool, tls);
        startServer(tls);
        HttpTestClient client;
        QVERIFY(client.connectTo(m_server->port(), clientTls(tls)));
        // Five requests in turn on one connection; the connection must still be open after each
        // answer.
        for (int i = 0; i < 5; ++i) {
            const QByteArray text = "message " + QByteArray::number(i);
            client.send(HttpTestClient::request("POST", "/echo", {}, text));
            const auto response = client.waitResponse();
            QVERIFY(response);
            QCOMPARE(response->status, 200);
            QCOMPARE(str(response->json()["text"]), QString::fromLatin1(text));
            QVERIFY(client.isConnected());
        }
        // Pipelined: answered in order, one after the other.
        client.send(HttpTestClient::request("GET", kInfo) + HttpTestClient::request("POST", "/echo", {}, "abc") +
                    HttpTestClient::request("POST", kRegister) + HttpTestClient::request("GET", "/missing"));
        const auto a = client.waitResponse();
        const auto b = client.waitResponse();
        const auto c = client.waitResponse();
        const auto d = client.waitResponse();
        QVERIFY(a && b && c && d);
        QCOMPARE(str(a->json()["route"]), QStringLiteral("info"));
        QCOMPARE(str(b->json()["text"]), QStringLiteral("abc"));
        QCOMPARE(str(c->json()["route"]), QStringLiteral("register"));
        QCOMPARE(d->status, 404);
        // All the traffic above used one connection, so the server must be holding exactly one.
        QCOMPARE(m_server->connectionCount(), 1);
        QVERIFY(!client.parseFailed());
    }

    // Shows that a handler parked on the gate holds up only its own connection.
    void slowHandlerDoesNotBlockOthers()
    {
        startServer(false);
        HttpTestClient slow;
        QVERIFY(slow.connectTo(m_server->port()));
        slow.send(HttpTestClient::request("GET", "/slow"));
        // Waiting for entry guarantees the handler is parked before the other requests go out.
        QTRY_COMPARE(m_slowEntered, 1);

        // Served while the slow handler waits.
        for (int i = 0; i < 3; ++i) {
            // Each get opens its own connection and must be answered while /slow is still parked.
            const auto other = get(kInfo);
            QVERIFY(other);
            QCOMPARE(other->status, 200);
        }
        // Nothing reached the slow client early, and its handler has not finished.
        QCOMPARE(slow.responsesQueued(), 0);
        QCOMPARE(m_slowFinished, 0);

        m_gate.release();
        const auto answered = slow.waitResponse();
        QVERIFY(answered);
        QCOMPARE(str(answered->json()["route"]), QStringLiteral("slow"));
        // A normal completion must not be reported as a client disconnect.
        QCOMPARE(m_slowDisconnected, 0);
    }

    void clientDisconnectIsSeenByHandler()
    {
        startServer(false);
        {
            HttpTestClient client;
            QVERIFY(client.connectTo(m_server->port()));
            client.send(HttpTestClient::request("GET", "/slow"));
            QTRY_COMPARE(m_slowEntered, 1);
        } // the client goes away while its handler waits
        QTRY_COMPARE(m_slowDisconnected, 1);
        // The server drops the connection as soon as the peer leaves, without waiting for the
        // handler.
        QTRY_COMPARE(m_server->connectionCount(), 0);
        m_gate.release(); // its answer goes nowhere, quietly
        QTRY_COMPARE(m_slowFinished, 1);
        const auto after = get(kInfo);
        // The server keeps serving new connections after the abandoned request.
        QVERIFY(after && after->status == 200);
    }

    void streamedUpload_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<qint64>("size");
        // 200 MiB over plain HTTP is far more than the server may buffer, so backpressure must
        // hold for the whole upload.
        QTest::newRow("http 200 MiB") << false << qint64(200) * 1024 * 1024;
        // Over TLS, 48 MiB plus 7 bytes makes the last streamed piece a partial one.
        QTest::newRow("https 48 MiB") << true << qint64(48) * 1024 * 1024 + 7;
    }

    void streamedUpload()
    {
        QFETCH(bool, tls);
        QFETCH(qint64, size);
        // Default limits; only maxBufferedBodyBytes is read, as the bound the server's buffer must
        // reach and not exceed.
        const HttpServerLimits limits;
        startServer(tls, limits);
        // Set before the request goes out, so the handler parks before its first read.
        m_holdUpload = true;

        HttpTestClient client;
        QVERIFY(client.connectTo(m_server->port(), clientTls(tls)));
        // The header is written by hand so Content-Length states the exact size, and the body
        // follows as a separate stream.
        client.send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                    QByteArray::number(size) + "\r\n\r\n");
        // Streams the deterministic pattern for size bytes, the same data expectedSha1 hashes.
        client.streamBody(size, &test::patternBytes);

        // The handler does not read yet: the server fills its buffer up to the bound and stops.
        QTRY_VERIFY_WITH_TIMEOUT(m_uploadRequest && m_uploadRequest->bufferedBytes() >= limits.maxBufferedBodyBytes,
                                 10000);
        // The client has not been able to write everything, which shows the server stopped reading
        // once its buffer was full.
        QVERIFY(!client.streamDone());
        m_gate.release();

        // The long timeout leaves room for the 200 MiB case.
        const auto response = client.waitResponse(120000);
        QVERIFY(response);
        QCOMPARE(response->status, 200);
        QVERIFY(m_upload.done);
        QCOMPARE(m_upload.total, size);
        // Matching byte count and digest show no chunk was lost, duplicated or reordered while the
        // server throttled the socket.
        QCOMPARE(m_upload.sha1, expectedSha1(size));
        // Never more unread body in memory than the bound plus one socket read.
        QVERIFY2(m_upload.peakBuffered <= limits.maxBufferedBodyBytes + 256 * 1024,
                 qPrintable(QString::number(m_upload.peakBuffered)));
    }

    // Covers the three cases: plain HTTP, TLS without a client certificate, and TLS with one.
    void clientCertificate_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<bool>("presentCertificate");
        QTest::newRow("http") << false << false;
        QTest::newRow("https without certificate") << true << false;
        QTest::newRow("https with certificate") << true << true;
    }

    void clientCertificate()
    {
        QFETCH(bool, tls);
        QFETCH(bool, presentCertificate);
        startServer(tls);
        const auto response =
            test::fetch(m_server->port(), HttpTestClient::request("GET", kInfo), clientTls(tls, presentCertificate));
        QVERIFY(response);
        QCOMPARE(response->status, 200);
        const json::Json body = response->json();
        // The info route reports isSecure, which must follow the transport the server was started
        // with.
        QCOMPARE(body["secure"].get<bool>(), tls);
        QCOMPARE(str(body["remote"]), QStringLiteral("127.0.0.1"));
        if (presentCertificate) {
            // The server must report the fingerprint of the exact certificate the client
            // presented.
            QCOMPARE(str(body["fingerprint"]), m_clientIdentity->fingerprint);
        } else {
            // A TLS client without a certificate is still served; it just has no fingerprint.
            QVERIFY(body["fingerprint"].is_null());
        }
    }

    void badInput_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // Every row below expects an answer, and after it the server closes the connection.
        QTest::addColumn<int>("status"); // 0: closed without an answer

        // 70 KiB, used as a header value and as a path, to push the head past the server's size
        // limits.
        const QByteArray bigValue(70 * 1024, 'a');
        QByteArray manyHeaders = "GET /api/tembrix/v2/info HTTP/1.1\r\n";
        // 3000 lines of 36 to 39 bytes each, about 113 KiB of headers in all.
        for (int i = 0; i < 3000; ++i)
            manyHeaders += "X-Header-" + QByteArray::number(i) + ": 0123456789012345678901\r\n";
        manyHeaders += "\r\n";
        // Raw bytes that are not an HTTP request line, sent to the plain HTTP port; they must be
        // refused with 400 like any other unparsable head.
        const QByteArray tlsHello = QByteArray::fromHex("16030100a5010000a10303") + QByteArray(32, '\x42') +
                                    QByteArray::fromHex("000004c02f00ff01000074");

        QTest::newRow("garbage request line") << QByteArray("HELLO THERE\r\n\r\n") << 400;
        QTest::newRow("unknown method") << QByteArray("BREW /pot HTTP/1.1\r\n\r\n") << 400;
        QTest::newRow("header without colon") << QByteArray("GET / HTTP/1.1\r\nNoColonHere\r\n\r\n") << 400;
        QTest::newRow("control byte in header") << QByteArray("GET / HTTP/1.1\r\nX-A: a\x01"
                                                              "b\r\n\r\n")
                                                << 400;
        QTest::newRow("bad content length") << QByteArray("POST /echo HTTP/1.1\r\nContent-Length: abc\r\n\r\n") << 400;
        // Two different Content-Length values make the body length ambiguous, so the request is
        // refused outright.
        QTest::newRow("two content lengths")
            << QByteArray("POST /echo HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd") << 400;
        QTest::newRow("TLS hello on HTTP port") << tlsHello << 400;
        QTest::newRow("header too large") << "GET / HTTP/1.1\r\nX-Big: " + bigValue + "\r\n\r\n" << 431;
        QTest::newRow("request line too large") << "GET /" + bigValue + " HTTP/1.1\r\n\r\n" << 431;
        QTest::newRow("too many headers") << manyHeaders << 431;
        // The head is valid, so this error only appears once the echo handler reads the chunked
        // body, and it is expected as a 500 rather than a 400.
        QTest::newRow("bad chunk size") << QByteArray(
                                               "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n")
                                        << 500;
    }

    void badInput()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        startServer(false);

        HttpTestClient bad;
        QVERIFY(bad.connectTo(m_server->port()));
        bad.send(bytes);
        // The five-second wait bounds the rows where the server could stall instead of answering.
        const auto response = bad.waitResponse(5000);
        if (status == 0) {
            QVERIFY(!response);
        } else {
            QVERIFY(response);
            QCOMPARE(response->status, status);
            QVERIFY(!response->message().isEmpty());
        }
        // After any of these errors the server closes the connection rather than trying to read
        // another request.
        QVERIFY(bad.waitDisconnected());

        // The bad client must not stop the server from serving others.
        const auto good = get(kInfo);
        QVERIFY(good);
        QCOMPARE(good->status, 200);
    }

    void plainHttpOnHttpsPort()
    {
        startServer(true);
        HttpTestClient plain;
        // Connects without TLS to a TLS server, so the plain request reaches the TLS layer as
        // handshake bytes.
        QVERIFY(plain.connectTo(m_server->port()));
        plain.send(HttpTestClient::request("GET", kInfo));
        QVERIFY(plain.waitDisconnected());
        // A zero wait only checks that nothing already arrived: no HTTP answer was sent back
        // before the close.
        QVERIFY(!plain.waitResponse(0));

        const auto good = get(kInfo, true);
        QVERIFY(good);
        QCOMPARE(good->status, 200);
    }

    // Each row leaves the head unfinished in a different way; all must be cut once the 200 ms
    // header timeout passes.
    void headerTimeout_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("behaviour");
        QTest::newRow("silent") << false << "silent";
        QTest::newRow("trickle") << false << "trickle";
        QTest::newRow("idle after a request") << false << "idle";
        QTest::newRow("no TLS hello") << true << "silent";
        // Over TLS the handshake completes and then the head trickles in, so the timeout also
        // covers encrypted connections.
        QTest::newRow("trickle over TLS") << true << "trickle";
    }

    void headerTimeout()
    {
        QFETCH(bool, tls);
        QFETCH(QString, behaviour);
        HttpServerLimits limits;
        // Short timeout so the test ends quickly. The trickle row still sends one byte every 20
        // ms, so it is not silent when it is cut.
        limits.headerTimeout = std::chrono::milliseconds(200);
        startServer(tls, limits);

        HttpTestClient client;
        // A peer that never starts TLS is a plain TCP connection to the TLS port.
        const bool handshake = tls && behaviour != QLatin1String("silent");
        QVERIFY(client.connectTo(m_server->port(), clientTls(handshake)));
        QTimer trickle;
        const QByteArray request = HttpTestClient::request("GET", kInfo);
        int sent = 0;
        if (behaviour == QLatin1String("trickle")) {
            connect(&trickle, &QTimer::timeout, &client, [&] {
                // Stops one byte short of the full request, so the head never completes however
                // long the trickle runs.
                if (client.isConnected() && sent < request.size() - 1)
                    client.send(request.mid(sent++, 1));
            });
            trickle.start(20);
        } else if (behaviour == QLatin1String("idle")) {
            client.send(HttpTestClient::request("GET", kInfo));
            // The idle row first completes one request; the kept-alive connection must then time
            // out while it waits for the next head.
            QVERIFY(client.waitResponse());
        }
        QVERIFY(client.waitDisconnected(5000));
        // The server must have dropped its side too, not just the client.
        QTRY_COMPARE(m_server->connectionCount(), 0);

        // A new connection is still served after the timeout.
        const auto good = get(kInfo, tls);
        QVERIFY(good);
        QCOMPARE(good->status, 200);
    }

    void limitsDoNotCutRequestsInProgress()
    {
        HttpServerLimits limits;
        // With a 100 ms header timeout, the one-second wait below spans about ten timeouts.
        limits.headerTimeout = std::chrono::milliseconds(100);
        startServer(false, limits);

        // A handler that takes long (a user deciding).
        HttpTestClient waiting;
        QVERIFY(waiting.connectTo(m_server->port()));
        // The spy records whether the server ever closes this connection while its handler is
        // parked.
        QSignalSpy waitingClosed(waiting.socket(), &QAbstractSocket::disconnected);
        waiting.send(HttpTestClient::request("GET", "/slow"));

        // An upload whose sender pauses half-way.
        HttpTestClient uploading;
        QVERIFY(uploading.connectTo(m_server->port()));
        QSignalSpy uploadClosed(uploading.socket(), &QAbstractSocket::disconnected);
        // 3 MiB, of which the first 1.5 MiB goes out with the head and the rest is held back.
        const qint64 size = 3 * 1024 * 1024;
        uploading.send("POST /upload HTTP/1.1\r\nContent-Length: " + QByteArray::number(size) + "\r\n\r\n" +
                       test::patternBytes(0, size / 2));
        // The upload handler is running, so the head has been parsed and only the body is
        // outstanding.
        QTRY_VERIFY(m_upload.started);

        // Many header time-outs pass: neither connection may be cut.
        QVERIFY(!uploadClosed.wait(1000));
        QCOMPARE(waitingClosed.count(), 0);

        // size - size / 2 sends the remainder even when size is odd.
        uploading.send(test::patternBytes(size / 2, size - size / 2));
        const auto uploaded = uploading.waitResponse();
        QVERIFY(uploaded);
        QCOMPARE(uploaded->status, 200);
        QCOMPARE(uploaded->json()["length"].get<qint64>(), size);
        QCOMPARE(m_upload.sha1, expectedSha1(size));

        // Released only after the upload, so the slow request has been waiting through everything
        // above.
        m_gate.release();
        const auto answered = waiting.waitResponse();
        QVERIFY(answered);
        QCOMPARE(answered->status, 200);
    }

    // closed tells whether the server must drop the connection. The held rows cover a server that
    // stopped reading on its own account, which is not the peer's silence.
    void bodyIdleTimeout_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<bool>("closed");
        QTest::newRow("silent mid-body") << false << "silent" << true;
        QTest::newRow("silent mid-body over TLS") << true << "silent" << true;
        QTest::newRow("slow but steady body") << false << "steady" << false;
        QTest::newRow("reading held by the handler") << false << "held" << false;
        QTest::newRow("reading held by the handler over TLS") << true << "held" << false;
    }

    // A peer that stops sending half-way through a body is dropped once it has been silent for
    // the limit, so the handler's read fails instead of waiting for ever. A slow body that keeps
    // coming, or one the server itself stopped reading for a busy handler, is never cut.
    void bodyIdleTimeout()
    {
        QFETCH(bool, tls);
        QFETCH(QString, behaviour);
        QFETCH(bool, closed);
        // A 300 ms idle limit, and a 64 KiB buffer bound so the held rows fill the buffer quickly.
        const auto limit = std::chrono::milliseconds(300);
        HttpServerLimits limits;
        limits.bodyIdleTimeout = limit;
        limits.maxBufferedBodyBytes = 64 * 1024;
        startServer(tls, limits);
        // Only the held rows park the handler; the others read as data arrives.
        m_holdUpload = behaviour == QLatin1String("held");

        HttpTestClient client;
        QVERIFY(client.connectTo(m_server->port(), clientTls(tls)));
        QSignalSpy clientClosed(client.socket(), &QAbstractSocket::disconnected);
        // Held: far more than the server buffers, all of it sent at once, so the server stops
        // reading while the peer has more to give.
        const qint64 size = m_holdUpload ? 4 * 1024 * 1024 : 64 * 1024;
        // For silent and steady, 16 KiB of the 64 KiB body goes out with the head. Held sends the
        // whole 4 MiB at once.
        const qint64 first = m_holdUpload ? size : size / 4;
        client.send("POST /upload HTTP/1.1\r\nContent-Length: " + QByteArray::number(size) + "\r\n\r\n" +
                    test::patternBytes(0, first));
        QTRY_VERIFY(m_upload.started);

        qint64 sent = first;
        QTimer steady;
        if (behaviour == QLatin1String("steady")) {
            // Pieces well inside the limit, for several times the limit in all.
            const qint64 piece = 1024;
            connect(&steady, &QTimer::timeout, &client, [&] {
                // Leaves at least one piece unsent, so the final send after the gate still has
                // data to deliver.
                if (sent < size - piece) {
                    client.send(test::patternBytes(sent, piece));
                    sent += piece;
                }
            });
            steady.start(limit / 10);
            // Thirty pieces at 30 ms is about 900 ms, three times the limit, with the connection
            // never idle for long.
            QTRY_VERIFY_WITH_TIMEOUT(sent >= first + 30 * piece, 30000);
            steady.stop();
        } else if (m_holdUpload) {
            // The server has reached its buffer bound and stopped reading, while the client still
            // has most of the 4 MiB queued.
            QTRY_VERIFY(m_uploadRequest && m_uploadRequest->bufferedBytes() >= limits.maxBufferedBodyBytes);
        }

        if (closed) {
            // The silent rows: after 300 ms with no bytes the server drops the peer.
            QVERIFY(client.waitDisconnected(10000));
            QTRY_VERIFY(!m_upload.error.isEmpty());
            // The handler's pending readChunk must fail with the timeout text rather than hang.
            QVERIFY2(m_upload.error.contains(QLatin1String("Connection timed out")), qPrintable(m_upload.error));
            QVERIFY(!m_upload.done);
            QTRY_COMPARE(m_server->connectionCount(), 0);
            return;
        }
        // Several limits pass with the handler still holding: the connection stays.
        if (m_holdUpload)
            QVERIFY(!clientClosed.wait(int(4 * limit.count())));
        QCOMPARE(clientClosed.count(), 0);
        m_gate.release();
        // Steady rows still hold the rest of the body; held rows already sent everything.
        if (sent < size)
            client.send(test::patternBytes(sent, size - sent));
        const auto response = client.waitResponse(30000);
        QVERIFY(response);
        QCOMPARE(response->status, 200);
        QCOMPARE(m_upload.total, size);
        QCOMPARE(m_upload.sha1, expectedSha1(size));
    }

    void bodyLimits_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        // "same": the connection carries another request; "drained": the client sends the
        // declared body anyway and the server takes it all, then ends the connection; "any":
        // the client gives up on it.
        QTest::addColumn<QString>("afterwards");

        // Exactly 64 KiB, the cap on /limited.
        const QByteArray limit(64 * 1024, 'x');
        QByteArray chunked = "POST /limited HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
        for (int i = 0; i < 10; ++i)
            chunked += "2800\r\n" + QByteArray(0x2800, 'y') + "\r\n"; // 10 x 10 KiB
        chunked += "0\r\n\r\n";

        QTest::newRow("exactly the limit") << HttpTestClient::request("POST", "/limited", {}, limit) << 200 << "same";
        QTest::newRow("declared over the limit, body not sent")
            << HttpTestClient::request("POST", "/limited", {{"Content-Length", "65537"}}) << 413 << "any";
        QTest::newRow("chunked over the limit") << chunked << 413 << "same";
        QTest::newRow("declared over the default JSON limit")
            << HttpTestClient::request("POST", "/echo", {{"Content-Length", QByteArray::number(17 * 1024 * 1024)}})
            << 413 << "drained";
        QTest::newRow("valid UTF-8") << HttpTestClient::request("POST", "/echo", {}, "h\xc3\xa9llo \xf0\x9f\x98\x80")
                                     << 200 << "same";
        // Each 500 row carries a byte sequence that is not valid UTF-8; readBody must refuse it
        // with a fixed message, and the connection stays usable.
        QTest::newRow("invalid byte") << HttpTestClient::request("POST", "/echo", {}, "ab\xff") << 500 << "same";
        QTest::newRow("truncated sequence") << HttpTestClient::request("POST", "/echo", {}, "ab\xc3") << 500 << "same";
        QTest::newRow("overlong form") << HttpTestClient::request("POST", "/echo", {}, "\xc0\xaf") << 500 << "same";
        QTest::newRow("encoded surrogate")
            << HttpTestClient::request("POST", "/echo", {}, "\xed\xa0\x80") << 500 << "same";
    }

    void bodyLimits()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(QString, afterwards);
        startServer(false);

        HttpTestClient client;
        QVERIFY(client.connectTo(m_server->port()));
        client.send(request);
        const auto response = client.waitResponse();
        QVERIFY(response);
        QCOMPARE(response->status, status);
        // The status decides which fixed message the error body must carry.
        if (status == 413)
            QCOMPARE(response->message(), QStringLiteral("Request body too large"));
        if (status == 500)
            QCOMPARE(response->message(), QStringLiteral("Invalid UTF-8 in request body"));
        if (status == 200 && request.contains("/echo"))
            QCOMPARE(str(response->json()["text"]), QStringLiteral("h\u00e9llo \U0001F600"));

        if (afterwards == QLatin1String("same")) {
            client.send(HttpTestClient::request("GET", kInfo));
            const auto next = client.waitResponse();
            QVERIFY(next);
            QCOMPARE(next->status, 200);
        } else if (afterwards == QLatin1String("drained")) {
            // The server announces it will close after reading the body it did not want.
            QCOMPARE(response->header("connection").value_or(QByteArray()), QByteArray("close"));
            QVERIFY(client.isConnected());
            // Here the only 413 with a drained body is the 17 MiB row.
            const qint64 declared = response->status == 413 ? 17 * 1024 * 1024 : 0;
            client.streamBody(declared, &test::patternBytes);
            // Waits until the whole declared body has left the client, so the close below comes
            // after a full drain rather than a reset mid-stream.
            QVERIFY(
                client.waitUntil([&] { return client.streamDone() && client.socket()->bytesToWrite() == 0; }, 30000));
            QVERIFY(client.waitDisconnected());
        }
        const auto fresh = get(kInfo);
        QVERIFY(fresh && fresh->status == 200);
    }

    void expectContinue()
    {
        startServer(false);
        HttpTestClient client;
        QVERIFY(client.connectTo(m_server->port()));
        client.send("POST /echo HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
        // The false lets the client return the interim 100 as a response of its own, before any
        // body is sent.
        const auto interim = client.waitResponse(10000, false);
        QVERIFY(interim);
        QCOMPARE(interim->status, 100);
        // Only now does the body go out, after the server asked for it.
        client.send("hello");
        const auto response = client.waitResponse();
        QVERIFY(response);
        QCOMPARE(response->status, 200);
        QCOMPARE(str(response->json()["text"]), QStringLiteral("hello"));

        // Refused before the body was asked for: the peer will not send it, so the
        // connection ends with the answer.
        HttpTestClient refused;
        QVERIFY(refused.connectTo(m_server->port()));
        refused.send("POST /limited HTTP/1.1\r\nContent-Length: 65537\r\nExpect: 100-continue\r\n\r\n");
        // The 413 arrives in place of the 100, since the limit is known from the declared length
        // alone.
        const auto final = refused.waitResponse(10000, false);
        QVERIFY(final);
        QCOMPARE(final->status, 413);
        QCOMPARE(final->header("connection").value_or(QByteArray()), QByteArray("close"));
        QVERIFY(refused.waitDisconnected());
    }

    void http10KeepAlive()
    {
        startServer(false);
        HttpTestClient client;
        QVERIFY(client.connectTo(m_server->port()));
        // HTTP/1.0 keeps the connection only on an explicit keep-alive header, which the answer
        // must echo.
        client.send("GET /api/tembrix/v2/info HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
        const auto kept = client.waitResponse();
        QVERIFY(kept);
        QCOMPARE(kept->header("connection").value_or(QByteArray()), QByteArray("keep-alive"));
        // Without the header, HTTP/1.0 defaults to closing, and the server must say so and then
        // close.
        client.send("GET /api/tembrix/v2/info HTTP/1.0\r\n\r\n");
        const auto last = client.waitResponse();
        QVERIFY(last);
        QCOMPARE(last->status, 200);
        QCOMPARE(last->header("connection").value_or(QByteArray()), QByteArray("close"));
        QVERIFY(client.waitDisconnected());
    }

    void connectionCap()
    {
        HttpServerLimits limits;
        // A global cap of 3; the per-address limit stays at its default.
        limits.maxConnections = 3;
        startServer(false, limits);

        std::vector<std::unique_ptr<HttpTestClient>> open;
        for (int i = 0; i < 3; ++i) {
            open.push_back(std::make_unique<HttpTestClient>());
            QVERIFY(open.back()->connectTo(m_server->port()));
        }
        // The server has accepted all three, so the next connection is over the cap.
        QTRY_COMPARE(m_server->connectionCount(), 3);

        // The kernel completes the handshake before the server sees the connection, so the
        // connect itself may succeed; what counts is that the server closes it unserved.
        HttpTestClient extra;
        if (extra.connectTo(m_server->port()))
            extra.send(HttpTestClient::request("GET", kInfo));
        QVERIFY(!extra.waitResponse(5000));
        QVERIFY(extra.waitDisconnected());
        // The refused connection was never counted.
        QCOMPARE(m_server->connectionCount(), 3);

        // The admitted ones are served as usual.
        open.front()->send(HttpTestClient::request("GET", kInfo));
        const auto served = open.front()->waitResponse();
        QVERIFY(served && served->status == 200);

        // A freed place admits a new connection.
        open.pop_back();
        QTRY_COMPARE(m_server->connectionCount(), 2);
        const auto fresh = get(kInfo);
        QVERIFY(fresh && fresh->status == 200);
    }

    // One address gets its share of the connections and no more; other addresses are served.
    void connectionCapPerAddress()
    {
        HttpServerLimits limits;
        // Only two connections per source address; the global cap stays at its default.
        limits.maxConnectionsPerAddress = 2;
        startServer(false, limits);

        std::vector<std::unique_ptr<HttpTestClient>> open;
        for (int i = 0; i < 2; ++i) {
            open.push_back(std::make_unique<HttpTestClient>());
            QVERIFY(open.back()->connectTo(m_server->port()));
        }
        QTRY_COMPARE(m_server->connectionCount(), 2);
        HttpTestClient extra;
        if (extra.connectTo(m_server->port()))
            extra.send(HttpTestClient::request("GET", kInfo));
        QVERIFY(!extra.waitResponse(5000));
        QVERIFY(extra.waitDisconnected());

        HttpTestClient other;
        // A second loopback source address counts separately from 127.0.0.1.
        other.setSourceAddress(QHostAddress(QStringLiteral("127.0.0.2")));
        QVERIFY(other.connectTo(m_server->port()));
        other.send(HttpTestClient::request("GET", kInfo));
        const auto served = other.waitResponse();
        QVERIFY(served && served->status == 200);
        // Two from the first address plus the one from the other address.
        QCOMPARE(m_server->connectionCount(), 3);
    }

    // Over a cap, a connection idle between requests makes room for a new one; busy ones (a
    // request's headers half in, a handler running) never do, and the new one is refused.
    void capAdmitsByClosingIdleConnection_data()
    {
        // Each row: which cap is reached, whether over TLS, what the connections at the cap are
        // doing, and whether a new connection gets in.
        QTest::addColumn<bool>("perAddress");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("held");
        QTest::addColumn<bool>("admitted");
        QTest::newRow("per address, idle") << true << false << "idle" << true;
        QTest::newRow("per address, idle, https") << true << true << "idle" << true;
        QTest::newRow("per address, headers half in") << true << false << "headers" << false;
        QTest::newRow("per address, handler running") << true << false << "handler" << false;
        QTest::newRow("all addresses, idle") << false << false << "idle" << true;
        QTest::newRow("all addresses, headers half in") << false << false << "headers" << false;
    }

    void capAdmitsByClosingIdleConnection()
    {
        QFETCH(bool, perAddress);
        QFETCH(bool, tls);
        QFETCH(QString, held);
        QFETCH(bool, admitted);
        HttpServerLimits limits;
        // For the global cap the per-address limit is raised to 100, so only the global cap of 4
        // can be reached.
        if (!perAddress) {
            limits.maxConnections = 4;
            limits.maxConnectionsPerAddress = 100;
        }
        // In the per-address rows the cap is the default maxConnectionsPerAddress, read back from
        // limits.
        const int cap = perAddress ? limits.maxConnectionsPerAddress : limits.maxConnections;
        startServer(tls, limits);

        std::vector<std::unique_ptr<HttpTestClient>> open;
        for (int i = 0; i < cap; ++i) {
            open.push_back(std::make_unique<HttpTestClient>());
            HttpTestClient &client = *open.back();
            QVERIFY(client.connectTo(m_server->port(), clientTls(tls)));
            if (held == QLatin1String("handler")) {
                // Handler rows park every connection in /slow, so none of them is idle.
                client.send(HttpTestClient::request("GET", "/slow"));
                continue;
            }
            // Each one first completes a request and is kept alive.
            client.send(HttpTestClient::request("GET", kInfo));
            const auto answered = client.waitResponse();
            QVERIFY(answered && answered->status == 200);
        }
        if (held == QLatin1String("handler")) {
            QTRY_COMPARE(m_slowEntered, cap);
        } else {
            // All connections at the cap are idle between requests before the next step.
            QTRY_COMPARE(m_server->idleConnectionCount(), cap);
            if (held == QLatin1String("headers")) {
                for (const auto &client : open)
                    client->send("GET /api/tembrix/v2/info HTTP/1.1\r\nHost: a\r\n");
            }
        }
        // Only the idle rows keep their connections idle; headers and handler rows have none.
        QTRY_COMPARE(m_server->idleConnectionCount(), held == QLatin1String("idle") ? cap : 0);
        QCOMPARE(m_server->connectionCount(), cap);

        HttpTestClient extra;
        if (extra.connectTo(m_server->port(), clientTls(tls)))
            extra.send(HttpTestClient::request("GET", kInfo));
        if (admitted) {
            const auto served = extra.waitResponse();
            QVERIFY(served && served->status == 200);
            // The one idle the longest, the first, gave its place.
            QVERIFY(open.front()->waitDisconnected());
            for (size_t i = 1; i < open.size(); ++i)
                QVERIFY(open[i]->isConnected());
        } else {
            // With no idle connection to close, the new connection is refused and no existing one
            // is sacrificed.
            QVERIFY(!extra.waitResponse(5000));
            QVERIFY(extra.waitDisconnected());
            for (const auto &client : open)
                QVERIFY(client->isConnected());
        }
        // Admitting or refusing, the count ends at the cap, never above it.
        QCOMPARE(m_server->connectionCount(), cap);
    }

    void forcedCloseDropsUploadsInFlight()
    {
        startServer(false);
        m_holdUpload = true;

        HttpTestClient uploading;
        QVERIFY(uploading.connectTo(m_server->port()));
        // 64 MiB, far more than the server buffers, so the upload is still in flight when the
        // server closes.
        const qint64 size = qint64(64) * 1024 * 1024;
        uploading.send("POST /upload HTTP/1.1\r\nContent-Length: " + QByteArray::number(size) + "\r\n\r\n");
        uploading.streamBody(size, &test::patternBytes);

        HttpTestClient waiting;
        QVERIFY(waiting.connectTo(m_server->port()));
        waiting.send(HttpTestClient::request("GET", "/slow"));

        // The upload handler is parked with body bytes waiting, and the slow handler is parked
        // too.
        QTRY_VERIFY(m_uploadRequest && m_uploadRequest->bufferedBytes() > 0);
        QTRY_COMPARE(m_slowEntered, 1);
        QCOMPARE(m_server->connectionCount(), 2);
        // Saved before close, for the check below that nothing listens on it anymore.
        const quint16 port = m_server->port();

        // close drops both connections right away: the counts below are checked without QTRY.
        m_server->close();
        QCOMPARE(m_server->connectionCount(), 0);
        QVERIFY(!m_server->isListening());
        // A forced close reaches handlers through clientDisconnected, just like a peer leaving.
        QCOMPARE(m_slowDisconnected, 1);

        m_gate.release(); // the upload handler goes on reading and finds the connection gone
        // The parked upload resumes into a closed connection, so its read must throw.
        QTRY_VERIFY(!m_upload.error.isEmpty());
        QVERIFY(!m_upload.done);
        QVERIFY(uploading.waitDisconnected());
        QVERIFY(waiting.waitDisconnected());
        QVERIFY(!uploading.waitResponse(0));

        HttpTestClient late;
        // The listening socket is gone too, so a new connection is refused.
        QVERIFY(!late.connectTo(port));
    }

    void bindErrors()
    {
        // Holds a loopback port, so the HttpServer below cannot bind it.
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        // Default limits and a handler that only answers empty; no request reaches it.
        HttpServer server([](HttpRequest &r) { return SimpleServer::writeEmpty(r); });
        try {
            server.listen(holder.serverPort(), std::nullopt, QHostAddress(QHostAddress::LocalHost));
            QFAIL("bound a port that is in use");
        } catch (const SocketBindError &e) {
            QVERIFY(e.isAddressInUse());
            // The test pins 98 as the operating-system error code reported for this case.
            QCOMPARE(e.osErrorCode().value_or(0), 98);
            // SocketBindError must also be catchable as a SocketError.
            QVERIFY(dynamic_cast<const SocketError *>(&e));
            QVERIFY2(e.text().toLower().contains(QLatin1String("address already in use")), qPrintable(e.text()));
            // errorText of this error must carry the SocketException name.
            QVERIFY(errorText(e).contains(QLatin1String("SocketException")));
        }
        // A failed bind leaves the server not listening, and the same object can listen again.
        QVERIFY(!server.isListening());

        server.listen(0, std::nullopt, QHostAddress(QHostAddress::LocalHost));
        QVERIFY(server.isListening());
        QVERIFY(server.port() != 0);
        // The second listen takes a fresh port, not the one that was in use.
        QVERIFY(server.port() != holder.serverPort());
    }

    // plainRemoteAddress must unwrap an IPv4-mapped IPv6 address to its IPv4 form, keep plain IPv4
    // and IPv6 as they are, and give nothing for a null address.
    void remoteAddressForm_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expected"); // empty: none
        QTest::newRow("IPv4-mapped, as a dual-stack socket sees an IPv4 peer")
            << QStringLiteral("::ffff:192.168.1.20") << QStringLiteral("192.168.1.20");
        QTest::newRow("plain IPv4") << QStringLiteral("10.0.0.5") << QStringLiteral("10.0.0.5");
        QTest::newRow("IPv6") << QStringLiteral("fe80::1") << QStringLiteral("fe80::1");
        QTest::newRow("none") << QString() << QString();
    }

    void remoteAddressForm()
    {
        QFETCH(QString, address);
        QFETCH(QString, expected);
        const auto text = plainRemoteAddress(address.isEmpty() ? QHostAddress() : QHostAddress(address));
        QCOMPARE(text.value_or(QString()), expected);
        // Presence is checked separately, so an empty string can never pass for an absent address.
        QCOMPARE(text.has_value(), !expected.isEmpty());
    }
};

// Supplies main: it builds the application object, then runs initTestCase, each test with init and
// cleanup around it, once per data row.
QTEST_MAIN(TestHttpServer)
#include "tst_http_server.moc"
