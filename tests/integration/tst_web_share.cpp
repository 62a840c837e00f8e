// The web share against a client that speaks raw HTTP on loopback: who gets in, what is
// served and how, and what a browser's upload turns into.

#include "server_rig.h"
#include "store/history_service.h"
#include "util/security_helper.h"
#include "web/multipart_reader.h"
#include "web/web_access.h"
#include "web/web_rules.h"
#include "web/web_share_service.h"
#include "web/zip_stream.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStorageInfo>

using namespace tembrix;
using namespace tembrix::test;

namespace {

// Used as the display name of the large shared file. It holds HTML markup, both kinds of quote, a
// semicolon and CR LF followed by a header-like line, so the page-escaping and Content-Disposition
// checks in sharesFiles each have something to catch.
const QByteArray kHostileName = QByteArrayLiteral("<img src=x onerror=alert(1)>\"';\r\nX-Evil: 1.txt");

// A browser as the server sees one: an address and, once let in, a session cookie.
struct Browser
{
    // The share's listening port, copied from the share's state by Rig::browser; 0 until then.
    quint16 port = 0;
    QHostAddress from{QHostAddress::LocalHost};
    // The name=value part of a Set-Cookie, empty until takeCookie stores one; while empty, get and
    // post add no Cookie header.
    QByteArray cookie;
    bool tls = false;

    // Opens a fresh connection for every request, so no request depends on another's connection.
    // It returns nullopt when the connect fails or no response comes within kWaitMs, and the tests
    // read that as the server being gone or the connection being dropped.
    std::optional<HttpTestResponse> send(const QByteArray &raw) const
    {
        HttpTestClient client;
        client.setSourceAddress(from);
        // With tls set, the connection is made using the client TLS configuration from
        // clientTlsConfiguration; otherwise it is plain TCP.
        if (!client.connectTo(port, tls ? std::optional(clientTlsConfiguration(std::nullopt)) : std::nullopt))
            return std::nullopt;
        client.send(raw);
        return client.waitResponse(kWaitMs);
    }

    std::optional<HttpTestResponse> get(const QByteArray &path, HttpHeaderList headers = {}) const
    {
        // headers is taken by value, so adding the cookie here never changes the caller's list.
        if (!cookie.isEmpty())
            headers.append({"Cookie", cookie});
        return send(HttpTestClient::request("GET", path, headers));
    }

    std::optional<HttpTestResponse> post(const QByteArray &path, const QByteArray &type, const QByteArray &body) const
    {
        // Content-Type is set by the caller, so the same helper serves both the urlencoded PIN
        // form and multipart uploads.
        HttpHeaderList headers{{"Content-Type", type}};
        if (!cookie.isEmpty())
            headers.append({"Cookie", cookie});
        return send(HttpTestClient::request("POST", path, headers, body));
    }

    // Takes the session cookie out of a 303 that hands one out.
    bool takeCookie(const std::optional<HttpTestResponse> &r)
    {
        // Only a 303 that carries Set-Cookie counts; a 200 waiting page or a 403 refusal leaves
        // the stored cookie as it was.
        if (!r || r->status != 303 || !r->header("Set-Cookie"))
            return false;
        const QByteArray set = *r->header("Set-Cookie");
        // Keeps everything before the first ';', so for example "tb_web=abc; Path=/; HttpOnly" is
        // stored as "tb_web=abc".
        cookie = set.left(set.indexOf(';'));
        // The result reports the cookie's attributes, but the cookie is stored even when this
        // returns false.
        return set.contains("HttpOnly") && set.contains("SameSite=Strict");
    }
};

// Builds a multipart/form-data body from (name, filename, content) triples in the given order. For
// example, ("csrf", null, "ab") with boundary B gives "--B\r\nContent-Disposition: form-data;
// name=\"csrf\"\r\n\r\nab\r\n", and the body ends with "--B--\r\n".
QByteArray multipart(const QByteArray &boundary, const QList<std::tuple<QByteArray, QByteArray, QByteArray>> &parts)
{
    QByteArray body;
    for (const auto &[name, fileName, content] : parts) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + '"';
        // The test passes QByteArray() for plain fields, and that value is null, so those fields
        // get no filename or Content-Type. An empty but non-null name would still produce
        // filename="".
        if (!fileName.isNull())
            body += "; filename=\"" + fileName + "\"\r\nContent-Type: application/octet-stream";
        body += "\r\n\r\n" + content + "\r\n";
    }
    // The closing delimiter "--boundary--" marks the end of the form; uploadRefused cuts part of
    // it off to leave a body that never ends.
    return body + "--" + boundary + "--\r\n";
}

// Files this process holds open under `dir`, named or not.
int openFilesUnder(const QString &dir)
{
    // Walks the Linux per-process descriptor directory, where each entry is a symlink to what the
    // descriptor refers to. A deleted file's link target keeps its old path with " (deleted)"
    // appended, so the prefix test below still counts it.
    int count = 0;
    for (const QFileInfo &fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System))
        count += fd.symLinkTarget().startsWith(dir + QLatin1Char('/')) ? 1 : 0;
    return count;
}

} // namespace

class TestWebShare : public QObject
{
    Q_OBJECT

    StoredSecurityContext m_identity;
    // Holds the shared source files and the archives written for the external unzip and Python
    // checks, for the whole run.
    QTemporaryDir m_files;

    // One server per test function. The constructor picks a free web port and binds the share to
    // loopback before anything is started, and the destructor waits for the share to stop so the
    // next Rig starts from a stopped share.
    struct Rig
    {
        explicit Rig(const StoredSecurityContext &identity)
            : server(identity)
        {
            // Set before startShare or startReceive, which the tests call only after constructing
            // the Rig.
            server.c.settings().setWebPort(freePort());
            web().setBindAddress(QHostAddress(QHostAddress::LocalHost));
        }
        // The destructor body runs before the server member is destroyed, so stop is awaited while
        // the service still exists.
        ~Rig() { awaitTask(web().stop()); }
        WebShareService &web() { return server.c.webShare(); }
        Browser browser()
        {
            // Reads the port and the https flag from the share's current state, so it is called
            // only after a start has been awaited.
            return Browser{server.c.webShare().state().port,
                           QHostAddress(QHostAddress::LocalHost),
                           {},
                           server.c.webShare().state().https};
        }
        // The share's path, from its link.
        QByteArray base()
        {
            // Takes the first link's path and drops its last character. For example, a link ending
            // in "/s/abc/" gives "/s/abc", to which requests append "/", "/f/<id>", "/pin" or
            // "/upload".
            const QUrl link(server.c.webShare().state().links.value(0));
            return link.path().chopped(1).toUtf8();
        }
        ServerRig server;
    };

    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        // Whether open succeeded is not checked. The file is closed when f goes out of scope, so
        // its bytes are on disk once the path is returned.
        QFile f(m_files.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return f.fileName();
    }

    CrossFile shared(const QString &name, const QByteArray &bytes)
    {
        // id is left unset here; the tests read each file's id back from state().shared after the
        // share starts.
        CrossFile f;
        f.name = name;
        f.size = bytes.size();
        // The file on disk is named from a hash of the display name, so a name like kHostileName
        // is only ever a display name and never a path.
        f.path = writeFile(QString::number(qHash(name)) + QStringLiteral(".bin"), bytes);
        return f;
    }

    // Lets `browser` in as this device's user would, and takes its cookie.
    bool admit(Rig &rig, Browser &browser)
    {
        // Without a cookie, the first GET must return the 200 waiting page; that request is what
        // puts the browser on the share's waiting list.
        const auto waiting = browser.get(rig.base() + '/');
        if (!waiting || waiting->status != 200 || !waiting->body.contains("Waiting"))
            return false;
        // Exactly one waiting entry is required so that the first entry is known to be this
        // browser.
        if (rig.web().state().waiting.size() != 1)
            return false;
        // After the approval, the next GET is expected to be the 303 that hands out the session
        // cookie.
        rig.web().answerBrowser(rig.web().state().waiting.first().id, true);
        return browser.takeCookie(browser.get(rig.base() + '/'));
    }

    QByteArray csrfOf(const QByteArray &page)
    {
        // Compiled once. When the page has no such field, the failed match captures an empty
        // string, which the callers then check for.
        static const QRegularExpression re(QStringLiteral("name=\"csrf\" value=\"([0-9a-f]+)\""));
        return re.match(QString::fromUtf8(page)).captured(1).toLatin1();
    }

    // Exactly 1000 bytes; every expected offset and Content-Range value in ranges assumes this
    // size.
    const QByteArray m_small = patternBytes(0, 1000);
    // Several MiB, with a size that is not a multiple of 1024.
    const QByteArray m_large = patternBytes(5, 3 * 1024 * 1024 + 17);

private Q_SLOTS:
    void initTestCase()
    {
        // isolate runs before anything else is created. The identity is generated once and shared
        // by every Rig, which lets the https test compare fingerprints.
        isolate();
        QVERIFY(m_files.isValid());
        m_identity = security_helper::generate();
    }

    // Each file byte for byte, named safely in its header and escaped in the page; the zip
    // opens and holds the same bytes; and only a browser the user let in sees any of it.
    void sharesFiles()
    {
        Rig rig(m_identity);
        awaitTask(rig.web().startShare(
            {shared(QStringLiteral("small.txt"), m_small), shared(QString::fromUtf8(kHostileName), m_large)}));
        QCOMPARE(rig.web().state().error, QString());
        QCOMPARE(rig.web().state().mode, WebShareMode::share);
        Browser browser = rig.browser();
        const QList<CrossFile> files = rig.web().state().shared;
        // Before being let in, nothing of a file is served.
        const auto early = browser.get(rig.base() + "/f/" + files[0].id.toLatin1());
        QVERIFY(early && !early->body.contains(m_small.left(100)));
        QVERIFY(admit(rig, browser));
        // The admitted list holds addresses, here the loopback one from which admit connected.
        QCOMPARE(rig.web().state().admitted, QList<QString>{QStringLiteral("127.0.0.1")});

        const auto page = browser.get(rig.base() + '/');
        QVERIFY(page);
        QCOMPARE(page->status, 200);
        QVERIFY(!page->body.contains("<img"));
        // Angle brackets, double quotes and single quotes in the name appear as entities.
        QVERIFY(page->body.contains("&lt;img src=x onerror=alert(1)&gt;&quot;&#39;;"));
        QVERIFY(page->header("Content-Security-Policy")->contains("default-src 'self'"));
        QCOMPARE(*page->header("X-Content-Type-Options"), QByteArray("nosniff"));

        const QList<QByteArray> expected{m_small, m_large};
        // For both files, the body must match byte for byte and the Content-Disposition header
        // must hold no CR or LF, whatever the display name holds, while still carrying the UTF-8
        // filename* form.
        for (int i = 0; i < 2; ++i) {
            const auto got = browser.get(rig.base() + "/f/" + files[i].id.toLatin1());
            QVERIFY(got);
            QCOMPARE(got->status, 200);
            QVERIFY(got->body == expected[i]);
            const QByteArray disposition = *got->header("Content-Disposition");
            QVERIFY(!disposition.contains('\r') && !disposition.contains('\n'));
            QVERIFY(disposition.contains("filename*=UTF-8''"));
        }
        // The .txt name yields a text type with an explicit UTF-8 charset.
        QCOMPARE(*browser.get(rig.base() + "/f/" + files[0].id.toLatin1())->header("Content-Type"),
                 QByteArray("text/plain; charset=utf-8"));

        const auto zip = browser.get(rig.base() + "/all.zip");
        QVERIFY(zip);
        QCOMPARE(zip->status, 200);
        // The archive's length is declared up front and must equal what was actually streamed.
        QCOMPARE(zip->header("Content-Length")->toLongLong(), zip->body.size());
        const QString zipPath = writeFile(QStringLiteral("all.zip"), zip->body);
        // Python's testzip checks every entry's stored CRC. Names are printed with unicode_escape
        // so the CR LF in the hostile name stays on one output line of the form "name sha256".
        QProcess python;
        python.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import sys, zipfile, hashlib\n"
                                     "z = zipfile.ZipFile(sys.argv[1])\n"
                                     "assert z.testzip() is None\n"
                                     "for i in z.infolist(): print(i.filename.encode('unicode_escape').decode(), "
                                     "hashlib.sha256(z.read(i)).hexdigest())\n"),
                      zipPath});
        QVERIFY(python.waitForFinished(30000));
        QCOMPARE(python.exitCode(), 0);
        const QString listing = QString::fromUtf8(python.readAllStandardOutput());
        // The plain name is checked together with its hash; the large entry is found by its hash
        // alone, whatever form its name takes in the archive.
        QVERIFY2(listing.contains(
                     QStringLiteral("small.txt ") +
                     QString::fromLatin1(QCryptographicHash::hash(m_small, QCryptographicHash::Sha256).toHex())),
                 qPrintable(listing));
        QVERIFY(listing.contains(
            QString::fromLatin1(QCryptographicHash::hash(m_large, QCryptographicHash::Sha256).toHex())));

        // Stopping ends the session at once: the server is gone.
        awaitTask(rig.web().stop());
        // After stop, connecting fails, so send returns nullopt.
        QVERIFY(!browser.get(rig.base() + '/'));
    }

    void ranges_data()
    {
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("length");
        // Each row is Range header, expected status, then the first offset and length expected
        // within the 1000-byte file.
        QTest::newRow("first ten bytes") << QByteArray("bytes=0-9") << 206 << qint64(0) << qint64(10);
        QTest::newRow("from an offset to the end") << QByteArray("bytes=990-") << 206 << qint64(990) << qint64(10);
        // A suffix range: the last 5 of 1000 bytes are offsets 995 to 999.
        QTest::newRow("the last five") << QByteArray("bytes=-5") << 206 << qint64(995) << qint64(5);
        // The end is clipped to offset 999, leaving 5 bytes.
        QTest::newRow("past the end is cut") << QByteArray("bytes=995-5000") << 206 << qint64(995) << qint64(5);
        // A start equal to the file's size lies outside it, so the answer is 416.
        QTest::newRow("beyond the file") << QByteArray("bytes=1000-") << 416 << qint64(0) << qint64(0);
        // Reversed, multi-range and non-byte units are not served as ranges; the whole file comes
        // back with 200.
        QTest::newRow("backwards: whole file") << QByteArray("bytes=9-2") << 200 << qint64(0) << qint64(1000);
        QTest::newRow("several: whole file") << QByteArray("bytes=0-1,5-6") << 200 << qint64(0) << qint64(1000);
        QTest::newRow("other unit: whole file") << QByteArray("lines=0-1") << 200 << qint64(0) << qint64(1000);
    }

    // A broken download goes on from where it stopped.
    void ranges()
    {
        QFETCH(QByteArray, range);
        QFETCH(int, status);
        QFETCH(qint64, first);
        QFETCH(qint64, length);
        Rig rig(m_identity);
        awaitTask(rig.web().startShare({shared(QStringLiteral("r.bin"), m_small)}));
        Browser browser = rig.browser();
        QVERIFY(admit(rig, browser));
        const auto got =
            browser.get(rig.base() + "/f/" + rig.web().state().shared[0].id.toLatin1(), {{"Range", range}});
        QVERIFY(got);
        QCOMPARE(got->status, status);
        if (status == 416) {
            QCOMPARE(*got->header("Content-Range"), QByteArray("bytes */1000"));
            return;
        }
        // For the 200 rows, first 0 and length 1000 make this the whole file.
        QVERIFY(got->body == m_small.mid(first, length));
        if (status == 206)
            QCOMPARE(*got->header("Content-Range"),
                     "bytes " + QByteArray::number(first) + '-' + QByteArray::number(first + length - 1) + "/1000");
    }

    void hostileRequests_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<int>("status"); // 0: the connection is dropped without an answer
        const QByteArray huge(1024 * 1024, 'a');
        // A path of a share's shape that is not this share's gets a 404.
        QTest::newRow("a guessed share") << QByteArray("/s/0123456789abcdef01234567/") << QByteArray() << 404;
        QTest::newRow("outside the share") << QByteArray("/etc/passwd") << QByteArray() << 404;
        // A leading '@' stands for the live share's base path, which is only known once the Rig
        // has started.
        QTest::newRow("dot-dot out of a file") << QByteArray("@/f/../../../../etc/passwd") << QByteArray() << 404;
        QTest::newRow("encoded dot-dot") << QByteArray("@/f/%2e%2e%2f%2e%2e%2fetc%2fpasswd") << QByteArray() << 404;
        QTest::newRow("a guessed file id") << QByteArray("@/f/000000000000000000000000") << QByteArray() << 404;
        // A 1 MiB header line, first on its own and then as a cookie value.
        QTest::newRow("a 1 MB header") << QByteArray("@/") << QByteArray("X-Filler: " + huge) << 431;
        QTest::newRow("a 1 MB cookie") << QByteArray("@/") << QByteArray("Cookie: tb_web=" + huge) << 431;
    }

    // Each gets its answer and the share goes on serving the browser it let in.
    void hostileRequests()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, header);
        QFETCH(int, status);
        Rig rig(m_identity);
        awaitTask(rig.web().startShare({shared(QStringLiteral("a.txt"), m_small)}));
        Browser browser = rig.browser();
        QVERIFY(admit(rig, browser));
        if (path.startsWith('@'))
            path = rig.base() + path.mid(1);
        // The request is built by hand, not through HttpTestClient::request, so the path and the
        // extra header go out exactly as given.
        QByteArray raw = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + browser.cookie + "\r\n";
        if (!header.isEmpty())
            raw += header + "\r\n";
        const auto got = browser.send(raw + "\r\n");
        // For oversized headers, a 431, a 400 or a dropped connection are all accepted.
        if (status == 431)
            QVERIFY(!got || got->status == 431 || got->status == 400);
        else
            QCOMPARE(got ? got->status : 0, status);
        // Afterwards, the same admitted browser must still get the file: the server keeps running
        // and the session survives.
        const auto still = browser.get(rig.base() + "/f/" + rig.web().state().shared[0].id.toLatin1());
        QVERIFY(still && still->body == m_small);
    }

    // Five wrong PINs a minute from one address; the sixth try, even the right one, waits;
    // another address is not held back by them.
    void pin()
    {
        Rig rig(m_identity);
        // Started with a PIN, so the first page is the PIN form rather than the waiting page.
        awaitTask(rig.web().startShare({shared(QStringLiteral("a.txt"), m_small)}, QStringLiteral("4711")));
        QVERIFY(rig.web().state().pinRequired);
        Browser browser = rig.browser();
        const auto form = browser.get(rig.base() + '/');
        QVERIFY(form && form->status == 200 && form->body.contains("name=\"pin\""));
        // Every wrong try up to the limit gets 403 with the "Wrong PIN" page.
        for (int i = 0; i < WebAccess::kMaxWrongPinsPerMinute; ++i) {
            const auto wrong = browser.post(rig.base() + "/pin", "application/x-www-form-urlencoded", "pin=1234");
            QVERIFY(wrong);
            QCOMPARE(wrong->status, 403);
            QVERIFY(wrong->body.contains("Wrong PIN"));
        }
        // The correct PIN, sent once the limit is used up, still gets 429.
        const auto sixth = browser.post(rig.base() + "/pin", "application/x-www-form-urlencoded", "pin=4711");
        QVERIFY(sixth);
        QCOMPARE(sixth->status, 429);
        // With a PIN set, neither the form page nor the PIN tries put anyone on the waiting list.
        QVERIFY(rig.web().state().waiting.isEmpty());

        Browser other = rig.browser();
        other.from = QHostAddress(QStringLiteral("127.0.0.2"));
        // From a fresh address the correct PIN is answered at once with the cookie-bearing 303,
        // without the user being asked.
        QVERIFY(other.takeCookie(other.post(rig.base() + "/pin", "application/x-www-form-urlencoded", "pin=4711")));
        const auto page = other.get(rig.base() + '/');
        QVERIFY(page && page->status == 200 && page->body.contains("a.txt"));
        // The cookie is worth nothing from another address.
        Browser thief = other;
        thief.from = QHostAddress(QStringLiteral("127.0.0.3"));
        QVERIFY(!thief.get(rig.base() + '/')->body.contains("a.txt"));
    }

    // The tries of a minute ago no longer count.
    void pinTriesExpire()
    {
        QDateTime now = QDateTime::currentDateTimeUtc();
        // The clock lambda captures now by reference, so moving now moves the time WebAccess sees.
        WebAccess access(QStringLiteral("1"), [&] { return now; });
        for (int i = 0; i < WebAccess::kMaxWrongPinsPerMinute; ++i)
            QCOMPARE(access.tryPin(QStringLiteral("a"), QStringLiteral("2")), WebAccess::PinResult::wrong);
        // At the same instant, with the limit used up, even the correct PIN is refused.
        QCOMPARE(access.tryPin(QStringLiteral("a"), QStringLiteral("1")), WebAccess::PinResult::tooManyTries);
        // At 59 s the earlier tries still count; at 59 + 2 = 61 s they no longer do, and the
        // correct PIN is accepted.
        now = now.addSecs(59);
        QCOMPARE(access.tryPin(QStringLiteral("a"), QStringLiteral("1")), WebAccess::PinResult::tooManyTries);
        now = now.addSecs(2);
        QCOMPARE(access.tryPin(QStringLiteral("a"), QStringLiteral("1")), WebAccess::PinResult::accepted);
    }

    // Over HTTPS with this device's own certificate, whose fingerprint the page shows; the
    // cookie never travels over plain HTTP.
    void https()
    {
        Rig rig(m_identity);
        // HTTPS is switched on in settings before the share starts.
        rig.server.settings().setHttps(true);
        awaitTask(rig.web().startShare({shared(QStringLiteral("a.txt"), m_small)}));
        const WebShareState &state = rig.web().state();
        QVERIFY(state.https);
        QCOMPARE(state.fingerprint, m_identity.fingerprint);
        QVERIFY(state.links.value(0).startsWith(QStringLiteral("https://127.0.0.1:")));
        Browser browser = rig.browser();
        // This first request only queues the browser; its answer is not checked.
        QVERIFY(browser.get(rig.base() + '/'));
        rig.web().answerBrowser(state.waiting.value(0).id, true);
        const auto handed = browser.get(rig.base() + '/');
        QVERIFY(browser.takeCookie(handed));
        // Over HTTPS the session cookie carries the Secure attribute.
        QVERIFY(handed->header("Set-Cookie")->contains("; Secure"));
        const auto page = browser.get(rig.base() + '/');
        // The page shows the fingerprint in the form web_rules::fingerprintForDisplay gives it.
        QVERIFY(page && page->body.contains(web_rules::fingerprintForDisplay(m_identity.fingerprint).toLatin1()));
        QVERIFY(browser.get(rig.base() + "/f/" + state.shared[0].id.toLatin1())->body == m_small);
    }

    // A crowd of browsers that connect and say nothing does not keep out the one at work.
    void idleConnections()
    {
        Rig rig(m_identity);
        awaitTask(rig.web().startShare({shared(QStringLiteral("a.txt"), m_small)}));
        Browser browser = rig.browser();
        QVERIFY(admit(rig, browser));
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        for (int i = 0; i < 200; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            // Binding before connecting fixes each socket's source address.
            socket->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i % 50)));
            socket->connectToHost(QHostAddress::LocalHost, browser.port);
            idle.push_back(std::move(socket));
        }
        // Waits until every idle socket is connected before the admitted browser makes its
        // request.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return std::all_of(idle.begin(), idle.end(),
                                   [](const auto &s) { return s->state() == QAbstractSocket::ConnectedState; });
            },
            kWaitMs));
        const auto still = browser.get(rig.base() + "/f/" + rig.web().state().shared[0].id.toLatin1());
        QVERIFY(still && still->body == m_small);
        // Connections that send nothing never reach the waiting list.
        QVERIFY(rig.web().state().waiting.isEmpty());
    }

    void refusedBrowser()
    {
        Rig rig(m_identity);
        awaitTask(rig.web().startShare({shared(QStringLiteral("a.txt"), m_small)}));
        Browser browser = rig.browser();
        QVERIFY(browser.get(rig.base() + '/'));
        // The first GET queues the browser with its address, which is what the user would be
        // shown.
        QCOMPARE(rig.web().state().waiting.size(), 1);
        QCOMPARE(rig.web().state().waiting.first().address, QStringLiteral("127.0.0.1"));
        rig.web().answerBrowser(rig.web().state().waiting.first().id, false);
        const auto refused = browser.get(rig.base() + '/');
        // Refusal gives a 403 and hands out no cookie.
        QVERIFY(refused && refused->status == 403 && !refused->header("Set-Cookie"));
    }

    void upload_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<bool>("announced"); // the page's script listed the files first
        QTest::newRow("accepted") << true << false;
        QTest::newRow("declined") << false << false;
        QTest::newRow("announced, accepted") << true << true;
        QTest::newRow("announced, declined") << false << true;
    }

    // A browser's files and message become a proposal like a peer's: asked about, then saved
    // in their category folders with a history entry naming the browser, or nothing at all.
    void upload()
    {
        // Each row is whether the user accepts, and whether a JSON manifest of the files is sent
        // ahead of them.
        QFETCH(bool, accept);
        QFETCH(bool, announced);
        Rig rig(m_identity);
        awaitTask(rig.web().startReceive());
        Browser browser = rig.browser();
        QVERIFY(admit(rig, browser));
        const auto page = browser.get(rig.base() + '/');
        QVERIFY(page && page->status == 200);
        const QByteArray csrf = csrfOf(page->body);
        QVERIFY(!csrf.isEmpty());

        QString asked;
        // The connection below is tied to context, which is declared after rig and so is destroyed
        // first; the handler is gone before the server is.
        QObject context;
        connect(&rig.server.server(), &ServerService::stateChanged, &context, [&] {
            const auto &session = rig.server.state().activeSession;
            // Answers only the first pending session it sees; asked then being non-empty keeps
            // later state changes from answering it again.
            if (session && session->status == ReceiveSessionStatus::pending && asked.isEmpty()) {
                asked = session->sender.alias + QLatin1Char(' ') + session->senderIp.value_or(QString());
                accept ? rig.server.server().acceptSession(session->sessionId)
                       : rig.server.server().declineSession(session->sessionId);
            }
        });
        const QByteArray boundary = "----WebKitFormBoundaryX1y2";
        // The manifest names the same two files with the same sizes as the file parts that follow;
        // when not announced, it is sent empty.
        const QByteArray manifest =
            announced ? "{\"files\":[{\"name\":\"photo.jpg\",\"size\":" + QByteArray::number(m_large.size()) +
                            "},{\"name\":\"../../notes.txt\",\"size\":1000}]}"
                      : QByteArray();
        // The token comes first, then manifest, message and files; uploadRefused shows that files
        // before the token are refused.
        const auto sent = browser.post(rig.base() + "/upload", "multipart/form-data; boundary=" + boundary,
                                       multipart(boundary, {{"csrf", QByteArray(), csrf},
                                                            {"manifest", QByteArray(), manifest},
                                                            {"message", QByteArray(), "hello from a phone"},
                                                            {"files", "photo.jpg", m_large},
                                                            {"files", "../../notes.txt", m_small}}));
        QVERIFY(sent);
        // The question the user saw names the browser's address.
        QVERIFY(asked.contains(QStringLiteral("127.0.0.1")));
        if (!accept) {
            QCOMPARE(sent->status, 403);
            QVERIFY(sent->body.contains("declined"));
            QCOMPARE(rig.server.receivedFiles(), QStringList());
            return;
        }
        QCOMPARE(sent->status, 200);
        // The message is saved as documents/message.txt. "../../notes.txt" is kept under documents
        // with its directory parts gone, and the photo goes under photos.
        QCOMPARE(rig.server.receivedFiles(),
                 (QStringList{QStringLiteral("documents/message.txt"), QStringLiteral("documents/notes.txt"),
                              QStringLiteral("photos/photo.jpg")}));
        QFile photo(rig.server.receiveDir() + QStringLiteral("/photos/photo.jpg"));
        QVERIFY(photo.open(QIODevice::ReadOnly));
        QVERIFY(photo.readAll() == m_large);
        QFile message(rig.server.receiveDir() + QStringLiteral("/documents/message.txt"));
        QVERIFY(message.open(QIODevice::ReadOnly));
        QCOMPARE(message.readAll(), QByteArray("hello from a phone"));
        // One history entry, whose peer address is the browser's.
        QCOMPARE(rig.server.history().state().size(), size_t(1));
        QCOMPARE(rig.server.history().state().front().peerIp, std::optional<QString>(QStringLiteral("127.0.0.1")));
    }

    // With the files announced, the user is asked before their bytes arrive, and what then
    // arrives must be what was announced.
    void announcedUpload_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<bool>("asks");
        QTest::addColumn<int>("status");
        // Each row is manifest, whether the user is asked, and the final status. Declaring 999
        // while 1000 bytes arrive is "longer"; declaring 1001 is "shorter".
        QTest::newRow("as announced") << QByteArray(R"({"files":[{"name":"a.bin","size":1000}]})") << true << 200;
        QTest::newRow("longer than announced")
            << QByteArray(R"({"files":[{"name":"a.bin","size":999}]})") << true << 400;
        QTest::newRow("shorter than announced")
            << QByteArray(R"({"files":[{"name":"a.bin","size":1001}]})") << true << 400;
        QTest::newRow("another name") << QByteArray(R"({"files":[{"name":"b.bin","size":1000}]})") << true << 400;
        // An empty list or a non-list is refused before any question, since asks is false.
        QTest::newRow("fewer files announced") << QByteArray(R"({"files":[]})") << false << 400;
        QTest::newRow("not a list") << QByteArray(R"({"files":7})") << false << 400;
    }

    void announcedUpload()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(bool, asks);
        QFETCH(int, status);
        Rig rig(m_identity);
        awaitTask(rig.web().startReceive());
        Browser browser = rig.browser();
        QVERIFY(admit(rig, browser));
        const QByteArray csrf = csrfOf(browser.get(rig.base() + '/')->body);
        const QByteArray b = "announce";
        const QByteArray body = multipart(
            b, {{"csrf", QByteArray(), csrf}, {"manifest", QByteArray(), manifest}, {"files", "a.bin", m_small}});
        // Offset where the file's bytes start; the first send stops there, so the server has the
        // token, the manifest and the file part's headers, but none of its content.
        const qsizetype fileAt = body.indexOf(m_small);
        HttpTestClient client;
        // Plain TCP, since this Rig does not enable HTTPS.
        QVERIFY(client.connectTo(browser.port));
        client.send("POST " + rig.base() +
                    "/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
                    "boundary=" +
                    b + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nCookie: " + browser.cookie +
                    "\r\n\r\n" + body.left(fileAt));
        // Asked while not a byte of the file was sent.
        if (asks) {
            QVERIFY(QTest::qWaitFor(
                [&] {
                    const auto &session = rig.server.state().activeSession;
                    return session && session->status == ReceiveSessionStatus::pending;
                },
                kWaitMs));
            // Accepted only in the rows that ask; the other rows send the rest of the body anyway
            // and expect 400.
            rig.server.server().acceptSession(rig.server.state().activeSession->sessionId);
        }
        client.send(body.mid(fileAt));
        const auto got = client.waitResponse(kWaitMs);
        QVERIFY(got);
        QCOMPARE(got->status, status);
        // A .bin file lands in the other category.
        QCOMPARE(rig.server.receivedFiles(),
                 status == 200 ? QStringList{QStringLiteral("other/a.bin")} : QStringList());
        // Whatever the outcome, the receive session is cleared afterwards.
        QVERIFY(QTest::qWaitFor([&] { return !rig.server.state().activeSession; }, kWaitMs));
    }

    void uploadRefused_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("declaredLength"); // empty: the body's own
        QTest::addColumn<bool>("withCookie");
        QTest::addColumn<int>("status");
        const QByteArray b = "b0undary";
        // "@csrf" is a placeholder that uploadRefused replaces with the token taken from the live
        // page.
        const QByteArray good = multipart(b, {{"csrf", QByteArray(), "@csrf"}, {"files", "a.bin", "abc"}});
        const QByteArray type = "multipart/form-data; boundary=" + b;
        QTest::newRow("no boundary") << QByteArray("multipart/form-data") << good << QByteArray() << true << 400;
        QTest::newRow("boundary of forbidden characters")
            << QByteArray("multipart/form-data; boundary=\"a\x01<>\"") << good << QByteArray() << true << 400;
        // Multipart boundaries are limited to 70 characters, so 71 is one too many.
        QTest::newRow("boundary of 71 characters") << QByteArray("multipart/form-data; boundary=" + QByteArray(71, 'x'))
                                                   << good << QByteArray() << true << 400;
        QTest::newRow("body without its boundary")
            << type << QByteArray("just text\r\n") << QByteArray() << true << 400;
        // Cutting 12 bytes from the closing line "--b0undary--\r\n" (14 bytes) leaves only its
        // "--", so the form never ends.
        QTest::newRow("body cut before its end") << type << good.left(good.size() - 12) << QByteArray() << true << 400;
        // A single part whose header block is 64 KiB long.
        QTest::newRow("part headers of 64 KiB")
            << type << QByteArray("--" + b + "\r\nX: " + QByteArray(64 * 1024, 'h') + "\r\n\r\nx\r\n--" + b + "--\r\n")
            << QByteArray() << true << 400;
        QTest::newRow("wrong token") << type
                                     << multipart(b, {{"csrf", QByteArray(), "0000"}, {"files", "a.bin", "abc"}})
                                     << QByteArray() << true << 403;
        // The token must come before any file part.
        QTest::newRow("files before the token")
            << type << multipart(b, {{"files", "a.bin", "abc"}, {"csrf", QByteArray(), "@csrf"}}) << QByteArray()
            << true << 403;
        QTest::newRow("no session cookie") << type << good << QByteArray() << false << 403;
        // The declared Content-Length is far beyond any free space while the real body stays
        // small; the expected status is 507.
        QTest::newRow("larger than the free space") << type << good << QByteArray("1125899906842624") << true << 507;
    }

    // Each is answered at once and leaves nothing on disk and no question for the user.
    void uploadRefused()
    {
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, declaredLength);
        QFETCH(bool, withCookie);
        QFETCH(int, status);
        Rig rig(m_identity);
        awaitTask(rig.web().startReceive());
        Browser browser = rig.browser();
        QVERIFY(admit(rig, browser));
        const QByteArray csrf = csrfOf(browser.get(rig.base() + '/')->body);
        body.replace("@csrf", csrf);
        QByteArray raw =
            "POST " + rig.base() + "/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + type +
            "\r\nContent-Length: " + (declaredLength.isEmpty() ? QByteArray::number(body.size()) : declaredLength) +
            "\r\n";
        if (withCookie)
            raw += "Cookie: " + browser.cookie + "\r\n";
        HttpTestClient client;
        QVERIFY(client.connectTo(browser.port));
        client.send(raw + "\r\n" + body);
        // The cut body gets no answer to wait for, so the client disconnects instead and the test
        // waits for the receive folder to be empty or gone.
        if (QTest::currentDataTag() == QByteArray("body cut before its end")) {
            // The server waits for the rest until the browser gives up.
            client.socket()->disconnectFromHost();
            QVERIFY(QTest::qWaitFor(
                [&] { return QDir(rig.server.receiveDir()).isEmpty() || !QDir(rig.server.receiveDir()).exists(); },
                kWaitMs));
        } else {
            const auto got = client.waitResponse(kWaitMs);
            QVERIFY(got);
            QCOMPARE(got->status, status);
            if (status == 507)
                QVERIFY(got->body.contains("does not have enough free space"));
        }
        // No refused request leaves a session or a question behind.
        QVERIFY(!rig.server.state().activeSession);
        QCOMPARE(rig.server.receivedFiles(), QStringList());
    }

    // A browser that goes away half-way leaves no file under any name, hidden ones included.
    void uploaderDisappears()
    {
        Rig rig(m_identity);
        awaitTask(rig.web().startReceive());
        Browser browser = rig.browser();
        QVERIFY(admit(rig, browser));
        const QByteArray csrf = csrfOf(browser.get(rig.base() + '/')->body);
        const QByteArray b = "cut";
        // The large file, so that half the body is still well over a MiB.
        const QByteArray body = multipart(b, {{"csrf", QByteArray(), csrf}, {"files", "big.bin", m_large}});
        HttpTestClient client;
        QVERIFY(client.connectTo(browser.port));
        // Exactly half of the body is sent, cutting through the file's content.
        client.send("POST " + rig.base() +
                    "/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
                    "boundary=" +
                    b + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nCookie: " + browser.cookie +
                    "\r\n\r\n" + body.left(body.size() / 2));
        // What arrives is kept in a file without a name until the user decides.
        QVERIFY(QTest::qWaitFor([&] { return openFilesUnder(rig.server.receiveDir()) == 1; }, kWaitMs));
        // abort closes the socket at once, without a graceful disconnect, as a browser that
        // vanishes would.
        client.socket()->abort();
        QVERIFY(QTest::qWaitFor([&] { return openFilesUnder(rig.server.receiveDir()) == 0; }, kWaitMs));
        QCOMPARE(rig.server.receivedFiles(), QStringList());
        QVERIFY(!rig.server.state().activeSession);
    }

    void zip64_data()
    {
        QTest::addColumn<qint64>("zip64From");
        // zip64From is the size or offset above which ZIP64 records are written. At 0xFFFFFFFF
        // none of these small entries reach it.
        QTest::newRow("plain") << qint64(0xFFFFFFFF);
        // At 1000, the 1500-byte second entry needs ZIP64 for its size, and the third entry's
        // offset (past 500 + 1500 bytes of content) needs it for its offset.
        QTest::newRow("ZIP64 for a size, then for offsets") << qint64(1000);
    }

    // The records a zip of more than 4 GiB needs, made to appear at small sizes: both unzip
    // and Python read the archive back whole.
    void zip64()
    {
        QFETCH(qint64, zip64From);
        QList<ZipEntry> entries;
        const QList<QByteArray> contents{patternBytes(1, 500), patternBytes(2, 1500), patternBytes(3, 10)};
        for (qsizetype i = 0; i < contents.size(); ++i) {
            const QString name = QStringLiteral("f%1.bin").arg(i);
            // Each entry is a name, the file on disk, its size and a modification time.
            entries.append({name, writeFile(name, contents[i]), contents[i].size(), QDateTime::currentDateTime()});
        }
        ZipStream zip(entries, zip64From);
        QByteArray all;
        // Pulls pieces with next(300) until it returns nullopt, and joins them.
        while (const std::optional<QByteArray> piece = zip.next(300))
            all += *piece;
        // The size computed before streaming must equal the bytes produced.
        QCOMPARE(all.size(), zip.totalSize());
        // This four-byte signature must appear exactly when the threshold is below 0xFFFFFFFF.
        QCOMPARE(all.contains(QByteArray::fromHex("504b0606")), zip64From < 0xFFFFFFFF);
        const QString path = writeFile(QStringLiteral("z64.zip"), all);
        QProcess unzip;
        // "-t" tests every entry, and "-q" keeps the output short.
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-tq"), path});
        QVERIFY(unzip.waitForFinished(30000));
        QVERIFY2(unzip.exitCode() == 0, unzip.readAll().constData());
        QProcess python;
        python.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import sys, zipfile\n"
                                     "z = zipfile.ZipFile(sys.argv[1])\n"
                                     "for i in z.infolist(): sys.stdout.buffer.write(z.read(i))\n"),
                      path});
        QVERIFY(python.waitForFinished(30000));
        QCOMPARE(python.exitCode(), 0);
        // Python writes the entries in archive order, so this also shows that the order was kept.
        QVERIFY(python.readAllStandardOutput() == contents[0] + contents[1] + contents[2]);
    }

    // The rules the pages and headers are built on.
    void rules()
    {
        // In the quoted filename, the quote, CR, LF, semicolon and the non-ASCII é each become
        // '_', while filename* carries the UTF-8 percent-encoded original. The replace on the
        // expected string touches only the raw é bytes, which occur only in the quoted part.
        QCOMPARE(web_rules::contentDisposition(QStringLiteral("a\"b\r\n;é.txt")),
                 QByteArray("attachment; filename=\"a_b___\xc3\xa9.txt\"; filename*=UTF-8''a%22b%0D%0A%3B%C3%A9.txt")
                     .replace("\xc3\xa9", "_"));
        // Besides the usual entities, the expected output has no U+202E character: it is dropped,
        // not escaped.
        QCOMPARE(web_rules::htmlEscape(QStringLiteral("<a href='x'>&\u202e</a>")),
                 QStringLiteral("&lt;a href=&#39;x&#39;&gt;&amp;&lt;/a&gt;"));
        // A quoted boundary is unquoted, and a non-multipart type gives no boundary at all.
        QCOMPARE(MultipartReader::boundaryOf(QByteArray("multipart/form-data; boundary=\"ab cd\"")),
                 QByteArray("ab cd"));
        QCOMPARE(MultipartReader::boundaryOf(QByteArray("text/plain; boundary=x")), std::nullopt);
    }
};

QTEST_MAIN(TestWebShare)
#include "tst_web_share.moc"
