#include "adapters/app_controller.h"
#include "base/errors.h"
#include "cli/cli.h"
#include "config/init.h"
#include "config/shutdown.h"
#include "probe/ui_probe.h"
#include "provider/service_container.h"
#include "theme/theme.h"
#include "util/file_category.h"

#include <QCoroTask>
#include <QtQml/qqmlextensionplugin.h>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <cstdio>

Q_IMPORT_QML_PLUGIN(TembrixPlugin)

using namespace tembrix;

int main(int argc, char *argv[])
{
    // The window and the command line share one preference store, found by these names.
    QCoreApplication::setOrganizationName(QStringLiteral("Tembrix"));
    QCoreApplication::setApplicationName(QStringLiteral("Tembrix"));
    // The one supported locale, whatever the host's.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    // A command runs without a window and needs no display: decided before any GUI exists.
    if (cli::wantsCommandLine(argc, argv))
        return cli::run(argc, argv);

    QGuiApplication app(argc, argv);

    std::unique_ptr<ServiceContainer> container;
    try {
        container = preInit();
    } catch (const std::exception &e) {
        // Without the preference store or an identity there is nothing to show.
        std::fprintf(stderr, "Tembrix could not start: %s\n", qPrintable(errorText(e)));
        return 1;
    }

    // Received files open in the desktop's default application for their type.
    setFileOpener([](const QString &path, const QString &) {
        const bool done = QDesktopServices::openUrl(QUrl::fromLocalFile(path));
        return HostOpenResult{
            done, done ? std::nullopt
                       : std::optional<QString>(QStringLiteral("No application could be started for this file"))};
    });

    QQuickStyle::setStyle(QStringLiteral("Material"));
    Theme::installFonts();

    // Declared after the container so that every screen is gone before the services are.
    AppController controller(*container);
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Tembrix/TembrixApp.qml")));
    auto *window =
        engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (!window) {
        std::fprintf(stderr, "Tembrix could not start: the main window failed to load\n");
        return 1;
    }

    // The probe watches frames before the second start-up phase is hooked, so it sees the splash.
    const std::unique_ptr<UiProbe> probe = UiProbe::fromEnvironment(window);
    controller.startAfterFirstFrame(window);

    // Closing the window quits only once the receive server has stopped, so the event loop is
    // still there for the held proposals to write their answers.
    app.setQuitOnLastWindowClosed(false);
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &controller, [&container, &app] {
        QCoro::connect(shutdown(*container), &app, [] { QCoreApplication::quit(); });
    });
    return app.exec();
}
