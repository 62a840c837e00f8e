/*
 * Gives each receive status its text, the enum's name and the value's name joined by a dot.
 */
#include "model/state/server_state.h"

namespace tembrix {

QString receiveSessionStatusText(ReceiveSessionStatus status)
{
    switch (status) {
    case ReceiveSessionStatus::pending:
        return QStringLiteral("ReceiveSessionStatus.pending");
    case ReceiveSessionStatus::accepted:
        return QStringLiteral("ReceiveSessionStatus.accepted");
    case ReceiveSessionStatus::declined:
        return QStringLiteral("ReceiveSessionStatus.declined");
    case ReceiveSessionStatus::completed:
        return QStringLiteral("ReceiveSessionStatus.completed");
    }
    // Reached only by a value outside the four named ones, which gets an empty string.
    return {};
}

} // namespace tembrix
