/*
 * Runs the share command: it checks the named files, starts the services and the web share, prints
 * where to point a browser, then waits for Ctrl-C before stopping the share and the services.
 * While it waits, BrowserDoor reacts to each state change of the web share by letting in or
 * refusing each newly waiting browser, either at once or through TerminalQuestions.
 * TerminalQuestions keeps a queue of yes/no questions and prints only the front one. It reads
 * replies from the console's input descriptor through a socket notifier and answers the questions
 * in order as whole lines arrive. terminalQrCode turns the first link into block characters for
 * the banner.
 */
#include "cli/share_command.h"

#include "app/app_services.h"
#include "app/shutdown.h"
#include "base/async_event.h"
#include "base/errors.h"
#include "cli/console.h"
#include "cli/interrupts.h"
#include "util/format_helpers.h"
#include "web/web_rules.h"
#include "web/web_share_service.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QUuid>
#include <cstdlib>
#include <qrcodegen.hpp>
#include <unistd.h>

namespace tembrix::cli {

namespace {
// Long names of the two options; parser.isSet and parser.value look the options up by these names,
// and --yes also answers to -y.
const QString kYes = QStringLiteral("yes");
const QString kPin = QStringLiteral("pin");
} // namespace

// ---- questions --------------------------------------------------------------------------------

TerminalQuestions::TerminalQuestions(Console &console)
    : m_console(console)
{}

TerminalQuestions::~TerminalQuestions() = default;

// Once input has closed, a question is answered no at once and never printed. Otherwise only a
// question landing in an empty queue is shown now; later ones wait until the front one is answered
// or withdrawn.
void TerminalQuestions::ask(const QString &key, const QString &question, std::function<void(bool)> onAnswer)
{
    if (m_inputClosed) {
        onAnswer(false);
        return;
    }
    m_questions.push_back(Question{key, question, std::move(onAnswer)});
    if (m_questions.size() == 1)
        showNext();
}

// True for any queued question with the key, shown or still waiting.
bool TerminalQuestions::isAsking(const QString &key) const
{
    return std::any_of(m_questions.begin(), m_questions.end(), [&](const Question &q) { return q.key == key; });
}

void TerminalQuestions::withdraw(const QString &key)
{
    // Only removing the front question resets the prompt: text already typed toward it is dropped
    // so it cannot answer the next question, which is then printed.
    const bool front = !m_questions.empty() && m_questions.front().key == key;
    std::erase_if(m_questions, [&](const Question &q) { return q.key == key; });
    if (front) {
        m_shown = false;
        m_line.clear();
        showNext();
    }
}

void TerminalQuestions::showNext()
{
    // With nothing left to ask, the notifier is turned off so input is not read until the next
    // question.
    if (m_questions.empty()) {
        if (m_input)
            m_input->setEnabled(false);
        return;
    }
    // Keeps the front question from being printed twice when showNext runs again before it is
    // answered.
    if (m_shown)
        return;
    m_shown = true;
    m_console.out(m_questions.front().text + QStringLiteral(" [y/N] "));
    if (!m_input) {
        // The notifier is created on the first question only. m_context is the connection's
        // context, so the connection ends when this object is destroyed.
        m_input = std::make_unique<QSocketNotifier>(m_console.inputFd(), QSocketNotifier::Read);
        QObject::connect(m_input.get(), &QSocketNotifier::activated, &m_context, [this] { readAnswer(); });
    }
    m_input->setEnabled(true);
}

void TerminalQuestions::readAnswer()
{
    char buffer[256];
    const ssize_t got = ::read(m_console.inputFd(), buffer, sizeof buffer);
    // End of input or a read error: the queue is moved out first, so no callback can touch the
    // queue while it is walked. Any question asked from a callback is then answered no at once
    // because m_inputClosed is set.
    if (got <= 0) {
        m_inputClosed = true;
        if (m_input)
            m_input->setEnabled(false);
        std::deque<Question> rest = std::move(m_questions);
        m_questions.clear();
        for (Question &q : rest)
            q.onAnswer(false);
        return;
    }
    // A read may hold part of a line or several lines, so the text is gathered in m_line until a
    // line break arrives.
    m_line += QString::fromLocal8Bit(buffer, got);
    qsizetype end;
    // Each complete line answers the front question. For example, "y\nno\n" in one read answers
    // two queued questions yes, then no. Lines left over when the queue is empty stay in m_line.
    while (!m_questions.empty() && (end = m_line.indexOf(QLatin1Char('\n'))) >= 0) {
        // Trimmed and lower-cased, so " Yes " counts as yes; an empty line or anything else counts
        // as no.
        const QString reply = m_line.left(end).trimmed().toLower();
        m_line.remove(0, end + 1);
        // The question is popped and m_shown cleared before its callback runs. If the callback
        // asks again, the new question queues behind and is printed just once.
        Question q = std::move(m_questions.front());
        m_questions.pop_front();
        m_shown = false;
        q.onAnswer(reply == QLatin1String("y") || reply == QLatin1String("yes"));
        showNext();
    }
}

// ---- the web share on a terminal ----------------------------------------------------------------

QString terminalQrCode(const QString &text)
{
    std::optional<qrcodegen::QrCode> code;
    try {
        const QByteArray utf8 = text.toUtf8();
        // Uses low error correction, any version from smallest to largest, an automatic mask (-1),
        // and no raising of the correction level. Text too long for the largest version throws and
        // yields an empty string.
        code = qrcodegen::QrCode::encodeSegments(qrcodegen::QrSegment::makeSegments(utf8.constData()),
                                                 qrcodegen::QrCode::Ecc::LOW, qrcodegen::QrCode::MIN_VERSION,
                                                 qrcodegen::QrCode::MAX_VERSION, -1, false);
    } catch (const qrcodegen::data_too_long &) {
        return {};
    }
    // A two-module light margin: dark() reports false outside the grid, so the margin comes out
    // light.
    constexpr int quiet = 2;
    const int size = code->getSize();
    const auto dark = [&](int x, int y) { return x >= 0 && y >= 0 && x < size && y < size && code->getModule(x, y); };
    // Black on white, set explicitly: a code drawn in a dark terminal's colours reads inverted.
    QString out;
    // Each output line covers two module rows, y and y+1. A version 1 code (21 modules) gives x
    // from -2 to 22, which is 25 columns. It gives y = -2, 0, …, 22, which is 13 lines; the last
    // line's lower row, 23, falls outside the grid and is light.
    for (int y = -quiet; y < size + quiet; y += 2) {
        // Black foreground on a bright white background. The block characters draw in the
        // foreground, so dark modules come out black.
        out += QStringLiteral("\x1b[30;107m");
        for (int x = -quiet; x < size + quiet; ++x) {
            const bool top = dark(x, y);
            const bool bottom = dark(x, y + 1);
            // Full block when both modules are dark, upper half block for the top only, lower half
            // block for the bottom only, space for neither.
            out += top && bottom ? QChar(0x2588) : top ? QChar(0x2580) : bottom ? QChar(0x2584) : QChar(0x20);
        }
        // Attributes are reset before each line break, so the colours do not run into the rest of
        // the line.
        out += QStringLiteral("\x1b[0m\n");
    }
    return out;
}

QString BrowserDoor::banner(const WebShareState &state, bool drawQrCode)
{
    // With no link there is nothing to point the browser at, so nothing is printed.
    if (state.links.isEmpty())
        return {};
    QString out = QStringLiteral("Open %1 on the other device\n").arg(state.links.first());
    for (qsizetype i = 1; i < state.links.size(); ++i)
        out += QStringLiteral("  or %1\n").arg(state.links[i]);
    if (drawQrCode)
        out += terminalQrCode(state.links.first());
    if (!state.fingerprint.isEmpty())
        out += QStringLiteral("HTTPS certificate fingerprint (SHA-256): %1\n")
                   .arg(web_rules::fingerprintForDisplay(state.fingerprint));
    if (state.pinRequired)
        out += QStringLiteral("The browser asks for the PIN.\n");
    return out;
}

BrowserDoor::BrowserDoor(WebShareService &web, Console &console, TerminalQuestions *questions, bool letAllIn)
    : m_web(web)
    , m_console(console)
    , m_questions(questions)
    , m_letAllIn(letAllIn)
{
    // m_context ties the connection to the door's lifetime.
    QObject::connect(&web, &WebShareService::stateChanged, &m_context, [this] { onState(); });
}

// Runs on every state change and walks the whole waiting list. m_seen makes each request id
// handled once, though the request stays in the list until answered. Ids are never removed from
// m_seen.
void BrowserDoor::onState()
{
    for (const WebBrowserRequest &r : m_web.state().waiting) {
        if (m_seen.contains(r.id))
            continue;
        m_seen.insert(r.id);
        const QString who = QStringLiteral("%1 at %2").arg(shown(r.kind), shown(r.address));
        // Order of decision: --yes first, then refusal when there is no terminal or its input has
        // closed, otherwise a question keyed by the request id.
        if (m_letAllIn) {
            m_console.out(QStringLiteral("Let %1 in (--yes).\n").arg(who));
            m_web.answerBrowser(r.id, true);
        } else if (!m_questions || m_questions->inputClosed()) {
            m_console.out(
                QStringLiteral("Refused %1: there is no terminal to ask on (--yes lets browsers in).\n").arg(who));
            m_web.answerBrowser(r.id, false);
        } else {
            const QString id = r.id;
            m_questions->ask(id, QStringLiteral("\nA browser asks to come in: %1. Let it in?").arg(who),
                             [this, id, who](bool allow) {
                                 m_console.out(allow ? QStringLiteral("Let %1 in.\n").arg(who)
                                                     : QStringLiteral("Refused %1.\n").arg(who));
                                 m_web.answerBrowser(id, allow);
                             });
        }
    }
}

// ---- the command --------------------------------------------------------------------------------

ShareCommand::ShareCommand()
    : Command(QStringLiteral("share"), QStringLiteral("share FILE... [--pin PIN] [--yes]"),
              QStringLiteral("Shares files with any web browser through a link until stopped."))
{}

QList<QCommandLineOption> ShareCommand::options() const
{
    return {QCommandLineOption(QStringList{QStringLiteral("y"), kYes}),
            QCommandLineOption(QStringList{kPin}, QString(), QStringLiteral("PIN"))};
}

QString ShareCommand::help() const
{
    return QStringLiteral("Shares files with a device that has only a web browser: starts a small web\n"
                          "server (port 53320 or the next free one, HTTPS when the HTTPS setting is on)\n"
                          "and prints the link to open, with its QR code on a terminal. The browser sees\n"
                          "the files and downloads each, or all of them as one zip.\n"
                          "Each new browser is asked about on the terminal; without a terminal browsers\n"
                          "are refused.\n\n"
                          "  --pin PIN   browsers type this PIN instead of being asked about\n"
                          "  --yes       let every browser in without asking\n\n"
                          "Ctrl-C stops sharing and ends every browser's session.\n");
}

QString ShareCommand::missingValue(const QString &option) const
{
    // Gives --pin its own message; any other option gets the base class message.
    return option == QLatin1String("--pin") ? QStringLiteral("--pin needs a PIN") : Command::missingValue(option);
}

QCoro::Task<int> ShareCommand::execute(const QCommandLineParser &parser, const QStringList &,
                                       CommandEnvironment &environment)
{
    Console &console = environment.console;
    const QStringList paths = parser.positionalArguments();
    if (paths.isEmpty())
        co_return usageError(console, QStringLiteral("no file to share"));
    std::optional<QString> pin;
    if (parser.isSet(kPin)) {
        // A PIN of only spaces trims to empty and is rejected like a missing one.
        pin = parser.value(kPin).trimmed();
        if (pin->isEmpty())
            co_return usageError(console, QStringLiteral("--pin needs a PIN"));
    }
    QList<CrossFile> files;
    const QMimeDatabase mimes;
    // Every path is checked before any service starts; the first unreadable one ends the command
    // with failure.
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (!info.isFile() || !info.isReadable()) {
            console.err(QStringLiteral("tembrix share: not a readable file: %1\n").arg(shown(path)));
            co_return kExitFailed;
        }
        CrossFile f;
        // Each file gets a fresh id, its bare name, size, MIME type by file, and absolute path.
        f.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        f.name = info.fileName();
        f.size = info.size();
        f.mimeType = mimes.mimeTypeForFile(info).name();
        f.path = info.absoluteFilePath();
        files.append(f);
    }

    const LogToConsole log(console);
    const std::unique_ptr<AppServices> services = startServices(environment);
    if (!services)
        co_return kExitFailed;
    WebShareService &web = services->webShare();
    co_await web.startShare(files, pin);
    // A non-empty error means the share did not start. The services are still shut down before the
    // command fails.
    if (!web.state().error.isEmpty()) {
        console.err(QStringLiteral("tembrix share: %1\n").arg(shown(web.state().error)));
        co_await shutdown(*services);
        co_return kExitFailed;
    }
    qint64 total = 0;
    for (const CrossFile &f : files)
        total += f.size;
    console.out(QStringLiteral("Sharing %1 (%2).\n")
                    .arg(files.size() == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(files.size()),
                         formatFileSize(total)));
    // The QR code is drawn only when output goes to a terminal.
    console.out(BrowserDoor::banner(web.state(), console.outputIsTerminal()));
    console.out(QStringLiteral("Press Ctrl-C to stop.\n"));

    // questions is declared before door, so it is destroyed after the door that points to it. It
    // is handed over only when input is a terminal.
    TerminalQuestions questions(console);
    BrowserDoor door(web, console, console.inputIsTerminal() ? &questions : nullptr, parser.isSet(kYes));
    AsyncEvent stopped;
    bool stopping = false;
    // The first interrupt wakes the wait below. A second one while still stopping ends the process
    // at once through std::_Exit, with no shutdown.
    environment.interrupts.watch([&] {
        if (stopping)
            std::_Exit(kExitInterrupted);
        stopping = true;
        stopped.set();
    });
    co_await stopped.wait();
    environment.interrupts.unwatch();
    console.out(QStringLiteral("Stopping…\n"));
    // The web share stops before the services it runs on are shut down.
    co_await web.stop();
    co_await shutdown(*services);
    co_return 0;
}

} // namespace tembrix::cli
