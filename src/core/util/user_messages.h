#pragma once

#include <QString>
#include <exception>
#include <optional>

namespace tembrix {

// The wording a sentence is chosen for.
enum class UserMessageContext { send, receive, openFile, server };

// Every error shown to the user goes through these: one plain sentence from a fixed set, chosen
// by the error's kind, then by key words in its text form, then by the fallback (or the
// context's default sentence). Pure functions.

// An error object; its kind is told by its type, a failed exchange's by its HttpFailure and an
// HTTP answer's by its status code. Words in the message only pick the sentence within a kind.
QString friendlyErrorMessage(const std::exception &error, UserMessageContext context,
                             const std::optional<QString> &fallback = std::nullopt, bool portBlocked = false);

// An error known only by its text (a stored history entry); std::nullopt means no error at all.
// Its kind comes from key words; an HTTP error's address is left out of them.
QString friendlyErrorMessage(const std::optional<QString> &error, UserMessageContext context,
                             const std::optional<QString> &fallback = std::nullopt, bool portBlocked = false);

// A caught error of any type (for `catch (...)` sites); a null pointer means no error.
QString friendlyErrorMessage(const std::exception_ptr &error, UserMessageContext context,
                             const std::optional<QString> &fallback = std::nullopt, bool portBlocked = false);

// The sentence for a failed attempt to open a received file, from the host's message.
QString friendlyOpenFileMessage(const std::optional<QString> &message);

} // namespace tembrix
