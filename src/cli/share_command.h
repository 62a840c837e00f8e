#pragma once

#include "cli/command.h"

#include <QObject>
#include <QSet>
#include <QSocketNotifier>
#include <deque>
#include <functional>
#include <memory>

namespace tembrix {
class WebShareService;
struct WebShareState;
} // namespace tembrix

namespace tembrix::cli {

// `tembrix share FILE… [--pin PIN] [--yes]`: offers the files to any web browser on the
// network through a link (and its QR code on a terminal) until Ctrl-C. Each new browser is
// asked about on the terminal, let in by --yes, or typed the PIN; without a terminal browsers
// are refused unless --yes or a PIN lets them in.
class ShareCommand final : public Command
{
public:
    ShareCommand();

protected:
    QList<QCommandLineOption> options() const override;
    QString help() const override;
    QString missingValue(const QString &option) const override;
    QCoro::Task<int> execute(const QCommandLineParser &parser, const QStringList &arguments,
                             CommandEnvironment &environment) override;
};

// Yes/no questions on the terminal, one at a time in the order asked: "y" or "yes" and a line
// break says yes, any other line no; the end of input says no to the rest.
class TerminalQuestions
{
public:
    explicit TerminalQuestions(Console &console);
    ~TerminalQuestions();

    void ask(const QString &key, const QString &question, std::function<void(bool)> onAnswer);
    // The question is moot (its proposal was withdrawn): it goes unanswered.
    void withdraw(const QString &key);
    bool isAsking(const QString &key) const;
    bool inputClosed() const { return m_inputClosed; }

private:
    struct Question
    {
        QString key;
        QString text;
        std::function<void(bool)> onAnswer;
    };
    void showNext();
    void readAnswer();

    Console &m_console;
    QObject m_context;
    std::deque<Question> m_questions;
    std::unique_ptr<QSocketNotifier> m_input;
    QString m_line;
    bool m_shown = false;
    bool m_inputClosed = false;
};

// The terminal's side of a running web share: prints the link (with the QR code on a
// terminal and the fingerprint over HTTPS), and lets waiting browsers in or refuses them.
class BrowserDoor
{
public:
    // `questions` null: nobody to ask, so browsers are refused unless `letAllIn`.
    BrowserDoor(WebShareService &web, Console &console, TerminalQuestions *questions, bool letAllIn);

    // The lines that tell the user where to point the browser.
    static QString banner(const WebShareState &state, bool drawQrCode);

private:
    void onState();

    WebShareService &m_web;
    Console &m_console;
    TerminalQuestions *m_questions;
    bool m_letAllIn;
    QObject m_context;
    QSet<QString> m_seen;
};

// `text` as a QR code in block characters, two rows of modules a line, dark on light whatever
// the terminal's colours; empty when it does not fit a code.
QString terminalQrCode(const QString &text);

} // namespace tembrix::cli
