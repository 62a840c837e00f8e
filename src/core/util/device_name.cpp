/*
 * Works out the name this device shows to others. That name is the computer name (on Linux the
 * pretty host name from /etc/machine-info when one is set, else the system host name), and
 * localhost-style names count as no name. Both name sources are read through one Facilities value
 * held in a function-local static; setFacilities swaps it, and an empty member falls back to the
 * system source. The alias predicates let callers replace an alias that is missing, a placeholder
 * or one of the old two-word random names, and keep any other saved alias.
 */
#include "util/device_name.h"

#include "base/errors.h"
#include "base/logging.h"

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTextStream>

namespace tembrix::device_name {
namespace {

QString systemHostName()
{
    return QSysInfo::machineHostName();
}

// The "pretty" name users give their machine (hostnamectl set-hostname --pretty).
QString prettyHostName()
{
    QFile file(QStringLiteral("/etc/machine-info"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (!line.startsWith(QLatin1String("PRETTY_HOSTNAME=")))
            continue;
        // The key "PRETTY_HOSTNAME=" is 16 characters long, so mid(16) keeps only the value.
        QString value = line.mid(16).trimmed();
        // Strips one pair of matching outer quotes, so "Den PC" in quotes becomes Den PC. The size
        // check keeps a lone quote character from counting as both ends.
        if (value.size() >= 2 && (value.startsWith(QLatin1Char('"')) || value.startsWith(QLatin1Char('\''))) &&
            value.endsWith(value.front()))
            value = value.mid(1, value.size() - 2);
        value.replace(QStringLiteral("\\\""), QStringLiteral("\""));
        return value.trimmed();
    }
    return {};
}

QString systemComputerName()
{
#if defined(Q_OS_LINUX)
    const QString pretty = prettyHostName();
    if (!pretty.isEmpty())
        return pretty;
#endif
    return systemHostName();
}

Facilities &facilities()
{
    static Facilities f;
    return f;
}

} // namespace

void setFacilities(Facilities f)
{
    facilities() = std::move(f);
}

bool isPlaceholderAlias(const QString &alias)
{
    const QString t = alias.trimmed();
    return t.isEmpty() || t == QLatin1String("My Device") || t == QLatin1String("Unknown");
}

bool isLegacyRandomAlias(const QString &alias)
{
    static const QStringList adjectives = {QStringLiteral("Swift"), QStringLiteral("Bright"), QStringLiteral("Calm"),
                                           QStringLiteral("Bold"),  QStringLiteral("Quick"),  QStringLiteral("Clear")};
    static const QStringList nouns = {QStringLiteral("Fox"),  QStringLiteral("Hawk"), QStringLiteral("Wave"),
                                      QStringLiteral("Node"), QStringLiteral("Link"), QStringLiteral("Pulse")};
    // Splits on single spaces and compares with case. "Swift Fox" gives two parts and matches, but
    // "Swift  Fox" (two spaces) or "swift fox" does not.
    const QStringList parts = alias.trimmed().split(QLatin1Char(' '));
    return parts.size() == 2 && adjectives.contains(parts[0]) && nouns.contains(parts[1]);
}

bool isLocalhostName(const QString &name)
{
    const QString lower = name.trimmed().toLower();
    for (const QLatin1String base : {QLatin1String("localhost"), QLatin1String("localhost6")}) {
        // The equality test runs first, so at(base.size()) is only reached on a longer name.
        // "localhost.localdomain" matches, "localhost6" matches through the second entry, and
        // "localhosts" matches neither.
        if (lower == base || (lower.startsWith(base) && lower.at(base.size()) == QLatin1Char('.')))
            return true;
    }
    return false;
}

bool shouldAutoSetAlias(const QString &alias, bool hasSavedAlias)
{
    if (!hasSavedAlias)
        return true;
    return isPlaceholderAlias(alias) || isLegacyRandomAlias(alias);
}

QString hostnameFallback()
{
    QString name;
    try {
        // Anything the host-name source throws is caught and treated as an empty name.
        name = (facilities().hostName ? facilities().hostName() : systemHostName()).trimmed();
    } catch (...) {
        name.clear();
    }
    if (name.isEmpty() || isLocalhostName(name))
        return QStringLiteral("My Device");
    return name;
}

QString resolveModelName()
{
    try {
        const QString name = (facilities().computerName ? facilities().computerName() : systemComputerName()).trimmed();
        // A machine nobody named reports "localhost": that names no device, so it counts as no
        // name and the alias rules fall back as they do for an empty one.
        return isLocalhostName(name) ? QString() : name;
    } catch (const std::exception &e) {
        logging::debugFailure(QStringLiteral("DeviceNameHelper.resolveModelName failed: "), errorText(e));
        // Unlike the normal path, this fallback never returns empty: it gives the host name or "My
        // Device".
        return hostnameFallback();
    }
}

QString resolveDefaultAlias()
{
    // The default alias is the model name as it stands, so it is empty when no usable name exists.
    return resolveModelName();
}

QString osName()
{
#if defined(Q_OS_WIN)
    // The platform is chosen at compile time. Any platform that is neither Windows nor macOS
    // reports "Linux".
    return QStringLiteral("Windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macOS");
#else
    return QStringLiteral("Linux");
#endif
}

} // namespace tembrix::device_name
