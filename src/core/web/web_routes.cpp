/*
 * Answers every HTTP request of a running web share under its random base path. handle checks the
 * path and serves the style sheet and script freely. Everything else needs a session cookie bound
 * to the caller's address; without one, handleAdmission runs the PIN or let-in flow. With a
 * session, share mode serves the listing, single files with byte ranges and a streamed zip, and
 * receive mode takes uploads. handleUpload reads the multipart body in order (token, fields,
 * files), streams announced files or spools unannounced ones to temporary files, hands them to
 * ReceiveRoutes::receiveInHand, and turns its errors into pages.
 */
#include "web/web_routes.h"

#include "base/platform_errors.h"
#include "network/http_request.h"
#include "network/simple_server.h"
#include "transfer/receive_routes.h"
#include "transfer/receive_sessions.h"
#include "util/file_category.h"
#include "util/file_saver.h"
#include "web/multipart_reader.h"
#include "web/web_pages.h"
#include "web/web_rules.h"
#include "web/zip_stream.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QStorageInfo>
#include <QTemporaryFile>
#include <QUrlQuery>
#include <QUuid>

namespace tembrix {

namespace {

// Size of each read while streaming a shared file or the zip.
constexpr qint64 kChunkBytes = 1024 * 1024;
// Limit on the PIN form's body.
constexpr qint64 kMaxFormBytes = 4 * 1024;
constexpr qint64 kMaxTokenBytes = 256;
// Limit on every non-file field of an upload, the message and the manifest included.
constexpr qint64 kMaxMessageBytes = 64 * 1024;
// Caps both the number of files a manifest may announce and the number of files that may be
// spooled.
constexpr int kMaxUploadFiles = 1000;
const QByteArray kCookieName = QByteArrayLiteral("tb_web");
// The sentence a peer's user reads when this device has no room for its files.
const QString kNoSpaceSentence = QStringLiteral("The other device does not have enough free space for these files.");

// Every answer carries these. Because of default-src 'self', the style sheet and script are served
// from the share's own paths; form-action 'self' keeps form posts on this origin.
HttpHeaderList securityHeaders()
{
    return {
        {"X-Content-Type-Options", "nosniff"},
        {"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'; form-action 'self'; base-uri 'none'"},
        {"Referrer-Policy", "no-referrer"},
        {"X-Frame-Options", "DENY"},
        {"Cache-Control", "no-store"},
    };
}

// Not coroutines: what they are given is copied into the answer before the caller suspends.
QCoro::Task<void> answer(HttpRequest &request, int status, const QByteArray &type, const QByteArray &body,
                         const HttpHeaderList &extra = {})
{
    // Security headers come first, then the content type, then the caller's extras. The task from
    // request.respond is returned as it is.
    HttpHeaderList headers = securityHeaders();
    headers.append({QByteArrayLiteral("Content-Type"), type});
    headers.append(extra);
    return request.respond(status, headers, body);
}

// Used with status 303, so the browser follows the Location with a GET; the cookie, if given, is
// set on that same answer.
HttpHeaderList redirectTo(const QString &location, const QByteArray &cookie = {})
{
    HttpHeaderList headers{{QByteArrayLiteral("Location"), location.toUtf8()}};
    if (!cookie.isEmpty())
        headers.append({QByteArrayLiteral("Set-Cookie"), cookie});
    return headers;
}

const QByteArray kPlainText = QByteArrayLiteral("text/plain; charset=utf-8");

QCoro::Task<void> answerPage(HttpRequest &request, int status, const QByteArray &page, const HttpHeaderList &extra = {})
{
    return answer(request, status, QByteArrayLiteral("text/html; charset=utf-8"), page, extra);
}

QCoro::Task<void> notFound(HttpRequest &request)
{
    // The same plain 404 serves paths outside the base and unknown paths inside it.
    return answer(request, 404, kPlainText, QByteArrayLiteral("Not found\n"));
}

// Reads the rest of the current part, refusing more than `limit` bytes.
QCoro::Task<QByteArray> readSmallPart(MultipartReader &reader, qint64 limit)
{
    QByteArray all;
    for (;;) {
        const std::optional<QByteArray> piece = co_await reader.readBody();
        if (!piece)
            break;
        all += *piece;
        // The size is checked after each append, so a field may reach the limit exactly: with
        // limit 256, 256 bytes pass and 257 give 413.
        if (all.size() > limit)
            throw HttpStatusError(413, QStringLiteral("A form field is too long"));
    }
    co_return all;
}

// A file name as a browser sent it, reduced to a base name without control characters; the
// saver makes it safe for the disk on top of this.
QString uploadedName(const QString &sent)
{
    // Takes what follows the last '/' or '\'. When neither occurs both lookups give -1, so max + 1
    // is 0 and the whole string is kept; "C:\Users\x\a.txt" gives "a.txt".
    QString name = sent.mid(std::max(sent.lastIndexOf(QLatin1Char('/')), sent.lastIndexOf(QLatin1Char('\\'))) + 1);
    name.removeIf([](QChar c) { return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format; });
    // Control and format characters are already gone. The name is trimmed and cut to 255 UTF-16
    // units, and an empty name, "." or ".." becomes "file".
    name = name.trimmed().left(255);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("file");
    return name;
}

// Names inside the zip: base names, each once ("a.txt", "a (2).txt").
QList<ZipEntry> zipEntries(const QList<CrossFile> &files)
{
    QList<ZipEntry> entries;
    QSet<QString> taken;
    for (const CrossFile &f : files) {
        // Files without a path on disk (in-memory bytes) are left out of the zip.
        if (!f.path)
            continue;
        const QFileInfo info(*f.path);
        QString name = uploadedName(f.name);
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        const QString stem = dot > 0 ? name.left(dot) : name;
        const QString ext = dot > 0 ? name.mid(dot) : QString();
        // Names are compared lowercased, so "A.txt" and "a.txt" become "A.txt" and "a (2).txt".
        // Each retry is rebuilt from the stem, giving "a (3).txt" and not "a (2) (3).txt". A
        // leading-dot name such as ".env" is treated as all stem.
        for (int n = 2; taken.contains(name.toLower()); ++n)
            name = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(ext);
        taken.insert(name.toLower());
        entries.append(ZipEntry{name, *f.path, info.size(), info.lastModified()});
    }
    return entries;
}

// A file a browser's page announced before sending it.
struct ExpectedFile
{
    QString name;
    qint64 size = 0;
};

// {"files": [{"name": …, "size": …}, …]} as the page's script writes it; DecodeError otherwise.
std::vector<ExpectedFile> parseManifest(const QByteArray &text)
{
    // Each name goes through uploadedName, so it compares equal to what streamedPiece gets from
    // the part's filename. Any shape error or a count above kMaxUploadFiles raises DecodeError,
    // which handleUpload turns into 400.
    const json::Json root = json::parse(text);
    const json::Json &list = json::requireArray(json::requireObject(root, "manifest"), "files");
    if (list.size() > size_t(kMaxUploadFiles))
        throw DecodeError(QStringLiteral("Too many files announced"));
    std::vector<ExpectedFile> out;
    for (const json::Json &item : list) {
        const json::Json &file = json::requireObject(item, "file");
        out.push_back({uploadedName(json::requireStringMaxBytes(file, "name", 1024)), json::requireSize(file, "size")});
    }
    return out;
}

// Reads the fields up to the next part that carries a file (handing each to `field`), passing
// over empty file inputs; none at the end of the body.
QCoro::Task<std::optional<MultipartReader::Part>>
nextFilePart(MultipartReader &reader, std::function<void(const QString &, const QByteArray &)> field)
{
    for (;;) {
        std::optional<MultipartReader::Part> part = co_await reader.nextPart();
        if (!part)
            co_return std::nullopt;
        // Every non-file part is read whole (up to kMaxMessageBytes) and handed to `field`. A part
        // with an empty filename, as browsers send for an empty file input, is skipped; the next
        // nextPart call drains its body.
        if (!part->fileName) {
            const QByteArray value = co_await readSmallPart(reader, kMaxMessageBytes);
            field(part->name, value);
            continue;
        }
        if (!part->fileName->isEmpty())
            co_return part;
    }
}

// The files of an announced upload, read one after the other straight from the form's body.
struct StreamedFiles
{
    // Shared by every file's piece reader. Files must be pulled in manifest order: index is the
    // file being read and received is how much of it has arrived so far.
    MultipartReader *reader; // lives in the handler, which outlives the saves
    std::optional<MultipartReader::Part> current;
    std::vector<ExpectedFile> expected;
    int index = 0;
    qint64 received = 0;
};

// The next piece of file `index`; none at its end. The part must be the announced file and
// exactly as long as announced.
QCoro::Task<std::optional<QByteArray>> streamedPiece(std::shared_ptr<StreamedFiles> s, int index)
{
    // A read for any file other than the current one, with no file part left, or with a name that
    // differs from the announced one is refused.
    if (index != s->index || !s->current || !s->current->fileName ||
        uploadedName(*s->current->fileName) != s->expected[size_t(index)].name)
        throw DecodeError(QStringLiteral("The upload is not what its page announced"));
    const qint64 size = s->expected[size_t(index)].size;
    std::optional<QByteArray> piece = co_await s->reader->readBody();
    if (piece) {
        s->received += piece->size();
        // Each piece is checked against the announced size as it arrives, so an overlong file
        // fails at the first byte past it.
        if (s->received > size)
            throw DecodeError(QStringLiteral("An upload is longer than announced"));
        co_return piece;
    }
    // At the part's end, the byte count must equal the announced size exactly. The counter is then
    // reset and the stream moves on to the next file part, with any fields in between ignored.
    if (s->received != size)
        throw DecodeError(QStringLiteral("An upload is shorter than announced"));
    s->received = 0;
    ++s->index;
    s->current = co_await nextFilePart(*s->reader, [](const QString &, const QByteArray &) {});
    co_return std::nullopt;
}

QCoro::Task<std::optional<QByteArray>> spooledPiece(std::shared_ptr<QTemporaryFile> file)
{
    // Reads up to 1 MiB from the position left by the previous read; handleUpload rewinds the file
    // to 0 before the first read. An empty read means the end.
    const QByteArray piece = file->read(1024 * 1024);
    if (piece.isEmpty())
        co_return std::nullopt;
    co_return piece;
}

QCoro::Task<std::optional<QByteArray>> onePiece(std::shared_ptr<std::optional<QByteArray>> bytes)
{
    // The first call returns the bytes and leaves none behind, so the second call ends the file.
    co_return std::exchange(*bytes, std::nullopt);
}

// An upload held until its user decides, in a file without a name.
struct Spooled
{
    // Shared with the piece reader's lambda, so the file stays open for as long as either holds
    // it.
    std::shared_ptr<QTemporaryFile> file;
    QString name;
    qint64 size = 0;
};

// The session's cookie: never readable by scripts, never sent along from another site's page.
QByteArray sessionCookie(const WebShareRun &run, const WebAccess::Session &session)
{
    // Path=base limits the cookie to this share's path; Secure is added only when the share runs
    // over HTTPS.
    QByteArray cookie =
        kCookieName + '=' + session.id.toLatin1() + "; Path=" + run.base().toUtf8() + "; HttpOnly; SameSite=Strict";
    if (run.https)
        cookie += "; Secure";
    return cookie;
}

QByteArray pinPage(const QString &base, const QString &error)
{
    return web_pages::pinPage(base, error);
}

} // namespace

WebRoutes::WebRoutes(std::shared_ptr<WebShareRun> run, ReceiveRoutes &receive, FileSaver &saver, BrowserWaiting waiting)
    : m_run(std::move(run))
    , m_receive(receive)
    , m_saver(saver)
    , m_waiting(std::move(waiting))
{}

QCoro::Task<void> WebRoutes::handle(HttpRequest &request)
{
    // Requests without a remote address all share the key "unknown" for sessions, PIN tries and
    // admission.
    const QString address = request.remoteAddress().value_or(QStringLiteral("unknown"));
    const QString base = m_run->base();
    const QString &path = request.path();
    // Only the base path itself or paths below base + "/" are served; a path that merely starts
    // with the base's text is not.
    if (path != base && !path.startsWith(base + QLatin1Char('/'))) {
        co_await notFound(request);
        co_return;
    }
    const QString rest = path.mid(base.size());
    const QString method = request.method().toUpper();
    const bool get = method == QLatin1String("GET") || method == QLatin1String("HEAD");
    if (rest.isEmpty()) {
        // The bare base path is redirected to base + "/", where the listing or form lives.
        co_await answer(request, 303, kPlainText, {}, redirectTo(base + QLatin1Char('/')));
        co_return;
    }
    // The style sheet and script are served before the session check, because the PIN and waiting
    // pages link the style sheet too.
    if (rest == QLatin1String("/style.css") && get) {
        co_await answer(request, 200, QByteArrayLiteral("text/css; charset=utf-8"), web_pages::stylesheet());
        co_return;
    }
    if (rest == QLatin1String("/upload.js") && get) {
        co_await answer(request, 200, QByteArrayLiteral("text/javascript; charset=utf-8"), web_pages::uploadScript());
        co_return;
    }
    // A session needs the cookie and the same address it was handed to; anything else goes to
    // admission.
    const std::optional<WebAccess::Session> session = m_run->access.session(
        web_rules::cookieValue(request.header(QByteArrayLiteral("Cookie")), kCookieName), address);
    if (!session) {
        co_await handleAdmission(request, rest, address);
        co_return;
    }
    if (rest == QLatin1String("/") && get) {
        if (m_run->mode == WebShareMode::share) {
            QList<web_pages::SharedItem> items;
            for (const CrossFile &f : m_run->files)
                items.append({f.id, f.name, f.size, f.mimeType});
            co_await answerPage(request, 200, web_pages::sharePage(base, items, m_run->fingerprint));
        } else {
            co_await answerPage(request, 200,
                                web_pages::receivePage(base, session->csrfToken, QString(), m_run->fingerprint));
        }
        co_return;
    }
    // In share mode, an unknown file id falls through to the final 404.
    if (m_run->mode == WebShareMode::share && get) {
        if (rest == QLatin1String("/all.zip")) {
            co_await serveZip(request);
            co_return;
        }
        if (rest.startsWith(QLatin1String("/f/"))) {
            const QString id = rest.mid(3);
            for (const CrossFile &f : m_run->files) {
                if (f.id == id) {
                    co_await serveFile(request, f);
                    co_return;
                }
            }
        }
    }
    // Uploads are taken only as POST, only in receive mode, and only with a session.
    if (m_run->mode == WebShareMode::receive && method == QLatin1String("POST") && rest == QLatin1String("/upload")) {
        co_await handleUpload(request, *session);
        co_return;
    }
    co_await notFound(request);
}

QCoro::Task<void> WebRoutes::handleAdmission(HttpRequest &request, const QString &rest, const QString &address)
{
    const QString base = m_run->base();
    const QString method = request.method().toUpper();
    const bool get = method == QLatin1String("GET") || method == QLatin1String("HEAD");
    // With a PIN the admitted and refused lists are never consulted. A GET anywhere shows the PIN
    // page, and any other non-PIN request gets 403.
    if (m_run->access.pinRequired()) {
        if (rest == QLatin1String("/pin") && method == QLatin1String("POST"))
            co_await handlePin(request, address);
        else if (get)
            co_await answerPage(request, 200, web_pages::pinPage(base, QString()));
        else
            co_await answerPage(request, 403,
                                web_pages::messagePage(base, QStringLiteral("Not signed in"),
                                                       QStringLiteral("Open the link again and enter the PIN.")));
        co_return;
    }
    if (m_run->access.isAdmitted(address) && get) {
        // An admitted address gets a fresh session on each cookieless GET and is redirected to the
        // listing with the cookie.
        const QByteArray cookie = sessionCookie(*m_run, m_run->access.openSession(address));
        co_await answer(request, 303, kPlainText, {}, redirectTo(base + QLatin1Char('/'), cookie));
        co_return;
    }
    if (m_run->access.isRefused(address)) {
        co_await answerPage(
            request, 403,
            web_pages::messagePage(base, QStringLiteral("Not let in"),
                                   QStringLiteral("The other device's user did not let this browser in.")));
        co_return;
    }
    // A POST from an address not yet let in is not queued; it gets 403.
    if (!get) {
        co_await answerPage(request, 403,
                            web_pages::messagePage(base, QStringLiteral("Not let in"),
                                                   QStringLiteral("Open the link again to be let in.")));
        co_return;
    }
    // Called on each load of the waiting page, so the same address is reported again every couple
    // of seconds while its user decides.
    m_waiting(address, web_rules::browserKind(request.header(QByteArrayLiteral("User-Agent"))));
    co_await answerPage(request, 200, web_pages::waitingPage(base));
}

QCoro::Task<void> WebRoutes::handlePin(HttpRequest &request, const QString &address)
{
    const QString base = m_run->base();
    // A copy of the shared run is held by this frame across the awaits below.
    const std::shared_ptr<WebShareRun> run = m_run;
    const QString body = co_await SimpleServer::readBody(request, kMaxFormBytes);
    QString form = body;
    // '+' is turned into a space before QUrlQuery decodes, since QUrlQuery leaves '+' as it is.
    // "pin=12+34" therefore gives "12 34", which is then trimmed.
    form.replace(QLatin1Char('+'), QLatin1Char(' '));
    const QString pin = QUrlQuery(form).queryItemValue(QStringLiteral("pin"), QUrl::FullyDecoded).trimmed();
    switch (run->access.tryPin(address, pin)) {
    case WebAccess::PinResult::accepted: {
        const QByteArray cookie = sessionCookie(*run, run->access.openSession(address));
        co_await answer(request, 303, kPlainText, {}, redirectTo(base + QLatin1Char('/'), cookie));
        break;
    }
    case WebAccess::PinResult::wrong:
        co_await answerPage(request, 403, pinPage(base, QStringLiteral("Wrong PIN. Try again.")));
        break;
    case WebAccess::PinResult::tooManyTries: {
        // Tells the browser to wait the full minute the PIN window counts.
        const HttpHeaderList retry{{QByteArrayLiteral("Retry-After"), QByteArrayLiteral("60")}};
        co_await answerPage(
            request, 429, pinPage(base, QStringLiteral("Too many wrong tries. Wait a minute, then try again.")), retry);
        break;
    }
    }
}

QCoro::Task<void> WebRoutes::serveFile(HttpRequest &request, const CrossFile &file)
{
    std::unique_ptr<QFile> source;
    qint64 size = 0;
    // A file is served from bytes in memory, or else from its path; with neither, or if the path
    // will not open, the answer is 404.
    if (file.bytes) {
        size = file.bytes->size();
    } else if (file.path) {
        source = std::make_unique<QFile>(*file.path);
        if (!source->open(QIODevice::ReadOnly)) {
            co_await notFound(request);
            co_return;
        }
        size = source->size();
    } else {
        co_await notFound(request);
        co_return;
    }
    const web_rules::RangeRequest range = web_rules::parseRange(request.header(QByteArrayLiteral("Range")), size);
    HttpHeaderList headers = securityHeaders();
    headers.append({QByteArrayLiteral("Accept-Ranges"), QByteArrayLiteral("bytes")});
    if (range.kind == web_rules::RangeRequest::Kind::unsatisfiable) {
        headers.append({QByteArrayLiteral("Content-Range"), "bytes */" + QByteArray::number(size)});
        headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("text/plain; charset=utf-8")});
        co_await request.respond(416, headers, QByteArrayLiteral("Range not satisfiable\n"));
        co_return;
    }
    const bool partial = range.kind == web_rules::RangeRequest::Kind::range;
    const qint64 first = partial ? range.range.first : 0;
    // A range such as 100-199 of a 1000-byte file gives first 100 and length 100. The answer is
    // 206 with "Content-Range: bytes 100-199/1000".
    const qint64 length = partial ? range.range.last - range.range.first + 1 : size;
    headers.append({QByteArrayLiteral("Content-Type"), web_rules::contentTypeFor(file.name)});
    headers.append({QByteArrayLiteral("Content-Disposition"), web_rules::contentDisposition(file.name)});
    if (partial)
        headers.append({QByteArrayLiteral("Content-Range"), "bytes " + QByteArray::number(range.range.first) + '-' +
                                                                QByteArray::number(range.range.last) + '/' +
                                                                QByteArray::number(size)});
    // The length is announced before any body is written, so writes must add up to exactly
    // `length` bytes.
    co_await request.respondStreamed(partial ? 206 : 200, headers, length);
    if (file.bytes) {
        co_await request.writeBody(file.bytes->mid(first, length));
        co_return;
    }
    // Disk reads start at the range's first byte; a failed seek is a file error.
    if (!source->seek(first))
        throw FileSystemError(QStringLiteral("Cannot read a shared file"), *file.path);
    qint64 left = length;
    // Stops early if the browser disconnects. An empty read before `length` bytes have gone out
    // means the file shrank, and it throws.
    while (left > 0 && request.isConnected()) {
        const QByteArray piece = source->read(std::min(left, kChunkBytes));
        if (piece.isEmpty())
            throw FileSystemError(QStringLiteral("A shared file changed while it was sent"), *file.path);
        left -= piece.size();
        co_await request.writeBody(piece);
    }
}

QCoro::Task<void> WebRoutes::serveZip(HttpRequest &request)
{
    ZipStream zip(zipEntries(m_run->files));
    HttpHeaderList headers = securityHeaders();
    headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/zip")});
    headers.append(
        {QByteArrayLiteral("Content-Disposition"), web_rules::contentDisposition(QStringLiteral("Tembrix files.zip"))});
    // The zip's total size is known before any entry is read, so it goes out as the announced
    // length.
    co_await request.respondStreamed(200, headers, zip.totalSize());
    // Sends 1 MiB pieces until the zip has none left or the browser disconnects.
    while (request.isConnected()) {
        std::optional<QByteArray> piece = zip.next(kChunkBytes);
        if (!piece)
            break;
        co_await request.writeBody(std::move(*piece));
    }
}

QCoro::Task<void> WebRoutes::handleUpload(HttpRequest &request, const WebAccess::Session &session)
{
    const std::shared_ptr<WebShareRun> run = m_run;
    const QString base = run->base();
    const QString address = session.address;
    const auto page = [&](const QString &title, const QString &text) {
        return web_pages::messagePage(base, title, text);
    };
    const std::optional<QByteArray> boundary =
        MultipartReader::boundaryOf(request.header(QByteArrayLiteral("Content-Type")));
    // A body that is not multipart/form-data with a valid boundary is left unread and answered
    // with 400.
    if (!boundary) {
        request.abandonBody(QStringLiteral("Malformed upload"));
        co_await answerPage(request, 400,
                            page(QStringLiteral("Not sent"), QStringLiteral("The upload was malformed.")));
        co_return;
    }
    const QString directory = m_saver.getReceiveDirectory();
    // The directory is created first so the storage query looks at a path that exists.
    QDir().mkpath(directory);
    const qint64 free = QStorageInfo(directory).bytesAvailable();
    // Refused before a byte is stored: the body holds the files and little else.
    if (free >= 0 && request.contentLength() && *request.contentLength() > free) {
        request.abandonBody(QStringLiteral("Not enough storage"));
        co_await answerPage(request, 507, page(QStringLiteral("Not sent"), kNoSpaceSentence));
        co_return;
    }

    // The browser is described to receiveInHand as a sender: its browser kind as alias and model,
    // a random fingerprint made fresh for each upload, and the protocol this share runs on.
    RegisterDto sender;
    const QString kind = web_rules::browserKind(request.header(QByteArrayLiteral("User-Agent")));
    // Its address goes beside it as a peer's does.
    sender.alias = kind;
    sender.deviceModel = kind;
    sender.version = QStringLiteral("2.1");
    sender.fingerprint = QStringLiteral("browser-") + web_rules::randomId(16);
    sender.protocol = run->https ? QStringLiteral("https") : QStringLiteral("http");

    std::vector<Spooled> spooled;
    QString message;
    qsizetype fileCount = 0;
    int status = 0;
    QString failure;
    // The source pulls chunks straight from this request. The reader lives in this frame, and the
    // streamed files' pointer to it relies on that.
    MultipartReader reader(*boundary, [&request] { return request.readChunk(); });
    try {
        // The token comes first, so nothing of a cross-site post is ever stored.
        std::optional<MultipartReader::Part> part = co_await reader.nextPart();
        QByteArray token;
        // The token is read only from a first part that is a non-file field named csrf; otherwise
        // token stays empty for the comparison below.
        if (part && part->name == QLatin1String("csrf") && !part->fileName)
            token = co_await readSmallPart(reader, kMaxTokenBytes);
        if (!web_rules::sameSecret(token, session.csrfToken.toLatin1()))
            throw HttpStatusError(403, QStringLiteral("This form has expired. Open the link again."));
        // The page's fields stand before its files: the message, and the names and sizes of the
        // files that the page's script lists when it runs.
        std::optional<std::vector<ExpectedFile>> manifest;
        // Only the first non-empty manifest is parsed. A malformed one raises DecodeError and
        // leads to 400.
        const auto onField = [&](const QString &name, const QByteArray &value) {
            if (name == QLatin1String("message"))
                message = QString::fromUtf8(value).trimmed();
            else if (name == QLatin1String("manifest") && !value.isEmpty() && !manifest)
                manifest = parseManifest(value);
        };
        part = co_await nextFilePart(reader, onField);

        std::vector<ReceiveRoutes::InHandFile> files;
        std::shared_ptr<StreamedFiles> stream;
        // A manifest announcing no files, followed by a file part, does not match what was sent.
        if (manifest && manifest->empty() && part)
            throw DecodeError(QStringLiteral("The upload is not what its page announced"));
        if (manifest) {
            // Known up front: asked about before a byte of a file is read, then saved as the
            // bytes arrive, with progress, as a peer's upload is.
            stream = std::make_shared<StreamedFiles>(StreamedFiles{&reader, part, *manifest});
            for (int i = 0; i < int(manifest->size()); ++i) {
                const ExpectedFile &f = (*manifest)[size_t(i)];
                files.push_back({FileDto{QUuid::createUuid().toString(QUuid::WithoutBraces), f.name, f.size,
                                         resolveMimeType(f.name), std::nullopt},
                                 [stream, i] { return streamedPiece(stream, i); }});
            }
        } else {
            // Without the page's script the names come with the bytes: they are held until the
            // user decides, then saved. For a while both copies take room.
            const qint64 room = free >= 0 ? free / 2 : -1;
            if (room >= 0 && request.contentLength() && *request.contentLength() > room)
                throw HttpStatusError(507, kNoSpaceSentence);
            qint64 stored = 0;
            while (part) {
                // More than kMaxUploadFiles file parts give 413.
                if (spooled.size() >= size_t(kMaxUploadFiles))
                    throw HttpStatusError(413, QStringLiteral("Too many files at once."));
                // The temporary file is created inside the receive directory, so its room is
                // counted against the same free space checked above.
                auto file = std::make_shared<QTemporaryFile>(directory + QStringLiteral("/.tembrix-web-XXXXXX"));
                if (!file->open())
                    throw FileSystemError(QStringLiteral("Cannot store an upload"), directory);
                qint64 size = 0;
                for (;;) {
                    const std::optional<QByteArray> piece = co_await reader.readBody();
                    if (!piece)
                        break;
                    size += piece->size();
                    stored += piece->size();
                    if (room >= 0 && stored > room)
                        throw HttpStatusError(507, kNoSpaceSentence);
                    if (file->write(*piece) != piece->size())
                        throw FileSystemError(QStringLiteral("Cannot store an upload"), directory);
                }
                // Flushed and rewound so spooledPiece reads the file from its start.
                if (!file->flush() || !file->seek(0))
                    throw FileSystemError(QStringLiteral("Cannot store an upload"), directory);
                spooled.push_back(Spooled{std::move(file), uploadedName(*part->fileName), size});
                // Fields after the files (a form of another make) count as well.
                part = co_await nextFilePart(reader, onField);
            }
            for (const Spooled &s : spooled) {
                std::shared_ptr<QTemporaryFile> source = s.file;
                files.push_back({FileDto{QUuid::createUuid().toString(QUuid::WithoutBraces), s.name, s.size,
                                         resolveMimeType(s.name), std::nullopt},
                                 [source] { return spooledPiece(source); }});
            }
        }
        // fileCount excludes the message, which is appended next as a text file.
        fileCount = qsizetype(files.size());
        if (!message.isEmpty()) {
            const CrossFile text = CrossFile::text(QUuid::createUuid().toString(QUuid::WithoutBraces), message);
            auto bytes = std::make_shared<std::optional<QByteArray>>(text.bytes);
            files.push_back({FileDto{text.id, text.name, text.size, text.mimeType, std::nullopt},
                             [bytes] { return onePiece(bytes); }});
        }
        // With no files and no message, status stays 200 and the form is shown again with the
        // request as its notice.
        if (files.empty()) {
            status = 200;
            failure = QStringLiteral("Choose a file or type a message first.");
        } else {
            // Asks this device's user and saves. In streaming mode the file bytes are pulled from
            // the body during this call.
            co_await m_receive.receiveInHand(sender, address, std::move(files));
            // Files beyond those announced were never asked about.
            if (stream && stream->current)
                throw DecodeError(QStringLiteral("The upload is not what its page announced"));
            status = 200;
        }
    } catch (const ConnectionClosedError &) {
        // The browser went away: what it sent goes with the temporary files or the partial one.
        co_return;
    } catch (const DecodeError &) {
        status = 400;
        failure = QStringLiteral("The upload was malformed.");
    } catch (const HttpStatusError &e) {
        // 409 and 507 get fixed sentences; any other status shows the error's own message.
        status = e.status();
        failure = e.status() == 409 ? QStringLiteral("The other device is busy with another transfer. Try again soon.")
                  : e.status() == 507 ? kNoSpaceSentence
                                      : e.message();
    } catch (const ReceiveSessionEndedError &e) {
        status = 403;
        // A session ended with the message "Declined" reads as declined; any other ending reads as
        // cancelled.
        failure = e.message() == QLatin1String("Declined") ? QStringLiteral("The other device declined.")
                                                           : QStringLiteral("The transfer was cancelled.");
    } catch (const TimeoutError &) {
        status = 403;
        failure = QStringLiteral("Nobody answered on the other device in time.");
    } catch (const std::exception &) {
        status = 500;
        failure = QStringLiteral("The other device could not save what you sent.");
    }
    // On failure the rest of the body is left unread with the failure as the reason, and a "Not
    // sent" page is returned with the chosen status.
    if (status != 200) {
        request.abandonBody(failure);
        co_await answerPage(request, status, page(QStringLiteral("Not sent"), failure));
        co_return;
    }
    if (!failure.isEmpty()) {
        co_await answerPage(request, 200, web_pages::receivePage(base, session.csrfToken, failure, run->fingerprint));
        co_return;
    }
    // Two files with a message give "Sent. The other device received 2 files and your message."; a
    // message alone gives "…received your message."
    const QString what = fileCount == 0   ? QStringLiteral("your message")
                         : fileCount == 1 ? QStringLiteral("1 file")
                                          : QStringLiteral("%1 files").arg(fileCount);
    const QString notice =
        QStringLiteral("Sent. The other device received %1%2.")
            .arg(what, fileCount > 0 && !message.isEmpty() ? QStringLiteral(" and your message") : QString());
    co_await answerPage(request, 200, web_pages::receivePage(base, session.csrfToken, notice, run->fingerprint));
}

} // namespace tembrix
