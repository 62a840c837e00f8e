/*
 * Decides whether the app should be dark, taking the first answer available: the
 * TEMBRIX_COLOR_SCHEME override, then the desktop portal's colour-scheme value, then the
 * application palette's window lightness. The constructor either fixes the answer from the
 * override, or records the palette, filters application palette changes and asks the portal over
 * the session bus. The portal is read asynchronously and its SettingChanged signal is watched.
 * changed() is emitted only when the combined answer actually flips, so a change hidden by a
 * higher-priority source stays silent.
 */
#include "theme/color_scheme_watcher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace tembrix {
namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

// The portal's values: 0 no preference, 1 prefer dark, 2 prefer light.
std::optional<bool> darkFromPortal(const QVariant &value)
{
    QVariant v = value;
    // Read() wraps the value in one more variant than SettingChanged does.
    while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
        v = v.value<QDBusVariant>().variant();
    // Any value other than 1 or 2, including 0 and an unconvertible one, gives no answer, so the
    // palette decides.
    bool ok = false;
    const uint scheme = v.toUInt(&ok);
    if (!ok || (scheme != 1 && scheme != 2))
        return std::nullopt;
    return scheme == 1;
}

} // namespace

ColorSchemeWatcher::ColorSchemeWatcher(QObject *parent)
    : QObject(parent)
{
    const QByteArray fixed = qgetenv("TEMBRIX_COLOR_SCHEME").toLower();
    if (fixed == "dark" || fixed == "light") {
        // With a fixed answer no filter or portal watch is installed, so isDark() never changes
        // and changed() is never emitted.
        m_fixed = fixed == "dark";
        m_settled = true;
        return;
    }
    m_paletteDark = paletteIsDark();
    qApp->installEventFilter(this);
    watchPortal();
}

bool ColorSchemeWatcher::isDark() const
{
    // The override wins over the portal, and the portal over the palette.
    if (m_fixed)
        return *m_fixed;
    if (m_portal)
        return *m_portal;
    return m_paletteDark;
}

bool ColorSchemeWatcher::paletteIsDark()
{
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

bool ColorSchemeWatcher::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) {
        // The answer is compared before and after, so a palette change masked by a portal answer
        // emits nothing.
        const bool before = isDark();
        m_paletteDark = paletteIsDark();
        if (isDark() != before)
            Q_EMIT changed();
    }
    return QObject::eventFilter(watched, event);
}

void ColorSchemeWatcher::watchPortal()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus the watcher counts as settled at once and the palette alone decides.
    if (!bus.isConnected()) {
        m_settled = true;
        return;
    }
    // The slot takes the whole message: QtDBus refuses a QDBusVariant parameter here.
    bus.connect(portalService, portalPath, portalInterface, QStringLiteral("SettingChanged"), this,
                SLOT(onPortalSettingChanged(QDBusMessage)));

    QDBusMessage read =
        QDBusMessage::createMethodCall(portalService, portalPath, portalInterface, QStringLiteral("Read"));
    read << appearanceGroup << colorSchemeKey;
    // A failed or timed-out call (2000 ms) reaches the lambda as an error and clears the portal
    // value.
    auto *call = new QDBusPendingCallWatcher(bus.asyncCall(read, 2000), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QVariant> reply = *w;
        // The first answer is the starting value, not a change to animate.
        setPortalValue(reply.isError() ? std::nullopt : darkFromPortal(reply.value()));
        m_settled = true;
    });
}

void ColorSchemeWatcher::onPortalSettingChanged(const QDBusMessage &message)
{
    const QVariantList args = message.arguments();
    // The signal carries namespace, key and value; any other setting is ignored.
    if (args.size() == 3 && args[0].toString() == appearanceGroup && args[1].toString() == colorSchemeKey)
        setPortalValue(darkFromPortal(args[2]));
}

void ColorSchemeWatcher::setPortalValue(std::optional<bool> dark)
{
    const bool before = isDark();
    m_portal = dark;
    if (isDark() != before)
        Q_EMIT changed();
}

} // namespace tembrix
