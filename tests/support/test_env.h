#pragma once

#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

namespace tembrix::test {

// Keeps tests away from the user's real settings and folders.
inline void isolate()
{
    QStandardPaths::setTestModeEnabled(true);
}

// Captures log lines for the life of the object.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    const QStringList &lines() const { return m_lines; }
    bool contains(const QString &line) const { return m_lines.contains(line); }

private:
    QStringList m_lines;
};

} // namespace tembrix::test
