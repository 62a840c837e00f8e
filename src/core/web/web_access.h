#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace tembrix {

// Who may reach a running web share, without sockets: browser sessions (a random id in an
// HttpOnly cookie, bound to the address it was given to, with a random token that upload forms
// carry), the PIN and its limit on wrong tries, and the addresses let in or sent away.
class WebAccess
{
public:
    static constexpr int kMaxWrongPinsPerMinute = 5;

    struct Session
    {
        QString id;
        QString csrfToken;
        QString address;
    };

    enum class PinResult { accepted, wrong, tooManyTries };

    explicit WebAccess(
        std::optional<QString> pin = std::nullopt,
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); });

    bool pinRequired() const { return m_pin.has_value(); }

    // The session of a cookie value, if it was handed out to this same address.
    std::optional<Session> session(const std::optional<QByteArray> &cookie, const QString &address) const;
    Session openSession(const QString &address);

    // A wrong try counts against the address for a minute; past the limit even the right PIN is
    // refused until the oldest counted try is a minute old.
    PinResult tryPin(const QString &address, const QString &pin);

    bool isAdmitted(const QString &address) const { return m_admitted.contains(address); }
    bool isRefused(const QString &address) const { return m_refused.contains(address); }
    void admit(const QString &address);
    void refuse(const QString &address);
    QList<QString> admitted() const { return m_admitted; }

private:
    std::optional<QString> m_pin;
    std::function<QDateTime()> m_now;
    QHash<QString, Session> m_sessions;
    QHash<QString, QList<QDateTime>> m_wrongTries;
    QList<QString> m_admitted;
    QList<QString> m_refused;
};

} // namespace tembrix
