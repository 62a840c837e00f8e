/*
 * Holds the receive server's state as plain values: flags for running, starting and a blocked
 * port, an optional error, and at most one incoming session. Changes are made through copyWith,
 * which returns an altered copy and leaves the original as it was. ServerState::Changes names only
 * the fields to alter, and the defaulted equality compares every field.
 */
#pragma once

#include "model/dto/file_dto.h"
#include "model/dto/register_dto.h"

#include <QString>
#include <optional>

namespace tembrix {

enum class ReceiveSessionStatus { pending, accepted, declined, completed };

QString receiveSessionStatusText(ReceiveSessionStatus status); // "ReceiveSessionStatus.pending"

// One incoming session as the screens see it.
struct ReceiveSessionState
{
    QString sessionId;
    RegisterDto sender;
    FileDtoMap files;
    std::optional<QString> senderIp;
    TokenMap tokens;
    // A new session starts as pending.
    ReceiveSessionStatus status = ReceiveSessionStatus::pending;

    bool operator==(const ReceiveSessionState &) const = default;

    // Keeps id, sender, files and address; the tokens are replaced only when new ones are given.
    ReceiveSessionState copyWith(ReceiveSessionStatus newStatus, std::optional<TokenMap> newTokens = std::nullopt) const
    {
        ReceiveSessionState s = *this;
        s.status = newStatus;
        if (newTokens)
            s.tokens = std::move(*newTokens);
        return s;
    }
};

struct ServerState
{
    bool running = false;
    bool starting = false;
    bool portBlocked = false;
    std::optional<QString> error;
    std::optional<ReceiveSessionState> activeSession;

    bool operator==(const ServerState &) const = default;

    struct Changes
    {
        std::optional<bool> running;
        std::optional<bool> starting;
        std::optional<bool> portBlocked;
        std::optional<QString> error;
        // Applied after `error`, so a change that both sets and clears the error ends with none.
        bool clearError = false;
        std::optional<ReceiveSessionState> activeSession;
        // Applied after `activeSession`, so clearing wins over a session given in the same change.
        bool clearSession = false;
    };

    ServerState copyWith(const Changes &c) const
    {
        ServerState s = *this;
        if (c.running)
            s.running = *c.running;
        if (c.starting)
            s.starting = *c.starting;
        if (c.portBlocked)
            s.portBlocked = *c.portBlocked;
        if (c.error)
            s.error = c.error;
        if (c.clearError)
            s.error.reset();
        if (c.activeSession)
            s.activeSession = c.activeSession;
        if (c.clearSession)
            s.activeSession.reset();
        return s;
    }
};

} // namespace tembrix
