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
    return {rgb(0xEEF2FF), argb(0x140056D2), rgb(0xEEF2FF), rgb(0x64748B), rgb(0x94A3B8), rgb(0xEEF2FF)};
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
    return {other.brightness, colors.lerp(other.colors, t), semantic.lerp(other.semantic, t)};
}

AppTheme buildAppTheme(Brightness brightness)
{
    if (brightness == Brightness::dark) {
        return {brightness,
                {rgb(0x3D7FE8), rgb(0xFFFFFF), rgb(0x3D7FE8), rgb(0xEF4444), rgb(0x1A2332), rgb(0xE2E8F0),
                 rgb(0x243044), rgb(0x94A3B8), rgb(0x64748B), rgb(0x0F1419)},
                TembrixSemanticColors::dark()};
    }
    return {brightness,
            {rgb(0x0056D2), rgb(0xFFFFFF), rgb(0x3D7FE8), rgb(0xEF4444), rgb(0xFFFFFF), rgb(0x1A1D26), rgb(0xEEF2FF),
             rgb(0x64748B), rgb(0x94A3B8), rgb(0xF8FAFF)},
            TembrixSemanticColors::light()};
}

} // namespace tembrix
