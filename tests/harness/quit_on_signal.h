#pragma once

#include <initializer_list>

class QCoreApplication;

namespace tembrix::test {

// Quits the application's event loop when one of the signals arrives, so that a helper killed by
// its script still prints its figures and shuts its services down in order. The handler only
// writes to a pipe; the event loop reads it. False when the pipe could not be made.
bool quitOnSignals(QCoreApplication &app, std::initializer_list<int> numbers);

} // namespace tembrix::test
