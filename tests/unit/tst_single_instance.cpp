// How a start of Tembrix reads its file arguments and hands them to the running one: the
// arguments as files, the message format and its bad-input table, and real hand-overs on a
// local socket in a private temporary runtime folder.
#include <QTest>

#ifdef TEMBRIX_SINGLE_INSTANCE

#include "host/single_instance.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <atomic>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tembrix;

// Registers LaunchFiles with the meta-type system, so the data tables can hold it as a column and
// the spy's recorded signal argument can be read back with value<LaunchFiles>().
Q_DECLARE_METATYPE(tembrix::LaunchFiles)

namespace {

// Creates or truncates a one-byte file. A failed QVERIFY here returns only from this helper: the
// test is marked failed, but initTestCase goes on.
void touch(const QString &path)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("x");
}

// Writes the value as four big-endian bytes, the byte order of the length prefix and of every
// header field. For example, 1025 becomes 00 00 04 01.
QByteArray be32(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

// A body by hand: magic, counts, then each path as a length and its bytes.
QByteArray body(const QList<QByteArray> &paths, quint32 count, quint32 magic = 0x54425831)
{
    // The "negative counts" and "token above 1 KiB" rows show the layout: magic, two count fields,
    // a token length (zero here, so no token bytes follow), then the path count. count is written
    // as given and not taken from paths.size(), so rows can claim more paths than follow.
    QByteArray out = be32(magic) + be32(0) + be32(0) + be32(0) + be32(count);
    for (const QByteArray &p : paths)
        out += be32(quint32(p.size())) + p;
    return out;
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Absolute path of name inside the one temporary folder that all rows share.
    QString path(const QString &name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    // Builds the tree that every arguments row resolves against. cwd plays the start's working
    // folder, and it holds a subfolder, a name with a space and a name starting with a dash. There
    // is also a file one level above cwd and a plain folder.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("cwd/sub")));
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("folder")));
        touch(path(QStringLiteral("cwd/a.txt")));
        touch(path(QStringLiteral("cwd/sub/b c.pdf")));
        touch(path(QStringLiteral("cwd/-dash.txt")));
        touch(path(QStringLiteral("top.txt")));
    }

    // Each row gives raw arguments and the accepted paths in their expected order, relative to the
    // temporary folder. It also gives how many arguments were counted as unusable and as folders.
    // Arguments that are neither listed nor counted are dropped silently.
    void arguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("paths"); // relative to the temporary folder
        QTest::addColumn<int>("unusable");
        QTest::addColumn<int>("folders");

        const QString root = m_dir.path();
        // "../top.txt" must come out as the clean path of top.txt, so resolving against cwd also
        // collapses dot segments.
        QTest::newRow("relative to the start's folder")
            << QStringList{QStringLiteral("a.txt"), QStringLiteral("sub/b c.pdf"), QStringLiteral("../top.txt")}
            << QStringList{QStringLiteral("cwd/a.txt"), QStringLiteral("cwd/sub/b c.pdf"), QStringLiteral("top.txt")}
            << 0 << 0;
        QTest::newRow("absolute path") << QStringList{root + QStringLiteral("/top.txt")}
                                       << QStringList{QStringLiteral("top.txt")} << 0 << 0;
        // The %20 must be decoded to a space to match the file on disk.
        QTest::newRow("file URI, escaped")
            << QStringList{QStringLiteral("file://") + root + QStringLiteral("/cwd/sub/b%20c.pdf")}
            << QStringList{QStringLiteral("cwd/sub/b c.pdf")} << 0 << 0;
        QTest::newRow("file URI on localhost")
            << QStringList{QStringLiteral("file://localhost") + root + QStringLiteral("/top.txt")}
            << QStringList{QStringLiteral("top.txt")} << 0 << 0;
        // A file URI that names another host counts as unusable, even though the same path exists
        // locally.
        QTest::newRow("file URI of another computer")
            << QStringList{QStringLiteral("file://elsewhere") + root + QStringLiteral("/top.txt")} << QStringList() << 1
            << 0;
        QTest::newRow("remote URIs") << QStringList{QStringLiteral("https://example.org/a.txt"),
                                                    QStringLiteral("sftp://host/a.txt")}
                                     << QStringList() << 2 << 0;
        // A missing file is counted but does not stop later arguments, and the accepted ones keep
        // their order.
        QTest::newRow("missing file") << QStringList{QStringLiteral("nope.txt"), QStringLiteral("a.txt")}
                                      << QStringList{QStringLiteral("cwd/a.txt")} << 1 << 0;
        // Folders, whether relative or reached through "..", are counted apart from unusable files
        // and never listed.
        QTest::newRow("folders") << QStringList{QStringLiteral("sub"), QStringLiteral("../folder"),
                                                QStringLiteral("a.txt")}
                                 << QStringList{QStringLiteral("cwd/a.txt")} << 0 << 2;
        // Arguments that start with a dash, and empty ones, are neither listed nor counted. So
        // "-dash.txt" is skipped here even though that file exists.
        QTest::newRow("options are not files")
            << QStringList{QStringLiteral("--verbose"), QStringLiteral("-dash.txt"), QString(), QStringLiteral("a.txt")}
            << QStringList{QStringLiteral("cwd/a.txt")} << 0 << 0;
        // The first "--" ends option handling. The second is then a plain file name that does not
        // exist, and it is the one unusable argument.
        QTest::newRow("after -- everything is a file")
            << QStringList{QStringLiteral("--"), QStringLiteral("-dash.txt"), QStringLiteral("--")}
            << QStringList{QStringLiteral("cwd/-dash.txt")} << 1 << 0;
        // Two spellings of the same file give two entries, so duplicates are not removed.
        QTest::newRow("the same file twice")
            << QStringList{QStringLiteral("a.txt"), QStringLiteral("./a.txt")}
            << QStringList{QStringLiteral("cwd/a.txt"), QStringLiteral("cwd/a.txt")} << 0 << 0;
    }

    void arguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, paths);
        QFETCH(int, unusable);
        QFETCH(int, folders);
        QStringList expected;
        for (const QString &p : paths)
            expected.append(path(p));
        // Relative arguments resolve against the folder passed here, not against the process's
        // working folder.
        const LaunchFiles files = launchFilesFromArguments(arguments, path(QStringLiteral("cwd")));
        QCOMPARE(files.paths, expected);
        QCOMPARE(files.unusable, unusable);
        QCOMPARE(files.folders, folders);
    }

    // The notice is empty when nothing was left out. The "cannot be sent" wording appears only
    // when a folder was the sole input, with no paths and no unusable count. Otherwise the
    // unusable sentence comes first, singular or plural, and the folder sentence follows after a
    // space.
    void notice_data()
    {
        QTest::addColumn<LaunchFiles>("files");
        QTest::addColumn<QString>("notice");
        const QStringList one{QStringLiteral("/a")};
        QTest::newRow("nothing left out") << LaunchFiles{one, 0, 0} << QString();
        QTest::newRow("one") << LaunchFiles{one, 1, 0}
                             << QStringLiteral("1 file could not be opened and was left out.");
        QTest::newRow("several") << LaunchFiles{{}, 3, 0}
                                 << QStringLiteral("3 files could not be opened and were left out.");
        QTest::newRow("only a folder") << LaunchFiles{{}, 0, 1}
                                       << QStringLiteral("Folders cannot be sent. Open the files inside them instead.");
        QTest::newRow("folder and files")
            << LaunchFiles{one, 0, 2} << QStringLiteral("Folders were left out. Open the files inside them instead.");
        QTest::newRow("both") << LaunchFiles{{}, 2, 1}
                              << QStringLiteral("2 files could not be opened and were left out. Folders were left "
                                                "out. Open the files inside them instead.");
    }

    void notice()
    {
        QFETCH(LaunchFiles, files);
        QFETCH(QString, notice);
        QCOMPARE(launchFilesNotice(files), notice);
    }

    // Each row must survive encode then decode unchanged: non-ASCII and astral characters in
    // paths, both counts, and an activation token.
    void messageRoundTrip_data()
    {
        QTest::addColumn<LaunchFiles>("files");
        QTest::newRow("nothing: only the window") << LaunchFiles{};
        QTest::newRow("counts and names")
            << LaunchFiles{{QStringLiteral("/home/u/Bilder/Käse 🧀.jpg"), QStringLiteral("/x")}, 4, 2, {}};
        QTest::newRow("activation token") << LaunchFiles{{}, 0, 0, QStringLiteral("gnome-shell/Tembrix/2-_TIME42")};
        QStringList many;
        // Each path is a slash plus kMaxPathBytes − 1 ASCII letters, so exactly kMaxPathBytes
        // bytes. That is the longest a path may be, since one byte more is refused in badMessages.
        // Ten thousand of them must still fit within kMaxMessageBytes.
        for (int i = 0; i < 10000; ++i)
            many.append(QLatin1Char('/') + QString(SingleInstance::kMaxPathBytes - 1, QLatin1Char('p')));
        QTest::newRow("10,000 paths of 4 KiB") << LaunchFiles{many, 0, 0};
    }

    void messageRoundTrip()
    {
        QFETCH(LaunchFiles, files);
        const QByteArray message = encodeLaunchMessage(files);
        // The encoded message is a four-byte big-endian length followed by the body, and the
        // prefix must equal the body's size. decodeLaunchMessage takes the body alone, hence
        // mid(4).
        QVERIFY(message.size() <= SingleInstance::kMaxMessageBytes + 4);
        QCOMPARE(qFromBigEndian<quint32>(message.constData()), quint32(message.size() - 4));
        const std::optional<LaunchFiles> decoded = decodeLaunchMessage(message.mid(4));
        QVERIFY(decoded);
        QCOMPARE(*decoded, files);
    }

    void badMessages_data()
    {
        QTest::addColumn<QByteArray>("body");
        const QByteArray ok = QByteArrayLiteral("/a.txt");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("wrong magic") << body({ok}, 1, 0x12345678);
        // Ten bytes stop partway through the third header field.
        QTest::newRow("truncated header") << body({}, 0).left(10);
        QTest::newRow("count beyond the paths") << body({ok}, 2);
        // A path count of 0xFFFFFFFF with no path bytes after it must be refused rather than read.
        QTest::newRow("count beyond the message") << body({}, 0xFFFFFFFF);
        // Dropping two bytes leaves the last path's declared length longer than the bytes that
        // remain.
        QTest::newRow("path cut short") << body({ok}, 1).chopped(2);
        QTest::newRow("trailing bytes") << body({ok}, 1) + "x";
        // Paths in a message must be absolute, so a relative name is refused.
        QTest::newRow("relative path") << body({QByteArrayLiteral("a.txt")}, 1);
        QTest::newRow("empty path") << body({QByteArray()}, 1);
        QTest::newRow("path with NUL") << body({QByteArrayLiteral("/a\0b")}, 1);
        QTest::newRow("path above 4 KiB")
            << body({QByteArray(1, '/') + QByteArray(SingleInstance::kMaxPathBytes, 'p')}, 1);
        // Built by hand because body() always writes a path's real size. Here the length field is
        // 0xFFFFFFFF and nothing follows it.
        QTest::newRow("null path") << (be32(0x54425831) + be32(0) + be32(0) + be32(0) + be32(1) + be32(0xFFFFFFFF));
        // A count field with its top bit set is refused; read as signed 32-bit it would be
        // negative.
        QTest::newRow("negative counts") << (be32(0x54425831) + be32(0x80000000) + be32(0) + be32(0) + be32(0));
        // The 1025-byte token is refused by its length alone. The zero path count after it is well
        // formed.
        QTest::newRow("token above 1 KiB")
            << (be32(0x54425831) + be32(0) + be32(0) + be32(1025) + QByteArray(1025, 't') + be32(0));
    }

    void badMessages()
    {
        QFETCH(QByteArray, body);
        QVERIFY(!decodeLaunchMessage(body));
    }

    // A first start listens; a later one (another thread here, another process in use) hands
    // its files over and learns that they were taken.
    void handOver()
    {
        // Each test uses its own socket path in a fresh temporary folder, so none finds a server
        // left over from another.
        QTemporaryDir runtime;
        const QString socket = runtime.filePath(QStringLiteral("tembrix-test"));
        SingleInstance first(socket);
        // An empty LaunchFiles is enough for the first start, which becomes the listener.
        QCOMPARE(first.start({}), SingleInstance::Start::primary);
        QSignalSpy launched(&first, &SingleInstance::launched);

        const LaunchFiles files{
            {path(QStringLiteral("top.txt")), path(QStringLiteral("cwd/a.txt"))}, 1, 0, QStringLiteral("token-1")};
        // -1 means "not finished yet". The atomic lets the main thread poll the value the worker
        // writes.
        std::atomic<int> outcome = -1;
        // The second start returns only once it has an outcome, and the first can accept and
        // answer only from this thread's event loop. So the client runs in a thread of its own,
        // while QTRY_VERIFY keeps processing events here. Joining before the wait would never
        // finish.
        std::thread later([&] {
            SingleInstance second(socket);
            outcome = int(second.start(files));
        });
        QTRY_VERIFY_WITH_TIMEOUT(outcome != -1, 20000);
        later.join();
        QCOMPARE(SingleInstance::Start(outcome.load()), SingleInstance::Start::handedOver);
        QCOMPARE(launched.size(), 1);
        // The files that arrive are exactly the ones sent, counts and token included.
        QCOMPARE(launched[0][0].value<LaunchFiles>(), files);
    }

    // A socket file whose process is gone does not keep the next start from listening.
    void staleSocketReplaced()
    {
        QTemporaryDir runtime;
        const QString socket = runtime.filePath(QStringLiteral("tembrix-test"));
        // A raw socket is bound to the path and closed without ever listening. This leaves a
        // socket file on disk that no process answers.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        // Value-initialisation zero-fills sun_path, so the copied name ends in a NUL.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(socket);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
        ::close(fd);
        QVERIFY(QFileInfo(socket).exists());

        SingleInstance start(socket);
        // The start must notice that nothing answers and take the path over as primary, rather
        // than handing over or running alone.
        QCOMPARE(start.start({}), SingleInstance::Start::primary);
    }

    // A runtime folder that others can enter is not where a socket that takes files may live.
    void folderMustBePrivate()
    {
        QTemporaryDir runtime;
        // Mode 0755 lets group and others list and enter the folder.
        QVERIFY(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                          QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                          QFile::ExeOther));
        // The default socket path comes from XDG_RUNTIME_DIR. Setting it changes the whole
        // process's environment, which is why it is unset again at the end.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        QString why;
        // An empty path means there is no usable default, and why names the check that failed.
        QVERIFY(SingleInstance::defaultSocketPath(&why).isEmpty());
        QVERIFY2(why.contains(QLatin1String("not private")), qPrintable(why));
        // Constructed without a path, it uses the default. With no usable default it runs
        // standalone, neither listening nor handing over.
        SingleInstance start;
        QCOMPARE(start.start({}, &why), SingleInstance::Start::standalone);

        // Mode 0700 makes the folder private. The default path is then "tembrix-" plus the
        // effective user id, inside it.
        QVERIFY(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QCOMPARE(SingleInstance::defaultSocketPath(),
                 runtime.filePath(QStringLiteral("tembrix-") + QString::number(::geteuid())));
        qunsetenv("XDG_RUNTIME_DIR");
    }

    // A message longer than the limit is refused before it is read; so is one that is no list
    // of files. Neither reaches the window, and the server goes on serving.
    void refusedMessages_data()
    {
        QTest::addColumn<QByteArray>("message");
        // The prefix alone exceeds the limit, and only 64 bytes follow instead of the amount
        // announced. The test therefore finishes only if the server refuses on the prefix rather
        // than waiting for the body.
        QTest::newRow("above the limit") << be32(quint32(SingleInstance::kMaxMessageBytes + 1)) + QByteArray(64, 'x');
        const QByteArray junk = QByteArrayLiteral("not a list of files");
        // The prefix is correct, but the body is one that decodeLaunchMessage rejects.
        QTest::newRow("not a list of files") << be32(quint32(junk.size())) + junk;
    }

    void refusedMessages()
    {
        QFETCH(QByteArray, message);
        QTemporaryDir runtime;
        const QString socket = runtime.filePath(QStringLiteral("tembrix-test"));
        SingleInstance first(socket);
        QCOMPARE(first.start({}), SingleInstance::Start::primary);
        QSignalSpy launched(&first, &SingleInstance::launched);

        QLocalSocket client;
        client.connectToServer(socket);
        QVERIFY(client.waitForConnected(5000));
        client.write(message);
        // The server closes the connection: the client ends up disconnected, with no reply bytes
        // and no launched signal.
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QLocalSocket::UnconnectedState, 10000);
        QCOMPARE(client.bytesAvailable(), 0);
        QCOMPARE(launched.size(), 0);

        std::atomic<int> outcome = -1;
        // A normal hand-over to the same server afterwards shows that the refused client left it
        // still serving.
        std::thread later([&] { outcome = int(SingleInstance(socket).start({})); });
        QTRY_VERIFY_WITH_TIMEOUT(outcome != -1, 20000);
        later.join();
        QCOMPARE(SingleInstance::Start(outcome.load()), SingleInstance::Start::handedOver);
        QCOMPARE(launched.size(), 1);
    }
};

QTEST_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"

#else

class TestSingleInstance : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Without TEMBRIX_SINGLE_INSTANCE the binary still builds, and its one test reports a skip.
    void skipped() { QSKIP("built without the desktop screens"); }
};

QTEST_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"

#endif
