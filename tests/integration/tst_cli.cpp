// The command line run in-process, as the program runs it, against real services on loopback:
// exit statuses, what each command prints, --help, wrong command lines and Ctrl-C. Runs in a
// network namespace of its own: `receive` and `devices` start discovery.

#include "app/app_services.h"
#include "cli/cli.h"
#include "cli/console.h"
#include "cli/devices_command.h"
#include "cli/group_send_run.h"
#include "cli/interrupts.h"
#include "cli/version.h"
#include "discovery/discovery.h"
#include "discovery/nearby_devices_service.h"
#include "model/device.h"
#include "netns_sandbox.h"
#include "server_rig.h"
#include "store/history_service.h"
#include "store/persistence_service.h"
#include "test_env.h"
#include "transfer/send_service.h"
#include "transfer/server_service.h"
#include "util/security_helper.h"

#include <QCoroTask>
#include <QDirIterator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <sys/stat.h>
#include <unistd.h>

using namespace tembrix;
using namespace std::chrono_literals;

namespace {

// The send usage appended after every message built by sendError; the help rows compare its
// trimmed form with the first line of output.
const QString kSendUsage = QStringLiteral(
    "Usage: tembrix send {HOST[:PORT] | --to HOST[:PORT]...} [FILE]... [--text MESSAGE]... [--wait SECONDS]\n");

// One run of the command line with a buffered console, an interrupt the test presses and
// services over a store of the test's own. A run that is still going after a minute gets a
// Ctrl-C, so that a hang fails the test instead of stalling it.
class CliRun
{
public:
    // Nothing is built here: the store path, identity and options are only kept until the command
    // asks for services. inputFd goes to the console; receive passes the read end of a pipe so the
    // test can type answers.
    CliRun(const QString &storeFile, const StoredSecurityContext &identity, AppServices::Options options = {},
           int inputFd = -1)
        : console(inputFd)
        , m_storeFile(storeFile)
        , m_identity(identity)
        , m_options(std::move(options))
    {}

    // Runs the command on the calling thread and returns its exit status. The Cli gets a factory
    // instead of ready services, so a command that never asks for them leaves `built` at 0, which
    // help, version and wrong command lines are checked for.
    int run(const QStringList &arguments)
    {
        // The watchdog lives on this call's stack, so it only guards this one run; after 60 s it
        // marks the run and presses the interrupt, so a hung command returns and the test fails on
        // timedOut instead of stalling.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, &watchdog, [this] {
            timedOut = true;
            interrupts.press();
        });
        watchdog.start(60s);
        // The factory hands ownership to the command but keeps a raw pointer in `services`, and
        // calls onBuilt before returning, so a test can rebind the server or connect to signals
        // before the command starts using them.
        cli::Cli cli(cli::CommandEnvironment{console, interrupts, [this] {
                                                 auto made = test::makeServices(m_storeFile, m_identity, m_options);
                                                 services = made.get();
                                                 ++built;
                                                 if (onBuilt)
                                                     onBuilt(*made);
                                                 return made;
                                             }});
        const int status = cli.run(arguments);
        // Cleared once the command is over, so callbacks that test `services`, such as
        // stopWhenDone in receive, find null instead of a pointer to services the command no
        // longer runs.
        services = nullptr;
        return status;
    }

    cli::BufferConsole console;
    // Pressed by the watchdog, by tests to act as Ctrl-C, and by stopWhenDone to end a receive
    // run.
    cli::Interrupts interrupts;
    // The services the command built, while it runs.
    AppServices *services = nullptr;
    // Called with each newly built set of services, before the command receives them.
    std::function<void(AppServices &)> onBuilt;
    // How many times the command asked for services; 0 shows a command finished without building
    // any.
    int built = 0;
    // Set only by the watchdog; each test that runs a real command checks it is still false.
    bool timedOut = false;

private:
    QString m_storeFile;
    StoredSecurityContext m_identity;
    AppServices::Options m_options;
};

// Empty both for an empty file and for one that cannot be opened, so a comparison with expected
// non-empty bytes fails in either case.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Ends the whole test program through qFatal when the bytes cannot all be written; returns the
// path so the call can sit inside an argument list.
QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write a test file");
    return path;
}

// The newest history entry of the store: "direction outcome peer name|name…".
QString newestHistory(const QString &storeFile)
{
    // Opens a second container over the same store file after the command ended, so it reads what
    // the command persisted. The entry at front() is taken as the newest; for a cancelled send of
    // one file the result is "sent cancelled Receiver held.bin".
    auto services = test::makeContainer(storeFile);
    const auto &entries = services->history().state();
    // An empty history gives an empty string, which matches none of the expected lines.
    if (entries.empty())
        return {};
    const TransferHistoryEntry &entry = entries.front();
    QStringList names;
    for (const TransferHistoryFile &file : entry.files)
        names.append(file.fileName);
    return QStringLiteral("%1 %2 %3 %4")
        .arg(transferDirectionName(entry.direction), transferOutcomeName(entry.outcome), entry.peerAlias,
             names.join(QLatin1Char('|')));
}

// The outcomes of the store's history entries, sorted.
QStringList historyOutcomes(const QString &storeFile)
{
    // Another container over the same file; sorting makes the list independent of the order in
    // which several devices finished, so two completed sends give {"sent completed", "sent
    // completed"}.
    auto services = test::makeContainer(storeFile);
    QStringList out;
    for (const TransferHistoryEntry &entry : services->history().state())
        out.append(
            QStringLiteral("%1 %2").arg(transferDirectionName(entry.direction), transferOutcomeName(entry.outcome)));
    out.sort();
    return out;
}

// What a command said on stderr, less the log lines: in-process, the receiver's log comes
// through the same sink.
QString sentences(const QString &errors)
{
    // Keeps each line that does not begin with '[' and puts its newline back: "[ServerService]
    // x\ntembrix send: y\n" splits into two lines, the first is dropped, and "tembrix send: y\n"
    // is returned. Blank lines are dropped by the split.
    QStringList out;
    for (const QString &line : errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (!line.startsWith(QLatin1Char('[')))
            out.append(line + QLatin1Char('\n'));
    return out.join(QString());
}

// Lines of `text` that are not progress lines.
QStringList saidLines(const QString &text)
{
    // With progress lines removed, the remaining lines can be counted and compared by position, as
    // sendDelivers does with its eight.
    QStringList out;
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (!line.startsWith(QLatin1String("Progress: ")))
            out.append(line);
    return out;
}

// Proposes one file to the receiver at 127.0.0.1:port and sends it once accepted; a decline
// ends it quietly (what the receiver printed is what the test checks).
QCoro::Task<void> sendOne(AppServices &from, quint16 port, QString path)
{
    const QString host = QStringLiteral("127.0.0.1");
    // Asks the receiver at that address for its device info first; without an answer there is
    // nothing to propose to, and the task ends having sent nothing.
    const std::optional<Device> device = co_await from.discovery().fetchDeviceAt(host, port);
    if (!device)
        co_return;
    // One file with the fixed id f1; its name and size are read from disk at the moment of the
    // call, so the file must already be written.
    CrossFile file;
    file.id = QStringLiteral("f1");
    file.name = QFileInfo(path).fileName();
    file.size = QFileInfo(path).size();
    file.mimeType = QStringLiteral("application/octet-stream");
    file.path = path;
    // Swallowing the error lets the task always finish, so the caller's completion callback runs
    // on every outcome; receive checks the sender's outcome through its history instead.
    try {
        // A braced list inside the co_await expression trips g++ 12.
        const QList<CrossFile> files{file};
        co_await from.send().sendToDevice(*device, files);
    } catch (const std::exception &) {
    }
}

} // namespace

// Each test builds fresh stores under one temporary folder and uses identities generated once in
// initTestCase, so sender, receiver and each receiver of a group send have different fingerprints.
class TestCli : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    StoredSecurityContext m_senderIdentity;
    StoredSecurityContext m_receiverIdentity;
    // Receivers of a send to several are devices of their own.
    std::vector<StoredSecurityContext> m_otherIdentities;
    // Numbers the store folders, so each newStore() call gets one of its own, starting at store-1.
    int m_stores = 0;

    // Returns only a path, nothing is written here; the third call, for example, gives <temporary
    // folder>/store-3/Tembrix.conf.
    QString newStore() { return m_dir.filePath(QStringLiteral("store-%1/Tembrix.conf").arg(++m_stores)); }

    // A store for `tembrix receive`: alias, a free port, HTTP or HTTPS.
    QString receiverStore(quint16 port, bool https)
    {
        const QString path = newStore();
        // Writes the settings that receive and devices read when they build services from this
        // store.
        auto store = PersistenceService::initialize(path);
        store->setValue(keys::alias, QStringLiteral("Alpha"));
        store->setValue(keys::port, port);
        store->setValue(keys::https, https);
        // Lets the writes finish before this store object goes and the command opens the same file
        // through a container of its own.
        store->waitForWrites();
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Put into test mode before any service looks up a standard folder.
        test::isolate();
        QVERIFY(m_dir.isValid());
        // Key generation happens once for the whole run; the three extra identities serve group
        // sends, one per receiver, so at most three rigs can take part in a row.
        m_senderIdentity = security_helper::generate();
        m_receiverIdentity = security_helper::generate();
        for (int i = 0; i < 3; ++i)
            m_otherIdentities.push_back(security_helper::generate());
    }

    void help_data()
    {
        // Each row gives the arguments, the exact first line of the output and a fragment the
        // output must contain somewhere.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("firstLine");
        QTest::addColumn<QString>("contains");
        const QString top = QStringLiteral("Usage: tembrix [COMMAND [OPTIONS]]");
        QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << top
                                << QStringLiteral(
                                       "  send {HOST[:PORT] | --to HOST[:PORT]...} [FILE]... [--text MESSAGE]... "
                                       "[--wait SECONDS]\n"
                                       "      Sends files and text messages to the Tembrix at HOST, or to "
                                       "several at once");
        QTest::newRow("help") << QStringList{QStringLiteral("help")} << top
                              << QStringLiteral("  receive [--web] [--yes]\n      Receives files without a window");
        QTest::newRow("-h") << QStringList{QStringLiteral("-h")} << top
                            << QStringLiteral("  devices [--timeout SECONDS] [--count N]\n      Lists the devices");
        QTest::newRow("send --help") << QStringList{QStringLiteral("send"), QStringLiteral("--help")}
                                     << kSendUsage.trimmed()
                                     << QStringLiteral("2 for a wrong command line, 130 after Ctrl-C.\n");
        // An unknown option before -h still ends in help with status 0: help() checks both, so the
        // help flag takes precedence over the parse error.
        QTest::newRow("send, help after a wrong option")
            << QStringList{QStringLiteral("send"), QStringLiteral("--bogus"), QStringLiteral("-h")}
            << kSendUsage.trimmed() << QStringLiteral("(default 310: a little over the receiver's own 300)");
        QTest::newRow("receive -h") << QStringList{QStringLiteral("receive"), QStringLiteral("-h")}
                                    << QStringLiteral("Usage: tembrix receive [--web] [--yes]")
                                    << QStringLiteral("  --web   also take files and messages from web browsers");
        QTest::newRow("devices --help") << QStringList{QStringLiteral("devices"), QStringLiteral("--help")}
                                        << QStringLiteral("Usage: tembrix devices [--timeout SECONDS] [--count N]")
                                        << QStringLiteral("With --count, stops as soon as N devices are listed");
    }

    void help()
    {
        // Help goes to stdout only, exits 0 and builds no services, whichever of the forms asked
        // for it.
        QFETCH(QStringList, arguments);
        QFETCH(QString, firstLine);
        QFETCH(QString, contains);
        CliRun run(newStore(), m_senderIdentity);
        QCOMPARE(run.run(arguments), 0);
        // section(..., 0, 0) keeps the text before the first newline.
        QCOMPARE(run.console.output().section(QLatin1Char('\n'), 0, 0), firstLine);
        QVERIFY2(run.console.output().contains(contains), qPrintable(run.console.output()));
        QCOMPARE(run.console.errors(), QString());
        QCOMPARE(run.built, 0);
    }

    // The version is the project's, printed without building any service; a package's name and
    // the man page carry the same number. The program hands --version to the command line, not
    // to the window, which would need a display.
    void version()
    {
        // TEMBRIX_VERSION has to be a string literal for QStringLiteral; the pattern requires
        // exactly three dot-separated numbers and nothing else.
        const QString version = QStringLiteral(TEMBRIX_VERSION);
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$")).match(version).hasMatch(),
                 qPrintable(version));
        CliRun run(newStore(), m_senderIdentity);
        QCOMPARE(run.run({QStringLiteral("--version")}), 0);
        QCOMPARE(run.console.output(), QStringLiteral("tembrix %1\n").arg(version));
        QCOMPARE(run.console.errors(), QString());
        QCOMPARE(run.built, 0);

        // A writable argv as main receives it, ending in a null pointer; the byte arrays keep the
        // characters alive for the call.
        QByteArray program("tembrix"), option("--version");
        char *argv[] = {program.data(), option.data(), nullptr};
        QVERIFY(cli::wantsCommandLine(2, argv));
        // The top-level help must also list --version with its one-line description.
        CliRun help(newStore(), m_senderIdentity);
        QCOMPARE(help.run({QStringLiteral("--help")}), 0);
        QVERIFY2(help.console.output().contains(QStringLiteral("  --version\n      Prints the version.\n")),
                 qPrintable(help.console.output()));
    }

    void wrongCommandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("errors");
        // send prefixes "send" to the rest; sendError builds the two-part error: "tembrix send:
        // --text needs a message\n" followed by the whole kSendUsage line.
        const auto send = [](QStringList rest) { return QStringList{QStringLiteral("send")} + rest; };
        const auto sendError = [](const QString &message) {
            return QStringLiteral("tembrix send: %1\n").arg(message) + kSendUsage;
        };
        QTest::newRow("unknown command") << QStringList{QStringLiteral("bogus")}
                                         << QStringLiteral("tembrix: unknown command 'bogus'\n"
                                                           "Run 'tembrix --help' to see the commands.\n");
        QTest::newRow("send: no address") << send({}) << sendError(QStringLiteral("the receiver's address is missing"));
        QTest::newRow("send: nothing") << send({QStringLiteral("127.0.0.1")})
                                       << sendError(
                                              QStringLiteral("nothing to send: name a file or give --text MESSAGE"));
        QTest::newRow("send: --text without a message") << send({QStringLiteral("127.0.0.1"), QStringLiteral("--text")})
                                                        << sendError(QStringLiteral("--text needs a message"));
        QTest::newRow("send: blank --text") << send({QStringLiteral("127.0.0.1"), QStringLiteral("--text=  ")})
                                            << sendError(QStringLiteral("--text needs a message that is not blank"));
        QTest::newRow("send: --wait without seconds") << send({QStringLiteral("127.0.0.1"), QStringLiteral("--text"),
                                                               QStringLiteral("hi"), QStringLiteral("--wait")})
                                                      << sendError(QStringLiteral("--wait needs a number of seconds"));
        QTest::newRow("send: --wait 0") << send({QStringLiteral("127.0.0.1"), QStringLiteral("--wait"),
                                                 QStringLiteral("0"), QStringLiteral("--text"), QStringLiteral("hi")})
                                        << sendError(QStringLiteral(
                                               "--wait needs a number of seconds above 0 and up to 86400, not '0'"));
        QTest::newRow("send: unknown option") << send({QStringLiteral("127.0.0.1"), QStringLiteral("--bogus")})
                                              << sendError(QStringLiteral("unknown option '--bogus'"));
        QTest::newRow("send: bad port")
            << send({QStringLiteral("host:99999"), QStringLiteral("--text"), QStringLiteral("hi")})
            << sendError(QStringLiteral("'host:99999' is not an address: use HOST or HOST:PORT"));
        // File problems are reported without the usage line, unlike the option errors above.
        QTest::newRow("send: a folder")
            << send({QStringLiteral("127.0.0.1"), QStringLiteral("/")})
            << QStringLiteral("tembrix send: / is a folder; only files can be sent (send the files inside it, or an "
                              "archive of the folder)\n");
        // This row and the FIFO row below expect the same sentence, with only the path changed.
        QTest::newRow("send: a generated file")
            << send({QStringLiteral("127.0.0.1"), QStringLiteral("/proc/self/status")})
            << QStringLiteral("tembrix send: /proc/self/status is not a regular file; only files on disk can be sent "
                              "(save the output to a file first)\n");
        // The FIFO is made when the data is built, in the shared temporary folder; any existing
        // entry of that name is removed first so mkfifo does not fail on it.
        const QString fifo = m_dir.filePath(QStringLiteral("fifo"));
        QFile::remove(fifo);
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        QTest::newRow("send: a FIFO") << send({QStringLiteral("127.0.0.1"), fifo})
                                      << QStringLiteral("tembrix send: %1 is not a regular file; only files on disk "
                                                        "can be sent (save the output to a file first)\n")
                                             .arg(fifo);
        QTest::newRow("send: no such file") << send({QStringLiteral("127.0.0.1"), QStringLiteral("/no/such/file")})
                                            << QStringLiteral("tembrix send: no such file: /no/such/file\n");
        // With --to, nothing is sent while any address or file is wrong.
        const QString to = QStringLiteral("--to");
        const QString hi = QStringLiteral("hi");
        // Only the second --to is wrong, so the error names it although the first and the
        // bracketed IPv6 form are valid; nothing is sent to the valid ones either.
        QTest::newRow("send: a bad --to among good ones")
            << send({to, QStringLiteral("127.0.0.1"), to, QStringLiteral("host:99999"), QStringLiteral("--to=[::1]:7"),
                     QStringLiteral("--text"), hi})
            << sendError(QStringLiteral("'host:99999' is not an address: use HOST or HOST:PORT"));
        // --to= with nothing after the equals sign is an empty address and is quoted as ''.
        QTest::newRow("send: a blank --to") << send({QStringLiteral("--to="), QStringLiteral("--text"), hi})
                                            << sendError(QStringLiteral("'' is not an address: use HOST or HOST:PORT"));
        // A trailing --to with no value left gets its own sentence rather than the address one.
        QTest::newRow("send: --to without an address")
            << send({QStringLiteral("--text"), hi, to})
            << sendError(QStringLiteral("--to needs an address: HOST or HOST:PORT"));
        // Two valid addresses but no file and no --text: the same error as a single send with
        // nothing.
        QTest::newRow("send: --to, nothing")
            << send({to, QStringLiteral("127.0.0.1"), to, QStringLiteral("127.0.0.2")})
            << sendError(QStringLiteral("nothing to send: name a file or give --text MESSAGE"));
        // With --to, the first other argument is a file like the rest, not an address.
        QTest::newRow("send: --to and an address-like file")
            << send({to, QStringLiteral("127.0.0.1"), to, QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3")})
            << QStringLiteral("tembrix send: no such file: 127.0.0.3\n");
        // The missing file comes after --text and a second --to, and still stops the whole send
        // before anything starts.
        QTest::newRow("send: a missing file for several devices")
            << send({to, QStringLiteral("127.0.0.1"), QStringLiteral("--text"), hi, to, QStringLiteral("127.0.0.2"),
                     QStringLiteral("/no/such/file")})
            << QStringLiteral("tembrix send: no such file: /no/such/file\n");
        const QString receiveUsage = QStringLiteral("Usage: tembrix receive [--web] [--yes]\n");
        // receive takes no positional arguments, and its flags take no values.
        QTest::newRow("receive: an argument")
            << QStringList{QStringLiteral("receive"), QStringLiteral("now")}
            << QStringLiteral("tembrix receive: unknown option 'now'\n") + receiveUsage;
        QTest::newRow("receive: --yes with a value")
            << QStringList{QStringLiteral("receive"), QStringLiteral("--yes=1")}
            << QStringLiteral("tembrix receive: unknown option '--yes=1'\n") + receiveUsage;
        const QString devicesUsage = QStringLiteral("Usage: tembrix devices [--timeout SECONDS] [--count N]\n");
        // devices --timeout takes seconds from 0 to 86400, while --count must be a whole number of
        // at least 1.
        QTest::newRow("devices: bad timeout")
            << QStringList{QStringLiteral("devices"), QStringLiteral("--timeout"), QStringLiteral("soon")}
            << QStringLiteral("tembrix devices: --timeout needs a number of seconds from 0 to 86400, not 'soon'\n") +
                   devicesUsage;
        QTest::newRow("devices: count 0")
            << QStringList{QStringLiteral("devices"), QStringLiteral("--count=0")}
            << QStringLiteral("tembrix devices: --count needs a whole number from 1, not '0'\n") + devicesUsage;
        QTest::newRow("devices: timeout without a value")
            << QStringList{QStringLiteral("devices"), QStringLiteral("--timeout")}
            << QStringLiteral("tembrix devices: --timeout needs a value\n") + devicesUsage;
        QTest::newRow("devices: unknown option")
            << QStringList{QStringLiteral("devices"), QStringLiteral("-x")}
            << QStringLiteral("tembrix devices: unknown option '-x'\n") + devicesUsage;
    }

    // Status 2 with the sentence that names the wrong argument, before any service is built.
    void wrongCommandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, errors);
        CliRun run(newStore(), m_senderIdentity);
        // Status 2 and no services built: even the file checks of send run before the command asks
        // for services.
        QCOMPARE(run.run(arguments), 2);
        QCOMPARE(run.console.errors(), errors);
        QCOMPARE(run.console.output(), QString());
        QCOMPARE(run.built, 0);
    }

    void sendDelivers_data()
    {
        QTest::addColumn<bool>("https");
        QTest::newRow("http") << false;
        QTest::newRow("https") << true;
    }

    // Files and a message between them arrive byte for byte, in the order given; both sides
    // record the transfer.
    void sendDelivers()
    {
        QFETCH(bool, https);
        // A receiver on loopback, plain or HTTPS by row, that accepts each proposal as soon as its
        // session shows as pending.
        test::ServerRig receiver(m_receiverIdentity, https);
        QVERIFY(receiver.start());
        QObject context;
        // The local context object ties this connection to the test function's scope.
        QObject::connect(&receiver.server(), &ServerService::stateChanged, &context, [&receiver] {
            const auto &session = receiver.state().activeSession;
            if (session && session->status == ReceiveSessionStatus::pending)
                receiver.server().acceptSession(session->sessionId);
        });
        // 3 MiB and 7 bytes; with the message and the empty file the total still prints as 3.0 MB,
        // which the summary and progress lines check.
        const QByteArray big = QByteArray(3 * 1024 * 1024 + 7, 'b');
        // The https flag goes into the names so the two rows write files of their own in the
        // shared folder.
        const QString first = writeFile(m_dir.filePath(QStringLiteral("first %1.bin").arg(https)), big);
        const QString empty = writeFile(m_dir.filePath(QStringLiteral("empty %1.txt").arg(https)), {});
        const QString store = newStore();

        CliRun run(store, m_senderIdentity);
        const QString address = QStringLiteral("127.0.0.1:%1").arg(receiver.port());
        // The message sits between the two files and has blanks around it; the receiver's history
        // lists the items in the given order, the message as message.txt.
        const int status = run.run(
            {QStringLiteral("send"), address, first, QStringLiteral("--text"), QStringLiteral("  hello  "), empty});
        QVERIFY(!run.timedOut);
        QVERIFY2(status == 0, qPrintable(run.console.errors()));

        const QStringList said = saidLines(run.console.output());
        // Eight lines once progress lines are gone: three before the uploads, four that can come
        // in any order, and the summary.
        QVERIFY2(said.size() == 8, qPrintable(said.join(QLatin1Char('\n'))));
        QCOMPARE(said.at(0), QStringLiteral("Connecting to %1…").arg(address));
        QCOMPARE(said.at(1), QStringLiteral("Waiting for Receiver (127.0.0.1) to accept 3 items…"));
        QCOMPARE(said.at(2), QStringLiteral("Accepted. Sending…"));
        // Each file as it completes, and the wait while the receiver stores them, in whatever order
        // the uploads end.
        QStringList middle = said.mid(3, 4);
        // Sorted so the four middle lines compare regardless of which upload ended first.
        middle.sort();
        QCOMPARE(middle,
                 (QStringList{QStringLiteral("Finishing: Receiver is storing the files…"),
                              QStringLiteral("Sent: empty %1.txt").arg(https),
                              QStringLiteral("Sent: first %1.bin").arg(https), QStringLiteral("Sent: text message")}));
        // The summary ends with a duration that varies, so only its start is compared.
        QVERIFY2(said.at(7).startsWith(QStringLiteral("Sent 3 items (3.0 MB) to Receiver in ")),
                 qPrintable(said.at(7)));
        QVERIFY(run.console.output().contains(QStringLiteral("Progress: 100% of 3.0 MB")));

        // The received copy is found by name among the "<category>/<name>" paths of the receive
        // folder, whatever category it landed in, and compared byte for byte.
        QCOMPARE(readAll(receiver.receiveDir() + QLatin1Char('/') +
                         receiver.receivedFiles().filter(QStringLiteral("first")).value(0)),
                 big);
        QCOMPARE(receiver.receivedFiles().size(), 3);
        const QString names = QStringLiteral("first %1.bin|message.txt|empty %1.txt").arg(https);
        // The sender's entry, read back through a new container after the command ended, lists the
        // items in the order they were given.
        QCOMPARE(newestHistory(store), QStringLiteral("sent completed Receiver ") + names);
        QVERIFY(receiver.history().state().front().outcome == TransferOutcome::completed);
    }

    // Ctrl-C while the receiver decides withdraws the proposal there and ends with 130.
    void sendInterruptedWhileWaiting()
    {
        test::ServerRig receiver(m_receiverIdentity);
        QVERIFY(receiver.start());
        const QString store = newStore();
        CliRun run(store, m_senderIdentity);
        QObject context;
        // Presses the interrupt the moment the receiver shows the pending proposal, so Ctrl-C
        // lands while the sender is waiting for the decision.
        QObject::connect(&receiver.server(), &ServerService::stateChanged, &context, [&] {
            const auto &session = receiver.state().activeSession;
            if (session && session->status == ReceiveSessionStatus::pending)
                run.interrupts.press();
        });
        const QString file = writeFile(m_dir.filePath(QStringLiteral("held.bin")), "held");
        const int status = run.run({QStringLiteral("send"), QStringLiteral("127.0.0.1:%1").arg(receiver.port()), file});
        QVERIFY(!run.timedOut);
        // 130 is the status after Ctrl-C, as the send help text states.
        QCOMPARE(status, 130);
        QVERIFY2(run.console.output().contains(QStringLiteral("Cancelling… (press Ctrl-C again to quit at once)\n")),
                 qPrintable(run.console.output()));
        QCOMPARE(sentences(run.console.errors()), QStringLiteral("tembrix send: Transfer was cancelled.\n"));
        // The receiver was told before the command ended.
        QVERIFY(!receiver.state().activeSession ||
                receiver.state().activeSession->status != ReceiveSessionStatus::pending);
        QCOMPARE(newestHistory(store), QStringLiteral("sent cancelled Receiver held.bin"));
        // The receiver records the cancellation on its own, so the test polls its history for up
        // to 10 s.
        QTRY_VERIFY_WITH_TIMEOUT(!receiver.history().state().empty(), 10000);
        QVERIFY(receiver.history().state().front().outcome == TransferOutcome::cancelled);
    }

    void sendFails_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("declined") << QStringLiteral("decline")
                                  << QStringLiteral("tembrix send: The receiver declined the transfer.\n");
        // Only the tail of this sentence is matched, since the start carries the address.
        QTest::newRow("nothing listens") << QStringLiteral("nobody") << QStringLiteral("over HTTP or HTTPS)\n");
        // --wait 1 gives the receiver a one-second window, which the sentence quotes as "1 s".
        QTest::newRow("no decision in time")
            << QStringLiteral("wait")
            << QStringLiteral("tembrix send: Receiver did not answer the proposal within 1 s; it was withdrawn.\n");
    }

    // Status 1 and a plain sentence when the transfer does not happen.
    void sendFails()
    {
        QFETCH(QString, how);
        QFETCH(QString, sentence);
        test::ServerRig receiver(m_receiverIdentity);
        QVERIFY(receiver.start());
        QObject context;
        if (how == QLatin1String("decline"))
            QObject::connect(&receiver.server(), &ServerService::stateChanged, &context, [&receiver] {
                const auto &session = receiver.state().activeSession;
                if (session && session->status == ReceiveSessionStatus::pending)
                    receiver.server().declineSession(session->sessionId);
            });
        // For "nobody" a random free port, where nothing listens; the running rig stays on its own
        // port and gets no request.
        const quint16 port = how == QLatin1String("nobody") ? test::freePort() : receiver.port();
        CliRun run(newStore(), m_senderIdentity);
        QStringList arguments{QStringLiteral("send"), QStringLiteral("127.0.0.1:%1").arg(port),
                              QStringLiteral("--text"), QStringLiteral("hi")};
        if (how == QLatin1String("wait"))
            arguments << QStringLiteral("--wait") << QStringLiteral("1");
        QCOMPARE(run.run(arguments), 1);
        QVERIFY(!run.timedOut);
        // The withdrawal reaches the receiver asynchronously, so its active session has up to 10 s
        // to go.
        if (how == QLatin1String("wait"))
            QTRY_VERIFY_WITH_TIMEOUT(!receiver.state().activeSession, 10000); // withdrawn there
        // Log lines removed; the remaining text must start with the command prefix and contain the
        // row's sentence.
        const QString said = sentences(run.console.errors());
        QVERIFY2(said.startsWith(QStringLiteral("tembrix send: ")), qPrintable(said));
        QVERIFY2(said.contains(sentence), qPrintable(said));
    }

    void sendToSeveral_data()
    {
        // What each address is: a receiver whose user accepts, declines or holds the proposal
        // until Ctrl-C, an address nothing answers at, or the address before it once more.
        // "%1", "%2"… in the expected text stand for the addresses, in that order.
        QTest::addColumn<QStringList>("roles");
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("said");
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<QStringList>("history");
        // Turns the literals, some of which hold a UTF-8 ellipsis, into a QStringList.
        const auto list = [](std::initializer_list<const char *> items) {
            QStringList out;
            for (const char *item : items)
                out.append(QString::fromUtf8(item));
            return out;
        };
        // The lines are fragments, since the durations after "in " vary; the history column is the
        // sender's outcomes, sorted.
        QTest::newRow("every device accepts")
            << list({"accept", "accept"}) << false << 0
            << list({"Connecting to %1, %2…\n", "Receiver (%1): waiting for it to accept 2 items…\n",
                     "Receiver (%2): accepted, sending…\n", "Receiver (%1): sent 2 items (1.0 MB) in ",
                     "Receiver (%2): sent 2 items (1.0 MB) in ", "\nSent 2 items (1.0 MB) to 2 devices in "})
            << QStringList{} << list({"sent completed", "sent completed"});
        // On a terminal, one progress line redrawn in place; what is said starts a line of its own.
        QTest::newRow("every device accepts, on a terminal")
            << list({"accept", "accept"}) << true << 0
            << list({"\r\x1b[K", "\nReceiver (%1): sent 2 items (1.0 MB) in ",
                     "\nReceiver (%2): sent 2 items (1.0 MB) in ", "\nSent 2 items (1.0 MB) to 2 devices in "})
            << QStringList{} << list({"sent completed", "sent completed"});
        // Status 1 when any device failed: the decline and the unreachable address each get an
        // error, then the count "sent to 1 of 3", while the third device receives everything.
        QTest::newRow("one declines, one is not there, one accepts")
            << list({"decline", "nobody", "accept"}) << false << 1
            << list({"Receiver (%3): accepted, sending…\n", "Receiver (%3): sent 2 items (1.0 MB) in "})
            << list({"(%1): The receiver declined the transfer.\n",
                     "tembrix send: %2: Could not reach the other device.", "(nothing answered over HTTP or HTTPS)\n",
                     "tembrix send: sent to 1 of 3 devices.\n"})
            << list({"sent completed", "sent failed"});
        // A repeated address counts as one device, so the single-device wording and a single
        // history entry are expected.
        QTest::newRow("one address twice is the single send")
            << list({"accept", "same"}) << false << 0
            << list({"Connecting to %1…\n", "Waiting for Receiver (127.0.0.1) to accept 2 items…\n",
                     "Accepted. Sending…\n", "Sent 2 items (1.0 MB) to Receiver in "})
            << QStringList{} << list({"sent completed"});
        // Both receivers hold; the second pending proposal triggers Ctrl-C, both are told to
        // cancel, and the command returns 130.
        QTest::newRow("Ctrl-C cancels every device")
            << list({"hold", "hold"}) << false << 130 << list({"Cancelling… (press Ctrl-C again to quit at once)\n"})
            << list({"tembrix send: Receiver (%1): the transfer was cancelled.\n",
                     "tembrix send: Receiver (%2): the transfer was cancelled.\n",
                     "tembrix send: sent to 0 of 2 devices.\n"})
            << list({"sent cancelled", "sent cancelled"});
    }

    // `send --to A --to B …`: one proposal per device at once, a line for each as it is decided
    // and as it ends, the summary, and status 0 only when every device got everything. Peer
    // text stays on its own line, and nothing drives the terminal when the output is none.
    void sendToSeveral()
    {
        QFETCH(QStringList, roles);
        QFETCH(bool, terminal);
        QFETCH(int, status);
        QFETCH(QStringList, said);
        QFETCH(QStringList, errors);
        QFETCH(QStringList, history);
        const QString store = newStore();
        CliRun run(store, m_senderIdentity);
        // The second flag follows the row's terminal column; receive sets the first flag instead,
        // for its prompt.
        run.console.setTerminal(false, terminal);
        std::vector<std::unique_ptr<test::ServerRig>> receivers;
        QStringList addresses;
        QObject context;
        // Counts pending proposals in the hold role; Ctrl-C is pressed only on the second, so both
        // proposals are out before the cancel.
        int holding = 0;
        for (const QString &role : std::as_const(roles)) {
            // "nobody" takes a free port with no server behind it, so nothing answers there.
            if (role == QLatin1String("nobody")) {
                addresses.append(QStringLiteral("127.0.0.1:%1").arg(test::freePort()));
                continue;
            }
            // "same" repeats the previous address; it needs at least one address before it, since
            // last() reads it.
            if (role == QLatin1String("same")) {
                addresses.append(addresses.last());
                continue;
            }
            // Each rig takes the next unused identity, so receivers never share a fingerprint.
            auto receiver = std::make_unique<test::ServerRig>(m_otherIdentities.at(receivers.size()));
            QVERIFY(receiver->start());
            // The declining receiver's alias carries an escape character, a line break and a
            // made-up "Saved:" line; the checks below require that no escape character reaches
            // stderr and that every error line still starts with the command prefix or an indented
            // detail.
            if (role == QLatin1String("decline"))
                receiver->settings().setAlias(QStringLiteral("Eve\x1b[2J\nSaved: /etc/passwd"));
            test::ServerRig *rig = receiver.get();
            // rig and role are captured by value because the loop variables change; holding and
            // run are captured by reference and outlive the command run.
            QObject::connect(&rig->server(), &ServerService::stateChanged, &context, [&, rig, role] {
                const auto &session = rig->state().activeSession;
                if (!session || session->status != ReceiveSessionStatus::pending)
                    return;
                // Each role acts only while the session is pending, and other state changes are
                // ignored.
                if (role == QLatin1String("accept"))
                    rig->server().acceptSession(session->sessionId);
                else if (role == QLatin1String("decline"))
                    rig->server().declineSession(session->sessionId);
                else if (++holding == 2)
                    run.interrupts.press();
            });
            // Addresses keep the order of the roles, so %1, %2… in the expected text match them.
            addresses.append(QStringLiteral("127.0.0.1:%1").arg(rig->port()));
            receivers.push_back(std::move(receiver));
        }
        const QByteArray bytes = test::patternBytes(7, 1024 * 1024 - 2);
        const QString file = writeFile(m_dir.filePath(QStringLiteral("to several.bin")), bytes);
        // The file comes first and every address through --to, so no positional argument is taken
        // for an address.
        QStringList arguments{QStringLiteral("send"), file};
        for (const QString &address : std::as_const(addresses))
            arguments << QStringLiteral("--to") << address;
        // Two items per device: the file and the message "hi".
        arguments << QStringLiteral("--text") << QStringLiteral("hi");

        QCOMPARE(run.run(arguments), status);
        QVERIFY(!run.timedOut);
        const QString out = run.console.output();
        const QString err = sentences(run.console.errors());
        const auto expand = [&addresses](QString text) {
            for (qsizetype i = 0; i < addresses.size(); ++i)
                text.replace(QStringLiteral("%") + QString::number(i + 1), addresses.at(i));
            return text;
        };
        for (const QString &line : std::as_const(said))
            QVERIFY2(out.contains(expand(line)), qPrintable(expand(line) + QStringLiteral("\n---\n") + out));
        for (const QString &line : std::as_const(errors))
            QVERIFY2(err.contains(expand(line)), qPrintable(expand(line) + QStringLiteral("\n---\n") + err));
        // Rows with no expected errors require stderr, less log lines, to be empty.
        if (errors.isEmpty())
            QCOMPARE(err, QString());
        // No escape character on stderr in any row, even from the declining peer's alias.
        QVERIFY(!err.contains(QChar(0x1b)));
        // Without an output terminal, stdout must carry neither escape sequences nor carriage
        // returns.
        if (!terminal)
            QVERIFY(!out.contains(QChar(0x1b)) && !out.contains(QLatin1Char('\r')));
        // Each stderr line either carries the command prefix or is an indented parenthesised
        // detail, such as the note on what nothing answered over.
        for (const QString &line : err.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            QVERIFY2(line.startsWith(QStringLiteral("tembrix send: ")) || line.startsWith(QStringLiteral("  (")),
                     qPrintable(line));
        // The sender's own outcomes, sorted, read from its store once the command ended.
        QCOMPARE(historyOutcomes(store), history);
        // Only receivers whose newest entry is completed are checked for the file.
        for (const auto &receiver : receivers) {
            if (receiver->history().state().empty() ||
                receiver->history().state().front().outcome != TransferOutcome::completed)
                continue;
            // The file lands in the "other" category folder of each receiver that completed.
            QCOMPARE(readAll(receiver->receiveDir() + QStringLiteral("/other/to several.bin")), bytes);
        }
        if (status == 130) {
            // After Ctrl-C each receiver must lose its pending session, polled for up to 10 s per
            // receiver.
            for (const auto &receiver : receivers)
                QTRY_VERIFY_WITH_TIMEOUT(!receiver->state().activeSession, 10000); // told before the end
        }
    }

    void groupProgressLine_data()
    {
        // Rows narrow the width step by step: at 62 the names shrink to three letters and an
        // ellipsis, at 40 the totals and rate are left out, at 30 the line is cut in the middle of
        // a word.
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("line");
        QTest::newRow("wide") << 80 << "Alpha 45%  Bravo waiting  Carol done   1.4 MB of 2.0 MB  1.0 MB/s";
        QTest::newRow("names shortened") << 62 << "Alp… 45%  Bra… waiting  Car… done   1.4 MB of 2.0 MB  1.0 MB/s";
        QTest::newRow("totals left out") << 40 << "Alpha 45%  Bravo waiting  Carol done";
        QTest::newRow("cut") << 30 << "Alp… 45%  Bra… waiting  Car… d";
    }

    // Several devices on one line that fits the terminal.
    void groupProgressLine()
    {
        QFETCH(int, width);
        QFETCH(QString, line);
        // Alpha is uploading at 45% of 1 MiB, Carol is a copy of it marked finished and inactive,
        // and Bravo, still preparing, has no progress at all.
        ProgressState half;
        half.totalBytes = 1024 * 1024;
        half.transferredBytes = 471859; // 45%
        half.overall = 0.45;
        half.active = true;
        half.bytesPerSecond = 1024 * 1024;
        ProgressState whole = half;
        whole.transferredBytes = whole.totalBytes;
        whole.overall = 1.0;
        whole.active = false;
        const QList<cli::MemberProgress> members{
            {QStringLiteral("Alpha"), SendSessionStatus::uploading, half},
            {QStringLiteral("Bravo"), SendSessionStatus::preparing, {}},
            {QStringLiteral("Carol"), SendSessionStatus::completed, whole},
        };
        // The expected text shows preparing as "waiting" and completed as "done".
        QCOMPARE(cli::groupProgressLine(members, width), line);
    }

    void receive_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<QByteArray>("typed"); // "eof": the input ends
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("outcome"); // the receiver's history entry
        // Rows with --yes or -y accept without reading input, on a terminal or not.
        QTest::newRow("--yes") << QStringList{QStringLiteral("--yes")} << false << QByteArray() << true
                               << QStringLiteral("Accepted (--yes).\n") << QStringLiteral("completed");
        QTest::newRow("-y on a terminal") << QStringList{QStringLiteral("-y")} << true << QByteArray() << true
                                          << QStringLiteral("Accepted (--yes).\n") << QStringLiteral("completed");
        // Without --yes and with no input terminal the proposal is declined at once; the sender
        // records that as failed.
        QTest::newRow("no terminal") << QStringList{} << false << QByteArray() << false
                                     << QStringLiteral("Declined: there is no terminal to ask on (--yes accepts "
                                                       "every transfer).\n")
                                     << QStringLiteral("declined");
        QTest::newRow("y typed") << QStringList{} << true << QByteArray("y\n") << true
                                 << QStringLiteral("Accept? [y/N] ") << QStringLiteral("completed");
        // "Y" is written first and "es\n" 20 ms later by the handler below, so the answer comes in
        // two reads.
        QTest::newRow("yes typed in two parts") << QStringList{} << true << QByteArray("Y") << true
                                                << QStringLiteral("Accept? [y/N] ") << QStringLiteral("completed");
        // "n" and the end of input are both answered with a decline.
        QTest::newRow("n typed") << QStringList{} << true << QByteArray("n\n") << false
                                 << QStringLiteral("Accept? [y/N] Declined.\n") << QStringLiteral("declined");
        QTest::newRow("input ends") << QStringList{} << true << QByteArray("eof") << false
                                    << QStringLiteral("Accept? [y/N] Declined.\n") << QStringLiteral("declined");
        // "withdraw" makes the sender cancel while the prompt is shown; the receiver then prints
        // the withdrawal on a new line and records it as cancelled.
        QTest::newRow("withdrawn by the sender")
            << QStringList{} << true << QByteArray("withdraw") << false
            << QStringLiteral("Accept? [y/N] \nThe sender withdrew the proposal.\n") << QStringLiteral("cancelled");
    }

    // `receive` takes a proposal or declines it as told, prints where each file went, and stops
    // on Ctrl-C with status 0.
    void receive()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, terminal);
        QFETCH(QByteArray, typed);
        QFETCH(bool, accepted);
        QFETCH(QString, answer);
        QFETCH(QString, outcome);

        int input[2];
        // The command reads its answers from the read end of this pipe; the test writes to the
        // other end.
        QCOMPARE(::pipe(input), 0);
        // Closes both ends when the test leaves; the eof row closes the write end early and sets
        // it to -1, so it is not closed twice.
        const auto closeInput = qScopeGuard([&] {
            ::close(input[0]);
            if (input[1] >= 0)
                ::close(input[1]);
        });
        // Chosen before the store is written, so sendOne can aim at the same port.
        const quint16 port = test::freePort();
        QTemporaryDir downloads;
        const QString store = receiverStore(port, false);
        // Received files go to a folder of this test, searched afterwards for the saved copy.
        CliRun run(store, m_receiverIdentity, {.downloadsDirectory = downloads.path()}, input[0]);
        // Only the input side is a terminal here, which decides whether the command prompts or
        // declines.
        run.console.setTerminal(terminal, false);

        // The sender: services of its own, driven from inside the command's event loop.
        test::ServerRig sender(m_senderIdentity);
        sender.settings().setAlias(QStringLiteral("Bravo"));
        const QByteArray bytes = QByteArray(200 * 1024, 'r');
        const QString file = writeFile(m_dir.filePath(QStringLiteral("for receive.bin")), bytes);
        // sent makes the proposal go out once, sendDone is set when sendOne finishes, and stopped
        // keeps Ctrl-C to a single press.
        bool sent = false, sendDone = false, stopped = false;
        QObject context;
        const auto stopWhenDone = [&] {
            // Once the sender is done and the receiver's discovery run is over.
            if (stopped || !sendDone || !run.services || run.services->nearbyDevices().state().scanning)
                return;
            stopped = true;
            // Pressed on the next loop turn rather than from inside the signal handler that called
            // this.
            QTimer::singleShot(0, &context, [&run] { run.interrupts.press(); });
        };
        // Runs when receive builds its services: binds to loopback, watches discovery so stopping
        // waits for its run to end, and drives the sender from the server's state changes.
        run.onBuilt = [&](AppServices &services) {
            services.server().setBindAddress(QHostAddress(QHostAddress::LocalHost));
            QObject::connect(&services.nearbyDevices(), &NearbyDevicesService::stateChanged, &context, stopWhenDone);
            QObject::connect(&services.server(), &ServerService::stateChanged, &context, [&] {
                const ServerState &state = services.server().state();
                if (state.activeSession && state.activeSession->status == ReceiveSessionStatus::pending) {
                    // While a proposal is pending, the row either makes the sender withdraw it,
                    // closes the input, or writes the typed answer.
                    if (typed == "withdraw") {
                        QCoro::connect(sender.c.send().cancelActiveTransfer(), &context, [] {});
                    } else if (typed == "eof") {
                        ::close(std::exchange(input[1], -1));
                    } else if (typed == "Y") {
                        // An answer that arrives in pieces is read to its end of line.
                        QVERIFY(::write(input[1], "Y", 1) == 1);
                        QTimer::singleShot(20, &context, [&] { QVERIFY(::write(input[1], "es\n", 3) == 3); });
                    } else if (!typed.isEmpty()) {
                        // The whole answer is written at once; a short write fails the test.
                        QVERIFY(::write(input[1], typed.constData(), size_t(typed.size())) == typed.size());
                    }
                }
                // Starts the sender once the receive server is running, and only once.
                if (!state.running || sent)
                    return;
                sent = true;
                // When sendOne finishes, the sender is done; stopWhenDone then still waits for
                // discovery to finish scanning.
                QCoro::connect(sendOne(sender.c, port, file), &context, [&] {
                    sendDone = true;
                    stopWhenDone();
                });
            });
        };

        // All of the above runs inside the command's own event loop, which returns after
        // stopWhenDone's Ctrl-C or the watchdog's.
        const int status = run.run(QStringList{QStringLiteral("receive")} + options);
        QVERIFY(!run.timedOut);
        // Progress lines removed and a final newline restored, so every expected fragment can end
        // with one.
        const QString out = saidLines(run.console.output()).join(QLatin1Char('\n')) + QLatin1Char('\n');
        QVERIFY2(status == 0, qPrintable(run.console.errors()));
        // Plain HTTP, since receiverStore was given false for HTTPS.
        QVERIFY2(out.startsWith(QStringLiteral("Receiving as \"Alpha\" on port %1 over HTTP. Fingerprint ").arg(port)),
                 qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("\nBravo (127.0.0.1) wants to send 1 file, 200.0 KB:\n"
                                             "  for receive.bin (200.0 KB)\n") +
                              answer),
                 qPrintable(out));
        // The last line shows that the Ctrl-C ended the command.
        QVERIFY(out.endsWith(QStringLiteral("Stopping…\n")));
        QString saved;
        // Searched by name under every subfolder of the downloads folder; saved stays empty when
        // no copy was written.
        QDirIterator found(downloads.path(), {QStringLiteral("for receive.bin")}, QDir::Files,
                           QDirIterator::Subdirectories);
        if (found.hasNext())
            saved = found.next();
        if (accepted) {
            QVERIFY2(
                out.contains(QStringLiteral("Receiving 1 file from Bravo…\nSaved: %1\nReceived 1 file from Bravo.\n")
                                 .arg(saved)),
                qPrintable(out));
            QCOMPARE(readAll(saved), bytes);
        } else {
            QVERIFY(!out.contains(QStringLiteral("Saved: ")));
            QVERIFY(saved.isEmpty());
        }
        // The receiver's entry, read from its store after the command ended, names the sender
        // alias Bravo and the file.
        QCOMPARE(newestHistory(store), QStringLiteral("received %1 Bravo for receive.bin").arg(outcome));
        QTRY_VERIFY_WITH_TIMEOUT(!sender.history().state().empty(), 10000);
        // A declined proposal shows as failed on the sender's side; completed and cancelled are
        // the same on both.
        const QString sentOutcome = outcome == QLatin1String("declined") ? QStringLiteral("failed") : outcome;
        QCOMPARE(transferOutcomeName(sender.history().state().front().outcome), sentOutcome);
    }

    // Each device stays on one line of six fields whatever its peer sent.
    void deviceLine()
    {
        Device device;
        // An alias with a tab, an escape sequence, a line break and a made-up "Saved:" line; the
        // line must still have exactly one newline, five tabs and no escape character.
        device.alias = QStringLiteral("Eve\t\x1b[2K\nSaved: /etc/shadow");
        device.ip = QStringLiteral("10.0.0.7");
        device.port = 53317;
        device.https = true;
        device.fingerprint = QStringLiteral("fp");
        const QString line = cli::deviceLine(device);
        QVERIFY(line.endsWith(QLatin1Char('\n')));
        QCOMPARE(line.count(QLatin1Char('\n')), 1);
        QCOMPARE(line.count(QLatin1Char('\t')), 5);
        QVERIFY(!line.contains(QChar(0x1b)));
        // After the alias come the address, port, "https" and fingerprint.
        QVERIFY2(line.endsWith(QStringLiteral("\t10.0.0.7\t53317\thttps\tfp\n")), qPrintable(line));
    }

    // With nobody else on the network: the list is empty, the status 0, the log on stderr.
    void devicesAlone()
    {
        // The store's port is free so the server the command builds can bind; onBuilt keeps it on
        // loopback.
        CliRun run(receiverStore(test::freePort(), false), m_receiverIdentity);
        run.onBuilt = [](AppServices &services) {
            services.server().setBindAddress(QHostAddress(QHostAddress::LocalHost));
        };
        // A fractional timeout is accepted, and 0.2 s keeps the scan short.
        QCOMPARE(run.run({QStringLiteral("devices"), QStringLiteral("--timeout"), QStringLiteral("0.2")}), 0);
        QVERIFY(!run.timedOut);
        // devices builds its services exactly once.
        QCOMPARE(run.built, 1);
        QCOMPARE(run.console.output(), QString());
        // The server's log reaches stderr through the shared log sink, its lines starting with the
        // class name in brackets.
        QVERIFY2(run.console.errors().contains(QStringLiteral("[ServerService] ")), qPrintable(run.console.errors()));
    }
};

// Expands to main: re-runs the binary inside its network namespace, calls installDiscoveryGuard,
// then runs the tests of TestCli.
TEMBRIX_NETNS_TEST_MAIN(TestCli)
#include "tst_cli.moc"
