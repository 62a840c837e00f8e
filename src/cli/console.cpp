/*
 * Implements StdConsole over the process's standard streams. Text is encoded to UTF-8, written by
 * byte count and flushed at once. The terminal checks use isatty, and the width comes from the
 * TIOCGWINSZ ioctl on stdout.
 */
#include "cli/console.h"

#include "base/terminal_text.h"

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tembrix::cli {
namespace {

void write(std::FILE *stream, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stream);
    std::fflush(stream);
}

} // namespace

void StdConsole::out(const QString &text)
{
    write(stdout, text);
}

void StdConsole::err(const QString &text)
{
    write(stderr, text);
}

int StdConsole::inputFd() const
{
    return STDIN_FILENO;
}

bool StdConsole::inputIsTerminal() const
{
    return ::isatty(STDIN_FILENO) == 1;
}

bool StdConsole::outputIsTerminal() const
{
    return ::isatty(STDOUT_FILENO) == 1;
}

int StdConsole::columns() const
{
    winsize size = {};
    // A failing ioctl, for example when stdout is a pipe, or a reported width of 0 gives 80
    // columns.
    return ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

QString shown(const QString &text)
{
    // Longer than any path or name a system takes; an answer's text is cut there.
    return terminalSafe(text, 4096);
}

} // namespace tembrix::cli
