#pragma once

#include "base/logging.h"
#include "model/device.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QNetworkInterface>
#include <QObject>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QUdpSocket;

namespace tembrix {

class HttpAbortToken;
class LocalDeviceInfoService;
class NearbyDevicesService;
class SecurityService;
class SettingsService;

// Finds peers on the local segment without configuration: listens on a UDP multicast group,
// announces this device there a few times per discovery run, and answers every announcement it
// hears by registering with the announcer's server (which then registers this device in turn).
//
// The group is joined on every interface that is up, running, multicast-capable and has an IPv4
// address, and each announcement leaves through each of them: the system's default interface is
// often not the one the peers are on (a VPN, a container bridge). Interfaces that appear later
// are joined at the next discovery run.
class MulticastService : public QObject
{
    Q_OBJECT
public:
    static const QHostAddress kGroup; // 224.0.0.167
    static constexpr quint16 kPort = 53316;

    // Fixed in the product; tests shorten the waits.
    struct Options
    {
        quint16 port = kPort;
        // When each copy of an announcement leaves, counted from the call.
        std::vector<std::chrono::milliseconds> announcementDelays{
            std::chrono::milliseconds(0), std::chrono::milliseconds(100), std::chrono::milliseconds(500),
            std::chrono::milliseconds(2000)};
        std::chrono::milliseconds answerConnectTimeout{500};
        // From connected to a complete answer: an announcer that accepts and never answers must
        // not hold its slot (and a socket) for long.
        std::chrono::milliseconds answerResponseTimeout{2000};
        // Answers in flight at once; an announcement beyond that is still registered, only not
        // answered, so a flood of made-up peers cannot open sockets without bound.
        int maxAnswersInFlight = 32;
        // The interfaces to join and send on.
        std::function<QList<QNetworkInterface>()> interfaces = multicastInterfaces;
    };

    MulticastService(SettingsService &settings, SecurityService &security, LocalDeviceInfoService &localDeviceInfo,
                     NearbyDevicesService &nearbyDevices, Options options);
    ~MulticastService() override;

    // Sets the socket up the first time (bind, join, listen, announce) and logs the outcome;
    // never raises. Once listening, joins interfaces that appeared since and sends nothing.
    QCoro::Task<void> startListener();

    // Schedules the copies of this device's announcement (one encoding for all) and returns at
    // once. Without a socket nothing is sent.
    void sendAnnouncement();

    // One datagram as it arrived from `sender`: a valid announcement of another device is
    // registered and answered; anything else is dropped (logged at FINE).
    void handleDatagram(const QByteArray &datagram, const QHostAddress &sender);

    bool isListening() const { return m_listening; }
    // Interfaces the group is joined on, by name.
    QStringList joinedInterfaces() const;
    int answersInFlight() const { return int(m_answers.size()); }

    // Up, running, multicast-capable and with an IPv4 address, in the system's order.
    static QList<QNetworkInterface> multicastInterfaces();

Q_SIGNALS:
    // One copy of an announcement has left (on every joined interface).
    void announcementSent();
    // A datagram was looked at, whatever came of it.
    void datagramHandled();
    // The answer to an announcement has ended, whatever came of it.
    void answerFinished();

private:
    void bindSocket();
    void joinNewInterfaces();
    void sendNow(const QByteArray &bytes);
    void readPendingDatagrams();
    void scheduleBacklog();
    void handleBacklog();
    QCoro::Task<void> respondToAnnouncement(Device announcer, QString key, std::shared_ptr<HttpAbortToken> abort);

    SettingsService &m_settings;
    SecurityService &m_security;
    LocalDeviceInfoService &m_localDeviceInfo;
    NearbyDevicesService &m_nearbyDevices;
    Options m_options;
    Logger m_log{QStringLiteral("MulticastService")};
    QUdpSocket *m_socket = nullptr;
    bool m_listening = false;
    std::deque<std::pair<QByteArray, QHostAddress>> m_backlog;
    qsizetype m_backlogBytes = 0;
    bool m_backlogScheduled = false;
    // Index → interface the group is joined on; empty when only the system's default interface
    // could be used.
    QHash<int, QNetworkInterface> m_joined;
    // One answer in flight per announcer address, port and fingerprint: repeats of an
    // announcement meanwhile only refresh its registration.
    QHash<QString, std::shared_ptr<HttpAbortToken>> m_answers;
};

} // namespace tembrix
