#include "network/transfer_client.h"

#include "base/json_read.h"
#include "base/platform_errors.h"
#include "network/http_client_factory.h"
#include "network/http_client_url.h"
#include "network/upload_resume.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUrl>
#include <algorithm>

namespace tembrix {

namespace {

const QByteArray jsonType = QByteArrayLiteral("application/json; charset=utf-8");
const QByteArray octetStream = QByteArrayLiteral("application/octet-stream");

QUrl routeUrl(const Device &device, const QString &route, const UrlQueryItems &query = {})
{
    return deviceUrl(device, apiPrefix + route, query);
}

// An answer body as text; a peer that sends malformed UTF-8 has sent no valid answer.
QString strictUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw DecodeError(QStringLiteral("The answer is not valid UTF-8"));
    return text;
}

// {"message": "Cancelled"}: the answer of a receiver that ended the transfer.
bool isCancelledAnswer(const QByteArray &body)
{
    const nlohmann::json answer = nlohmann::json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (!answer.is_object())
        return false;
    const auto message = answer.find("message");
    return message != answer.end() && message->is_string() && message->get<std::string>() == "Cancelled";
}

// A file on disk read as exactly `expected` bytes. Running short, or finding more once those are
// read, is a read error: the receiver must never get a file of another length as complete, so
// the request fails before its last bytes go out.
class FileBody : public QIODevice
{
public:
    FileBody(const QString &path, const QString &name, qint64 expected)
        : m_file(path)
        , m_name(name)
        , m_expected(expected)
    {}

    // Raises FileSystemError when the file cannot be read or no longer has its announced size.
    void openOrThrow()
    {
        if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            throw FileSystemError(QStringLiteral("Cannot read %1: %2").arg(m_name, m_file.errorString()),
                                  m_file.fileName());
        const qint64 actual = m_file.size();
        if (actual != m_expected)
            throw FileSystemError(changedMessage(actual), m_file.fileName());
        QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_expected; }

    bool seek(qint64 pos) override
    {
        if (pos > m_expected || !m_file.seek(pos) || !QIODevice::seek(pos))
            return false;
        m_read = pos;
        return true;
    }

    const QString &problem() const { return m_problem; }
    QString path() const { return m_file.fileName(); }
    int handle() const { return m_file.handle(); }

    // Why a body sent from the file by the kernel (which bypasses readData) failed: the file no
    // longer has its announced size, or else the reason the transport gave.
    QString problemAfter(const QString &reason) const
    {
        if (!m_problem.isEmpty())
            return m_problem;
        const qint64 actual = m_file.size();
        if (actual != m_expected)
            return changedMessage(actual);
        return QStringLiteral("Cannot read %1: %2").arg(m_name, reason);
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (!m_problem.isEmpty())
            return -1;
        const qint64 want = std::min(maxSize, m_expected - m_read);
        if (want <= 0)
            return 0;
        const qint64 got = m_file.read(data, want);
        if (got < 0)
            return fail(QStringLiteral("Cannot read %1: %2").arg(m_name, m_file.errorString()));
        if (got == 0)
            return fail(changedMessage(m_read));
        m_read += got;
        if (m_read == m_expected && m_file.size() > m_expected)
            return fail(changedMessage(m_file.size()));
        return got;
    }

    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QString changedMessage(qint64 actual) const
    {
        return QStringLiteral("%1 changed after it was selected: %2 bytes instead of %3")
            .arg(m_name)
            .arg(actual)
            .arg(m_expected);
    }

    qint64 fail(const QString &problem)
    {
        m_problem = problem;
        setErrorString(problem);
        return -1;
    }

    QFile m_file;
    QString m_name;
    qint64 m_expected;
    qint64 m_read = 0;
    QString m_problem;
};

// In-memory content; QBuffer reads the shared buffer in place, slice by slice.
class BytesBody : public QBuffer
{
public:
    explicit BytesBody(QByteArray bytes)
        : m_bytes(std::move(bytes))
    {
        setBuffer(&m_bytes);
        open(QIODevice::ReadOnly);
    }

private:
    QByteArray m_bytes;
};

} // namespace

UploadSession::UploadSession(std::unique_ptr<HttpClient> client, Device device, QString sessionId, TokenMap files)
    : m_client(std::move(client))
    , m_device(std::move(device))
    , m_sessionId(std::move(sessionId))
    , m_files(std::move(files))
    , m_stallTimeout(TransferClient::kUploadStallTimeout)
    , m_finishTimeout(TransferClient::kUploadFinishTimeout)
{}

std::unique_ptr<QIODevice> UploadSession::openFileStream(const CrossFile &file)
{
    if (file.bytes)
        return std::make_unique<BytesBody>(*file.bytes);
    if (file.path && !file.path->isEmpty()) {
        auto body = std::make_unique<FileBody>(*file.path, file.name, file.size);
        body->openOrThrow();
        return body;
    }
    throw StateError(QStringLiteral("File has no path or bytes: ") + file.name);
}

QCoro::Task<void> UploadSession::uploadFile(CrossFile file, std::function<void(double)> onProgress,
                                            std::function<bool()> isCancelled, QString token,
                                            std::function<void()> onFinishing)
{
    if (m_closed)
        throw StateError(QStringLiteral("Upload session is closed"));
    // The session id and token come from the receiver: encoded, they stay one value each.
    const QUrl url = routeUrl(m_device, QStringLiteral("/upload"),
                              {{QStringLiteral("sessionId"), m_sessionId},
                               {QStringLiteral("fileId"), file.id},
                               {QStringLiteral("token"), token}});

    std::unique_ptr<QIODevice> body = openFileStream(file);
    // The in-memory content's length is its own; a path's is what was announced.
    const qint64 length = file.bytes ? qint64(file.bytes->size()) : file.size;
    const bool again = m_begun.contains(file.id);
    m_begun.insert(file.id);
    const qint64 offset = m_resumesUploads && again ? co_await agreeOffset(file, token, length) : 0;
    if (offset > 0 && !body->seek(offset))
        throw FileSystemError(QStringLiteral("Cannot read %1 from byte %2").arg(file.name).arg(offset),
                              file.path.value_or(QString()));

    HttpClientRequest request;
    request.method = QByteArrayLiteral("POST");
    request.url = url;
    request.headers = {{QByteArrayLiteral("Content-Type"), octetStream}};
    if (offset > 0)
        request.headers.append({upload_resume::offsetHeader, QByteArray::number(offset)});
    request.bodyDevice = body.get();
    request.bodyLength = length - offset;
    request.chunkSize = kChunkSize;
    auto *fileBody = dynamic_cast<FileBody *>(body.get());
    if (fileBody)
        request.bodyFile = HttpFileRange{fileBody->handle(), offset};
    // No response time-out (a large file takes as long as it takes), but a peer that stops
    // taking bytes must not leave the upload waiting forever.
    request.stallTimeout = m_stallTimeout;
    // After the last byte the receiver stores the file before it answers, and no byte moves
    // meanwhile: that is no stall.
    request.answerTimeout = m_finishTimeout;
    request.onBodyWritten = std::move(onFinishing);
    request.onBodyProgress = [&](qint64 sent) {
        if (file.size > 0)
            onProgress(double(offset + sent) / double(file.size));
        // Asked before the next chunk; after the last one there is nothing left to stop.
        if (offset + sent < length && isCancelled())
            throw SessionCancelledException();
    };
    if (isCancelled())
        throw SessionCancelledException();

    HttpClientResponse response;
    try {
        response = co_await m_client->send(std::move(request));
    } catch (const HttpTransportException &e) {
        // Only the file can fail a body: its reads, or its length.
        if (e.failure() == HttpFailure::requestBody && fileBody)
            throw FileSystemError(fileBody->problemAfter(e.message()), fileBody->path());
        throw;
    }
    // A receiver of ours can end an accepted transfer: it answers the uploads 403 "Cancelled".
    if (response.statusCode == 403 && isCancelledAnswer(response.body))
        throw SessionCancelledException();
    if (response.statusCode != 200) {
        throw HttpException(
            QStringLiteral("Upload failed (%1): %2").arg(response.statusCode).arg(QString::fromUtf8(response.body)),
            url.toString(), response.statusCode);
    }
}

QCoro::Task<std::optional<qint64>> UploadSession::askOffset(const QUrl &url)
{
    HttpClientRequest request;
    request.method = QByteArrayLiteral("POST");
    request.url = url;
    request.responseTimeout = m_stallTimeout;
    const HttpClientResponse response = co_await m_client->send(std::move(request));
    if (response.statusCode == 404)
        co_return std::nullopt;
    // Any other refusal is the receiver's answer about this file: the upload ends as the upload
    // itself would have ended.
    if (response.statusCode != 200) {
        throw HttpException(
            QStringLiteral("Upload failed (%1): %2").arg(response.statusCode).arg(QString::fromUtf8(response.body)),
            url.toString(), response.statusCode);
    }
    const nlohmann::json answer =
        nlohmann::json::parse(response.body.constBegin(), response.body.constEnd(), nullptr, false);
    if (!answer.is_object())
        co_return std::nullopt;
    const auto offset = answer.find("offset");
    if (offset == answer.end() || !offset->is_number_integer())
        co_return std::nullopt;
    co_return offset->get<qint64>();
}

QCoro::Task<qint64> UploadSession::agreeOffset(const CrossFile &file, const QString &token, qint64 length)
{
    const UrlQueryItems query = {{QStringLiteral("sessionId"), m_sessionId},
                                 {QStringLiteral("fileId"), file.id},
                                 {QStringLiteral("token"), token}};
    const QString route = QString::fromLatin1(upload_resume::route);
    const std::optional<qint64> held = co_await askOffset(routeUrl(m_device, route, query));
    // What the receiver claims is checked like any answer: only a part of this file counts.
    if (!held || *held <= 0 || *held > length)
        co_return 0;
    const QString digest = co_await upload_resume::prefixDigest(file.bytes, file.path.value_or(QString()), *held);
    UrlQueryItems confirm = query;
    confirm.append({QStringLiteral("offset"), QString::number(*held)});
    confirm.append({QStringLiteral("sha256"), digest});
    const std::optional<qint64> agreed = co_await askOffset(routeUrl(m_device, route, confirm));
    co_return agreed &&*agreed == *held ? *held : 0;
}

void UploadSession::close(bool force)
{
    if (m_closed)
        return;
    m_closed = true;
    m_client->close(force);
}

TransferClient::TransferClient(SecurityContextReader readSecurityContext)
    : m_readSecurityContext(std::move(readSecurityContext))
{}

std::unique_ptr<HttpClient> TransferClient::createClient(bool https, const QString &fingerprint) const
{
    return createClient(https, fingerprint, m_connectTimeout);
}

std::unique_ptr<HttpClient> TransferClient::createClient(bool https, const QString &fingerprint,
                                                         std::chrono::milliseconds connectTimeout) const
{
    std::optional<StoredSecurityContext> context;
    if (https) {
        context = m_readSecurityContext ? m_readSecurityContext() : std::nullopt;
        if (!context)
            throw StateError(QStringLiteral("HTTPS is enabled but no security context is available"));
    }
    return createHttpClient(connectTimeout, https, context, fingerprint);
}

std::unique_ptr<HttpClient> TransferClient::createSessionClient(bool https, const QString &fingerprint) const
{
    auto client = createClient(https, fingerprint);
    client->setMaxConnectionsPerHost(kSessionConnectionsPerHost);
    client->setIdleTimeout(kSessionIdleTimeout);
    return client;
}

QCoro::Task<std::unique_ptr<UploadSession>> TransferClient::openUploadSession(QList<CrossFile> files, RegisterDto info,
                                                                              Device device)
{
    std::unique_ptr<HttpClient> client = createSessionClient(device.https, device.fingerprint);
    const std::shared_ptr<PendingSlot> pending = m_pending;
    pending->client = client.get();
    const QUrl url = routeUrl(device, QStringLiteral("/prepare-upload"));

    std::exception_ptr error;
    try {
        PrepareUploadRequestDto proposal;
        proposal.info = std::move(info);
        for (const CrossFile &f : files)
            proposal.files.insert(f.id, FileDto{f.id, f.name, f.size, f.mimeType, std::nullopt});
        json::Json proposalJson = proposal.toJson();
        proposalJson["info"][upload_resume::key] = upload_resume::version;

        HttpClientRequest request;
        request.method = QByteArrayLiteral("POST");
        request.url = url;
        request.headers = {{QByteArrayLiteral("Content-Type"), jsonType}};
        request.body = json::dumpUtf8(proposalJson);
        request.responseTimeout = m_decisionTimeout;
        const HttpClientResponse response = co_await client->send(std::move(request));
        if (response.statusCode != 200) {
            client->close(true);
            // Any body: a refusal stays a refusal (its status is what counts) whatever its text.
            throw HttpException(QStringLiteral("Prepare upload failed (%1): %2")
                                    .arg(response.statusCode)
                                    .arg(QString::fromUtf8(response.body)),
                                url.toString(), response.statusCode);
        }
        const QString body = strictUtf8(response.body);
        const json::Json answerJson = json::parse(body);
        PrepareUploadResponseDto answer = PrepareUploadResponseDto::fromJson(answerJson);
        const auto resumes = answerJson.find(upload_resume::key);
        const bool resumesUploads =
            resumes != answerJson.end() && resumes->is_number_integer() && *resumes == upload_resume::version;
        // From here on the client belongs to the session.
        if (pending->client == client.get())
            pending->client = nullptr;
        auto session = std::make_unique<UploadSession>(std::move(client), std::move(device),
                                                       std::move(answer.sessionId), std::move(answer.files));
        session->setStallTimeout(m_stallTimeout);
        session->setFinishTimeout(m_finishTimeout);
        session->setResumesUploads(resumesUploads);
        co_return session;
    } catch (const SessionCancelledException &) {
        throw;
    } catch (...) {
        error = std::current_exception();
    }
    // Every other failure: the client goes at once, and a proposal broken by abortPrepareUpload
    // (which emptied the slot) counts as cancelled, whatever the broken exchange reported.
    const bool aborted = pending->client == nullptr;
    if (pending->client == client.get())
        pending->client = nullptr;
    if (client)
        client->close(true);
    if (aborted)
        throw SessionCancelledException();
    std::rethrow_exception(error);
}

void TransferClient::abortPrepareUpload()
{
    if (HttpClient *client = std::exchange(m_pending->client, nullptr))
        client->close(true);
}

QCoro::Task<void> TransferClient::cancelSession(Device device, std::optional<QString> sessionId,
                                                std::optional<QString> senderFingerprint)
{
    const UrlQueryItems query = {sessionId
                                     ? std::pair(QStringLiteral("sessionId"), *sessionId)
                                     : std::pair(QStringLiteral("fingerprint"), senderFingerprint.value_or(QString()))};
    std::unique_ptr<HttpClient> client =
        createClient(device.https, device.fingerprint, std::min(m_connectTimeout, kCancelConnectTimeout));
    HttpClientRequest request;
    request.method = QByteArrayLiteral("POST");
    request.url = routeUrl(device, QStringLiteral("/cancel"), query);
    // A receiver that takes the request and never answers must not hold a cancel up.
    request.responseTimeout = kCancelResponseTimeout;
    std::exception_ptr error;
    try {
        co_await client->send(std::move(request));
    } catch (...) {
        error = std::current_exception();
    }
    client->close(true);
    if (error)
        std::rethrow_exception(error);
}

} // namespace tembrix
