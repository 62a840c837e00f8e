#include "base/logging.h"

#include "base/terminal_text.h"

#include <QMutex>
#include <cstdio>

namespace tembrix {
namespace {

// Messages carry names and answers from peers: each record stays one bounded line that cannot
// drive the terminal it is printed on.
constexpr qsizetype kMaxLineCharacters = 4000;

struct LogConfig
{
    LogLevel rootLevel = LogLevel::info;
    logging::Sink sink;
};

LogConfig &config()
{
    static LogConfig c;
    return c;
}

void emitLine(const QString &text)
{
    const QString line = terminalSafe(text, kMaxLineCharacters);
    auto &c = config();
    if (c.sink) {
        c.sink(line);
        return;
    }
    const QByteArray utf8 = line.toUtf8();
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

Logger::Logger(QString name)
    : m_name(std::move(name))
{}

void Logger::log(LogLevel level, const QString &message, const QString &error) const
{
    if (level < config().rootLevel)
        return;
    const QString prefix = QLatin1Char('[') + m_name + QStringLiteral("] ");
    emitLine(prefix + message);
    if (!error.isEmpty())
        emitLine(prefix + error);
}

namespace logging {

void setup()
{
    config().rootLevel = LogLevel::info;
}

void setSink(Sink sink)
{
    config().sink = std::move(sink);
}

void debugFailure(const QString &prefix, const QString &error)
{
    // C++ exceptions carry no stack trace; the error text names where it came from.
    const QByteArray utf8 = (terminalSafe(prefix + error, kMaxLineCharacters) + QLatin1Char('\n')).toUtf8();
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stderr);
    std::fflush(stderr);
}

} // namespace logging
} // namespace tembrix
