#include "theme/app_theme.h"

#include <algorithm>
#include <cmath>

namespace tembrix {
namespace {

QColor rgb(QRgb value)
{
    return QColor::fromRgb(value);
}

QColor argb(QRgb value)
{
    return QColor::fromRgba(value);
}

} // namespace

QColor lerpColor(const QColor &a, const QColor &b, double t)
{
    t = std::clamp(t, 0.0, 1.0);
    const auto mix = [t](int x, int y) { return int(std::lround(x + (y - x) * t)); };
    const QRgb p = a.rgba();
    const QRgb q = b.rgba();
    return QColor(mix(qRed(p), qRed(q)), mix(qGreen(p), qGreen(q)), mix(qBlue(p), qBlue(q)), mix(qAlpha(p), qAlpha(q)));
}

TembrixSemanticColors TembrixSemanticColors::light()
{
    // Secondary and faint text are darker slates than they once were (#64748B, #94A3B8): both
    // read at 4.5:1 on cards, on the page, on the filter chips' fill and on a chip's own tint.
    return {rgb(0xEEF2FF), argb(0x140056D2), rgb(0xEEF2FF), rgb(0x505F74), rgb(0x5B6B81), rgb(0xEEF2FF)};
}

TembrixSemanticColors TembrixSemanticColors::dark()
{
    return {rgb(0x243044), argb(0x50000000), rgb(0x2D3A4F), rgb(0xCBD5E1), rgb(0x94A3B8), rgb(0x2D3A4F)};
}

TembrixSemanticColors TembrixSemanticColors::lerp(const TembrixSemanticColors &o, double t) const
{
    return {lerpColor(iconBackground, o.iconBackground, t), lerpColor(cardShadow, o.cardShadow, t),
            lerpColor(cardBorder, o.cardBorder, t),         lerpColor(textSecondary, o.textSecondary, t),
            lerpColor(textTertiary, o.textTertiary, t),     lerpColor(progressTrack, o.progressTrack, t)};
}

// Each hue as the screens have always used it, its lightness moved until it reads on the surfaces
// of its scheme: darker on the light pages, lighter on the dark ones.
TembrixAccentColors TembrixAccentColors::light()
{
    TembrixAccentColors c;
    c.danger = rgb(0xCD1212);
    c.success = rgb(0x16823E);
    c.warning = rgb(0x915E06);
    c.deviceMobile = rgb(0x0056D2);
    c.deviceDesktop = rgb(0x0041A8);
    c.deviceOther = rgb(0x64748B);
    // White tiles on the near-white page need an edge of their own to be seen as controls.
    c.tileBorder = rgb(0x788BA6);
    // A white thumb vanishes on the pale track; the off thumb is a slate disc.
    c.switchThumbOff = rgb(0x5B6B81);
    c.switchTrackOff = argb(0x5994A3B8);
    c.scrim = argb(0x66000000);
    c.brandStart = rgb(0x1960D2);
    c.brandMiddle = rgb(0x0056D2);
    c.brandEnd = rgb(0x0041A8);
    return c;
}

TembrixAccentColors TembrixAccentColors::dark()
{
    TembrixAccentColors c = light();
    c.danger = rgb(0xF36E6E);
    c.success = rgb(0x22C55E);
    c.warning = rgb(0xF59E0B);
    c.deviceMobile = rgb(0x7BA8EF);
    c.deviceDesktop = rgb(0x5B93F0);
    c.deviceOther = rgb(0x94A3B8);
    c.tileBorder = rgb(0x6C7D95);
    c.switchThumbOff = rgb(0xBDBDBD);
    // A scrim darkens in both schemes; the toolkit's own lightens a dark window.
    c.scrim = argb(0x66000000);
    return c;
}

TembrixAccentColors TembrixAccentColors::lerp(const TembrixAccentColors &o, double t) const
{
    return {lerpColor(danger, o.danger, t),
            lerpColor(success, o.success, t),
            lerpColor(warning, o.warning, t),
            lerpColor(deviceMobile, o.deviceMobile, t),
            lerpColor(deviceDesktop, o.deviceDesktop, t),
            lerpColor(deviceOther, o.deviceOther, t),
            lerpColor(tileBorder, o.tileBorder, t),
            lerpColor(switchThumbOff, o.switchThumbOff, t),
            lerpColor(switchTrackOff, o.switchTrackOff, t),
            lerpColor(scrim, o.scrim, t),
            lerpColor(brandStart, o.brandStart, t),
            lerpColor(brandMiddle, o.brandMiddle, t),
            lerpColor(brandEnd, o.brandEnd, t)};
}

ColorScheme ColorScheme::lerp(const ColorScheme &o, double t) const
{
    return {lerpColor(primary, o.primary, t),
            lerpColor(onPrimary, o.onPrimary, t),
            lerpColor(secondary, o.secondary, t),
            lerpColor(error, o.error, t),
            lerpColor(surface, o.surface, t),
            lerpColor(onSurface, o.onSurface, t),
            lerpColor(surfaceContainerHighest, o.surfaceContainerHighest, t),
            lerpColor(onSurfaceVariant, o.onSurfaceVariant, t),
            lerpColor(outline, o.outline, t),
            lerpColor(background, o.background, t)};
}

AppTheme AppTheme::lerp(const AppTheme &other, double t) const
{
    return {other.brightness, colors.lerp(other.colors, t), semantic.lerp(other.semantic, t),
            accents.lerp(other.accents, t)};
}

AppTheme buildAppTheme(Brightness brightness)
{
    if (brightness == Brightness::dark) {
        return {brightness,
                // Primary is a lighter tone of the light scheme's blue, with dark text on it: white
                // on a blue light enough to read on the dark surfaces would stay under 4.5:1.
                {rgb(0x7BA8EF), rgb(0x061937), rgb(0x3D7FE8), rgb(0xF36E6E), rgb(0x1A2332), rgb(0xE2E8F0),
                 rgb(0x243044), rgb(0x94A3B8), rgb(0x6C7D95), rgb(0x0F1419)},
                TembrixSemanticColors::dark(),
                TembrixAccentColors::dark()};
    }
    return {brightness,
            {rgb(0x0056D2), rgb(0xFFFFFF), rgb(0x3D7FE8), rgb(0xCD1212), rgb(0xFFFFFF), rgb(0x1A1D26), rgb(0xEEF2FF),
             rgb(0x505F74), rgb(0x788BA6), rgb(0xF8FAFF)},
            TembrixSemanticColors::light(),
            TembrixAccentColors::light()};
}

} // namespace tembrix
