// The pairing link (scanned or pasted) and the typed address: any text a user can paste.
// A decoded link encodes back to one that decodes to the same device.

#include "fuzz_support.h"
#include "util/pairing_codec.h"

#include <QHostAddress>

using namespace tembrix;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    if (const std::optional<Device> device = decodePairingPayload(text)) {
        if (device->port < 1 || device->port > 65535)
            fuzz::violated("a decoded link carries a port outside 1..65535");
        if (QHostAddress(device->ip).isNull())
            fuzz::violated("a decoded link carries no IP address");
        const QString again =
            encodePairingPayload(device->alias, device->fingerprint, device->https, device->ip, device->port);
        const std::optional<Device> second = decodePairingPayload(again);
        if (!second || second->ip != device->ip || second->port != device->port ||
            second->fingerprint != device->fingerprint || second->alias != device->alias ||
            second->https != device->https)
            fuzz::violated("a decoded link does not survive encoding");
    }

    // A typed address and a link's address are IP addresses and nothing more.
    if (const auto hostPort = parseHostPort(text)) {
        const QHostAddress address(hostPort->first);
        if (address.isNull() || address.toString() != hostPort->first)
            fuzz::violated("a typed host is not an IP address");
        if (hostPort->second < 1 || hostPort->second > 65535)
            fuzz::violated("a typed port is outside 1..65535");
    }
    return 0;
}
