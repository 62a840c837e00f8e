// The real receive service on its own, for bench_upload.sh: a fresh preference store and
// downloads folder under --dir, the given sender fingerprint trusted, HTTP or HTTPS.
// Prints "port <n>" once listening; runs until killed.
//
//   bench_receiver --dir PATH --trust FINGERPRINT [--port N] [--https]

#include "config/init.h"
#include "config/service_container.h"
#include "provider/device_preferences_service.h"
#include "provider/network/server_service.h"
#include "provider/settings_service.h"
#include "util/file_saver.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

using namespace tembrix;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString dir, trust;
    int port = 53317;
    bool https = false;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--https"))
            https = true;
        else if (i + 1 < args.size() && args[i] == QLatin1String("--dir"))
            dir = args[++i];
        else if (i + 1 < args.size() && args[i] == QLatin1String("--trust"))
            trust = args[++i];
        else if (i + 1 < args.size() && args[i] == QLatin1String("--port"))
            port = args[++i].toInt();
    }
    if (dir.isEmpty()) {
        std::fprintf(stderr, "usage: bench_receiver --dir PATH --trust FINGERPRINT [--port N] [--https]\n");
        return 2;
    }
    auto container = preInit(dir + QStringLiteral("/config/Tembrix.conf"));
    container->set<FileSaver>(std::make_unique<FileSaver>(dir + QStringLiteral("/downloads")));
    container->get<SettingsService>().setPort(port);
    container->get<SettingsService>().setHttps(https);
    if (!trust.isEmpty())
        container->get<DevicePreferencesService>().setTrusted(trust, true);
    auto &server = container->get<ServerService>();
    QTimer::singleShot(0, &app, [&] {
        QCoro::connect(server.startServer(), &app, [&] {
            if (!server.state().running) {
                std::fprintf(stderr, "server did not start\n");
                app.exit(1);
                return;
            }
            std::printf("port %d\n", int(server.boundPort()));
            std::fflush(stdout);
        });
    });
    return app.exec();
}
