/*
 * Routes each request to the handler for its method and path, and turns a missing route or an
 * escaping exception into a JSON {"message"} answer unless the answer had already begun. readBody
 * gathers a body chunk by chunk and refuses it with 413 past its size limit or 503 past a shared
 * BodyBudget. A guard object gives the budget bytes back however the read ends, and the body is
 * then decoded as strict UTF-8. writeJson and writeEmpty write the answers for both handlers and
 * the router.
 */
#include "network/simple_server.h"

#include <QStringDecoder>
#include <algorithm>

namespace tembrix {

namespace {

json::Json messageBody(const QString &message)
{
    json::Json body = json::Json::object();
    body["message"] = json::utf8(message);
    return body;
}

} // namespace

SimpleServer::SimpleServer(std::vector<SimpleServerRoute> routes)
    : m_routes(std::move(routes))
{}

QCoro::Task<void> SimpleServer::handle(HttpRequest &request) const
{
    const QString method = request.method().toUpper();
    // Copied: the handler may outlive this router object.
    std::optional<HttpHandler> handler;
    for (const SimpleServerRoute &route : m_routes) {
        if (route.method == method && route.path == request.path()) {
            handler = route.handler;
            break;
        }
    }

    // The failure is recorded and its answer written after the try block, because C++ forbids
    // co_await inside a catch handler.
    std::optional<std::pair<int, QString>> failure;
    try {
        if (handler)
            co_await (*handler)(request);
        else
            co_await writeJson(request, 404, messageBody(QStringLiteral("Not found")));
    } catch (const HttpStatusError &e) {
        failure = std::pair(e.status(), e.text());
    } catch (const std::exception &e) {
        failure = std::pair(500, errorText(e));
    } catch (...) {
        failure = std::pair(500, QStringLiteral("Unknown error"));
    }
    if (!failure)
        co_return;
    try {
        co_await writeJson(request, failure->first, messageBody(failure->second));
    } catch (const std::exception &) {
        // The answer had already begun ("Header already sent"): nothing more can be said.
    }
}

bool BodyBudget::take(const QString &address, qint64 bytes)
{
    // operator[] inserts a zero entry for a new address, so a refusal that leaves it at zero
    // removes it again and refused addresses never pile up in the map. Example: with perAddress
    // 100 and 60 held, taking 50 gives 110 > 100, so it is refused and 60 stays.
    qint64 &mine = m_byAddress[address];
    if (m_used + bytes > m_total || mine + bytes > m_perAddress) {
        if (mine == 0)
            m_byAddress.remove(address);
        return false;
    }
    mine += bytes;
    m_used += bytes;
    return true;
}

void BodyBudget::give(const QString &address, qint64 bytes)
{
    m_used -= bytes;
    const auto it = m_byAddress.find(address);
    // An address whose count falls to zero or below is dropped, so the map keeps only addresses
    // that still hold bytes.
    if (it != m_byAddress.end() && (*it -= bytes) <= 0)
        m_byAddress.erase(it);
}

QCoro::Task<QString> SimpleServer::readBody(HttpRequest &request, qint64 maxBytes, std::shared_ptr<BodyBudget> budget)
{
    const QString tooLarge = QStringLiteral("Request body too large");
    const std::optional<qint64> declared = request.contentLength();
    // A declared length over the limit is refused before any byte is read.
    if (declared && *declared > maxBytes)
        throw HttpStatusError(413, tooLarge);

    // What this read holds of the budget, given back however it ends.
    struct Held
    {
        std::shared_ptr<BodyBudget> budget;
        QString address;
        qint64 bytes = 0;
        // Runs when the coroutine frame is destroyed, whether the read returned, threw or was
        // abandoned.
        ~Held()
        {
            if (budget)
                budget->give(address, bytes);
        }
    } held{budget, request.remoteAddress().value_or(QString())};

    QByteArray body;
    // A declared length is a claim, not bytes received: memory follows what arrives.
    if (declared)
        body.reserve(std::min<qint64>(*declared, 64 * 1024));
    while (const std::optional<QByteArray> chunk = co_await request.readChunk()) {
        // The size check comes before the budget, so an oversized chunk is a 413 that takes
        // nothing.
        if (body.size() + chunk->size() > maxBytes)
            throw HttpStatusError(413, tooLarge);
        if (budget) {
            if (!budget->take(held.address, chunk->size()))
                throw HttpStatusError(503, QStringLiteral("Too many requests at once"));
            // Counted only after a successful take, so the destructor gives back exactly what was
            // taken.
            held.bytes += chunk->size();
        }
        body += *chunk;
    }

    // Stateless: a sequence cut short at the end is an error, not left pending. The initial BOM
    // is kept so the text is exactly what was sent.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(body);
    if (decoder.hasError())
        throw DecodeError(QStringLiteral("Invalid UTF-8 in request body"));
    co_return text;
}

QCoro::Task<void> SimpleServer::writeJson(HttpRequest &request, int status, json::Json body)
{
    // Throws before writing anything; the router's last catch relies on this to stay silent.
    if (request.headersSent())
        throw TembrixError(QStringLiteral("Header already sent"));
    HttpHeaderList headers;
    headers.append({QByteArray("Content-Type"), QByteArray("application/json; charset=utf-8")});
    co_await request.respond(status, std::move(headers), json::dumpUtf8(body));
}

QCoro::Task<void> SimpleServer::writeEmpty(HttpRequest &request)
{
    co_await request.respond(200);
}

} // namespace tembrix
