#pragma once

#include "theme/app_theme.h"

#include <QFont>
#include <QObject>
#include <QVariantAnimation>
#include <QtQml/qqmlregistration.h>

namespace tembrix {

class ColorSchemeWatcher;

// The application theme as QML sees it: the colour roles, our semantic colours and the type
// scale. Follows the system's light or dark setting; a switch moves every colour over 200 ms.
class Theme : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    Q_PROPERTY(int animationDuration READ animationDuration CONSTANT)

    Q_PROPERTY(QColor primary READ primary NOTIFY changed)
    Q_PROPERTY(QColor onPrimary READ onPrimary NOTIFY changed)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY changed)
    Q_PROPERTY(QColor error READ error NOTIFY changed)
    Q_PROPERTY(QColor surface READ surface NOTIFY changed)
    Q_PROPERTY(QColor onSurface READ onSurface NOTIFY changed)
    Q_PROPERTY(QColor surfaceContainerHighest READ surfaceContainerHighest NOTIFY changed)
    Q_PROPERTY(QColor onSurfaceVariant READ onSurfaceVariant NOTIFY changed)
    Q_PROPERTY(QColor outline READ outline NOTIFY changed)
    Q_PROPERTY(QColor background READ background NOTIFY changed)

    Q_PROPERTY(QColor iconBackground READ iconBackground NOTIFY changed)
    Q_PROPERTY(QColor cardShadow READ cardShadow NOTIFY changed)
    Q_PROPERTY(QColor cardBorder READ cardBorder NOTIFY changed)
    Q_PROPERTY(QColor textSecondary READ textSecondary NOTIFY changed)
    Q_PROPERTY(QColor textTertiary READ textTertiary NOTIFY changed)
    Q_PROPERTY(QColor progressTrack READ progressTrack NOTIFY changed)

    Q_PROPERTY(QColor danger READ danger NOTIFY changed)
    Q_PROPERTY(QColor success READ success NOTIFY changed)
    Q_PROPERTY(QColor warning READ warning NOTIFY changed)
    Q_PROPERTY(QColor tileBorder READ tileBorder NOTIFY changed)
    Q_PROPERTY(QColor switchThumbOff READ switchThumbOff NOTIFY changed)
    Q_PROPERTY(QColor switchTrackOff READ switchTrackOff NOTIFY changed)
    Q_PROPERTY(QColor scrim READ scrim NOTIFY changed)
    Q_PROPERTY(QColor brandStart READ brandStart NOTIFY changed)
    Q_PROPERTY(QColor brandMiddle READ brandMiddle NOTIFY changed)
    Q_PROPERTY(QColor brandEnd READ brandEnd NOTIFY changed)

    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
    Q_PROPERTY(QFont headlineSmall READ headlineSmall CONSTANT)
    Q_PROPERTY(QFont titleLarge READ titleLarge CONSTANT)
    Q_PROPERTY(QFont appBarTitle READ appBarTitle CONSTANT)
    Q_PROPERTY(QFont titleMedium READ titleMedium CONSTANT)
    Q_PROPERTY(QFont titleSmall READ titleSmall CONSTANT)
    Q_PROPERTY(QFont bodyLarge READ bodyLarge CONSTANT)
    Q_PROPERTY(QFont bodyMedium READ bodyMedium CONSTANT)
    Q_PROPERTY(QFont bodySmall READ bodySmall CONSTANT)
    Q_PROPERTY(QFont labelLarge READ labelLarge CONSTANT)
    Q_PROPERTY(QFont labelMedium READ labelMedium CONSTANT)
    Q_PROPERTY(QFont labelSmall READ labelSmall CONSTANT)
    // Text styles as the screens use them; `font: Theme.title` and no family or size of its own.
    Q_PROPERTY(QFont title READ title CONSTANT)
    Q_PROPERTY(QFont headline READ headline CONSTANT)
    Q_PROPERTY(QFont brand READ brand CONSTANT)
    Q_PROPERTY(QFont figure READ figure CONSTANT)
    Q_PROPERTY(QFont sectionTitle READ sectionTitle CONSTANT)
    Q_PROPERTY(QFont itemTitle READ itemTitle CONSTANT)
    Q_PROPERTY(QFont label READ label CONSTANT)
    Q_PROPERTY(QFont button READ button CONSTANT)
    Q_PROPERTY(QFont strong READ strong CONSTANT)
    Q_PROPERTY(QFont caption READ caption CONSTANT)
    Q_PROPERTY(QFont captionMedium READ captionMedium CONSTANT)
    Q_PROPERTY(QFont captionStrong READ captionStrong CONSTANT)
    Q_PROPERTY(QFont smallStrong READ smallStrong CONSTANT)

public:
    explicit Theme(QObject *parent = nullptr);
    ~Theme() override;

    static QString fontFamily();
    // Loads the bundled Inter faces and makes Inter the application font.
    static void installFonts();

    const AppTheme &current() const { return m_current; }
    bool dark() const { return m_current.isDarkMode(); }
    int animationDuration() const { return 200; }

    QColor primary() const { return m_current.colors.primary; }
    QColor onPrimary() const { return m_current.colors.onPrimary; }
    QColor secondary() const { return m_current.colors.secondary; }
    QColor error() const { return m_current.colors.error; }
    QColor surface() const { return m_current.colors.surface; }
    QColor onSurface() const { return m_current.colors.onSurface; }
    QColor surfaceContainerHighest() const { return m_current.colors.surfaceContainerHighest; }
    QColor onSurfaceVariant() const { return m_current.colors.onSurfaceVariant; }
    QColor outline() const { return m_current.colors.outline; }
    QColor background() const { return m_current.colors.background; }

    QColor iconBackground() const { return m_current.semantic.iconBackground; }
    QColor cardShadow() const { return m_current.semantic.cardShadow; }
    QColor cardBorder() const { return m_current.semantic.cardBorder; }
    QColor textSecondary() const { return m_current.semantic.textSecondary; }
    QColor textTertiary() const { return m_current.semantic.textTertiary; }
    QColor progressTrack() const { return m_current.semantic.progressTrack; }

    QColor danger() const { return m_current.accents.danger; }
    QColor success() const { return m_current.accents.success; }
    QColor warning() const { return m_current.accents.warning; }
    QColor tileBorder() const { return m_current.accents.tileBorder; }
    QColor switchThumbOff() const { return m_current.accents.switchThumbOff; }
    QColor switchTrackOff() const { return m_current.accents.switchTrackOff; }
    QColor scrim() const { return m_current.accents.scrim; }
    QColor brandStart() const { return m_current.accents.brandStart; }
    QColor brandMiddle() const { return m_current.accents.brandMiddle; }
    QColor brandEnd() const { return m_current.accents.brandEnd; }
    // The icon colour of a device type ("mobile", "desktop", anything else).
    Q_INVOKABLE QColor deviceColor(const QString &deviceType) const;

    QFont headlineSmall() const;
    QFont titleLarge() const;
    QFont appBarTitle() const;
    QFont titleMedium() const;
    QFont titleSmall() const;
    QFont bodyLarge() const;
    QFont bodyMedium() const;
    QFont bodySmall() const;
    QFont labelLarge() const;
    QFont labelMedium() const;
    QFont labelSmall() const;

    // Page, dialog and card titles.
    QFont title() const;
    // The name a prompt or a confirmation is about.
    QFont headline() const;
    // The product name on the privacy page.
    QFont brand() const;
    // The percentage of a running transfer.
    QFont figure() const;
    // A section's heading.
    QFont sectionTitle() const;
    // A tile's or a panel's first line.
    QFont itemTitle() const;
    // Short emphasised text: a list row's title, a selected destination.
    QFont label() const;
    // Buttons and tabs: as written, never in capitals.
    QFont button() const;
    // A banner's or a card's heading in body size.
    QFont strong() const;
    // Secondary lines in lists.
    QFont caption() const;
    // Tile captions.
    QFont captionMedium() const;
    // A value's label in a grid.
    QFont captionStrong() const;
    // Chips and a selected compact destination.
    QFont smallStrong() const;

Q_SIGNALS:
    void changed();

private:
    void follow(bool animate);
    void setCurrent(const AppTheme &theme);

    ColorSchemeWatcher *m_watcher;
    AppTheme m_current;
    AppTheme m_from;
    AppTheme m_target;
    QVariantAnimation m_animation;
};

} // namespace tembrix
