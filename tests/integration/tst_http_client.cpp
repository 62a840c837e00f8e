/*
 * Runs the HTTP client from createHttpClient against local fake servers and bare TCP listeners.
 * The tests cover round trips, certificate fingerprint pinning, each kind of transport failure,
 * time-outs, connection reuse and limits, aborts, closes and streamed bodies. Each request runs in
 * the background through start(), whose collect coroutine records in a shared Result whether the
 * request was answered, failed with an HttpFailure, was cancelled or threw something else; tests
 * poll Result::done. PatternDevice builds upload bodies of any size on the fly and counts how much
 * was read, so tests can bound how far the client reads ahead or confirm that an upload stopped
 * early.
 */
#include "base/errors.h"
#include "mini_http_server.h"
#include "network/http_client.h"
#include "network/http_client_factory.h"
#include "store/security_service.h"
#include "util/security_helper.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QNetworkInterface>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

using namespace tembrix;
using namespace tembrix::test;
using namespace std::chrono_literals;

namespace {

// The upper bound for QTRY waits. Long uploads pass their own, larger limits.
constexpr int kWaitMs = 15000;

// What became of one request started in the background.
struct Result
{
    bool done = false;
    // Set only when send returned normally.
    std::optional<HttpClientResponse> response;
    // Set only for an HttpTransportException. In every failing case error carries the exception's
    // text, and it stays empty on success.
    std::optional<HttpFailure> failure;
    bool cancelled = false;
    QString error;
};

// The catch clauses run from most specific to most general, so a transport failure or a
// cancellation is never recorded only as generic error text. done is set last in every case, so a
// test that sees done also sees the outcome.
QCoro::Task<> collect(QCoro::Task<HttpClientResponse> task, std::shared_ptr<Result> result)
{
    try {
        result->response = co_await std::move(task);
    } catch (const HttpTransportException &e) {
        result->failure = e.failure();
        result->error = e.text();
    } catch (const SessionCancelledException &e) {
        result->cancelled = true;
        result->error = e.text();
    } catch (const std::exception &e) {
        result->error = errorText(e);
    }
    result->done = true;
}

// The Result sits behind a shared pointer, so both the coroutine and the test keep it alive,
// whichever finishes first.
std::shared_ptr<Result> start(HttpClient &client, HttpClientRequest request)
{
    auto result = std::make_shared<Result>();
    auto task = collect(client.send(std::move(request)), result);
    Q_UNUSED(task) // runs on by itself; the result records its end
    return result;
}

// A sequential body of any length made up on the fly, so a test can send gigabytes without
// holding them. Reports how far it has been read.
class PatternDevice : public QIODevice
{
public:
    // Opened read-only and unbuffered at construction. writeData returns -1, so any write fails.
    explicit PatternDevice(qint64 size)
        : m_size(size)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return true; }
    // The bytes not yet produced, plus anything QIODevice already holds in its buffer.
    qint64 bytesAvailable() const override { return m_size - m_pos + QIODevice::bytesAvailable(); }
    // True only once every byte has been produced and nothing is left in the buffer.
    bool atEnd() const override { return m_pos >= m_size && QIODevice::bytesAvailable() == 0; }
    qint64 produced() const { return m_pos; }

    // Hashes a fresh device of the same size, read in 1 MiB blocks. The content depends only on
    // position, so the result matches what any reader of a device of that size received.
    static QByteArray sha256Of(qint64 size)
    {
        PatternDevice device(size);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        QByteArray block(1 << 20, Qt::Uninitialized);
        qint64 n;
        while ((n = device.read(block.data(), block.size())) > 0)
            hash.addData(QByteArrayView(block.constData(), n));
        return hash.result();
    }

    std::function<void()> onRead;

protected:
    // Copies from the repeating pattern, starting at the current position and wrapping at its end.
    // For example, at m_pos 65520 with maxSize 3, one byte comes from offset 65520 and two from
    // offset 0. It never hands out more than the bytes left, returns 0 at the end, and calls
    // onRead after m_pos has advanced.
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = std::min(maxSize, m_size - m_pos);
        qint64 done = 0;
        while (done < n) {
            const qint64 offset = (m_pos + done) % pattern().size();
            const qint64 take = std::min<qint64>(n - done, pattern().size() - offset);
            std::memcpy(data + done, pattern().constData() + offset, size_t(take));
            done += take;
        }
        m_pos += n;
        if (onRead)
            onRead();
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    // A prime period, so the bytes do not line up with any chunk size.
    static const QByteArray &pattern()
    {
        // Built once, on first use, by the static local's initialiser.
        static const QByteArray bytes = [] {
            QByteArray b(65521, Qt::Uninitialized);
            for (int i = 0; i < b.size(); ++i)
                b[i] = char((i * 131 + i / 251) & 0xff);
            return b;
        }();
        return bytes;
    }

    // The total length the device will produce.
    qint64 m_size;
    // How many bytes have been handed out so far, returned by produced().
    qint64 m_pos = 0;
};

// Only the method, URL and body are set. Headers and every other field keep their defaults.
HttpClientRequest request(const QByteArray &method, const QUrl &url, const QByteArray &body = {})
{
    HttpClientRequest r;
    r.method = method;
    r.url = url;
    r.body = body;
    return r;
}

} // namespace

class TestHttpClient : public QObject
{
    Q_OBJECT

    StoredSecurityContext m_serverIdentity;
    StoredSecurityContext m_clientIdentity;

    // The TLS configuration a fake HTTPS server presents, built from the server identity.
    QSslConfiguration serverTls() const { return SecurityService(m_serverIdentity).createServerContext(); }

    // An HTTPS client that presents the client identity. expected is the fingerprint the server
    // must show; nullopt is the first-contact case, which the httpsPeerCheck "none" row shows is
    // accepted.
    std::unique_ptr<HttpClient> httpsClient(std::optional<QString> expected,
                                            std::chrono::milliseconds connectTimeout = 5s) const
    {
        return createHttpClient(connectTimeout, true, m_clientIdentity, std::move(expected));
    }

    // A plain or HTTPS server with its matching client (pinned to the server for HTTPS).
    std::unique_ptr<HttpClient> serverAndClient(MiniHttpServer &server, bool https) const
    {
        // Returns null when the server cannot listen, which callers check with QVERIFY(client).
        if (!server.listen(https ? std::optional(serverTls()) : std::nullopt))
            return nullptr;
        return https ? httpsClient(m_serverIdentity.fingerprint) : createHttpClient(5s, false, std::nullopt);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Test mode keeps standard paths away from the user's real ones.
        QStandardPaths::setTestModeEnabled(true);
        m_serverIdentity = security_helper::generate();
        m_clientIdentity = security_helper::generate();
    }

    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answerBody");

        QTest::newRow("GET with a query") << QByteArray("GET") << QStringLiteral("/api/info?x=1") << QByteArray() << 200
                                          << QByteArray("{\"alias\":\"A\"}");
        QTest::newRow("POST JSON") << QByteArray("POST") << QStringLiteral("/api/register")
                                   << QByteArray("{\"alias\":\"Ä\"}") << 200 << QByteArray("{}");
        QTest::newRow("non-2xx comes back as an answer")
            << QByteArray("POST") << QStringLiteral("/api/prepare-upload") << QByteArray("{}") << 409
            << QByteArray("{\"message\":\"Busy\"}");
        // A percent-encoded query. roundTrip expects the target to arrive byte for byte, so the
        // client must not decode it.
        QTest::newRow("POST with an empty body and empty answer")
            << QByteArray("POST") << QStringLiteral("/api/cancel?sessionId=a%20b") << QByteArray() << 200
            << QByteArray();
    }

    void roundTrip()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QByteArray, answerBody);

        MiniHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([&](const MiniRequest &) {
            MiniReply reply = answer(status, answerBody);
            reply.headers = {{"Content-Type", "application/json"}};
            return reply;
        });
        auto client = createHttpClient(5s, false, std::nullopt);
        QVERIFY(!client->isHttps());

        HttpClientRequest r = request(method, server.url(path), body);
        r.headers = {{"Content-Type", "application/json; charset=utf-8"}};
        auto result = start(*client, r);
        QTRY_VERIFY_WITH_TIMEOUT(result->done, kWaitMs);

        QVERIFY2(result->response, qPrintable(result->error));
        QCOMPARE(result->response->statusCode, status);
        QCOMPARE(result->response->body, answerBody);
        QCOMPARE(result->response->header("content-type"), QByteArray("application/json"));
        // Plain HTTP yields no peer fingerprint.
        QVERIFY(!result->response->peerFingerprint);

        QCOMPARE(server.requests().size(), 1);
        const MiniRequest &seen = server.requests().first();
        QCOMPARE(seen.method, method);
        QCOMPARE(seen.target, path.toUtf8());
        QCOMPARE(seen.body, body);
        // The Host header must include the port.
        QCOMPARE(seen.header("Host"), QByteArray("127.0.0.1:") + QByteArray::number(server.port()));
        QCOMPARE(seen.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
        // Content-Length is checked only for POST, and that includes "0" for the empty body.
        if (method == "POST")
            QCOMPARE(seen.header("Content-Length"), QByteArray::number(body.size()));
    }

    void httpsPeerCheck_data()
    {
        QTest::addColumn<QString>("expected"); // "server", "other", "none" or a spelling of the server's
        QTest::addColumn<bool>("accepted");

        QTest::newRow("pinned to the server's certificate") << QStringLiteral("server") << true;
        QTest::newRow("pinned to another certificate") << QStringLiteral("other") << false;
        // Fingerprints are compared exactly: another spelling of the right one is not it.
        QTest::newRow("server's fingerprint in upper case") << QStringLiteral("upper") << false;
        QTest::newRow("server's fingerprint with a trailing space") << QStringLiteral("padded") << false;
        QTest::newRow("first contact") << QStringLiteral("none") << true;
    }

    void httpsPeerCheck()
    {
        QFETCH(QString, expected);
        QFETCH(bool, accepted);

        MiniHttpServer server;
        QVERIFY(server.listen(serverTls()));
        server.setHandler([](const MiniRequest &) { return answer(200, "pong"); });
        std::optional<QString> pin;
        // Turns the row's keyword into a pin. "none" leaves it unset.
        if (expected == QLatin1String("server"))
            pin = m_serverIdentity.fingerprint;
        else if (expected == QLatin1String("other"))
            pin = m_clientIdentity.fingerprint;
        else if (expected == QLatin1String("upper"))
            pin = m_serverIdentity.fingerprint.toUpper();
        else if (expected == QLatin1String("padded"))
            pin = m_serverIdentity.fingerprint + QLatin1Char(' ');
        auto client = httpsClient(pin);
        QVERIFY(client->isHttps());

        auto result = start(*client, request("POST", server.url(QStringLiteral("/ping"), true), "ping"));
        QTRY_VERIFY_WITH_TIMEOUT(result->done, kWaitMs);

        if (!accepted) {
            // On a mismatch the server never starts a request, so no request data is sent to the
            // wrong peer.
            QCOMPARE(result->failure, HttpFailure::fingerprintMismatch);
            QVERIFY2(result->error.startsWith(QLatin1String("HttpException: ")), qPrintable(result->error));
            QCOMPARE(server.startedRequests(), 0);
            return;
        }
        QVERIFY2(result->response, qPrintable(result->error));
        QCOMPARE(result->response->statusCode, 200);
        QCOMPARE(result->response->body, QByteArray("pong"));
        // The caller learns whom it reached, and the server learns who called.
        QCOMPARE(result->response->peerFingerprint, m_serverIdentity.fingerprint);
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().first().clientFingerprint, m_clientIdentity.fingerprint);
    }

    void httpsRequiresSecurityContext()
    {
        try {
            // Asking for HTTPS without an identity throws StateError, even when a pin is given.
            auto client = createHttpClient(5s, true, std::nullopt, QStringLiteral("ab"));
            QFAIL("an HTTPS client was made without an identity");
        } catch (const StateError &e) {
            QCOMPARE(e.message(), QStringLiteral("HTTPS requires a security context"));
        }
        auto plain = createHttpClient(500ms, false, std::nullopt);
        QVERIFY(!plain->isHttps());
        // The plain client keeps the connect time-out it was given.
        QCOMPARE(plain->connectTimeout(), 500ms);
    }

    void transportFailures_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<bool>("https");
        QTest::addColumn<HttpFailure>("failure");

        QTest::newRow("nothing listening") << QStringLiteral("refusing") << false << HttpFailure::refused;
        QTest::newRow("peer drops the connection before answering")
            << QStringLiteral("dropping") << false << HttpFailure::reset;
        QTest::newRow("peer drops the TLS connection before answering")
            << QStringLiteral("dropping") << true << HttpFailure::reset;
        // Needs a network namespace without routes, e.g. unshare -rn sh -c 'ip link set lo up &&
        // build/tests/tst_http_client transportFailures'; elsewhere the row is skipped.
        QTest::newRow("no route to the peer") << QStringLiteral("noRoute") << false << HttpFailure::unreachable;
        QTest::newRow("no route to the HTTPS peer") << QStringLiteral("noRoute") << true << HttpFailure::unreachable;
        QTest::newRow("TCP connection never accepted")
            << QStringLiteral("backlogFull") << false << HttpFailure::connectTimeout;
        QTest::newRow("TLS handshake never answered")
            << QStringLiteral("silent") << true << HttpFailure::connectTimeout;
        QTest::newRow("HTTPS to a plain HTTP server") << QStringLiteral("plainHttp") << true << HttpFailure::tls;
    }

    void transportFailures()
    {
        QFETCH(QString, peer);
        QFETCH(bool, https);
        QFETCH(HttpFailure, failure);

        // Each row sets up only the peer it needs. The listener, the fake server and the held
        // sockets all live until the test ends, so nothing closes early.
        QTcpServer listener;
        MiniHttpServer httpServer;
        std::vector<std::unique_ptr<QTcpSocket>> held;
        quint16 port = 0;
        QString host = QStringLiteral("127.0.0.1");
        if (peer == QLatin1String("noRoute")) {
            const auto interfaces = QNetworkInterface::allInterfaces();
            // all_of is also true for an empty interface list.
            const bool loopbackOnly = std::all_of(interfaces.cbegin(), interfaces.cend(), [](const auto &i) {
                return i.type() == QNetworkInterface::Loopback;
            });
            if (!loopbackOnly)
                QSKIP("only run where nothing but loopback exists, so no packet can leave");
            host = QStringLiteral("192.0.2.1"); // a documentation address, routed nowhere
            port = 53317;
        } else if (peer == QLatin1String("refusing")) {
            // Listening only picks a free port. Closing at once means connections to it are
            // refused.
            QVERIFY(listener.listen(QHostAddress::LocalHost));
            port = listener.serverPort();
            listener.close();
        } else if (peer == QLatin1String("backlogFull")) {
            // With a backlog of zero the kernel queues one connection; while nobody accepts it,
            // further connection attempts get no answer at all.
            listener.setListenBacklogSize(0);
            QVERIFY(listener.listen(QHostAddress::LocalHost));
            // The paused listener never accepts, and the filler connection takes the single queued
            // slot, so the client's attempt hangs until its connect time-out.
            listener.pauseAccepting();
            port = listener.serverPort();
            auto filler = std::make_unique<QTcpSocket>();
            QSignalSpy connected(filler.get(), &QTcpSocket::connected);
            filler->connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(connected.wait(kWaitMs));
            held.push_back(std::move(filler));
        } else if (peer == QLatin1String("dropping")) {
            // Reads the request, then ends the connection without a word.
            MiniHttpServer *server = &httpServer;
            QVERIFY(server->listen(https ? std::optional(serverTls()) : std::nullopt));
            server->setHandler([server](const MiniRequest &) -> std::optional<MiniReply> {
                // The close is deferred by a zero timer so it runs after the handler returns.
                // Returning nullopt sends no reply.
                QTimer::singleShot(0, server, [server] { server->closeConnections(); });
                return std::nullopt;
            });
            port = server->port();
        } else if (peer == QLatin1String("silent")) {
            QVERIFY(listener.listen(QHostAddress::LocalHost));
            // Accepts each TCP connection and keeps its socket open without ever sending anything,
            // so a TLS handshake gets no reply.
            connect(&listener, &QTcpServer::newConnection, this,
                    [&] { held.emplace_back(listener.nextPendingConnection()); });
            port = listener.serverPort();
        } else {
            // The plainHttp row: a plain server reached by the HTTPS client, which must fail as a
            // TLS error.
            QVERIFY(httpServer.listen());
            port = httpServer.port();
        }

        // A 300 ms connect time-out keeps the time-out rows short.
        auto client = https ? httpsClient(std::nullopt, 300ms) : createHttpClient(300ms, false, std::nullopt);
        const QString scheme = https ? QStringLiteral("https") : QStringLiteral("http");
        const QUrl url(scheme + QStringLiteral("://") + host + QLatin1Char(':') + QString::number(port) +
                       QStringLiteral("/api/info"));
        auto result = start(*client, request("GET", url));
        QTRY_VERIFY_WITH_TIMEOUT(result->done, kWaitMs);
        QVERIFY(!result->response);
        QVERIFY2(result->failure, qPrintable(result->error));
        QCOMPARE(*result->failure, failure);
        // Each failure's text ends with ", uri = " followed by the URL that was asked for.
        QVERIFY2(result->error.endsWith(QStringLiteral(", uri = ") + url.toString()), qPrintable(result->error));
        // No connection is left open after any failure.
        QCOMPARE(client->openConnectionCount(), 0);
    }

    // The connect time-out bounds connecting only: an answer that takes longer still arrives.
    void connectTimeoutDoesNotLimitTheAnswer_data()
    {
        QTest::addColumn<bool>("https");
        QTest::newRow("http") << false;
        QTest::newRow("https") << true;
    }

    void connectTimeoutDoesNotLimitTheAnswer()
    {
        QFETCH(bool, https);
        MiniHttpServer server;
        QVERIFY(server.listen(https ? std::optional(serverTls()) : std::nullopt));
        auto client =
            https ? httpsClient(m_serverIdentity.fingerprint, 100ms) : createHttpClient(100ms, false, std::nullopt);
        server.setHandler([&](const MiniRequest &r) -> std::optional<MiniReply> {
            const int id = r.id;
            // Replies 500 ms later, five times the 100 ms connect time-out.
            QTimer::singleShot(500ms, &server, [&server, id] { server.reply(id, answer(200, "late")); });
            return std::nullopt;
        });
        auto result = start(*client, request("POST", server.url(QStringLiteral("/x"), https), "held"));
        QTRY_VERIFY_WITH_TIMEOUT(result->done, kWaitMs);
        QVERIFY2(result->response, qPrintable(result->error));
        QCOMPARE(result->response->body, QByteArray("late"));
    }

    void responseTimeout()
    {
        QTcpServer listener;
        std::vector<std::unique_ptr<QTcpSocket>> held;
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        // Accepts connections and keeps them without answering, so only the response time-out can
        // end the request.
        connect(&listener, &QTcpServer::newConnection, this,
                [&] { held.emplace_back(listener.nextPendingConnection()); });
        auto client = createHttpClient(5s, false, std::nullopt);
        HttpClientRequest r =
            request("POST", QUrl(QStringLiteral("http://127.0.0.1:%1/api/register").arg(listener.serverPort())), "{}");
        r.responseTimeout = 200ms;
        auto result = start(*client, r);
        QTRY_VERIFY_WITH_TIMEOUT(result->done, kWaitMs);
        QCOMPARE(result->failure, HttpFailure::responseTimeout);
        // A single connection shows the request was not tried again after the time-out.
        QCOMPARE(held.size(), size_t(1));
    }

    // A peer that stops taking the body (gone, or wedged) fails the upload once nothing has
    // moved for the stall time-out; one that takes it slowly but steadily is never cut, however
    // long the whole upload lasts.
    void stallTimeout_data()
    {
        QTest::addColumn<bool>("https");
        QTest::addColumn<bool>("steady");
        QTest::newRow("silent after the head, http") << false << false;
        QTest::newRow("silent after the head, https") << true << false;
        QTest::newRow("slow but steady, http") << false << true;
        QTest::newRow("slow but steady, https") << true << true;
    }

    void stallTimeout()
    {
        QFETCH(bool, https);
        QFETCH(bool, steady);
        constexpr auto stall = 1000ms;
        constexpr auto tick = 10ms;
        MiniHttpServer server;
        if (steady)
            server.setReadPace(128 * 1024, tick);
        else
            server.setGoSilent([](const MiniRequest &r) { return r.target.startsWith("/upload"); });
        auto client = serverAndClient(server, https);
        QVERIFY(client);
        server.setHandler([](const MiniRequest &r) { return answer(200, QByteArray::number(r.bodySize)); });

        // 32 MiB. The steady check needs more than 200 paced reads, that is over 2 s of 10 ms
        // ticks, twice the 1 s stall.
        const qint64 size = 32 * 1024 * 1024;
        PatternDevice body(size);
        HttpClientRequest upload = request("POST", server.url(QStringLiteral("/upload"), https));
        upload.bodyDevice = &body;
        upload.bodyLength = size;
        upload.stallTimeout = stall;
        auto result = start(*client, upload);
        QTRY_VERIFY_WITH_TIMEOUT(result->done, 60000);
        if (!steady) {
            // A stalled body is reported as a response time-out.
            QCOMPARE(result->failure, HttpFailure::responseTimeout);
            QCOMPARE(server.startedRequests(), 1);
            // The client stopped before producing the whole body.
            QVERIFY(body.produced() < size);
            QCOMPARE(client->openConnectionCount(), 0);
            return;
        }
        QVERIFY2(result->response, qPrintable(result->error));
        QCOMPARE(result->response->body, QByteArray::number(size));
        // The pace held the upload well past the stall time-out.
        QVERIFY2(server.pacedReads() * tick > 2 * stall, qPrintable(QString::number(server.pacedReads())));
    }

    void reusesKeptAliveConnections()
    {
        MiniHttpServer server;
        QVERIFY(server.listen());
        bool closeNext = false;
        server.setHandler([&](const MiniRequest &) {
            // The reply's last field is taken from closeNext, which std::exchange resets to false
            // as it is read, so only the next answer closes its connection. The first /b request
            // ends the first connection, and the second /b request opens another, giving 2
            // accepted.
            return MiniReply{200, "ok", {}, std::exchange(closeNext, false)};
        });
        auto client = createHttpClient(5s, false, std::nullopt);
        for (int i = 0; i < 3; ++i) {
            auto result = start(*client, request("GET", server.url(QStringLiteral("/a"))));
            QTRY_VERIFY_WITH_TIMEOUT(result->done, kWaitMs);
            QVERIFY2(result->response, qPrintable(result->error));
        }
        QCOMPARE(server.acceptedConnections(), 1);
        QCOMPARE(client->openConnectionCount(), 1);

        // A connection the server ends after its answer is not reused.
        closeNext = true;
        for (int i = 0; i < 2; ++i) {
            auto result = start(*client, request("GET", server.url(QStringLiteral("/b"))));
            QTRY_VERIFY_WITH_TIMEOUT(result->done, kWaitMs);
            QVERIFY2(result->response, qPrintable(result->error));
        }
        QCOMPARE(server.acceptedConnections(), 2);
    }

    // A kept-alive connection the server has since closed is replaced, not reported as a failure.
    void replacesConnectionClosedByServer_data()
    {
        QTest::addColumn<bool>("waitForClientToNotice");
        QTest::newRow("client saw the close") << true;
        QTest::newRow("close still in flight") << false;
    }

    void replacesConnectionClosedByServer()
    {
        QFETCH(bool, waitForClientToNotice);
        MiniHttpServer server;
        QVERIFY(server.listen());
        // Echoes the request body, so the second answer shows which request it belongs to.
        server.setHandler([](const MiniRequest &r) { return answer(200, r.body); });
        auto client = createHttpClient(5s, false, std::nullopt);
        auto first = start(*client, request("POST", server.url(QStringLiteral("/a")), "one"));
        QTRY_VERIFY_WITH_TIMEOUT(first->done, kWaitMs);
        QVERIFY2(first->response, qPrintable(first->error));
        QCOMPARE(client->openConnectionCount(), 1);

        // In the "in flight" row the client may not have noticed the close yet. The second request
        // may pick the dead connection and must still succeed on a new one.
        server.closeConnections();
        QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, kWaitMs);
        if (waitForClientToNotice)
            QTRY_COMPARE_WITH_TIMEOUT(client->openConnectionCount(), 0, kWaitMs);

        auto second = start(*client, request("POST", server.url(QStringLiteral("/b")), "two"));
        QTRY_VERIFY_WITH_TIMEOUT(second->done, kWaitMs);
        QVERIFY2(second->response, qPrintable(second->error));
        QCOMPARE(second->response->body, QByteArray("two"));
        QCOMPARE(server.acceptedConnections(), 2);
    }

    void limitsConnectionsPerHost()
    {
        MiniHttpServer server;
        QVERIFY(server.listen());
        // Holds every request without answering.
        server.setHandler([](const MiniRequest &) { return std::nullopt; });
        auto client = createHttpClient(5s, false, std::nullopt);
        std::vector<std::shared_ptr<Result>> results;
        for (int i = 0; i < 10; ++i)
            results.push_back(start(*client, request("POST", server.url(QStringLiteral("/u")), QByteArray::number(i))));

        // Of ten requests, only six are held, on six connections: the client opens at most six to
        // one host and queues the rest.
        QTRY_COMPARE_WITH_TIMEOUT(server.heldRequests().size(), qsizetype(6), kWaitMs);
        QCOMPARE(server.acceptedConnections(), 6);
        // Answering the first six lets the other four through on the same connections.
        server.setHandler([](const MiniRequest &) { return answer(200, "done"); });
        for (int id : server.heldRequests())
            server.reply(id, answer(200, "done"));
        for (const auto &result : results) {
            QTRY_VERIFY_WITH_TIMEOUT(result->done, kWaitMs);
            QVERIFY2(result->response, qPrintable(result->error));
        }
        QCOMPARE(server.requests().size(), 10);
        QCOMPARE(server.maxOpenConnections(), 6);
        // All ten were served over the same six connections.
        QCOMPARE(server.acceptedConnections(), 6);
    }

    void abortsOneRequest()
    {
        MiniHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const MiniRequest &) { return std::nullopt; });
        auto client = createHttpClient(5s, false, std::nullopt);

        HttpClientRequest first = request("POST", server.url(QStringLiteral("/first")), "1");
        // The token is attached only to the first request, so aborting it must leave the second
        // untouched.
        first.abortToken = std::make_shared<HttpAbortToken>();
        auto token = first.abortToken;
        auto aborted = start(*client, first);
        auto kept = start(*client, request("POST", server.url(QStringLiteral("/second")), "2"));
        QTRY_COMPARE_WITH_TIMEOUT(server.heldRequests().size(), qsizetype(2), kWaitMs);

        // The spy exists before the abort, so a close that happens at once is still counted.
        QSignalSpy closed(&server, &MiniHttpServer::connectionClosed);
        token->abort();
        QTRY_VERIFY_WITH_TIMEOUT(aborted->done, kWaitMs);
        QCOMPARE(aborted->failure, HttpFailure::aborted);
        // The close may already have been seen, or may still be on its way.
        QVERIFY(closed.count() > 0 || closed.wait(kWaitMs));
        QVERIFY(!kept->done);

        // Only the kept request is still held.
        const QList<int> held = server.heldRequests();
        QCOMPARE(held.size(), qsizetype(1));
        server.reply(held.first(), answer(200, "second"));
        QTRY_VERIFY_WITH_TIMEOUT(kept->done, kWaitMs);
        QVERIFY2(kept->response, qPrintable(kept->error));
        QCOMPARE(kept->response->body, QByteArray("second"));
    }

    void forcedCloseEndsEverything_data()
    {
        QTest::addColumn<bool>("https");
        QTest::newRow("http") << false;
        QTest::newRow("https") << true;
    }

    void forcedCloseEndsEverything()
    {
        QFETCH(bool, https);
        MiniHttpServer server;
        auto client = serverAndClient(server, https);
        QVERIFY(client);
        server.setHandler([](const MiniRequest &) { return std::nullopt; });

        // One request the server holds (like a prepare-upload waiting for the user) and one
        // upload that would run for a long time.
        auto waiting = start(*client, request("POST", server.url(QStringLiteral("/prepare"), https), "{}"));
        QTRY_COMPARE_WITH_TIMEOUT(server.heldRequests().size(), qsizetype(1), kWaitMs);

        // 1 TiB, a body that would never finish in the test's time.
        const qint64 size = qint64(1) << 40;
        PatternDevice endless(size);
        HttpClientRequest upload = request("POST", server.url(QStringLiteral("/upload"), https));
        upload.bodyDevice = &endless;
        upload.bodyLength = size;
        // Force-closes the client once 8 MiB have arrived. The isClosed check keeps later chunks
        // from closing it again.
        connect(&server, &MiniHttpServer::bodyBytes, this, [&](qint64 total) {
            if (total >= 8 * 1024 * 1024 && !client->isClosed())
                client->close(true);
        });
        auto uploading = start(*client, upload);

        QTRY_VERIFY_WITH_TIMEOUT(uploading->done && waiting->done, kWaitMs);
        QCOMPARE(uploading->failure, HttpFailure::closed);
        QCOMPARE(waiting->failure, HttpFailure::closed);
        QVERIFY(endless.produced() < size);
        QCOMPARE(client->openConnectionCount(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, kWaitMs);

        // After the close, a new request fails as closed without connecting, so the count stays at
        // 2: one connection for the held request and one for the upload.
        auto later = start(*client, request("GET", server.url(QStringLiteral("/x"), https)));
        QTRY_VERIFY_WITH_TIMEOUT(later->done, kWaitMs);
        QCOMPARE(later->failure, HttpFailure::closed);
        QCOMPARE(server.acceptedConnections(), 2);
    }

    void closeWithoutForceLetsRequestsFinish()
    {
        MiniHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const MiniRequest &) { return std::nullopt; });
        auto client = createHttpClient(5s, false, std::nullopt);
        auto running = start(*client, request("POST", server.url(QStringLiteral("/a")), "a"));
        QTRY_COMPARE_WITH_TIMEOUT(server.heldRequests().size(), qsizetype(1), kWaitMs);

        // Closing without force refuses new requests but lets the running one finish, after which
        // its connection is closed.
        client->close(false);
        auto refused = start(*client, request("GET", server.url(QStringLiteral("/b"))));
        QTRY_VERIFY_WITH_TIMEOUT(refused->done, kWaitMs);
        QCOMPARE(refused->failure, HttpFailure::closed);
        QVERIFY(!running->done);

        server.reply(server.heldRequests().first(), answer(200, "a"));
        QTRY_VERIFY_WITH_TIMEOUT(running->done, kWaitMs);
        QVERIFY2(running->response, qPrintable(running->error));
        QCOMPARE(client->openConnectionCount(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, kWaitMs);
    }

    void streamsLargeBody_data()
    {
        QTest::addColumn<bool>("https");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("declareLength");

        QTest::newRow("100 MiB over http") << false << qint64(100) * 1024 * 1024 << true;
        QTest::newRow("100 MiB over https") << true << qint64(100) * 1024 * 1024 << true;
        // With bodyLength -1 the body is sent chunked, so no Content-Length header appears.
        QTest::newRow("8 MiB of unknown length, chunked") << false << qint64(8) * 1024 * 1024 << false;
    }

    void streamsLargeBody()
    {
        QFETCH(bool, https);
        QFETCH(qint64, size);
        QFETCH(bool, declareLength);

        MiniHttpServer server;
        auto client = serverAndClient(server, https);
        QVERIFY(client);
        server.setHandler([](const MiniRequest &r) { return answer(200, QByteArray::number(r.bodySize)); });

        PatternDevice body(size);
        // How far reading the body ever ran ahead of what the server had received: the body
        // must flow through, not pile up in the client.
        qint64 maxLead = 0;
        // Measured on every read: how far ahead of the server's received count the client had
        // read.
        body.onRead = [&] { maxLead = std::max(maxLead, body.produced() - server.bodyBytesReceived()); };
        std::vector<qint64> progress;
        HttpClientRequest upload = request("POST", server.url(QStringLiteral("/upload"), https));
        upload.headers = {{"Content-Type", "application/octet-stream"}};
        upload.bodyDevice = &body;
        upload.bodyLength = declareLength ? size : -1;
        // Progress is reported once per 256 KiB chunk.
        upload.chunkSize = 256 * 1024;
        upload.onBodyProgress = [&](qint64 sent) { progress.push_back(sent); };

        auto result = start(*client, upload);
        QTRY_VERIFY_WITH_TIMEOUT(result->done, 120000);
        QVERIFY2(result->response, qPrintable(result->error));
        QCOMPARE(result->response->statusCode, 200);
        QCOMPARE(result->response->body, QByteArray::number(size));

        const MiniRequest &seen = server.requests().first();
        QCOMPARE(seen.bodySize, size);
        QCOMPARE(seen.bodySha256, PatternDevice::sha256Of(size));
        QCOMPARE(seen.header("Content-Length"), declareLength ? QByteArray::number(size) : QByteArray());
        // One progress call per chunk: 100 MiB gives 400 calls and 8 MiB gives 32.
        QCOMPARE(qint64(progress.size()), size / (256 * 1024));
        QVERIFY(std::is_sorted(progress.begin(), progress.end()));
        QCOMPARE(progress.back(), size);
        // The client may read at most 32 MiB ahead of what the server has received.
        QVERIFY2(maxLead < 32 * 1024 * 1024, qPrintable(QString::number(maxLead)));
    }

    // A body given as a file range goes from the file to a plain socket by the kernel, from
    // the range's offset (a resumed upload) to its end, with the same per-chunk progress, the
    // same stall limit and the same end when the peer goes away; HTTPS reads the device.
    void fileRangeBody_data()
    {
        QTest::addColumn<bool>("https");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<std::optional<HttpFailure>>("failure");
        QTest::addColumn<bool>("unsendable");
        // Deliberately not a multiple of the chunk size.
        const qint64 resumeAt = 3 * 1024 * 1024 + 5;
        const std::optional<HttpFailure> none;
        QTest::newRow("whole file") << false << qint64(0) << "reads" << none << false;
        QTest::newRow("from a resume offset") << false << resumeAt << "reads" << none << false;
        QTest::newRow("https, from a resume offset") << true << resumeAt << "reads" << none << false;
        // The kernel cannot send from a directory's descriptor: the device is read instead.
        QTest::newRow("a descriptor the kernel cannot send from") << false << resumeAt << "reads" << none << true;
        QTest::newRow("peer stops reading")
            << false << qint64(0) << "silent" << std::optional(HttpFailure::responseTimeout) << false;
        QTest::newRow("peer drops the connection")
            << false << qint64(0) << "drops" << std::optional(HttpFailure::reset) << false;
    }

    void fileRangeBody()
    {
        QFETCH(bool, https);
        QFETCH(qint64, offset);
        QFETCH(QString, peer);
        QFETCH(std::optional<HttpFailure>, failure);
        QFETCH(bool, unsendable);
        constexpr qint64 chunk = 256 * 1024;
        // Larger than both ends' socket buffers, so that a peer that stops reading stops it.
        const qint64 size = 24 * 1024 * 1024 + 7;
        QTemporaryFile file;
        QVERIFY(file.open());
        QByteArray bytes(size, Qt::Uninitialized);
        for (qint64 i = 0; i < size; ++i)
            bytes[i] = char((i * 131 + i / 251) & 0xff);
        QCOMPARE(file.write(bytes), size);
        // The device is positioned at the offset, so any read of it starts at the resume point.
        // Its final pos() shows whether it was read at all.
        QVERIFY(file.flush() && file.seek(offset));

        MiniHttpServer server;
        // Both failing rows stop the server reading every request. The drops row also closes all
        // connections as each request starts.
        if (peer != QLatin1String("reads"))
            server.setGoSilent([](const MiniRequest &) { return true; });
        auto client = serverAndClient(server, https);
        QVERIFY(client);
        server.setHandler([](const MiniRequest &r) { return answer(200, QByteArray::number(r.bodySize)); });
        if (peer == QLatin1String("drops"))
            connect(&server, &MiniHttpServer::requestStarted, &server, &MiniHttpServer::closeConnections,
                    Qt::QueuedConnection);

        std::vector<qint64> progress;
        HttpClientRequest upload = request("POST", server.url(QStringLiteral("/upload"), https));
        upload.bodyDevice = &file;
        upload.bodyLength = size - offset;
        QTemporaryDir folder;
        // Opens a directory to get a descriptor the kernel cannot send from. The scope guard
        // closes it on every return path, including early QVERIFY returns.
        const int directory = ::open(QFile::encodeName(folder.path()).constData(), O_RDONLY);
        QVERIFY(directory >= 0);
        const auto closeDirectory = qScopeGuard([directory] { ::close(directory); });
        // The range names the descriptor and the start offset. The length comes from bodyLength.
        upload.bodyFile = HttpFileRange{unsendable ? directory : int(file.handle()), offset};
        upload.chunkSize = chunk;
        upload.stallTimeout = 500ms;
        upload.onBodyProgress = [&](qint64 sent) { progress.push_back(sent); };
        auto result = start(*client, upload);
        QTRY_VERIFY_WITH_TIMEOUT(result->done, kWaitMs);
        if (failure) {
            QCOMPARE(result->failure, failure);
            QCOMPARE(client->openConnectionCount(), 0);
            // On failure, progress never reached the full length.
            QVERIFY(std::none_of(progress.begin(), progress.end(), [&](qint64 sent) { return sent >= size - offset; }));
            return;
        }
        QVERIFY2(result->response, qPrintable(result->error));
        QCOMPARE(result->response->body, QByteArray::number(size - offset));
        const MiniRequest &seen = server.requests().first();
        QCOMPARE(seen.header("Content-Length"), QByteArray::number(size - offset));
        QCOMPARE(seen.bodySha256, QCryptographicHash::hash(bytes.mid(offset), QCryptographicHash::Sha256));
        // Chunk count rounded up. The whole file (24 MiB + 7) gives 96 full chunks plus 7 bytes,
        // so 97. From the resume offset (21 MiB + 2) it gives 84 full chunks plus 2 bytes, so 85.
        const qint64 chunks = (size - offset + chunk - 1) / chunk;
        QCOMPARE(qint64(progress.size()), chunks);
        for (qint64 i = 0; i + 1 < chunks; ++i)
            QCOMPARE(progress[size_t(i)], (i + 1) * chunk);
        QCOMPARE(progress.back(), size - offset);
        // Plain HTTP never reads the device: the kernel moved the bytes.
        QCOMPARE(file.pos(), https || unsendable ? size : offset);
    }

    void streamedBodyMustMatchItsLength_data()
    {
        QTest::addColumn<qint64>("actual");
        QTest::addColumn<qint64>("declared");
        QTest::newRow("shorter than declared") << qint64(300000) << qint64(300001);
        QTest::newRow("longer than declared") << qint64(300001) << qint64(300000);
    }

    void streamedBodyMustMatchItsLength()
    {
        QFETCH(qint64, actual);
        QFETCH(qint64, declared);
        MiniHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const MiniRequest &) { return answer(200, "ok"); });
        auto client = createHttpClient(5s, false, std::nullopt);

        // The buffer holds actual bytes, and the declared length is one more or one less. Either
        // mismatch fails as requestBody and drops the connection.
        QByteArray bytes(actual, 'x');
        QBuffer file(&bytes);
        QVERIFY(file.open(QIODevice::ReadOnly));
        HttpClientRequest upload = request("POST", server.url(QStringLiteral("/upload")));
        upload.bodyDevice = &file;
        upload.bodyLength = declared;
        auto result = start(*client, upload);
        QTRY_VERIFY_WITH_TIMEOUT(result->done, kWaitMs);
        QCOMPARE(result->failure, HttpFailure::requestBody);
        QCOMPARE(client->openConnectionCount(), 0);
    }

    // A caller stops an upload by throwing from its progress callback; the connection is cut
    // so the server never sees a complete body.
    void progressCallbackCanStopUpload()
    {
        MiniHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const MiniRequest &) { return answer(200, "ok"); });
        auto client = createHttpClient(5s, false, std::nullopt);

        PatternDevice body(64 * 1024 * 1024);
        int chunks = 0;
        HttpClientRequest upload = request("POST", server.url(QStringLiteral("/upload")));
        upload.bodyDevice = &body;
        upload.bodyLength = 64 * 1024 * 1024;
        // The third callback throws. The caller sees a cancellation, not a transport failure.
        upload.onBodyProgress = [&](qint64) {
            if (++chunks == 3)
                throw SessionCancelledException();
        };
        auto result = start(*client, upload);
        QTRY_VERIFY_WITH_TIMEOUT(result->done, kWaitMs);
        QVERIFY(result->cancelled);
        QCOMPARE(chunks, 3);
        // Exactly three chunks of the request's default chunk size were read, so the client read
        // nothing beyond the chunks it had reported.
        QCOMPARE(body.produced(), 3 * upload.chunkSize);
        QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, kWaitMs);
        // No complete request ever reached the server.
        QCOMPARE(server.requests().size(), 0);
        QCOMPARE(client->openConnectionCount(), 0);
    }

    // A server may answer before it has read the body (a refused upload token); the answer is
    // what the caller gets.
    void answerBeforeTheBodyEndsTheUpload()
    {
        MiniHttpServer server;
        QVERIFY(server.listen());
        // The early handler answers 403 from the request's head alone, before any of the body has
        // been read.
        server.setEarlyHandler([](const MiniRequest &) { return answer(403, "{\"message\":\"Invalid token\"}"); });
        auto client = createHttpClient(5s, false, std::nullopt);
        // 16 GiB, far more than could ever be sent before the answer arrives.
        const qint64 size = qint64(1) << 34;
        PatternDevice body(size);
        HttpClientRequest upload = request("POST", server.url(QStringLiteral("/upload")));
        upload.bodyDevice = &body;
        upload.bodyLength = size;
        auto result = start(*client, upload);
        QTRY_VERIFY_WITH_TIMEOUT(result->done, kWaitMs);
        QVERIFY2(result->response, qPrintable(result->error));
        QCOMPARE(result->response->statusCode, 403);
        QCOMPARE(result->response->body, QByteArray("{\"message\":\"Invalid token\"}"));
        QVERIFY(body.produced() < size);
        // The connection is not kept, since its body was never finished.
        QCOMPARE(client->openConnectionCount(), 0);
    }

    void rejectsOversizedAnswer()
    {
        MiniHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const MiniRequest &) { return answer(200, QByteArray(5000, 'a')); });
        auto client = createHttpClient(5s, false, std::nullopt);
        HttpClientRequest r = request("GET", server.url(QStringLiteral("/info")));
        // A 5000-byte answer against a 4096-byte limit fails as a protocol error and drops the
        // connection.
        r.maxResponseBodySize = 4096;
        auto result = start(*client, r);
        QTRY_VERIFY_WITH_TIMEOUT(result->done, kWaitMs);
        QCOMPARE(result->failure, HttpFailure::protocol);
        QCOMPARE(client->openConnectionCount(), 0);
    }
};

QTEST_MAIN(TestHttpClient)
#include "tst_http_client.moc"
