#pragma once

#include <QString>
#include <functional>

namespace tembrix::device_name {

bool isPlaceholderAlias(const QString &alias);
bool isLegacyRandomAlias(const QString &alias);
bool shouldAutoSetAlias(const QString &alias, bool hasSavedAlias);

// "localhost", "localhost.localdomain" and the like in any letter case: the name of a machine
// nobody named.
bool isLocalhostName(const QString &name);

// The computer's name, trimmed; empty when there is none or it is a localhost name. On Linux the
// pretty host name (/etc/machine-info) when one is set, else the host name. When the facility
// fails the failure goes to the debug output and the host-name fallback is used.
QString resolveModelName();
QString resolveDefaultAlias();
// The host name, trimmed, or "My Device" when it is empty, a localhost name or unreadable.
QString hostnameFallback();

// Where the names come from; tests replace them. The model facility may raise.
struct Facilities
{
    std::function<QString()> computerName;
    std::function<QString()> hostName;
};
void setFacilities(Facilities facilities); // empty members restore the defaults
QString osName();

} // namespace tembrix::device_name
