#include "adapters/app_controller.h"
#include "app/app_services.h"
#include "app/init.h"
#include "app/shutdown.h"
#include "base/errors.h"
#include "cli/cli.h"
#include "host/single_instance.h"
#include "host/tray_icon.h"
#include "selection/share_intent_service.h"
#include "theme/theme.h"
#include "util/file_category.h"

#include <QApplication>
#include <QCoroTask>
#include <QDesktopServices>
#include <QDir>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <cstdio>

#ifdef TEMBRIX_TEST_BUILD
#include "probe/test_build.h"
#else
// The shipped program has neither the UI probe nor the discovery guard: tembrix-test is this
// file compiled with TEMBRIX_TEST_BUILD.
namespace tembrix::testbuild {
static void start() {}
static std::unique_ptr<QObject> watch(QQuickWindow *)
{
    return nullptr;
}
} // namespace tembrix::testbuild
#endif

Q_IMPORT_QML_PLUGIN(TembrixPlugin)

using namespace tembrix;

int main(int argc, char *argv[])
{
    testbuild::start();

    // The window and the command line share one preference store, found by these names.
    QCoreApplication::setOrganizationName(QStringLiteral("Tembrix"));
    QCoreApplication::setApplicationName(QStringLiteral("Tembrix"));
    // The one supported locale, whatever the host's.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    // A command runs without a window and needs no display: decided before any GUI exists.
    if (cli::wantsCommandLine(argc, argv))
        return cli::run(argc, argv);

    // A QApplication: the tray icon is a widget.
    QApplication app(argc, argv);
    // Ties the window to the installed desktop entry (its icon and name in docks and switchers).
    QGuiApplication::setDesktopFileName(QStringLiteral("tembrix"));

    // Qt has taken its own options by now; what is left names files to send. Relative paths are
    // this process's: a running instance has a working folder of its own.
    LaunchFiles launch = launchFilesFromArguments(app.arguments().mid(1), QDir::currentPath());
    launch.activationToken = qEnvironmentVariable("XDG_ACTIVATION_TOKEN", qEnvironmentVariable("DESKTOP_STARTUP_ID"));

    // One window per user: a later start hands its files to the running one and ends, before it
    // opens the preference store or makes an identity.
    SingleInstance instance;
    QString why;
    switch (instance.start(launch, &why)) {
    case SingleInstance::Start::handedOver:
        return 0;
    case SingleInstance::Start::handOverFailed:
        std::fprintf(stderr, "Tembrix is already running but did not take the files: %s\n", qPrintable(why));
        return 1;
    case SingleInstance::Start::standalone:
        std::fprintf(stderr, "Tembrix: %s; this window cannot receive files from later starts\n", qPrintable(why));
        break;
    case SingleInstance::Start::primary:
        break;
    }

    std::unique_ptr<AppServices> container;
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

    // The desktop's share channel: the files of this start now, later starts' files as they
    // come. The share service takes them once start-up reaches it.
    auto shareChannel = std::make_shared<DesktopShareChannel>();
    container->shareIntent().setChannel(shareChannel);
    shareChannel->share(launch.paths);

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
    const std::unique_ptr<QObject> probe = testbuild::watch(window);
    controller.startAfterFirstFrame(window);

    // What a start left out is said on the home page, where the files it took show up.
    const auto notify = [&controller, window](const QString &text) {
        if (text.isEmpty())
            return;
        const auto show = [&controller, text] { controller.navigation()->showNotice(text); };
        if (controller.homeShown())
            show();
        else
            QObject::connect(&controller, &AppController::homeShownChanged, window, show, Qt::SingleShotConnection);
    };
    notify(launchFilesNotice(launch));
    QObject::connect(&instance, &SingleInstance::launched, &controller, [&](const LaunchFiles &files) {
        shareChannel->share(files.paths);
        notify(launchFilesNotice(files));
        // The later start's token lets the window come forward where focus stealing is
        // prevented; the platform takes it from the environment when the window is activated.
        if (!files.activationToken.isEmpty()) {
            qputenv("XDG_ACTIVATION_TOKEN", files.activationToken.toUtf8());
            qputenv("DESKTOP_STARTUP_ID", files.activationToken.toUtf8());
        }
        controller.bringToFront();
    });

    // Closing the window quits only once the receive server has stopped, so the event loop is
    // still there for the held proposals to write their answers. Where the desktop has a tray,
    // closing the window leaves Tembrix receiving there until "Quit".
    const std::unique_ptr<TrayIcon> tray = TrayIcon::createIfAvailable(*container, controller);
    bool quitting = false;
    const auto quit = [&container, &app, &quitting] {
        if (std::exchange(quitting, true))
            return;
        QCoro::connect(shutdown(*container), &app, [] { QCoreApplication::quit(); });
    };
    app.setQuitOnLastWindowClosed(false);
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &controller, [&tray, &quit] {
        if (!tray || !tray->keepsRunning())
            quit();
    });
    if (tray)
        QObject::connect(tray.get(), &TrayIcon::quitRequested, &controller, quit);
    QObject::connect(&controller, &AppController::quitRequested, &controller, quit);
    return app.exec();
}
