#include "cli/cli.h"

#include "cli/devices_command.h"
#include "cli/receive_command.h"
#include "cli/send_command.h"

#include "base/terminal_text.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

namespace tembrix::cli {
namespace {

void write(std::FILE *stream, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stream);
    std::fflush(stream);
}

QString helpText()
{
    QString text = QStringLiteral("Usage: tembrix [COMMAND [OPTIONS]]\n\n"
                                  "Sends files between devices on the local network.\n"
                                  "Without a command, Tembrix opens its window.\n\n"
                                  "Commands:\n");
    for (const Command &command : commands())
        text += QStringLiteral("  %1\n      %2\n").arg(command.synopsis, command.summary);
    text += QStringLiteral("\nOptions:\n  -h, --help\n      Shows this help.\n");
    return text;
}

} // namespace

QString shown(const QString &text)
{
    // Longer than any path or name a system takes; an answer's text is cut there.
    return terminalSafe(text, 4096);
}

void printOut(const QString &text)
{
    write(stdout, text);
}

void printError(const QString &text)
{
    write(stderr, text);
}

const std::vector<Command> &commands()
{
    static const std::vector<Command> all{sendCommand(), receiveCommand(), devicesCommand()};
    return all;
}

bool wantsCommandLine(int argc, char *argv[])
{
    if (argc < 2)
        return false;
    const QByteArray first(argv[1]);
    if (first == "-h" || first == "--help" || first == "help")
        return true;
    if (first.startsWith('-'))
        return false;
    for (const Command &command : commands()) {
        if (command.name.toUtf8() == first)
            return true;
    }
    // Files to open go to the window, as a file manager's "Open with" or a shell passes them: a
    // URI, a path, a name with an extension or one that exists. A bare word that is none of
    // these is taken for a mistyped command, which gets an answer rather than a window.
    if (first.contains('/') || first.contains(':') || first.contains('.'))
        return false;
    return !QFileInfo::exists(QFile::decodeName(first));
}

int run(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    const QString name = arguments.value(0);
    if (name == QLatin1String("-h") || name == QLatin1String("--help") || name == QLatin1String("help")) {
        printOut(helpText());
        return 0;
    }
    for (const Command &command : commands())
        if (command.name == name)
            return command.run(arguments.mid(1));
    printError(
        QStringLiteral("tembrix: unknown command '%1'\nRun 'tembrix --help' to see the commands.\n").arg(shown(name)));
    return 2;
}

} // namespace tembrix::cli
