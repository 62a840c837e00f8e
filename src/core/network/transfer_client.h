#pragma once

#include "model/cross_file.h"
#include "model/device.h"
#include "model/dto/file_dto.h"
#include "model/dto/register_dto.h"
#include "model/stored_security_context.h"
#include "network/http_client.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QIODevice;
class QUrl;

namespace tembrix {

inline const QString apiPrefix = QStringLiteral("/api/tembrix/v2");

// One accepted proposal: the receiver's session id, its token per admitted file, and the client
// through which the proposal went and every upload of the session goes.
class UploadSession
{
public:
    // In-memory content goes out in slices of this size; files on disk in blocks of it.
    static constexpr qint64 kChunkSize = 0x40000;

    UploadSession(std::unique_ptr<HttpClient> client, Device device, QString sessionId, TokenMap files);
    UploadSession(const UploadSession &) = delete;
    UploadSession &operator=(const UploadSession &) = delete;

    const Device &device() const { return m_device; }
    const QString &sessionId() const { return m_sessionId; }
    // File id → upload token; a file without one was not admitted.
    const TokenMap &files() const { return m_files; }
    bool isClosed() const { return m_closed; }
    // Whether the receiver answered the proposal as a copy of Tembrix that takes a broken upload
    // up where it stopped (network/upload_resume.h). Only then does a second upload of a file ask
    // how much the receiver holds and send just the rest.
    bool resumesUploads() const { return m_resumesUploads; }
    void setResumesUploads(bool resumes) { m_resumesUploads = resumes; }

    // Streams the file as the body of one upload; completes when the receiver answered 200. When
    // the receiver resumes uploads and this file was begun before in this session, first agrees
    // with it on what it holds, then sends only the rest (the fractions count the whole file).
    // `onProgress` gets the fraction handed to the connection after each chunk (not for a file
    // of size 0); `isCancelled` is asked before each chunk and ends the upload with
    // SessionCancelledException. Exactly `file.size` bytes are sent or the upload fails: a file on
    // disk that is gone, shorter or longer than announced fails with a FileSystemError naming it.
    // `onFinishing` is called once every byte is out and the receiver is storing the file.
    QCoro::Task<void> uploadFile(CrossFile file, std::function<void(double)> onProgress,
                                 std::function<bool()> isCancelled, QString token,
                                 std::function<void()> onFinishing = {});

    // How long an upload may go without a byte moving, while bytes are left to send, before it
    // fails with HttpFailure::responseTimeout.
    void setStallTimeout(std::chrono::milliseconds timeout) { m_stallTimeout = timeout; }
    // How long the receiver may take to answer once every byte is out.
    void setFinishTimeout(std::chrono::milliseconds timeout) { m_finishTimeout = timeout; }

    // Ends the session's client: at once when forced (uploads in flight fail), otherwise once
    // the requests in flight have finished. Later calls do nothing.
    void close(bool force);

    // The body of one upload: the in-memory bytes, else the file at `path`
    // held to exactly `size` bytes. Raises StateError "File has no path or bytes: <name>" or a
    // FileSystemError when the file cannot be opened or no longer has its announced size.
    static std::unique_ptr<QIODevice> openFileStream(const CrossFile &file);

private:
    // The offset the receiver agreed to take the file up at: 0 unless it holds a prefix whose
    // SHA-256 matches ours. Its 404 means it keeps nothing for this token.
    QCoro::Task<qint64> agreeOffset(const CrossFile &file, const QString &token, qint64 length);
    QCoro::Task<std::optional<qint64>> askOffset(const QUrl &url);

    std::unique_ptr<HttpClient> m_client;
    Device m_device;
    QString m_sessionId;
    TokenMap m_files;
    std::chrono::milliseconds m_stallTimeout;
    std::chrono::milliseconds m_finishTimeout;
    bool m_closed = false;
    bool m_resumesUploads = false;
    QSet<QString> m_begun; // ids of files with an upload begun in this session
};

// The sending side of the transfer protocol: proposes files, uploads them through an
// UploadSession, asks a receiver to drop a session. Decides nothing about retries, progress or
// messages; the send service does.
class TransferClient
{
public:
    // This device's identity as held at the moment of the call, or none when none is loaded.
    using SecurityContextReader = std::function<std::optional<StoredSecurityContext>()>;

    static constexpr std::chrono::milliseconds kConnectTimeout{30'000};
    static constexpr int kSessionConnectionsPerHost = 6;
    static constexpr std::chrono::milliseconds kSessionIdleTimeout{30'000};
    static constexpr std::chrono::milliseconds kCancelResponseTimeout{2'000};
    // A cancel goes out when a send ends, often because the peer is gone: it must not hold
    // the end up for a full connect time-out.
    static constexpr std::chrono::milliseconds kCancelConnectTimeout{2'000};
    // An upload that moves no byte for this long has lost its peer. Even a slow link drains
    // the socket buffers (a few MiB at most) well within it.
    static constexpr std::chrono::milliseconds kUploadStallTimeout{30'000};
    // Once the last byte of a file is out, the receiver flushes it to its storage before it
    // answers; a large file on a slow disk takes minutes.
    static constexpr std::chrono::milliseconds kUploadFinishTimeout{300'000};
    // A receiver's user has 300 s to decide on a proposal; a receiver that has not answered a
    // little after that never will.
    static constexpr std::chrono::milliseconds kDecisionTimeout{310'000};

    explicit TransferClient(SecurityContextReader readSecurityContext);
    TransferClient(const TransferClient &) = delete;
    TransferClient &operator=(const TransferClient &) = delete;

    // The client of one cancel request, and the one client a proposal and its uploads share
    // (kept alive across requests). Raise StateError "HTTPS is enabled but no security context is
    // available" for an HTTPS device without an identity.
    std::unique_ptr<HttpClient> createClient(bool https, const QString &fingerprint) const;
    std::unique_ptr<HttpClient> createSessionClient(bool https, const QString &fingerprint) const;

    // Proposes `files` to `device` and waits for its decision, which can take minutes (at most
    // the decision time-out). Fails with HttpException "Prepare upload failed (<status>): <body>"
    // for any answer but 200, with the DecodeError of a 200 answer of the wrong shape, with the
    // transport's own error (HttpFailure::responseTimeout when no decision came in time), or with
    // SessionCancelledException when abortPrepareUpload broke it.
    QCoro::Task<std::unique_ptr<UploadSession>> openUploadSession(QList<CrossFile> files, RegisterDto info,
                                                                  Device device);

    // Breaks the proposal in flight, if any; sends nothing.
    void abortPrepareUpload();

    // Asks `device` to drop a session: by `sessionId` when given, else by this device's
    // fingerprint (a proposal still waiting). Completes with the answer's head; its status is
    // not looked at. A transport failure is passed on. Short time-outs on both the connect and
    // the answer keep a vanished peer from holding up the end of a send.
    QCoro::Task<void> cancelSession(Device device, std::optional<QString> sessionId,
                                    std::optional<QString> senderFingerprint);

    // Tests bring the connect time-out down to reach unreachable peers quickly.
    void setConnectTimeout(std::chrono::milliseconds timeout) { m_connectTimeout = timeout; }
    // Tests bring the upload stall time-out down to see a silent peer fail quickly; applies to
    // sessions opened afterwards.
    void setStallTimeout(std::chrono::milliseconds timeout) { m_stallTimeout = timeout; }
    // Tests bring the wait for a receiver's answer after the last byte down; applies to sessions
    // opened afterwards.
    void setFinishTimeout(std::chrono::milliseconds timeout) { m_finishTimeout = timeout; }
    // The longest wait for a proposal's answer; tests bring it down.
    void setDecisionTimeout(std::chrono::milliseconds timeout) { m_decisionTimeout = timeout; }
    std::chrono::milliseconds decisionTimeout() const { return m_decisionTimeout; }

private:
    std::unique_ptr<HttpClient> createClient(bool https, const QString &fingerprint,
                                             std::chrono::milliseconds connectTimeout) const;

    // The proposal's client while it is in flight; shared with the proposal's coroutine so that
    // either may outlive the other.
    struct PendingSlot
    {
        HttpClient *client = nullptr;
    };

    SecurityContextReader m_readSecurityContext;
    std::shared_ptr<PendingSlot> m_pending = std::make_shared<PendingSlot>();
    std::chrono::milliseconds m_connectTimeout = kConnectTimeout;
    std::chrono::milliseconds m_stallTimeout = kUploadStallTimeout;
    std::chrono::milliseconds m_finishTimeout = kUploadFinishTimeout;
    std::chrono::milliseconds m_decisionTimeout = kDecisionTimeout;
};

} // namespace tembrix
