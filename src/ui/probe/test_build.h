#pragma once

#include <QObject>
#include <memory>

class QQuickWindow;

// What the test build of the application (tembrix-test) adds to the shipped one: the discovery
// guard and the UI probe. The shipped program links neither.
namespace tembrix::testbuild {

// Before anything else runs: keeps discovery inside the namespace a test made.
void start();

// The UI probe over the window, when TEMBRIX_UI_PROBE asks for it; null otherwise.
std::unique_ptr<QObject> watch(QQuickWindow *window);

} // namespace tembrix::testbuild
