/*
 * Maps the four device types to and from their wire names; the two functions are inverse on
 * exactly these four names.
 */
#pragma once

#include <QString>
#include <optional>

namespace tembrix {

enum class DeviceType { mobile, desktop, headless, server };

inline QString deviceTypeName(DeviceType t)
{
    switch (t) {
    case DeviceType::mobile:
        return QStringLiteral("mobile");
    case DeviceType::desktop:
        return QStringLiteral("desktop");
    case DeviceType::headless:
        return QStringLiteral("headless");
    case DeviceType::server:
        return QStringLiteral("server");
    }
    // Reached only for a value outside the enum, which then reads as desktop.
    return QStringLiteral("desktop");
}

inline std::optional<DeviceType> deviceTypeFromName(const QString &name)
{
    // An unknown or differently cased name gives nullopt rather than a default.
    for (auto t : {DeviceType::mobile, DeviceType::desktop, DeviceType::headless, DeviceType::server})
        if (deviceTypeName(t) == name)
            return t;
    return std::nullopt;
}

} // namespace tembrix
