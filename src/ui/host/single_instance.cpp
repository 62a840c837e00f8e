/*
 * Keeps one window per user: the first start listens on a local socket, and each later start sends
 * its files there as a length-prefixed message and waits for a 4-byte answer before it ends.
 * start() holds a lock file beside the socket while it either hands over through a connected
 * QLocalSocket or replaces any leftover socket file and listens. The listening side checks each
 * peer's user id and a connection cap, reads the header and then the body under one timeout,
 * decodes it, answers with the path count and emits launched. DesktopShareChannel holds shared
 * files as maps until the application asks for its initial share, and sends later batches as
 * "onShare" calls.
 */
#include "host/single_instance.h"

#include "adapters/app_controller.h"
#include "base/errors.h"
#include "base/logging.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QtEndian>
#include <climits>
#include <memory>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace tembrix {
namespace {

// Written first in every body and checked by decodeLaunchMessage, so a body that does not start
// with it is refused.
constexpr quint32 kMagic = 0x54425831; // "TBX1"
// A start that finds an instance waits this long for it to take the connection, the bytes
// and to answer; the running one may still be busy starting up.
constexpr int kConnectTimeoutMs = 3000;
// Used for both waits in start(), writing and answering, and each wait call gets the full period
// again.
constexpr int kAnswerTimeoutMs = 20000;
// A later start that stops half-way through its message is dropped after this long.
constexpr int kReadTimeoutMs = 30000;
// Starts arrive one at a time in practice; more at once than this are dropped.
constexpr int kMaxConnections = 16;

Logger logger()
{
    return Logger(QStringLiteral("SingleInstance"));
}

// Reads the connecting process's user id from the kernel through SO_PEERCRED. Where that option
// does not exist, or the call fails, the result is none, which serve() treats as a refusal.
std::optional<uid_t> peerUid(qintptr descriptor)
{
#ifdef SO_PEERCRED
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    // The length check makes sure the kernel filled the whole structure before its uid is used.
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
        length == sizeof(credentials))
        return credentials.uid;
#else
    Q_UNUSED(descriptor);
#endif
    return std::nullopt;
}

// A file URI's local path; none for a URI that names another computer.
std::optional<QString> localPathOf(const QString &uri)
{
    const QUrl url(uri);
    if (!url.isValid())
        return std::nullopt;
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return url.path(QUrl::FullyDecoded);
}

} // namespace

LaunchFiles launchFilesFromArguments(const QStringList &arguments, const QString &workingDir)
{
    // Requires "://" after the scheme, so "mailto:x" is not matched and is looked up as a relative
    // file name instead.
    static const QRegularExpression otherUri(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    const QDir base(workingDir);
    LaunchFiles files;
    bool onlyFiles = false;
    for (const QString &argument : arguments) {
        if (argument.isEmpty())
            continue;
        // Only the first "--" switches modes; a later "--" is taken as a file name.
        if (!onlyFiles && argument == QLatin1String("--")) {
            onlyFiles = true;
            continue;
        }
        if (!onlyFiles && argument.startsWith(QLatin1Char('-')))
            continue;
        QString path = argument;
        if (argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
            const std::optional<QString> local = localPathOf(argument);
            // A file URI with an empty path, such as "file:" alone, counts as unusable rather than
            // resolving to the working folder.
            if (!local || local->isEmpty()) {
                ++files.unusable;
                continue;
            }
            path = *local;
        } else if (otherUri.match(argument).hasMatch()) {
            ++files.unusable;
            continue;
        }
        // Absolute paths are kept as given and relative ones resolve against workingDir, including
        // names starting with '-' after "--".
        const QFileInfo info(base.absoluteFilePath(path));
        if (info.isDir())
            ++files.folders;
        else if (info.isFile() && info.isReadable())
            files.paths.append(QDir::cleanPath(info.absoluteFilePath()));
        else
            ++files.unusable;
    }
    return files;
}

// The folder sentence depends on what else happened. For example, unusable=2, folders=1 with no
// paths gives "2 files could not be opened and were left out. Folders were left out. …". The
// "cannot be sent" wording appears only when folders were all that was given.
QString launchFilesNotice(const LaunchFiles &files)
{
    QStringList sentences;
    if (files.unusable == 1)
        sentences.append(QStringLiteral("1 file could not be opened and was left out."));
    else if (files.unusable > 1)
        sentences.append(QStringLiteral("%1 files could not be opened and were left out.").arg(files.unusable));
    if (files.folders > 0)
        sentences.append(files.paths.isEmpty() && files.unusable == 0
                             ? QStringLiteral("Folders cannot be sent. Open the files inside them instead.")
                             : QStringLiteral("Folders were left out. Open the files inside them instead."));
    return sentences.join(QLatin1Char(' '));
}

// Body order is magic, unusable, folders, token bytes, path count, then each path in the local
// file-name encoding. The stream version is pinned so decodeLaunchMessage reads the same layout.
// The stream lives in its own scope so all its writes are in body before body.size() is taken.
QByteArray encodeLaunchMessage(const LaunchFiles &files)
{
    QByteArray body;
    {
        QDataStream out(&body, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_4);
        out << kMagic << quint32(files.unusable) << quint32(files.folders) << files.activationToken.toUtf8()
            << quint32(files.paths.size());
        for (const QString &path : files.paths)
            out << QFile::encodeName(path);
    }
    // A 40-byte body gets the header 00 00 00 28.
    QByteArray message(4, Qt::Uninitialized);
    qToBigEndian(quint32(body.size()), message.data());
    return message + body;
}

// Takes the body without its 4-byte header. One bad field or path refuses the whole message. A
// 100-byte body may claim at most 25 paths.
std::optional<LaunchFiles> decodeLaunchMessage(const QByteArray &body)
{
    QDataStream in(body);
    in.setVersion(QDataStream::Qt_6_4);
    quint32 magic = 0, unusable = 0, folders = 0, count = 0;
    QByteArray token;
    in >> magic >> unusable >> folders >> token >> count;
    // Counts above INT_MAX are refused because they are stored in int fields.
    if (in.status() != QDataStream::Ok || magic != kMagic || unusable > INT_MAX || folders > INT_MAX ||
        token.size() > SingleInstance::kMaxTokenBytes)
        return std::nullopt;
    // Every path takes at least its length field: a larger count is a lie, and reserving for it
    // would be the sender's choice of our memory.
    if (count > quint32(body.size() / 4))
        return std::nullopt;
    LaunchFiles files;
    files.unusable = int(unusable);
    files.folders = int(folders);
    files.activationToken = QString::fromUtf8(token);
    files.paths.reserve(count);
    for (quint32 i = 0; i < count; ++i) {
        QByteArray raw;
        in >> raw;
        // Every path must be non-empty, start with '/', fit kMaxPathBytes and hold no NUL byte.
        if (in.status() != QDataStream::Ok || raw.isEmpty() || raw.size() > SingleInstance::kMaxPathBytes ||
            !raw.startsWith('/') || raw.contains('\0'))
            return std::nullopt;
        files.paths.append(QFile::decodeName(raw));
    }
    // The body must be used up exactly; trailing bytes refuse the message.
    if (!in.atEnd())
        return std::nullopt;
    return files;
}

// An empty socketPath falls back to defaultSocketPath(), which may itself be empty, and start()
// then reports standalone.
SingleInstance::SingleInstance(QString socketPath, QObject *parent)
    : QObject(parent)
    , m_path(socketPath.isEmpty() ? defaultSocketPath() : std::move(socketPath))
{}

// The server removes its socket file when it goes, so the next start listens at once.
SingleInstance::~SingleInstance() = default;

// stat follows a symlink, so the checks apply to the folder it leads to. The folder must be a
// directory owned by the effective uid with no group or other permission bits. For example, mode
// 0700 owned by uid 1000 gives a name ending in "-1000", and mode 0755 is refused.
QString SingleInstance::defaultSocketPath(QString *why)
{
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    const auto fail = [why](const QString &reason) {
        if (why)
            *why = reason;
        return QString();
    };
    if (folder.isEmpty())
        return fail(QStringLiteral("no runtime folder"));
    struct stat info = {};
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return fail(QStringLiteral("the runtime folder %1 does not exist").arg(folder));
    // Anyone who can enter the folder could put a socket of their own in our place.
    if (info.st_uid != ::geteuid() || (info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return fail(QStringLiteral("the runtime folder %1 is not private to this user").arg(folder));
    return QDir(folder).filePath(QStringLiteral("tembrix-") + QString::number(::geteuid()));
}

SingleInstance::Start SingleInstance::start(const LaunchFiles &files, QString *why)
{
    const auto fail = [why](Start outcome, const QString &reason) {
        if (why)
            *why = reason;
        return outcome;
    };
    // Only the reason is wanted here, so defaultSocketPath is called again just to fill it in.
    if (m_path.isEmpty()) {
        QString reason;
        defaultSocketPath(&reason);
        return fail(Start::standalone, reason);
    }

    // Two starts at the same moment must not both find nobody listening and both listen.
    QLockFile lock(m_path + QStringLiteral(".lock"));
    // The result is ignored; after 5 s this start goes on unlocked. The lock is released when
    // `lock` goes out of scope at return, so listening finishes before the next start tries to
    // connect.
    lock.tryLock(5000); // held by a start that hangs: go on without it rather than wait forever

    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (socket.waitForConnected(kConnectTimeoutMs)) {
        socket.write(encodeLaunchMessage(files));
        // waitForBytesWritten can return after part of the message, so the loop waits until
        // nothing is left to write.
        while (socket.bytesToWrite() > 0) {
            if (!socket.waitForBytesWritten(kAnswerTimeoutMs))
                return fail(Start::handOverFailed,
                            QStringLiteral("the running Tembrix stopped reading: ") + socket.errorString());
        }
        // Only the arrival of four answer bytes is checked; their value is not read.
        while (socket.bytesAvailable() < 4) {
            if (!socket.waitForReadyRead(kAnswerTimeoutMs))
                return fail(Start::handOverFailed, QStringLiteral("the running Tembrix did not answer"));
        }
        return Start::handedOver;
    }

    // Nobody listens: a socket file left by an instance that ended without removing it is
    // replaced.
    QLocalServer::removeServer(m_path);
    // Parented to this so it goes with the object. The unique_ptr deletes it if listen fails, and
    // it is released only after listening succeeds.
    auto server = std::make_unique<QLocalServer>(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_path))
        return fail(Start::standalone, QStringLiteral("cannot listen at %1: %2").arg(m_path, server->errorString()));
    m_server = server.release();
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return Start::primary;
}

void SingleInstance::acceptConnections()
{
    // One newConnection signal may stand for several connections, so all pending ones are drained.
    while (QLocalSocket *socket = m_server->nextPendingConnection())
        serve(socket);
}

void SingleInstance::serve(QLocalSocket *socket)
{
    // Connected first so every socket that ends by disconnecting deletes itself, including one
    // that was answered normally.
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    const std::optional<uid_t> uid = peerUid(socket->socketDescriptor());
    if (!uid || *uid != ::geteuid()) {
        logger().warning(QStringLiteral("Refused a start handed over by user %1")
                             .arg(uid ? QString::number(*uid) : QStringLiteral("unknown")));
        socket->abort();
        socket->deleteLater();
        return;
    }
    // The cap is checked after the user check, so refused peers never take a slot; a 17th
    // concurrent connection is aborted.
    if (m_connections >= kMaxConnections) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++m_connections;
    // Tied to destruction so that every way a socket ends, whether by timeout, refusal or
    // disconnect, frees its slot.
    connect(socket, &QObject::destroyed, this, [this] { --m_connections; });

    // Parented to the socket so it dies with it. It bounds the whole message, not silence between
    // chunks, and is stopped once the body is complete.
    auto *timeout = new QTimer(socket);
    timeout->setSingleShot(true);
    connect(timeout, &QTimer::timeout, socket, [socket] {
        logger().warning(QStringLiteral("Dropped a start that did not finish its message"));
        socket->abort();
        socket->deleteLater();
    });
    timeout->start(kReadTimeoutMs);

    struct Reading
    {
        qint64 expected = -1; // the body's length, once its header is in
        QByteArray body;
        bool done = false;
    };
    // Shared because connect copies the lambda and the state must last across readyRead calls.
    auto reading = std::make_shared<Reading>();
    const auto refuse = [socket](const QString &why) {
        logger().warning(QStringLiteral("Refused a start's message: ") + why);
        socket->abort();
        socket->deleteLater();
    };
    // The first call waits for the 4 header bytes, then reads only what the body still lacks. With
    // a header of 100 and a first chunk of 60, the body holds 60; the next call reads at most 40
    // more.
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket, reading, refuse, timeout] {
        // Bytes after a complete message are read and discarded.
        if (reading->done) {
            socket->readAll();
            return;
        }
        if (reading->expected < 0) {
            if (socket->bytesAvailable() < 4)
                return;
            const QByteArray header = socket->read(4);
            reading->expected = qFromBigEndian<quint32>(header.constData());
            // The header can announce up to 4 GiB; anything above the limit is refused before any
            // body is read.
            if (reading->expected > kMaxMessageBytes) {
                refuse(QStringLiteral("%1 bytes is above the limit").arg(reading->expected));
                return;
            }
        }
        reading->body += socket->read(reading->expected - reading->body.size());
        if (reading->body.size() < reading->expected)
            return;
        reading->done = true;
        timeout->stop();
        // Exchanging empties the buffer, so the raw body is not kept while the message is handled.
        const std::optional<LaunchFiles> files = decodeLaunchMessage(std::exchange(reading->body, {}));
        if (!files) {
            refuse(QStringLiteral("not a list of files"));
            return;
        }
        // The answer is the number of accepted paths, big-endian, matching what start() waits for.
        QByteArray answer(4, Qt::Uninitialized);
        qToBigEndian(quint32(files->paths.size()), answer.data());
        socket->write(answer);
        // Pending bytes are written before the socket closes, and the disconnect then deletes the
        // socket.
        socket->disconnectFromServer();
        // Emitted for every accepted message, including one with no paths that only asks for the
        // window.
        Q_EMIT launched(*files);
    });
}

DesktopShareChannel::DesktopShareChannel(QObject *parent)
    : QObject(parent)
{}

namespace {

// Takes the handler and list by value so the coroutine owns them while it runs. It calls "onShare"
// with the list as its single argument and discards the result.
QCoro::Task<> deliver(ShareChannel::MethodCallHandler handler, QVariantList files)
{
    const QString method = QStringLiteral("onShare");
    QVariant argument(std::move(files));
    QCoro::Task<QVariant> call = handler(method, std::move(argument));
    co_await std::move(call);
}

} // namespace

// Each path becomes a map with path, file name and size; an empty list does nothing.
void DesktopShareChannel::share(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    QVariantList maps;
    maps.reserve(paths.size());
    for (const QString &path : paths) {
        const QFileInfo info(path);
        maps.append(QVariantMap{{QStringLiteral("path"), path},
                                {QStringLiteral("name"), info.fileName()},
                                {QStringLiteral("size"), qlonglong(info.size())}});
    }
    // Until the application has asked for the files of its start, later ones join those, so
    // that they keep their order.
    if (m_handler && m_initialTaken) {
        // Reached only once a handler exists and the initial share was asked for. Until then files
        // gather in m_pending in arrival order.
        runGuarded(this, deliver(m_handler, std::move(maps)));
        return;
    }
    m_pending += maps;
}

// Any other method name throws. A second call returns an empty list. Files shared before a handler
// is set keep pending even after this call.
QCoro::Task<QVariant> DesktopShareChannel::invokeMethod(QString method)
{
    if (method != QLatin1String("getInitialShare"))
        throw StateError(QStringLiteral("The desktop has no share method ") + method);
    m_initialTaken = true;
    co_return QVariant(std::exchange(m_pending, {}));
}

void DesktopShareChannel::setMethodCallHandler(MethodCallHandler handler)
{
    m_handler = std::move(handler);
}

} // namespace tembrix
