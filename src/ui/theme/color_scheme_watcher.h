#pragma once

#include <QObject>
#include <optional>

#include <QDBusMessage>

namespace tembrix {

// Follows the system's light or dark setting. Qt 6.4 has no colour-scheme hint, so on Linux the
// desktop portal's "color-scheme" is read (and watched); without a portal answer the palette's
// window lightness decides. TEMBRIX_COLOR_SCHEME=dark|light fixes the answer.
class ColorSchemeWatcher : public QObject
{
    Q_OBJECT
public:
    explicit ColorSchemeWatcher(QObject *parent = nullptr);

    bool isDark() const;
    // False until the system has given its first answer; changes before that are not animated.
    bool settled() const { return m_settled; }

Q_SIGNALS:
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    void onPortalSettingChanged(const QDBusMessage &message);

private:
    void watchPortal();
    void setPortalValue(std::optional<bool> dark);
    static bool paletteIsDark();

    std::optional<bool> m_fixed;
    std::optional<bool> m_portal;
    bool m_paletteDark = false;
    bool m_settled = false;
};

} // namespace tembrix
