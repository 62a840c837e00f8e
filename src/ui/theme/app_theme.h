#pragma once

#include <QColor>

namespace tembrix {

enum class Brightness { light, dark };

// The six colours of our own that screens use beside the standard roles.
struct TembrixSemanticColors
{
    QColor iconBackground;
    QColor cardShadow;
    QColor cardBorder;
    QColor textSecondary;
    QColor textTertiary;
    QColor progressTrack;

    static TembrixSemanticColors light();
    static TembrixSemanticColors dark();
    // Each colour moved linearly (per channel, alpha included) by `t` towards `other`.
    TembrixSemanticColors lerp(const TembrixSemanticColors &other, double t) const;
    bool operator==(const TembrixSemanticColors &) const = default;
};

// Colours of states and of particular controls, toned per scheme so that each keeps its contrast
// on the surfaces it is drawn on.
struct TembrixAccentColors
{
    QColor danger;  // errors, failures, destructive actions
    QColor success; // completed, trusted, online
    QColor warning; // declined, attention
    QColor deviceMobile;
    QColor deviceDesktop;
    QColor deviceOther;
    QColor tileBorder; // the edge of a pick or device tile
    QColor switchThumbOff;
    QColor switchTrackOff;
    QColor scrim; // laid over the window under a modal sheet
    // The this-device card's diagonal gradient, under white text.
    QColor brandStart;
    QColor brandMiddle;
    QColor brandEnd;

    static TembrixAccentColors light();
    static TembrixAccentColors dark();
    TembrixAccentColors lerp(const TembrixAccentColors &other, double t) const;
    bool operator==(const TembrixAccentColors &) const = default;
};

struct ColorScheme
{
    QColor primary;
    QColor onPrimary;
    QColor secondary;
    QColor error;
    QColor surface;
    QColor onSurface;
    QColor surfaceContainerHighest;
    QColor onSurfaceVariant;
    QColor outline;
    QColor background; // page and app bar

    ColorScheme lerp(const ColorScheme &other, double t) const;
    bool operator==(const ColorScheme &) const = default;
};

struct AppTheme
{
    Brightness brightness = Brightness::light;
    ColorScheme colors;
    TembrixSemanticColors semantic;
    TembrixAccentColors accents;

    bool isDarkMode() const { return brightness == Brightness::dark; }
    // Colours interpolated; the brightness switches to the target's at once so that outlines
    // and control styles follow the direction of the change.
    AppTheme lerp(const AppTheme &other, double t) const;
    bool operator==(const AppTheme &) const = default;
};

AppTheme buildAppTheme(Brightness brightness);

QColor lerpColor(const QColor &a, const QColor &b, double t);

} // namespace tembrix
