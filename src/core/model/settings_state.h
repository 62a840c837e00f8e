#pragma once

#include <QString>
#include <optional>

namespace tembrix {

enum class ThemeMode { system, light, dark };

struct SettingsState
{
    QString alias = QStringLiteral("My Device");
    int port = 53317;
    QString fingerprint;
    ThemeMode themeMode = ThemeMode::system;
    bool https = false;
    // The port of the browser-facing server (share via link, receive from a browser); the next
    // free one above it is taken when it is busy.
    int webPort = 53320;

    bool operator==(const SettingsState &) const = default;

    SettingsState copyWith(std::optional<QString> newAlias = std::nullopt, std::optional<int> newPort = std::nullopt,
                           std::optional<bool> newHttps = std::nullopt) const
    {
        SettingsState s = *this;
        if (newAlias)
            s.alias = *newAlias;
        if (newPort)
            s.port = *newPort;
        if (newHttps)
            s.https = *newHttps;
        return s;
    }
};

} // namespace tembrix
