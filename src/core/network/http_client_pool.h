#pragma once

#include <QSslConfiguration>
#include <QString>
#include <chrono>
#include <map>
#include <optional>
#include <vector>

namespace tembrix {

class HttpClientConnection;
class HttpClientExchange;

// State shared by a client and the coroutines of its requests, which keep it alive after the
// client object is gone.
class HttpClientCore
{
public:
    struct Pool
    {
        std::vector<HttpClientConnection *> connections;
        std::vector<HttpClientExchange *> waiting;
    };

    ~HttpClientCore();

    void closeAll(bool force);
    HttpClientConnection *takeIdle(const QString &key);
    bool canOpen(const QString &key) const;
    // A new connection in the pool, not yet started.
    HttpClientConnection *open(const QString &key);
    // Puts a connection back for reuse, or ends it when it cannot serve another request.
    void release(HttpClientConnection *connection, bool reusable);
    void remove(HttpClientConnection *connection);
    void wakeWaiters(const QString &key);
    int connectionCount() const;

    std::chrono::milliseconds connectTimeout{0};
    std::optional<QSslConfiguration> tls;
    std::optional<QString> expectedFingerprint;
    int maxConnectionsPerHost = 6;
    std::chrono::milliseconds idleTimeout{15000};
    bool closed = false;
    bool forceClosed = false;
    std::map<QString, Pool> pools;
};

} // namespace tembrix
