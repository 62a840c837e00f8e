#pragma once

#include "cli/cli.h"

namespace tembrix::cli {

// `tembrix receive [--yes]`: the receive server and a discovery run without a window, as a
// headless device. Asks on the terminal for every proposal (without a terminal it declines,
// unless --yes accepts them all); trusted devices are accepted at once. Prints where each
// received file was saved; runs until Ctrl-C.
Command receiveCommand();

} // namespace tembrix::cli
