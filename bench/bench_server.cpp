// Serves a fixed info answer through the real server and router on 127.0.0.1, for
// bench_http_info.sh. Prints "port <n>" once listening; runs until killed.
//
//   bench_server [--port N] [--info-file PATH]
//
// --info-file writes the exact answer bytes to PATH so a reference server can serve the same.

#include "base/json_read.h"
#include "network/http_server.h"
#include "network/simple_server.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>

using namespace tembrix;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    quint16 port = 0;
    QString infoFile;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--port"))
            port = static_cast<quint16>(args[i + 1].toUInt());
        else if (args[i] == QLatin1String("--info-file"))
            infoFile = args[i + 1];
    }

    json::Json info = json::Json::object();
    info["alias"] = "Bench Device";
    info["version"] = "2.1";
    info["fingerprint"] = std::string(64, 'a');
    info["deviceModel"] = "Linux";
    info["deviceType"] = "desktop";
    info["download"] = false;

    if (!infoFile.isEmpty()) {
        QFile out(infoFile);
        if (!out.open(QIODevice::WriteOnly) || out.write(json::dumpUtf8(info)) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(infoFile));
            return 1;
        }
    }

    std::vector<SimpleServerRoute> routes;
    routes.push_back({QStringLiteral("GET"), QStringLiteral("/api/tembrix/v2/info"),
                      [info](HttpRequest &request) { return SimpleServer::writeJson(request, 200, info); }});
    const SimpleServer router(std::move(routes));
    HttpServer server([&router](HttpRequest &request) { return router.handle(request); });
    try {
        server.listen(port, std::nullopt, QHostAddress(QHostAddress::LocalHost));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", qPrintable(errorText(e)));
        return 1;
    }
    std::printf("port %u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);
    return app.exec();
}
