#pragma once

#include "model/dto/file_dto.h"

#include <QString>
#include <optional>

namespace tembrix {

// The stage of the one outgoing send.
enum class SendSessionStatus { preparing, uploading, completed, failed, cancelled };

// One outgoing send as the progress page sees it.
struct SendSessionState
{
    QString id;          // made for each send, never sent to the peer
    QString sessionId;   // the receiver's session id; empty until it accepted
    TokenMap fileTokens; // file id → upload token, from the receiver's answer
    SendSessionStatus status = SendSessionStatus::preparing;
    double progress = 0.0;        // 1.0 once completed; live figures are the progress model's
    std::optional<QString> error; // the friendly sentence of a failed send
    // Uploading, with every byte out: the receiver is storing the last files before it answers.
    bool finishing = false;

    bool operator==(const SendSessionState &) const = default;

    // Keeps id, session id and tokens, and the progress unless a new one is given. The error is
    // always the one given: a copy made without one has none. A new status ends finishing.
    SendSessionState copyWith(SendSessionStatus newStatus, std::optional<double> newProgress = std::nullopt,
                              std::optional<QString> newError = std::nullopt) const
    {
        SendSessionState s = *this;
        s.status = newStatus;
        if (newProgress)
            s.progress = *newProgress;
        s.error = std::move(newError);
        s.finishing = false;
        return s;
    }
};

struct SendState
{
    std::optional<SendSessionState> session;

    bool operator==(const SendState &) const = default;
};

// "preparing", "uploading", …: the value's name.
inline QString sendSessionStatusName(SendSessionStatus status)
{
    switch (status) {
    case SendSessionStatus::preparing:
        return QStringLiteral("preparing");
    case SendSessionStatus::uploading:
        return QStringLiteral("uploading");
    case SendSessionStatus::completed:
        return QStringLiteral("completed");
    case SendSessionStatus::failed:
        return QStringLiteral("failed");
    case SendSessionStatus::cancelled:
        break;
    }
    return QStringLiteral("cancelled");
}

} // namespace tembrix
