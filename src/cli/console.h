#pragma once

#include <QString>

namespace tembrix::cli {

// Where a command writes and reads. The process's own standard streams in the program; a buffer
// in tests, which run each command in-process.
class Console
{
public:
    virtual ~Console() = default;

    virtual void out(const QString &text) = 0;
    virtual void err(const QString &text) = 0;
    // A descriptor the event loop can watch for typed answers (read(2) on it).
    virtual int inputFd() const = 0;
    virtual bool inputIsTerminal() const = 0;
    virtual bool outputIsTerminal() const = 0;
    // The width of the output terminal, 80 when it is none or does not say.
    virtual int columns() const = 0;
};

// stdin, stdout and stderr, written as UTF-8 and flushed at once, for scripts that read line by
// line.
class StdConsole final : public Console
{
public:
    void out(const QString &text) override;
    void err(const QString &text) override;
    int inputFd() const override;
    bool inputIsTerminal() const override;
    bool outputIsTerminal() const override;
    int columns() const override;
};

// Keeps what is written; input comes from a descriptor the owner chooses (a pipe's read end in
// tests). Whether it passes for a terminal is set, too.
class BufferConsole final : public Console
{
public:
    explicit BufferConsole(int inputFd = -1)
        : m_inputFd(inputFd)
    {}

    void out(const QString &text) override { m_out += text; }
    void err(const QString &text) override { m_err += text; }
    int inputFd() const override { return m_inputFd; }
    bool inputIsTerminal() const override { return m_inputTerminal; }
    bool outputIsTerminal() const override { return m_outputTerminal; }
    int columns() const override { return 80; }

    void setTerminal(bool input, bool output)
    {
        m_inputTerminal = input;
        m_outputTerminal = output;
    }
    const QString &output() const { return m_out; }
    const QString &errors() const { return m_err; }

private:
    int m_inputFd;
    bool m_inputTerminal = false;
    bool m_outputTerminal = false;
    QString m_out;
    QString m_err;
};

// A value that came from a peer or from disk (an alias, a file name or path, an answer's text)
// as the terminal may show it: one line, no control or format characters, bounded.
QString shown(const QString &text);

} // namespace tembrix::cli
