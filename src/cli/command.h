#pragma once

#include <QCommandLineOption>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QCommandLineParser;

namespace tembrix {
class AppServices;
}

namespace tembrix::cli {

class Console;
class Interrupts;

// The exit statuses every command shares (0 is success).
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

// What a command runs with: its streams, where Ctrl-C comes from, and how the services are
// built (over the user's preference store in the program, over a temporary one in tests). The
// factory raises as preInit does.
struct CommandEnvironment
{
    Console &console;
    Interrupts &interrupts;
    std::function<std::unique_ptr<AppServices>()> makeServices;
};

// One command of the command line: `tembrix <name> <arguments>`. The base reads the options
// with QCommandLineParser, answers --help and a wrong command line (status 2), and runs
// execute() on an event loop of its own until it ends.
class Command
{
public:
    virtual ~Command() = default;
    Command(const Command &) = delete;
    Command &operator=(const Command &) = delete;

    const QString &name() const { return m_name; }
    const QString &synopsis() const { return m_synopsis; } // "devices [--timeout SECONDS]"
    const QString &summary() const { return m_summary; }   // one line for tembrix --help

    // The arguments after the command's name; returns the exit status.
    int run(const QStringList &arguments, CommandEnvironment &environment);

protected:
    Command(QString name, QString synopsis, QString summary);

    virtual QList<QCommandLineOption> options() const = 0;
    // The text of `tembrix <name> --help` after its "Usage:" line and a blank line.
    virtual QString help() const = 0;
    // The sentence for an option given without its value ("--timeout" is given as typed).
    virtual QString missingValue(const QString &option) const;
    // Runs the parsed command line. `arguments` are the raw ones, for what the parser does not
    // keep (the order of options among the other arguments).
    virtual QCoro::Task<int> execute(const QCommandLineParser &parser, const QStringList &arguments,
                                     CommandEnvironment &environment) = 0;

    // "tembrix <name>: MESSAGE" and the usage line on stderr; returns the status for a wrong
    // command line.
    int usageError(Console &console, const QString &message) const;
    static QString unknownOption(const QString &argument);
    // The services, or none after "Tembrix could not start: …" on stderr (the store or the
    // identity could not be opened).
    static std::unique_ptr<AppServices> startServices(CommandEnvironment &environment);

private:
    QString wrongArgument(const QStringList &arguments, const QCommandLineParser &parser) const;

    QString m_name;
    QString m_synopsis;
    QString m_summary;
};

// Log lines go to the console's error stream while it lives: standard output carries only what
// the command answers.
class LogToConsole
{
public:
    explicit LogToConsole(Console &console);
    ~LogToConsole();
    LogToConsole(const LogToConsole &) = delete;
    LogToConsole &operator=(const LogToConsole &) = delete;
};

} // namespace tembrix::cli
