#pragma once

#include "cli/command.h"

namespace tembrix {
struct Device;
}

namespace tembrix::cli {

// `tembrix devices [--timeout SECONDS] [--count N]`: starts the receive server without a window,
// runs one discovery run, keeps listening until the run has ended and SECONDS (3 by default)
// have passed since it began, or until N devices are listed, then prints the nearby devices, one
// a line.
class DevicesCommand final : public Command
{
public:
    DevicesCommand();

protected:
    QList<QCommandLineOption> options() const override;
    QString help() const override;
    QCoro::Task<int> execute(const QCommandLineParser &parser, const QStringList &arguments,
                             CommandEnvironment &environment) override;
};

// One device as `devices` lists it: alias, type, address, port, protocol and fingerprint,
// separated by tabs, on one line whatever the peer sent.
QString deviceLine(const Device &device);

} // namespace tembrix::cli
