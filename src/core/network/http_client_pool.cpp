/*
 * Keeps one pool per key of live connections plus the exchanges waiting for one. A request first
 * tries takeIdle, then open while canOpen allows, otherwise waits and is woken by wakeWaiters.
 * Finished connections come back through release, which either idles them or removes them. Removal
 * and shutdown both defer deletion with deleteLater.
 */
#include "network/http_client_pool.h"

#include "network/http_client_connection.h"

#include <algorithm>

namespace tembrix {

HttpClientCore::~HttpClientCore()
{
    // Only connections are ended here; waiting exchanges are not failed.
    for (auto &[key, pool] : pools) {
        for (HttpClientConnection *connection : pool.connections) {
            connection->shutdown();
            connection->deleteLater();
        }
    }
}

void HttpClientCore::closeAll(bool force)
{
    closed = true;
    // forceClosed stays set once any call forced it.
    forceClosed = forceClosed || force;
    for (auto &[key, pool] : pools) {
        // Copies: failing a connection can take it out of the pool.
        const auto connections = pool.connections;
        for (HttpClientConnection *connection : connections) {
            // Without force, connections still serving a request finish it first.
            if (force || !connection->hasExchange())
                connection->fail(HttpFailure::closed, QStringLiteral("HTTP client was closed"));
        }
        if (force) {
            const auto waiting = pool.waiting;
            for (HttpClientExchange *exchange : waiting)
                exchange->fail(HttpFailure::closed, QStringLiteral("HTTP client was closed"));
        }
    }
}

HttpClientConnection *HttpClientCore::takeIdle(const QString &key)
{
    auto it = pools.find(key);
    if (it == pools.end())
        return nullptr;
    // The connection stays in the pool; the caller must attach an exchange before yielding, or
    // another waiter may take it too.
    for (HttpClientConnection *connection : it->second.connections) {
        if (!connection->hasExchange() && connection->phase() == HttpClientConnection::Phase::ready)
            return connection;
    }
    return nullptr;
}

bool HttpClientCore::canOpen(const QString &key) const
{
    auto it = pools.find(key);
    // Counts connecting and busy connections too, so with the limit of 6 a seventh request waits.
    return it == pools.end() || int(it->second.connections.size()) < maxConnectionsPerHost;
}

HttpClientConnection *HttpClientCore::open(const QString &key)
{
    auto *connection = new HttpClientConnection(this, key);
    pools[key].connections.push_back(connection);
    return connection;
}

void HttpClientCore::release(HttpClientConnection *connection, bool reusable)
{
    // A freed idle connection lets one woken waiter reuse it.
    if (reusable && !closed && connection->phase() == HttpClientConnection::Phase::ready) {
        connection->detachIdle();
        wakeWaiters(connection->key());
        return;
    }
    connection->detach();
    connection->shutdown();
    remove(connection);
}

void HttpClientCore::remove(HttpClientConnection *connection)
{
    // Copied, so the key outlives any change to the connection.
    const QString key = connection->key();
    auto it = pools.find(key);
    if (it != pools.end()) {
        auto &list = it->second.connections;
        list.erase(std::remove(list.begin(), list.end(), connection), list.end());
    }
    connection->shutdown();
    connection->deleteLater();
    // A freed slot may let a waiter open a new connection; the emptied pool entry is kept.
    wakeWaiters(key);
}

void HttpClientCore::wakeWaiters(const QString &key)
{
    auto it = pools.find(key);
    if (it == pools.end())
        return;
    for (HttpClientExchange *exchange : it->second.waiting)
        exchange->notify();
}

int HttpClientCore::connectionCount() const
{
    int count = 0;
    for (const auto &[key, pool] : pools)
        count += int(pool.connections.size());
    return count;
}

} // namespace tembrix
