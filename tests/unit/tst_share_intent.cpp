/*
 * Tests ShareIntentService, which takes files that the host shares with the application over a
 * ShareChannel and appends them to a SelectedFilesService. FakeChannel plays the host: it answers
 * "getInitialShare" with what a case sets, and it keeps the method-call handler that the service
 * installs so the test can call "onShare" as the host would. Sharing wires a selection, the
 * service over it and a tab value that flips to send on filesTaken. The order is setChannel, then
 * initialize, which asks for the initial share once; the handler then serves later shares until
 * the service is destroyed. SharedFilePayload::fromMap decides which maps are accepted.
 */
#include "base/errors.h"
#include "selection/file_selection_service.h"
#include "selection/share_intent_service.h"
#include "test_env.h"

#include <QSignalSpy>
#include <QTest>
#include <QUuid>

using namespace tembrix;
using namespace tembrix::test;

namespace {

// The host side as a test drives it: answers "getInitialShare" with what the case sets, or
// raises as a host without that call would.
class FakeChannel : public ShareChannel
{
public:
    // A QVariant that holds null is still an answer; only nullopt makes the call fail.
    std::optional<QVariant> initialShare; // none: the host does not implement the call
    // Counts answered calls only, so initializesOnce can show that the host was asked once.
    int initialAsked = 0;
    MethodCallHandler handler;

    // Thrown inside the coroutine, the StateError reaches whoever awaits the task, just as a host
    // error would.
    QCoro::Task<QVariant> invokeMethod(QString method) override
    {
        if (method != QLatin1String("getInitialShare") || !initialShare)
            throw StateError(QStringLiteral("No implementation found for method ") + method);
        ++initialAsked;
        co_return *initialShare;
    }

    // Whatever the service sets last, an empty handler included, replaces the stored one;
    // handlerDetachedWithTheService relies on this.
    void setMethodCallHandler(MethodCallHandler h) override { handler = std::move(h); }

    // Runs the service's handler to completion, so its result or its exception, such as
    // DecodeError, reaches the test directly.
    QVariant call(const QString &method, const QVariant &argument) { return awaitTask(handler(method, argument)); }
};

// path and name are always present; mimeType and size are added only when valid, so a default
// QVariant leaves the key out while QVariant::fromValue(nullptr) adds an explicit null.
QVariantMap fileMap(const QString &path, const QString &name, const QVariant &mimeType = {}, const QVariant &size = {})
{
    QVariantMap map{{QStringLiteral("path"), path}, {QStringLiteral("name"), name}};
    if (mimeType.isValid())
        map.insert(QStringLiteral("mimeType"), mimeType);
    if (size.isValid())
        map.insert(QStringLiteral("size"), size);
    return map;
}

QStringList names(const QList<CrossFile> &files)
{
    QStringList out;
    for (const CrossFile &f : files)
        out.append(f.name);
    return out;
}

// A file the user picked before sharing, with a fixed id, a /tmp path, text/plain and no bytes,
// used to check that existing entries stay exactly as they were.
CrossFile picked(const QString &name)
{
    return CrossFile{QStringLiteral("11111111-1111-4111-8111-111111111111"),
                     name,
                     3,
                     QStringLiteral("text/plain"),
                     QStringLiteral("/tmp/") + name,
                     std::nullopt};
}

// The tabs of the window, as far as sharing moves between them.
enum class Tab { send, receive, transfers, settings };

// What sharing touches: the selection, the share service over it, and the tab the window would
// show (it follows filesTaken).
struct Sharing
{
    // Declaration order matters: selection is built before share, which refers to it, and members
    // are destroyed in reverse, so share goes first.
    SelectedFilesService selection;
    ShareIntentService share{selection};
    Tab tab = Tab::send;

    Sharing()
    {
        // Using share as the context drops the connection when share is destroyed, so the lambda
        // never runs on a gone container.
        QObject::connect(&share, &ShareIntentService::filesTaken, &share, [this] { tab = Tab::send; });
    }
    SelectedFilesService &selectedFiles() { return selection; }
    ShareIntentService &shareIntent() { return share; }
};

} // namespace

class TestShareIntent : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { isolate(); }

    // path and name must be strings, mimeType may be a string or null, and size may be any integer
    // variant type that is non-negative and fits in qint64; it defaults to 0. 5'000'000'000 is
    // beyond 32 bits, to show that the full 64 bits are kept.
    void fromMap_data()
    {
        QTest::addColumn<QVariantMap>("map");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QVariant>("mimeType"); // expected; invalid for none
        QTest::addColumn<qint64>("size");

        const QString p = QStringLiteral("/home/u/a.pdf");
        const QString n = QStringLiteral("a.pdf");
        QTest::newRow("path and name only") << fileMap(p, n) << true << QVariant() << qint64(0);
        QTest::newRow("all keys") << fileMap(p, n, QStringLiteral("application/pdf"), qlonglong(5'000'000'000)) << true
                                  << QVariant(QStringLiteral("application/pdf")) << qint64(5'000'000'000);
        QTest::newRow("explicit nulls") << fileMap(p, n, QVariant::fromValue(nullptr), QVariant::fromValue(nullptr))
                                        << true << QVariant() << qint64(0);
        QTest::newRow("int size") << fileMap(p, n, {}, 42) << true << QVariant() << qint64(42);
        QTest::newRow("unsigned size") << fileMap(p, n, {}, 7u) << true << QVariant() << qint64(7);

        QTest::newRow("no path") << QVariantMap{{QStringLiteral("name"), n}} << false << QVariant() << qint64(0);
        QTest::newRow("no name") << QVariantMap{{QStringLiteral("path"), p}} << false << QVariant() << qint64(0);
        QTest::newRow("null path") << QVariantMap{{QStringLiteral("path"), QVariant::fromValue(nullptr)},
                                                  {QStringLiteral("name"), n}}
                                   << false << QVariant() << qint64(0);
        QTest::newRow("numeric name") << QVariantMap{{QStringLiteral("path"), p}, {QStringLiteral("name"), 3}} << false
                                      << QVariant() << qint64(0);
        QTest::newRow("numeric mimeType") << fileMap(p, n, 12) << false << QVariant() << qint64(0);
        QTest::newRow("fractional size") << fileMap(p, n, {}, 1.5) << false << QVariant() << qint64(0);
        QTest::newRow("text size") << fileMap(p, n, {}, QStringLiteral("12")) << false << QVariant() << qint64(0);
        QTest::newRow("boolean size") << fileMap(p, n, {}, true) << false << QVariant() << qint64(0);
        QTest::newRow("negative size") << fileMap(p, n, {}, -1) << false << QVariant() << qint64(0);
        // 2^63 is 9223372036854775808, one more than the largest qint64, so it is rejected even
        // though the unsigned variant holds it.
        QTest::newRow("size beyond 64 bits")
            << fileMap(p, n, {}, qulonglong(1) << 63) << false << QVariant() << qint64(0);
    }

    void fromMap()
    {
        QFETCH(QVariantMap, map);
        QFETCH(bool, valid);
        QFETCH(QVariant, mimeType);
        QFETCH(qint64, size);
        // Rejected maps must raise DecodeError and produce no payload.
        if (!valid) {
            QVERIFY_THROWS_EXCEPTION(DecodeError, SharedFilePayload::fromMap(map));
            return;
        }
        const SharedFilePayload payload = SharedFilePayload::fromMap(map);
        QCOMPARE(payload.path, map.value(QStringLiteral("path")).toString());
        QCOMPARE(payload.name, map.value(QStringLiteral("name")).toString());
        // An explicit null mimeType counts as absent, like a missing key.
        QCOMPARE(payload.mimeType.has_value(), mimeType.isValid());
        if (payload.mimeType)
            QCOMPARE(*payload.mimeType, mimeType.toString());
        QCOMPARE(payload.size, size);
    }

    // What a shared file becomes in the selection.
    void records_data()
    {
        // The type is settled in these steps: a host value with a slash is used as given, a bare
        // extension such as "png" is looked up, other non-empty host text is kept, and with no or
        // empty host text the name's extension decides, else application/octet-stream. A missing
        // size becomes 0.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("mimeType");
        QTest::addColumn<QVariant>("size");
        QTest::addColumn<QString>("expectedType");
        QTest::addColumn<qint64>("expectedSize");

        QTest::newRow("type from the name")
            << QStringLiteral("scan.pdf") << QVariant() << QVariant() << QStringLiteral("application/pdf") << qint64(0);
        QTest::newRow("host type with a slash wins")
            << QStringLiteral("data.bin") << QVariant(QStringLiteral("application/x-custom")) << QVariant(10)
            << QStringLiteral("application/x-custom") << qint64(10);
        QTest::newRow("host text without a slash is kept")
            << QStringLiteral("noext") << QVariant(QStringLiteral("weird")) << QVariant() << QStringLiteral("weird")
            << qint64(0);
        QTest::newRow("host extension resolves") << QStringLiteral("noext") << QVariant(QStringLiteral("png"))
                                                 << QVariant() << QStringLiteral("image/png") << qint64(0);
        QTest::newRow("nothing known") << QStringLiteral("noext") << QVariant() << QVariant()
                                       << QStringLiteral("application/octet-stream") << qint64(0);
        QTest::newRow("empty host type tells nothing") << QStringLiteral("noext") << QVariant(QString()) << QVariant()
                                                       << QStringLiteral("application/octet-stream") << qint64(0);
    }

    void records()
    {
        QFETCH(QString, name);
        QFETCH(QVariant, mimeType);
        QFETCH(QVariant, size);
        QFETCH(QString, expectedType);
        QFETCH(qint64, expectedSize);

        // A fresh container per row; the single file comes in through initialize and the initial
        // share.
        Sharing container;
        auto channel = std::make_shared<FakeChannel>();
        channel->initialShare = QVariantList{fileMap(QStringLiteral("/data/") + name, name, mimeType, size)};
        container.shareIntent().setChannel(channel);
        awaitTask(container.shareIntent().initialize());

        const QList<CrossFile> files = container.selectedFiles().state();
        QCOMPARE(files.size(), 1);
        QCOMPARE(files[0].name, name);
        QCOMPARE(files[0].path, std::optional<QString>(QStringLiteral("/data/") + name));
        QCOMPARE(files[0].mimeType, expectedType);
        QCOMPARE(files[0].size, expectedSize);
        // Shared files carry a path and no bytes.
        QVERIFY(!files[0].bytes);
        // The id must parse as a UUID and be written in lower case.
        QVERIFY(!QUuid::fromString(files[0].id).isNull());
        QCOMPARE(files[0].id, files[0].id.toLower());
    }

    // The answer to "getInitialShare" at start-up; whatever it is, the handler for later
    // shares stays in place.
    void initialShare_data()
    {
        // Whatever the answer, the handler for later shares must still be installed. A null
        // answer, an empty list, a thrown StateError or a value that is not a list select nothing.
        // Inside a list, plain text entries are skipped, order is kept, and one malformed map
        // discards the whole list.
        QTest::addColumn<std::optional<QVariant>>("answer");
        QTest::addColumn<QStringList>("selected");

        const QVariantMap scan = fileMap(QStringLiteral("/d/scan.pdf"), QStringLiteral("scan.pdf"));
        const QVariantMap photo = fileMap(QStringLiteral("/d/p.jpg"), QStringLiteral("p.jpg"));
        QTest::newRow("null") << std::optional<QVariant>(QVariant()) << QStringList();
        QTest::newRow("empty list") << std::optional<QVariant>(QVariantList()) << QStringList();
        QTest::newRow("not implemented") << std::optional<QVariant>() << QStringList();
        QTest::newRow("not a list") << std::optional<QVariant>(QVariant(scan)) << QStringList();
        QTest::newRow("a map and a text") << std::optional<QVariant>(QVariantList{scan, QStringLiteral("/d/other.txt")})
                                          << QStringList{QStringLiteral("scan.pdf")};
        QTest::newRow("order kept") << std::optional<QVariant>(QVariantList{photo, scan})
                                    << QStringList{QStringLiteral("p.jpg"), QStringLiteral("scan.pdf")};
        QTest::newRow("one malformed map spoils the list")
            << std::optional<QVariant>(QVariantList{scan, QVariantMap{{QStringLiteral("path"), 1}}}) << QStringList();
    }

    void initialShare()
    {
        QFETCH(std::optional<QVariant>, answer);
        QFETCH(QStringList, selected);

        Sharing container;
        // Starting on the settings tab makes a switch to send visible only when files actually
        // arrive.
        container.tab = Tab::settings;
        auto channel = std::make_shared<FakeChannel>();
        channel->initialShare = answer;
        container.shareIntent().setChannel(channel);
        QSignalSpy selectionChanges(&container.selectedFiles(), &SelectedFilesService::stateChanged);

        awaitTask(container.shareIntent().initialize());
        QVERIFY(container.shareIntent().initialized());
        QCOMPARE(names(container.selectedFiles().state()), selected);
        // A non-empty batch is applied with exactly one stateChanged; an empty one emits nothing.
        QCOMPARE(selectionChanges.size(), selected.isEmpty() ? 0 : 1);
        QCOMPARE(container.tab, selected.isEmpty() ? Tab::settings : Tab::send);

        // Even after a failed or empty getInitialShare, the handler is in place.
        QVERIFY(channel->handler);
        channel->call(QStringLiteral("onShare"),
                      QVariantList{fileMap(QStringLiteral("/d/late.txt"), QStringLiteral("late.txt"))});
        // A later share is appended after whatever the initial share selected.
        QCOMPARE(names(container.selectedFiles().state()), selected + QStringList{QStringLiteral("late.txt")});
    }

    void initializesOnce()
    {
        Sharing container;
        auto channel = std::make_shared<FakeChannel>();
        channel->initialShare =
            QVariantList{fileMap(QStringLiteral("/d/a.txt"), QStringLiteral("a.txt"), {}, qlonglong(3))};
        container.shareIntent().setChannel(channel);
        awaitTask(container.shareIntent().initialize());
        // The second initialize neither asks the host again nor adds the file a second time.
        awaitTask(container.shareIntent().initialize());
        QCOMPARE(channel->initialAsked, 1);
        QCOMPARE(container.selectedFiles().state().size(), 1);
    }

    void withoutChannelNothingHappens()
    {
        // No setChannel: initialize still finishes and marks the service initialized, but touches
        // neither the selection nor the tab.
        Sharing container;
        container.tab = Tab::receive;
        awaitTask(container.shareIntent().initialize());
        QVERIFY(container.shareIntent().initialized());
        QVERIFY(container.selectedFiles().state().isEmpty());
        QCOMPARE(container.tab, Tab::receive);
    }

    // Files shared while Tembrix runs: appended after the ones already chosen, and the send
    // tab comes forward; the same file twice is two entries.
    void onShareAppendsAndShowsSendTab()
    {
        Sharing container;
        auto channel = std::make_shared<FakeChannel>();
        // A null answer, so the selection starts empty apart from what the test sets next.
        channel->initialShare = QVariant();
        container.shareIntent().setChannel(channel);
        awaitTask(container.shareIntent().initialize());
        container.selectedFiles().setFiles({picked(QStringLiteral("mine.txt"))});
        container.tab = Tab::settings;

        const QVariantMap shared = fileMap(QStringLiteral("/d/pic.png"), QStringLiteral("pic.png"));
        // The handler gives the host no value back.
        const QVariant answer = channel->call(QStringLiteral("onShare"), QVariantList{shared, shared});
        QVERIFY(!answer.isValid());

        const QList<CrossFile> files = container.selectedFiles().state();
        QCOMPARE(names(files),
                 (QStringList{QStringLiteral("mine.txt"), QStringLiteral("pic.png"), QStringLiteral("pic.png")}));
        QCOMPARE(files[0], picked(QStringLiteral("mine.txt")));
        // Every entry gets its own id, even for the same path.
        QVERIFY(files[1].id != files[2].id);
        QCOMPARE(files[1].path, files[2].path);
        QCOMPARE(container.tab, Tab::send);
    }

    // Unknown methods, a non-list or null argument, an empty list and a list of only texts are
    // ignored silently. A malformed map throws DecodeError back to the host, and the good map
    // before it is not added either.
    void callsThatChangeNothing_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariant>("argument");
        QTest::addColumn<bool>("fails");

        const QVariantMap good = fileMap(QStringLiteral("/d/a.txt"), QStringLiteral("a.txt"));
        QTest::newRow("other method") << QStringLiteral("onOpen") << QVariant(QVariantList{good}) << false;
        QTest::newRow("argument not a list") << QStringLiteral("onShare") << QVariant(good) << false;
        QTest::newRow("null argument") << QStringLiteral("onShare") << QVariant() << false;
        QTest::newRow("empty list") << QStringLiteral("onShare") << QVariant(QVariantList()) << false;
        QTest::newRow("only texts") << QStringLiteral("onShare") << QVariant(QVariantList{QStringLiteral("/d/a.txt")})
                                    << false;
        // "big" as a size fails the integer rule of fromMap.
        QTest::newRow("malformed map") << QStringLiteral("onShare")
                                       << QVariant(
                                              QVariantList{good, fileMap(QStringLiteral("/d/b"), QStringLiteral("b"),
                                                                         {}, QStringLiteral("big"))})
                                       << true;
    }

    void callsThatChangeNothing()
    {
        QFETCH(QString, method);
        QFETCH(QVariant, argument);
        QFETCH(bool, fails);

        Sharing container;
        auto channel = std::make_shared<FakeChannel>();
        container.shareIntent().setChannel(channel);
        awaitTask(container.shareIntent().initialize());
        // The tab is set after initialize, so only a share from the call below could move it.
        container.tab = Tab::transfers;
        QSignalSpy selectionChanges(&container.selectedFiles(), &SelectedFilesService::stateChanged);

        if (fails)
            QVERIFY_THROWS_EXCEPTION(DecodeError, channel->call(method, argument));
        else
            QVERIFY(!channel->call(method, argument).isValid());
        // In both outcomes the selection emits nothing and the tab stays where it was.
        QCOMPARE(selectionChanges.size(), 0);
        QCOMPARE(container.tab, Tab::transfers);
    }

    // The host's side outlives the container in the application: a late call must not reach
    // a service that is gone.
    void handlerDetachedWithTheService()
    {
        // The channel is created outside the block so that it outlives the container; once the
        // service is destroyed, the channel must hold no handler.
        auto channel = std::make_shared<FakeChannel>();
        {
            Sharing container;
            container.shareIntent().setChannel(channel);
            awaitTask(container.shareIntent().initialize());
            QVERIFY(channel->handler);
        }
        QVERIFY(!channel->handler);
    }
};

QTEST_MAIN(TestShareIntent)
#include "tst_share_intent.moc"
