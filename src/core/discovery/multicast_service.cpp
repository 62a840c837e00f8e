#include "discovery/multicast_service.h"

#include "base/json_read.h"
#include "base/platform_errors.h"
#include "discovery/discovery_sandbox.h"
#include "discovery/local_device_info_service.h"
#include "discovery/nearby_devices_service.h"
#include "model/dto/register_dto.h"
#include "network/http_client_factory.h"
#include "network/http_client_url.h"
#include "store/security_service.h"
#include "store/settings_service.h"

#include <QNetworkDatagram>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>
#include <QUdpSocket>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tembrix {
namespace {

// A register answer is a few hundred bytes; nothing bigger is read from an announcer.
constexpr qint64 kMaxAnswerBytes = 64 * 1024;
// The largest UDP payload over IPv4.
constexpr qint64 kMaxDatagramBytes = 65507;
constexpr int kDatagramsPerTurn = 16;
// Datagrams taken in and not yet looked at: about what a socket's receive buffer holds.
constexpr qsizetype kMaxBacklogBytes = 256 * 1024;

QString strictUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw DecodeError(QStringLiteral("Invalid UTF-8"));
    return text;
}

QString ipv4Text(const QHostAddress &address)
{
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v4).toString() : address.toString();
}

// Qt asks only for address reuse on Linux; port reuse is asked for as well so that another
// program that wants both can share the port. A platform that refuses it still binds.
int openBoundSocket(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw SocketError(
            QStringLiteral("Could not create a UDP socket: ") + QString::fromLocal8Bit(std::strerror(errno)), errno);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        throw SocketError(QStringLiteral("Could not bind UDP port %1: %2")
                              .arg(port)
                              .arg(QString::fromLocal8Bit(std::strerror(error))),
                          error);
    }
    return fd;
}

} // namespace

const QHostAddress MulticastService::kGroup(QStringLiteral("224.0.0.167"));

MulticastService::MulticastService(SettingsService &settings, SecurityService &security,
                                   LocalDeviceInfoService &localDeviceInfo, NearbyDevicesService &nearbyDevices,
                                   Options options)
    : m_settings(settings)
    , m_security(security)
    , m_localDeviceInfo(localDeviceInfo)
    , m_nearbyDevices(nearbyDevices)
    , m_options(std::move(options))
{}

MulticastService::~MulticastService()
{
    // Answers still in flight end now; they look at nothing of this object once woken.
    for (const auto &abort : std::exchange(m_answers, {}))
        abort->abort();
}

QList<QNetworkInterface> MulticastService::multicastInterfaces()
{
    QList<QNetworkInterface> usable;
    const auto all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : all) {
        const auto flags = iface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning) ||
            !flags.testFlag(QNetworkInterface::CanMulticast))
            continue;
        const auto entries = iface.addressEntries();
        const bool hasIpv4 = std::any_of(entries.begin(), entries.end(), [](const QNetworkAddressEntry &e) {
            return e.ip().protocol() == QAbstractSocket::IPv4Protocol;
        });
        if (hasIpv4)
            usable.append(iface);
    }
    return usable;
}

QStringList MulticastService::joinedInterfaces() const
{
    QStringList names;
    for (const QNetworkInterface &iface : m_joined)
        names.append(iface.name());
    names.sort();
    return names;
}

QCoro::Task<void> MulticastService::startListener()
{
    if (!discoveryMayUseNetwork())
        co_return;
    if (m_listening) {
        joinNewInterfaces();
        co_return;
    }
    const SettingsState settings = m_settings.state();
    try {
        bindSocket();
        m_listening = true;
        sendAnnouncement();
        m_log.info(QStringLiteral("Multicast listener started on %1:%2 (HTTP port %3)")
                       .arg(kGroup.toString())
                       .arg(m_options.port)
                       .arg(settings.port));
    } catch (const std::exception &e) {
        m_log.severe(QStringLiteral("Failed to start multicast listener"), errorText(e));
    }
}

void MulticastService::bindSocket()
{
    auto socket = std::make_unique<QUdpSocket>(this);
    const int fd = openBoundSocket(m_options.port);
    if (!socket->setSocketDescriptor(fd, QAbstractSocket::BoundState)) {
        ::close(fd);
        throw SocketError::fromQt(socket->error(), socket->errorString());
    }
    socket->setSocketOption(QAbstractSocket::MulticastTtlOption, 1);
    m_socket = socket.get();
    m_joined.clear();
    joinNewInterfaces();
    if (m_joined.isEmpty() && !m_socket->joinMulticastGroup(kGroup)) {
        // Nothing to listen on: a later run starts again from the bind.
        const SocketError error = SocketError::fromQt(m_socket->error(), m_socket->errorString());
        m_socket = nullptr;
        throw error;
    }
    connect(m_socket, &QUdpSocket::readyRead, this, &MulticastService::readPendingDatagrams);
    socket.release();
}

void MulticastService::joinNewInterfaces()
{
    if (!m_socket)
        return;
    const QList<QNetworkInterface> current = m_options.interfaces();
    QHash<int, QNetworkInterface> present;
    for (const QNetworkInterface &iface : current) {
        if (m_joined.contains(iface.index())) {
            present.insert(iface.index(), iface);
            continue;
        }
        // A membership can outlive our record of it (the interface went down and came back);
        // leaving first makes the join below succeed either way.
        m_socket->leaveMulticastGroup(kGroup, iface);
        if (m_socket->joinMulticastGroup(kGroup, iface))
            present.insert(iface.index(), iface);
        else
            m_log.fine(QStringLiteral("Could not join %1 on %2").arg(kGroup.toString(), iface.name()));
    }
    m_joined = present;
}

void MulticastService::sendAnnouncement()
{
    const QByteArray bytes = json::dumpUtf8(m_localDeviceInfo.registerDto().toAnnouncementJson());
    for (const std::chrono::milliseconds delay : m_options.announcementDelays) {
        if (delay.count() <= 0) {
            sendNow(bytes);
            continue;
        }
        QTimer::singleShot(delay, this, [this, bytes] { sendNow(bytes); });
    }
}

void MulticastService::sendNow(const QByteArray &bytes)
{
    if (!m_socket)
        return;
    if (m_joined.isEmpty()) {
        m_socket->writeDatagram(bytes, kGroup, m_options.port);
    } else {
        for (const QNetworkInterface &iface : std::as_const(m_joined)) {
            m_socket->setMulticastInterface(iface);
            // An interface that went away since it was joined cannot be chosen; the datagram
            // would leave through the previous one again.
            if (m_socket->multicastInterface().index() != iface.index())
                continue;
            m_socket->writeDatagram(bytes, kGroup, m_options.port);
        }
    }
    Q_EMIT announcementSent();
}

void MulticastService::readPendingDatagrams()
{
    // Taking datagrams in is cheap; looking at them is not. Everything waiting is taken now
    // (the socket expects that), up to a bound like a socket buffer's, beyond which a flood is
    // dropped; the backlog is then looked at a few at a time with the loop turning in between,
    // so a flood cannot hold the loop and the window.
    while (m_socket && m_socket->hasPendingDatagrams()) {
        QNetworkDatagram datagram = m_socket->receiveDatagram(kMaxDatagramBytes);
        if (!datagram.isValid())
            break;
        const qsizetype size = datagram.data().size();
        if (m_backlogBytes + size > kMaxBacklogBytes)
            continue;
        m_backlogBytes += size;
        m_backlog.push_back({datagram.data(), datagram.senderAddress()});
    }
    scheduleBacklog();
}

void MulticastService::scheduleBacklog()
{
    if (m_backlogScheduled || m_backlog.empty())
        return;
    m_backlogScheduled = true;
    QMetaObject::invokeMethod(this, &MulticastService::handleBacklog, Qt::QueuedConnection);
}

void MulticastService::handleBacklog()
{
    m_backlogScheduled = false;
    for (int i = 0; i < kDatagramsPerTurn && !m_backlog.empty(); ++i) {
        const auto [datagram, sender] = std::move(m_backlog.front());
        m_backlog.pop_front();
        m_backlogBytes -= datagram.size();
        handleDatagram(datagram, sender);
    }
    scheduleBacklog();
}

void MulticastService::handleDatagram(const QByteArray &datagram, const QHostAddress &sender)
{
    try {
        const RegisterDto dto = RegisterDto::fromJson(json::parse(strictUtf8(datagram)));
        const QString own = m_settings.state().fingerprint;
        if (dto.fingerprint != own) {
            const Device announcer = dto.toDevice(ipv4Text(sender));
            m_nearbyDevices.dispatch(RegisterDeviceAction{announcer, own});
            const QString key = announcer.ip + QLatin1Char(':') + QString::number(announcer.port) + QLatin1Char('/') +
                                announcer.fingerprint;
            if (!m_answers.contains(key) && m_answers.size() < m_options.maxAnswersInFlight) {
                auto abort = std::make_shared<HttpAbortToken>();
                m_answers.insert(key, abort);
                QCoro::connect(respondToAnnouncement(announcer, key, abort), this, [] {});
            }
        }
    } catch (const std::exception &e) {
        m_log.log(LogLevel::fine, QStringLiteral("Ignored invalid multicast packet"), errorText(e));
    }
    Q_EMIT datagramHandled();
}

QCoro::Task<void> MulticastService::respondToAnnouncement(Device announcer, QString key,
                                                          std::shared_ptr<HttpAbortToken> abort)
{
    const QPointer<MulticastService> self(this);
    std::unique_ptr<HttpClient> client;
    try {
        std::optional<StoredSecurityContext> identity;
        std::optional<QString> pinned;
        if (announcer.https) {
            identity = m_security.state();
            pinned = announcer.fingerprint;
        }
        client = createHttpClient(m_options.answerConnectTimeout, announcer.https, identity, pinned);
        HttpClientRequest request;
        request.method = QByteArrayLiteral("POST");
        request.url = deviceUrl(announcer, QStringLiteral("/api/tembrix/v2/register"));
        request.headers = {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json; charset=utf-8")}};
        request.body = json::dumpUtf8(m_localDeviceInfo.registerDto().toJson());
        request.responseTimeout = m_options.answerResponseTimeout;
        request.maxResponseBodySize = kMaxAnswerBytes;
        request.abortToken = abort;
        const HttpClientResponse response = co_await client->send(std::move(request));
        client->close(true);
        if (self && response.statusCode == 200) {
            const RegisterDto answer = RegisterDto::fromJson(json::parse(strictUtf8(response.body)));
            const QString own = m_settings.state().fingerprint;
            // Over HTTPS the certificate was pinned to the announced fingerprint; an answer that
            // then names another identity is not believed.
            const bool identityHolds = !announcer.https || answer.fingerprint == announcer.fingerprint;
            if (answer.fingerprint != own && identityHolds)
                m_nearbyDevices.dispatch(
                    RegisterDeviceAction{answer.toDevice(announcer.ip), own, currentTimeMillis,
                                         announcer.https ? DeviceClaim::certified : DeviceClaim::unconfirmed});
        }
    } catch (const std::exception &) {
        // Refused, timed out, TLS, a bad body: the registration from the datagram stands.
    }
    if (client)
        client->close(true);
    if (!self)
        co_return;
    m_answers.remove(key);
    Q_EMIT answerFinished();
}

} // namespace tembrix
