#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace tembrix::cli {

// One command of the command line: `tembrix <name> <arguments>`.
struct Command
{
    QString name;
    QString synopsis; // "devices [--timeout SECONDS]"
    QString summary;  // one line for --help
    // Runs inside a QCoreApplication that already exists; returns the exit status.
    std::function<int(const QStringList &arguments)> run;
};

// Every command, in the order --help lists them.
const std::vector<Command> &commands();

// Whether the arguments ask for the command line: a first argument that names a command, a bare
// word that is no file (an unknown command, reported as such), or a request for help. Files and
// file:// URIs, as a file manager's "Open with" passes them, and Qt's own options
// ("-platform offscreen") go to the window.
bool wantsCommandLine(int argc, char *argv[]);

// The command line (argv without the program name) when it has arguments: prints the help,
// runs a command, or reports an unknown one on stderr with status 2. Creates the
// QCoreApplication itself; the window is never involved.
int run(int argc, char *argv[]);

// A value that came from a peer or from disk (an alias, a file name or path, an answer's text)
// as the terminal may show it: one line, no control or format characters, bounded.
QString shown(const QString &text);

// Writes text as UTF-8, unbuffered enough for scripts that read line by line.
void printOut(const QString &text);
void printError(const QString &text);

} // namespace tembrix::cli
