/*
 * Keeps the app's current colours and eases them towards the scheme the watcher reports. The
 * target theme is rebuilt on each watcher change. Once the watcher has settled, an eased 0-to-1
 * animation interpolates from the colours in place at that moment to the target. setCurrent emits
 * changed() only when the colours differ, so frames that land on identical colours cost listeners
 * nothing. installFonts registers the bundled Inter faces and sets the application default. Each
 * type-scale getter builds a fresh font through typeface().
 */
#include "theme/theme.h"

#include "theme/color_scheme_watcher.h"

#include <QFontDatabase>
#include <QGuiApplication>

namespace tembrix {
namespace {

QFont typeface(int pixelSize, QFont::Weight weight, qreal letterSpacing = 0)
{
    QFont font(Theme::fontFamily());
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    // A zero spacing is left unset so the font keeps its default spacing.
    if (letterSpacing != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return font;
}

} // namespace

Theme::Theme(QObject *parent)
    : QObject(parent)
    , m_watcher(new ColorSchemeWatcher(this))
{
    m_target = buildAppTheme(m_watcher->isDark() ? Brightness::dark : Brightness::light);
    // The starting scheme is shown at once, with no animation.
    m_current = m_target;
    m_animation.setDuration(animationDuration());
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    m_animation.setEasingCurve(QEasingCurve::InOutCubic);
    connect(&m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &t) { setCurrent(m_from.lerp(m_target, t.toDouble())); });
    // The watcher's first answer arrives before it is marked settled, so that answer is applied
    // without animation.
    connect(m_watcher, &ColorSchemeWatcher::changed, this, [this] { follow(m_watcher->settled()); });
}

Theme::~Theme() = default;

QString Theme::fontFamily()
{
    return QStringLiteral("Inter");
}

void Theme::installFonts()
{
    for (const char *face : {"Regular", "Medium", "SemiBold", "Bold"}) {
        const QString path = QStringLiteral(":/assets/fonts/Inter-%1.otf").arg(QLatin1String(face));
        // A face that fails to load only warns; text then falls back to whatever font matches the
        // family.
        if (QFontDatabase::addApplicationFont(path) < 0)
            qWarning("Could not load the bundled font %s", qPrintable(path));
    }
    QGuiApplication::setFont(typeface(14, QFont::Normal));
}

void Theme::follow(bool animate)
{
    const AppTheme next = buildAppTheme(m_watcher->isDark() ? Brightness::dark : Brightness::light);
    // A repeated report of the same scheme leaves any running animation untouched.
    if (next == m_target)
        return;
    // Stopping first keeps a running animation from overwriting the new start point. Reversing
    // mid-way starts from the half-mixed colours.
    m_animation.stop();
    m_from = m_current;
    m_target = next;
    if (!animate) {
        setCurrent(m_target);
        return;
    }
    // start() runs from 0 again, so each change takes the full duration.
    m_animation.start();
}

void Theme::setCurrent(const AppTheme &theme)
{
    // Equal colours emit nothing, which suppresses changed() for steps that round to the same
    // values.
    if (theme == m_current)
        return;
    m_current = theme;
    Q_EMIT changed();
}

QColor Theme::deviceColor(const QString &deviceType) const
{
    if (deviceType == QLatin1String("mobile"))
        return m_current.accents.deviceMobile;
    if (deviceType == QLatin1String("desktop"))
        return m_current.accents.deviceDesktop;
    // Any other type, an empty one included, gets the neutral colour.
    return m_current.accents.deviceOther;
}

// The Material 3 type scale, in logical pixels, with the weights our screens use.
QFont Theme::headlineSmall() const
{
    return typeface(24, QFont::Bold, -0.3);
}
QFont Theme::titleLarge() const
{
    return typeface(22, QFont::Normal);
}
QFont Theme::appBarTitle() const
{
    return typeface(22, QFont::Bold, -0.3);
}
QFont Theme::titleMedium() const
{
    return typeface(16, QFont::DemiBold);
}
QFont Theme::titleSmall() const
{
    return typeface(14, QFont::Medium);
}
QFont Theme::bodyLarge() const
{
    return typeface(16, QFont::Normal);
}
QFont Theme::bodyMedium() const
{
    return typeface(14, QFont::Normal);
}
QFont Theme::bodySmall() const
{
    return typeface(12, QFont::Normal);
}
QFont Theme::labelLarge() const
{
    return typeface(14, QFont::Medium);
}
QFont Theme::labelMedium() const
{
    return typeface(12, QFont::Medium);
}
QFont Theme::labelSmall() const
{
    return typeface(11, QFont::Medium);
}

QFont Theme::title() const
{
    // Same size and weight as appBarTitle, but without the tightened letter spacing.
    return typeface(22, QFont::Bold);
}

QFont Theme::headline() const
{
    return typeface(24, QFont::Bold);
}

QFont Theme::brand() const
{
    return typeface(24, QFont::ExtraBold);
}

QFont Theme::figure() const
{
    return typeface(36, QFont::ExtraBold);
}

QFont Theme::sectionTitle() const
{
    return typeface(16, QFont::Bold);
}

QFont Theme::itemTitle() const
{
    return typeface(15, QFont::DemiBold);
}

QFont Theme::label() const
{
    return typeface(14, QFont::DemiBold);
}

QFont Theme::button() const
{
    // Set, not left to the style: Material would write a button's text in capitals.
    QFont font = typeface(14, QFont::DemiBold);
    font.setCapitalization(QFont::MixedCase);
    return font;
}

QFont Theme::strong() const
{
    return typeface(14, QFont::Bold);
}

QFont Theme::caption() const
{
    return typeface(13, QFont::Normal);
}

QFont Theme::captionMedium() const
{
    return typeface(13, QFont::Medium);
}

QFont Theme::captionStrong() const
{
    return typeface(13, QFont::DemiBold);
}

QFont Theme::smallStrong() const
{
    // Smallest of the bold-leaning styles: 12 px, semibold.
    return typeface(12, QFont::DemiBold);
}

} // namespace tembrix
