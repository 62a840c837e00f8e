#pragma once

#include "base/json_read.h"
#include "network/http_server.h"

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <memory>
#include <vector>

namespace tembrix {

// One route: the method in upper case, the exact path, and the handler that answers.
struct SimpleServerRoute
{
    QString method;
    QString path;
    HttpHandler handler;
};

// An error the router answers with its own status instead of 500 (a body over its limit: 413).
class HttpStatusError : public TembrixError
{
public:
    HttpStatusError(int status, const QString &message)
        : TembrixError(message)
        , m_status(status)
    {}
    int status() const { return m_status; }

private:
    int m_status;
};

// Bytes that whole-body reads hold at once, per remote address and in all: many bodies sent
// slowly (and held short of their end) must not add up to more memory than this.
class BodyBudget
{
public:
    BodyBudget(qint64 perAddress, qint64 total)
        : m_perAddress(perAddress)
        , m_total(total)
    {}
    // False, taking nothing, when either bound would be passed.
    bool take(const QString &address, qint64 bytes);
    void give(const QString &address, qint64 bytes);
    qint64 used() const { return m_used; }

private:
    qint64 m_perAddress;
    qint64 m_total;
    qint64 m_used = 0;
    QHash<QString, qint64> m_byAddress;
};

// Matches a request to the first route with the same (upper-cased) method and exact path, and
// turns a missing route into 404 and an escaping error into 500, both as {"message": text}.
// Holds no state between requests.
class SimpleServer
{
public:
    // Generous for JSON: a proposal of ten thousand files fits many times over.
    static constexpr qint64 kDefaultMaxBodyBytes = 16 * 1024 * 1024;

    explicit SimpleServer(std::vector<SimpleServerRoute> routes);

    const std::vector<SimpleServerRoute> &routes() const { return m_routes; }

    // Completes when the request has been answered, or has failed after its answer began.
    QCoro::Task<void> handle(HttpRequest &request) const;

    // The whole body as strictly decoded UTF-8 text (malformed UTF-8 is a DecodeError). A body
    // over `maxBytes`, declared or streamed, raises HttpStatusError 413 before it is read whole.
    // With a budget, the bytes held count against it until the read ends; past it the read
    // raises HttpStatusError 503.
    static QCoro::Task<QString> readBody(HttpRequest &request, qint64 maxBytes = kDefaultMaxBodyBytes,
                                         std::shared_ptr<BodyBudget> budget = nullptr);
    // Answers `status` with the JSON text of `body`; raises "Header already sent" (and writes
    // nothing) when an answer was already given.
    static QCoro::Task<void> writeJson(HttpRequest &request, int status, json::Json body);
    // Answers 200 with no body and no content type.
    static QCoro::Task<void> writeEmpty(HttpRequest &request);

private:
    std::vector<SimpleServerRoute> m_routes;
};

} // namespace tembrix
