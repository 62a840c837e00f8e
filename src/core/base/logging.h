#pragma once

#include <QString>
#include <functional>

namespace tembrix {

enum class LogLevel { fine, info, warning, severe };

// A named logger. Records below INFO are dropped; the rest go to the console as
// "[name] message", with a second line "[name] error" when an error is attached. Each line is
// made terminal-safe (terminalSafe) and bounded first, whatever sink takes it.
class Logger
{
public:
    explicit Logger(QString name);
    const QString &name() const { return m_name; }

    void log(LogLevel level, const QString &message, const QString &error = {}) const;
    void fine(const QString &message) const { log(LogLevel::fine, message); }
    void info(const QString &message) const { log(LogLevel::info, message); }
    void warning(const QString &message, const QString &error = {}) const { log(LogLevel::warning, message, error); }
    void severe(const QString &message, const QString &error = {}) const { log(LogLevel::severe, message, error); }

private:
    QString m_name;
};

namespace logging {

using Sink = std::function<void(const QString &line)>;

// Sets the root level to INFO and attaches the console printer.
void setup();
// Replaces where formatted lines go (tests capture them); an empty sink restores the console.
void setSink(Sink sink);
// Writes to the debug output: "<prefix><error>\n<trace>".
void debugFailure(const QString &prefix, const QString &error);

} // namespace logging
} // namespace tembrix
