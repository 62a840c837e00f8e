#pragma once

#include "cli/command.h"

namespace tembrix::cli {

// `tembrix receive [--yes]`: the receive server and a discovery run without a window, as a
// headless device. Asks on the terminal for every proposal (without a terminal it declines,
// unless --yes accepts them all); trusted devices are accepted at once. Prints where each
// received file was saved; runs until Ctrl-C.
class ReceiveCommand final : public Command
{
public:
    ReceiveCommand();

protected:
    QList<QCommandLineOption> options() const override;
    QString help() const override;
    QCoro::Task<int> execute(const QCommandLineParser &parser, const QStringList &arguments,
                             CommandEnvironment &environment) override;
};

} // namespace tembrix::cli
