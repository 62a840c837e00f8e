/*
 * Runs one command. Command::run parses with QCommandLineParser, answers --help even when parsing
 * failed, turns a failure into the command's own usage sentence through wrongArgument, and
 * otherwise drives execute's coroutine to its end with runToEnd. startServices turns a throwing
 * factory into a null result plus a message. LogToConsole sends log lines to the console's error
 * stream for its lifetime.
 */
#include "cli/command.h"

#include "app/app_services.h"
#include "base/errors.h"
#include "base/logging.h"
#include "cli/console.h"

#include <QCommandLineParser>
#include <QEventLoop>
#include <algorithm>
#include <optional>

namespace tembrix::cli {
namespace {

// Added both to the parser and to wrongArgument's list of known options, so -h and --help are
// never reported as unknown.
const QCommandLineOption kHelpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")});

// Runs a command's flow to its end on an event loop of its own (a flow that finishes at once
// needs none).
int runToEnd(QCoro::Task<int> task)
{
    std::optional<int> status;
    QEventLoop loop;
    QCoro::connect(std::move(task), &loop, [&status, &loop](int result) {
        status = result;
        loop.quit();
    });
    // A task that finished at once has already set the status in its callback; entering the loop
    // then would wait for a quit that never comes.
    if (!status)
        loop.exec();
    // 1 is the shared failure status, for a loop that returned without the task delivering a
    // result.
    return status.value_or(1);
}

} // namespace

Command::Command(QString name, QString synopsis, QString summary)
    : m_name(std::move(name))
    , m_synopsis(std::move(synopsis))
    , m_summary(std::move(summary))
{}

int Command::run(const QStringList &arguments, CommandEnvironment &environment)
{
    QCommandLineParser parser;
    parser.addOption(kHelpOption);
    parser.addOptions(options());
    // The parser reads past a wrong option, so --help is seen wherever it stands.
    const bool parsed = parser.parse(QStringList{QStringLiteral("tembrix")} + arguments);
    if (parser.isSet(kHelpOption)) {
        environment.console.out(QStringLiteral("Usage: tembrix %1\n\n").arg(m_synopsis) + help());
        return 0;
    }
    if (!parsed)
        return usageError(environment.console, wrongArgument(arguments, parser));
    return runToEnd(execute(parser, arguments, environment));
}

QString Command::missingValue(const QString &option) const
{
    return QStringLiteral("%1 needs a value").arg(option);
}

int Command::usageError(Console &console, const QString &message) const
{
    console.err(QStringLiteral("tembrix %1: %2\nUsage: tembrix %3\n").arg(m_name, message, m_synopsis));
    return kExitUsage;
}

std::unique_ptr<AppServices> Command::startServices(CommandEnvironment &environment)
{
    try {
        return environment.makeServices();
    } catch (const std::exception &e) {
        environment.console.err(QStringLiteral("Tembrix could not start: %1\n").arg(shown(errorText(e))));
        return nullptr;
    }
}

QString Command::unknownOption(const QString &argument)
{
    return QStringLiteral("unknown option '%1'").arg(shown(argument));
}

// The parser's own sentences ("Missing value after '--wait'.") are not the ones the commands
// have always printed: find the argument it stumbled on and say it in the command's words.
QString Command::wrongArgument(const QStringList &arguments, const QCommandLineParser &parser) const
{
    QList<QCommandLineOption> known = options();
    known.append(kHelpOption);
    // The scan follows the parser's rules: "--" ends options, and plain arguments and a lone "-"
    // are skipped.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--"))
            break;
        if (!argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-"))
            continue;
        const bool isLong = argument.startsWith(QLatin1String("--"));
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        // "--timeout=5" gives typed "--timeout" and name "timeout".
        const QString typed = equals < 0 ? argument : argument.left(equals);
        const QString name = typed.mid(isLong ? 2 : 1);
        const auto option = std::find_if(known.cbegin(), known.cend(), [&](const QCommandLineOption &o) {
            // A short form matches only a one-letter name, so "-help" is unknown while "-h" is
            // help.
            return o.names().contains(name) && (isLong || name.size() == 1);
        });
        if (option == known.cend())
            return unknownOption(argument);
        if (option->valueName().isEmpty()) {
            // A flag that takes no value but is given "=value" is reported as unknown, as typed.
            if (equals >= 0)
                return unknownOption(argument);
            continue;
        }
        // An option without '=' takes the next argument as its value; "--wait" as the last
        // argument yields "--wait needs a value".
        if (equals < 0 && ++i == arguments.size())
            return missingValue(typed);
    }
    // Used only when no argument explains the failure.
    return parser.errorText();
}

LogToConsole::LogToConsole(Console &console)
{
    // The sink holds the console by reference, so the console must outlive this object.
    logging::setSink([&console](const QString &line) { console.err(line + QLatin1Char('\n')); });
}

LogToConsole::~LogToConsole()
{
    logging::setSink({});
}

} // namespace tembrix::cli
