#pragma once

#include "cli/command.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace tembrix::cli {

// Every command, in the order --help lists them.
std::vector<std::unique_ptr<Command>> makeCommands();

// The command line's runner: `tembrix --help`, `--version`, a command, or an unknown one.
class Cli
{
public:
    explicit Cli(CommandEnvironment environment);

    // The arguments after the program's name; returns the exit status. A QCoreApplication must
    // exist.
    int run(const QStringList &arguments);

private:
    QString helpText() const;

    CommandEnvironment m_environment;
    std::vector<std::unique_ptr<Command>> m_commands;
};

// Whether the arguments ask for the command line: a first argument that names a command, a bare
// word that is no file (an unknown command, reported as such), or a request for help or the
// version. Files and file:// URIs, as a file manager's "Open with" passes them, and Qt's own
// options ("-platform offscreen") go to the window.
bool wantsCommandLine(int argc, char *argv[]);

// The command line of the program (argv with its name) on the process's standard streams,
// signals and preference store. Creates the QCoreApplication itself; the window is never
// involved.
int run(int argc, char *argv[]);

} // namespace tembrix::cli
