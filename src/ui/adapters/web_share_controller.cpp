/*
 * Mirrors the web share service's state for QML and passes the user's commands to it. setServices,
 * which takes effect once, feeds the service's stateChanged into show. show keeps its own copy in
 * m_state, hides requests already answered here, and decides when stateChanged and attentionWanted
 * fire. Start, restart and stop commands go through run, which counts pending tasks for busy.
 * Browser-supplied text passes through peerText, peerAddress and groupedFingerprint, which drop
 * control and format characters and bound the length before the text reaches a property.
 */
#include "adapters/web_share_controller.h"

#include "adapters/app_controller.h"
#include "app/app_services.h"
#include "selection/file_selection_service.h"
#include "util/format_helpers.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHostAddress>
#include <QRegularExpression>
#include <QVariantMap>

namespace tembrix {

namespace {

// A browser's kind says which browser on which system; more would only push the buttons away.
constexpr int kindLimit = 60;
// The longest address is an IPv6 one with a zone.
constexpr int addressLimit = 64;

// A PIN as typed: surrounding blanks dropped, nothing left means none.
std::optional<QString> typedPin(const QString &text)
{
    const QString pin = text.trimmed();
    return pin.isEmpty() ? std::nullopt : std::optional(pin);
}

} // namespace

WebShareController::WebShareController(QObject *parent)
    : QObject(parent)
{}

void WebShareController::setServices(ServicesHandle *handle)
{
    // A null handle or a second handle is ignored, so the connection below is made at most once.
    if (!handle || m_handle)
        return;
    m_handle = handle;
    m_container = &handle->services();
    WebShareService &service = m_container->webShare();
    // The lambda reads the service's current state rather than taking a signal argument.
    connect(&service, &WebShareService::stateChanged, this, [this] { show(m_container->webShare().state()); });
    Q_EMIT servicesChanged();
    // The initial state goes through show as well, so a share that is already running emits
    // attentionWanted at once.
    show(service.state());
}

void WebShareController::show(const WebShareState &state)
{
    // before holds the previous copy, which is used below to detect changes.
    const WebShareState before = std::exchange(m_state, state);
    // An answered browser leaves the list at once, even before the service says so.
    m_answered.removeIf([&](const QString &id) {
        return std::none_of(m_state.waiting.cbegin(), m_state.waiting.cend(),
                            [&](const WebBrowserRequest &r) { return r.id == id; });
    });
    m_state.waiting.removeIf([this](const WebBrowserRequest &r) { return m_answered.contains(r.id); });

    // For example, going from off to share counts as a start, and so does a change of the shared
    // files while sharing; an unchanged share does not.
    const bool began =
        m_state.mode != WebShareMode::off && (before.mode != m_state.mode || before.shared != m_state.shared);
    // Answered requests have already been filtered from both lists, so they never count as
    // newcomers.
    const bool newcomer =
        std::any_of(m_state.waiting.cbegin(), m_state.waiting.cend(), [&](const WebBrowserRequest &r) {
            return std::none_of(before.waiting.cbegin(), before.waiting.cend(),
                                [&](const WebBrowserRequest &b) { return b.id == r.id; });
        });
    // The comparison is made after filtering, so a new service state whose only difference is an
    // answered request emits nothing.
    if (before != m_state)
        Q_EMIT stateChanged();
    if (began || newcomer)
        Q_EMIT attentionWanted();
}

QString WebShareController::mode() const
{
    switch (m_state.mode) {
    case WebShareMode::share:
        return QStringLiteral("share");
    case WebShareMode::receive:
        return QStringLiteral("receive");
    case WebShareMode::off:
        break;
    }
    // off, and any value outside the enum, map to "off".
    return QStringLiteral("off");
}

QString WebShareController::link() const
{
    return m_state.links.isEmpty() ? QString() : m_state.links.constFirst();
}

QStringList WebShareController::otherLinks() const
{
    return m_state.links.mid(1);
}

QString WebShareController::fingerprint() const
{
    // An empty fingerprint stays empty instead of going through peer text.
    return m_state.fingerprint.isEmpty() ? QString() : groupedFingerprint(m_state.fingerprint);
}

QString WebShareController::summary() const
{
    if (m_state.mode != WebShareMode::share)
        return {};
    qint64 total = 0;
    for (const CrossFile &f : m_state.shared)
        total += f.size;
    const qsizetype n = m_state.shared.size();
    const QString count = n == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(n);
    return count + QStringLiteral(" · ") + formatFileSize(total);
}

QVariantList WebShareController::waiting() const
{
    QVariantList rows;
    for (const WebBrowserRequest &r : m_state.waiting) {
        // The kind is cut to kindLimit characters; if nothing is left after cleaning, "Web
        // browser" is shown instead.
        const QString kind = peerText(r.kind, kindLimit);
        rows.append(QVariantMap{{QStringLiteral("id"), r.id},
                                {QStringLiteral("address"), peerAddress(r.address)},
                                {QStringLiteral("kind"), kind.isEmpty() ? QStringLiteral("Web browser") : kind}});
    }
    return rows;
}

bool WebShareController::shareSelection(const QString &pin)
{
    if (!m_container)
        return false;
    QList<CrossFile> files = m_container->selectedFiles().state();
    if (files.isEmpty()) {
        Q_EMIT notice(QStringLiteral("Select files or a message first"));
        return false;
    }
    // True means the start was issued, not that it succeeded; a failure shows up in the service's
    // state.
    runGuarded(this, run(m_container->webShare().startShare(std::move(files), typedPin(pin))));
    return true;
}

void WebShareController::receive(const QString &pin)
{
    if (!m_container)
        return;
    runGuarded(this, run(m_container->webShare().startReceive(typedPin(pin))));
}

void WebShareController::restart(const QString &pin)
{
    if (!m_container)
        return;
    const std::optional<QString> newPin = typedPin(pin);
    WebShareService &service = m_container->webShare();
    // From the service's own record: this controller's copy may lag a state behind.
    const WebShareState &now = service.state();
    // In off mode there is nothing to restart, so nothing happens.
    if (now.mode == WebShareMode::share)
        runGuarded(this, run(service.startShare(now.shared, newPin)));
    else if (now.mode == WebShareMode::receive)
        runGuarded(this, run(service.startReceive(newPin)));
}

void WebShareController::stop()
{
    if (!m_container)
        return;
    runGuarded(this, run(m_container->webShare().stop()));
}

void WebShareController::answer(const QString &requestId, bool allow)
{
    // Unknown ids and ids already answered are ignored. The row disappears and stateChanged fires
    // before the service hears the answer.
    if (m_answered.contains(requestId) || std::none_of(m_state.waiting.cbegin(), m_state.waiting.cend(),
                                                       [&](const WebBrowserRequest &r) { return r.id == requestId; }))
        return;
    // Remembered so that the row stays hidden while the service's next states still list the
    // request.
    m_answered.append(requestId);
    m_state.waiting.removeIf([&](const WebBrowserRequest &r) { return r.id == requestId; });
    Q_EMIT stateChanged();
    if (m_container)
        m_container->webShare().answerBrowser(requestId, allow);
}

void WebShareController::copyLink()
{
    const QString text = link();
    if (text.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(text);
    Q_EMIT notice(QStringLiteral("Link copied"));
}

QCoro::Task<> WebShareController::run(QCoro::Task<> task)
{
    // The controller may be destroyed while the task is awaited; the guard then keeps m_busy from
    // being touched.
    QPointer<WebShareController> self(this);
    // A counter rather than a flag, so overlapping commands keep busy true until the last one
    // ends.
    ++m_busy;
    Q_EMIT busyChanged();
    // A failure ends in the service's state, which the sheet shows.
    co_await std::move(task);
    if (!self)
        co_return;
    --m_busy;
    Q_EMIT busyChanged();
}

QString WebShareController::peerText(const QString &text, int limit)
{
    QString out;
    out.reserve(std::min<qsizetype>(text.size(), qsizetype(limit) * 2));
    bool space = false;
    // Count characters, not UTF-16 units, and never split a surrogate pair.
    int characters = 0;
    bool cut = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t u = text.at(i).unicode();
        qsizetype units = 1;
        // A high and low surrogate pair is combined into one character; a lone surrogate is
        // skipped.
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            u = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            units = 2;
        } else if (QChar::isSurrogate(u)) {
            continue; // a lone half is no character
        }
        const QChar::Category category = QChar::category(u);
        // Line breaks and tabs part words; other controls and format characters (bidi
        // overrides, zero-width ones) are dropped.
        const bool white = QChar::isSpace(u);
        // Tabs and line breaks are controls but count as white space, so they separate words
        // instead of being dropped.
        if (!white && (category == QChar::Other_Control || category == QChar::Other_Format)) {
            i += units - 1;
            continue;
        }
        if (white) {
            // Leading white space is dropped; a pending space is written only before the next kept
            // character, so no trailing space is ever written.
            space = !out.isEmpty();
            i += units - 1;
            continue;
        }
        // The check counts the pending space too. With limit 5, "hello world" keeps "hello"; at
        // "w", 5+1 ≥ 5 triggers the cut, and the result is "hell…", five characters.
        if (characters + (space ? 1 : 0) >= limit) {
            cut = true;
            break;
        }
        if (space) {
            out.append(QLatin1Char(' '));
            ++characters;
            space = false;
        }
        out.append(text.mid(i, units));
        ++characters;
        i += units - 1;
    }
    // With a limit of 0, the first character already cuts, but no ellipsis is added and the result
    // is empty.
    if (cut && limit > 0) {
        // Room for the ellipsis: the last character (a pair counts as one) makes way.
        if (!out.isEmpty() && out.back().isLowSurrogate() && out.size() >= 2)
            out.chop(2);
        else if (!out.isEmpty())
            out.chop(1);
        out = out.trimmed() + QChar(0x2026);
    }
    return out;
}

QString WebShareController::peerAddress(const QString &address)
{
    QHostAddress parsed;
    if (parsed.setAddress(address)) {
        bool mapped = false;
        const quint32 v4 = parsed.toIPv4Address(&mapped);
        if (mapped)
            return QHostAddress(v4).toString();
    }
    return peerText(address, addressLimit);
}

QString WebShareController::groupedFingerprint(const QString &hex)
{
    // Only exactly 64 hex digits are grouped; any other string, such as 40 digits, goes through
    // peer text with a limit of 128.
    static const QRegularExpression plainHex(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    if (!plainHex.match(hex).hasMatch())
        return peerText(hex, 128);
    QStringList pairs;
    // "ab01…" becomes "AB:01:…": 32 pairs, 95 characters in all.
    for (qsizetype i = 0; i < hex.size(); i += 2)
        pairs.append(hex.mid(i, 2).toUpper());
    return pairs.join(QLatin1Char(':'));
}

} // namespace tembrix
