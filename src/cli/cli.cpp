/*
 * Routes the command line. run() builds the application, a console, interrupt source and a Cli
 * whose services factory calls preInit only when a command asks for it. Cli::run answers help and
 * version itself, hands the remaining arguments to the first command whose name matches, and
 * otherwise reports an unknown command with status 2. wantsCommandLine works on raw argv before
 * any application exists and builds its own command list from makeCommands, so it and Cli see the
 * same set of names.
 */
#include "cli/cli.h"

#include "app/app_services.h"
#include "app/init.h"
#include "cli/console.h"
#include "cli/devices_command.h"
#include "cli/interrupts.h"
#include "cli/receive_command.h"
#include "cli/send_command.h"
#include "cli/share_command.h"
#include "cli/version.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace tembrix::cli {

std::vector<std::unique_ptr<Command>> makeCommands()
{
    std::vector<std::unique_ptr<Command>> all;
    all.push_back(std::make_unique<SendCommand>());
    all.push_back(std::make_unique<ReceiveCommand>());
    all.push_back(std::make_unique<ShareCommand>());
    all.push_back(std::make_unique<DevicesCommand>());
    return all;
}

Cli::Cli(CommandEnvironment environment)
    : m_environment(std::move(environment))
    , m_commands(makeCommands())
{}

int Cli::run(const QStringList &arguments)
{
    // value(0) gives an empty string for an empty list, so a bare run falls through to the command
    // search and then the unknown-command message.
    const QString name = arguments.value(0);
    if (name == QLatin1String("-h") || name == QLatin1String("--help") || name == QLatin1String("help")) {
        m_environment.console.out(helpText());
        return 0;
    }
    if (name == QLatin1String("--version")) {
        m_environment.console.out(QStringLiteral("tembrix " TEMBRIX_VERSION "\n"));
        return 0;
    }
    // The first matching name wins, and only the arguments after it reach the command: "send
    // a.txt" passes ["a.txt"].
    for (const auto &command : m_commands) {
        if (command->name() == name)
            return command->run(arguments.mid(1), m_environment);
    }
    m_environment.console.err(
        QStringLiteral("tembrix: unknown command '%1'\nRun 'tembrix --help' to see the commands.\n").arg(shown(name)));
    return 2;
}

QString Cli::helpText() const
{
    QString text = QStringLiteral("Usage: tembrix [COMMAND [OPTIONS]]\n\n"
                                  "Sends files between devices on the local network.\n"
                                  "Without a command, Tembrix opens its window.\n\n"
                                  "Commands:\n");
    // Commands appear in makeCommands order, one synopsis line and one indented summary line each.
    for (const auto &command : m_commands)
        text += QStringLiteral("  %1\n      %2\n").arg(command->synopsis(), command->summary());
    text += QStringLiteral("\nOptions:\n  -h, --help\n      Shows this help.\n"
                           "  --version\n      Prints the version.\n");
    return text;
}

bool wantsCommandLine(int argc, char *argv[])
{
    if (argc < 2)
        return false;
    const QByteArray first(argv[1]);
    if (first == "-h" || first == "--help" || first == "help" || first == "--version")
        return true;
    // Help and version are checked first, so "-h" still counts, while any other dash option such
    // as Qt's "-platform" goes to the window.
    if (first.startsWith('-'))
        return false;
    // argv holds raw bytes, so each command name is turned into UTF-8 before comparing.
    for (const auto &command : makeCommands()) {
        if (command->name().toUtf8() == first)
            return true;
    }
    // Files to open go to the window, as a file manager's "Open with" or a shell passes them: a
    // URI, a path, a name with an extension or one that exists. A bare word that is none of
    // these is taken for a mistyped command, which gets an answer rather than a window.
    if (first.contains('/') || first.contains(':') || first.contains('.'))
        return false;
    // A bare word that names an existing file or folder, such as "photos", opens the window;
    // "sned" with no such file gets the command line and its unknown-command answer.
    return !QFileInfo::exists(QFile::decodeName(first));
}

int run(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    StdConsole console;
    SignalInterrupts interrupts;
    // The factory is a lambda, so the store and identity are opened only by a command that calls
    // it.
    Cli cli(CommandEnvironment{console, interrupts, [] { return preInit(); }});
    return cli.run(app.arguments().mid(1));
}

} // namespace tembrix::cli
