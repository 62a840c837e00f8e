#pragma once

// Shared by the fuzz targets: one quiet, isolated application object for the whole run.
// Each target is built twice: against libFuzzer (the fuzzing configuration) and against
// replay_main.cpp, which feeds it the kept inputs as an ordinary test.

#include "base/logging.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace tembrix::fuzz {

inline void quietMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "qFatal: %s\n", qPrintable(message));
        std::abort();
    }
}

// Keeps the run off the user's settings and folders and its output free of log lines (they
// would drown the fuzzer's own report).
inline void initApplication(int *argc, char ***argv)
{
    static int appArgc = 1;
    static char name[] = "tembrix-fuzz";
    static char *appArgv[] = {name, nullptr};
    (void)argc;
    (void)argv;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    qInstallMessageHandler(quietMessages);
    static QCoreApplication app(appArgc, appArgv);
    logging::setSink([](const QString &) {});
}

// A property of the code under test does not hold: reported like a crash, input kept.
[[noreturn]] inline void violated(const char *what)
{
    std::fprintf(stderr, "fuzz property violated: %s\n", what);
    std::abort();
}

} // namespace tembrix::fuzz
