#pragma once

#include "cli/cli.h"

namespace tembrix::cli {

// `tembrix devices [--timeout SECONDS] [--count N]`: starts the receive server without a window,
// runs one discovery run, keeps listening until the run has ended and SECONDS (3 by default)
// have passed since it began, or until N devices are listed, then prints the nearby devices, one
// a line: alias, type, address, port, protocol and fingerprint, separated by tabs.
Command devicesCommand();

} // namespace tembrix::cli
