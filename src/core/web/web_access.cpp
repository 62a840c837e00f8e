/*
 * Holds the in-memory access state of one web share: sessions keyed by id, the times of recent
 * wrong PINs for each address, and the lists of admitted and refused addresses. The clock comes in
 * through m_now, so the PIN window follows whatever time source is given.
 */
#include "web/web_access.h"

#include "web/web_rules.h"

namespace tembrix {

namespace {
// Sessions a share hands out; past this the oldest go (a browser that lost its cookie asks
// again).
constexpr qsizetype kMaxSessions = 1024;
} // namespace

WebAccess::WebAccess(std::optional<QString> pin, std::function<QDateTime()> now)
    : m_pin(std::move(pin))
    , m_now(std::move(now))
{}

std::optional<WebAccess::Session> WebAccess::session(const std::optional<QByteArray> &cookie,
                                                     const QString &address) const
{
    // Only a 64-byte cookie value is looked up, and a session found under another address counts
    // as none.
    if (!cookie || cookie->size() != 64)
        return std::nullopt;
    const auto it = m_sessions.constFind(QString::fromLatin1(*cookie));
    if (it == m_sessions.cend() || it->address != address)
        return std::nullopt;
    return *it;
}

WebAccess::Session WebAccess::openSession(const QString &address)
{
    // At the limit, one entry (the one at the hash's first iterator position) is erased before the
    // insert, so the count stays at or below kMaxSessions.
    if (m_sessions.size() >= kMaxSessions)
        m_sessions.erase(m_sessions.begin());
    Session s{web_rules::randomId(32), web_rules::randomId(32), address};
    m_sessions.insert(s.id, s);
    return s;
}

WebAccess::PinResult WebAccess::tryPin(const QString &address, const QString &pin)
{
    if (!m_pin)
        return PinResult::accepted;
    const QDateTime now = m_now();
    QList<QDateTime> &tries = m_wrongTries[address];
    // Tries a minute old or older drop out first, so only the last 60 seconds count. After five
    // wrong tries between 0 s and 4 s, a try at 30 s is refused without a check; at 60 s four
    // remain and the PIN is checked.
    tries.removeIf([&](const QDateTime &t) { return t.msecsTo(now) >= 60'000; });
    if (tries.size() >= kMaxWrongPinsPerMinute)
        return PinResult::tooManyTries;
    // The right PIN clears the address's record. A try refused for the limit is not itself
    // counted.
    if (web_rules::sameSecret(pin.toUtf8(), m_pin->toUtf8())) {
        m_wrongTries.remove(address);
        return PinResult::accepted;
    }
    tries.append(now);
    return PinResult::wrong;
}

void WebAccess::admit(const QString &address)
{
    // An address is in at most one of the two lists, and at most once in it.
    m_refused.removeAll(address);
    if (!m_admitted.contains(address))
        m_admitted.append(address);
}

void WebAccess::refuse(const QString &address)
{
    m_admitted.removeAll(address);
    if (!m_refused.contains(address))
        m_refused.append(address);
}

} // namespace tembrix
