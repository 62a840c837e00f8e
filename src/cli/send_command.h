#pragma once

#include "cli/command.h"

namespace tembrix::cli {

// `tembrix send HOST[:PORT] FILE… [--text MESSAGE] [--wait SECONDS]`: reaches the address as the
// pairing page does, proposes the files and messages, shows the progress, and exits 0 only when
// every file arrived. `--to HOST --to HOST2 …` sends them to several devices at once.
class SendCommand final : public Command
{
public:
    SendCommand();

protected:
    QList<QCommandLineOption> options() const override;
    QString help() const override;
    QString missingValue(const QString &option) const override;
    QCoro::Task<int> execute(const QCommandLineParser &parser, const QStringList &arguments,
                             CommandEnvironment &environment) override;
};

} // namespace tembrix::cli
