// The pairing link (scanned or pasted) and the typed address: any text a user can paste.
// A decoded link encodes back to one that decodes to the same device.

#include "fuzz_support.h"
#include "util/pairing_codec.h"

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
        const QString again =
            encodePairingPayload(device->alias, device->fingerprint, device->https, device->ip, device->port);
        const std::optional<Device> second = decodePairingPayload(again);
        if (!second || second->ip != device->ip || second->port != device->port ||
            second->fingerprint != device->fingerprint || second->alias != device->alias ||
            second->https != device->https)
            fuzz::violated("a decoded link does not survive encoding");
    }

    // A typed address may name an empty host (":8080"): that fails when the connection is tried.
    if (const auto hostPort = parseHostPort(text)) {
        if (hostPort->first.contains(QLatin1Char(':')))
            fuzz::violated("a typed host kept a colon");
    }
    return 0;
}
