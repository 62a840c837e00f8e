/*
 * Runs the pairing page: manual address entry, pairing codes from the camera, the clipboard or
 * image files, and this device's own pairing link. A decoded code becomes a pending device that
 * the user must confirm; confirmPending then starts connectParsed, which connects through
 * discovery, saves the device and emits paired. Entry points are ignored while the page is closed,
 * busy or holding a pending device. Each coroutine rechecks a QPointer and m_open after every
 * await, since the page may close or the controller be destroyed meanwhile. TaskScope counts
 * running tasks in a static counter that outlives any one controller.
 */
#include "adapters/pairing_controller.h"

#include "adapters/app_controller.h"
#include "app/app_services.h"
#include "discovery/discovery.h"
#include "discovery/local_device_info_service.h"
#include "host/portal_file_chooser.h"
#include "store/device_preferences_service.h"
#include "store/settings_service.h"
#include "util/pairing_codec.h"

#include <QCameraDevice>
#include <QClipboard>
#include <QCoroFuture>
#include <QGuiApplication>
#include <QMediaDevices>
#include <QMimeData>
#include <QPointer>
#include <QQuickWindow>
#include <QtConcurrent/QtConcurrentRun>

namespace tembrix {
namespace {

// Set through the testing hooks and shared by every controller; when empty, the service's local
// addresses and kDirectConnectTimeouts are used.
std::optional<QStringList> s_localIps;
std::optional<PeerTimeouts> s_timeouts;

QString invalidAddressText()
{
    return QStringLiteral("Enter a valid IP or IP:port (e.g. 192.168.1.5:53317)");
}

QString notFoundText()
{
    return QStringLiteral("No Tembrix device found at that address.");
}

QString unreachableText()
{
    return QStringLiteral("Could not reach that device. Check IP, port, and Wi\u2011Fi.");
}

// The clipboard's image types that are read, in the order they are preferred.
QStringList imageMimeTypes()
{
    return {QStringLiteral("image/png"), QStringLiteral("image/jpeg"), QStringLiteral("image/gif"),
            QStringLiteral("image/bmp"), QStringLiteral("image/webp")};
}

QStringList imageNameFilters()
{
    return {QStringLiteral("Images (*.png *.jpg *.jpeg *.bmp *.gif *.webp)")};
}

} // namespace

// Counts a task as running for as long as it lives, even when its controller goes first.
class PairingController::TaskScope
{
public:
    // A coroutine frame holding a TaskScope counts from its start until it finishes or is
    // destroyed.
    TaskScope() { ++s_tasksRunning; }
    ~TaskScope() { --s_tasksRunning; }
    TaskScope(const TaskScope &) = delete;
    TaskScope &operator=(const TaskScope &) = delete;
};

PairingController::PairingController(QObject *parent)
    : QObject(parent)
{}

void PairingController::setServices(ServicesHandle *handle)
{
    // Only the first non-null handle is taken; later calls are ignored, so a closed controller is
    // never reopened.
    if (!handle || m_handle)
        return;
    m_handle = handle;
    m_container = &handle->services();
    m_open = true;
    // A settings change rebuilds the link from the cached addresses without asking for local
    // addresses again.
    connect(&m_container->settings(), &SettingsService::stateChanged, this, &PairingController::rebuildLink);
    Q_EMIT servicesChanged();
    refreshLink();
    // Looking for cameras starts the media back end: only once a page wants it.
    m_mediaDevices = new QMediaDevices(this);
    connect(m_mediaDevices, &QMediaDevices::videoInputsChanged, this, &PairingController::updateCameras);
    updateCameras();
}

void PairingController::setLocalIpsForTesting(std::optional<QStringList> ips)
{
    s_localIps = std::move(ips);
}

void PairingController::setTimeoutsForTesting(std::optional<PeerTimeouts> timeouts)
{
    s_timeouts = timeouts;
}

PeerTimeouts PairingController::timeouts() const
{
    return s_timeouts.value_or(kDirectConnectTimeouts);
}

void PairingController::close()
{
    // Running tasks see m_open false after their next await and stop without touching state.
    m_open = false;
    setBusy(false);
    setErrorText({});
    setPending(std::nullopt);
    m_cancelledText.clear();
}

void PairingController::connectManual(const QString &text)
{
    if (!m_open)
        return;
    const auto hostPort = parseHostPort(text);
    // An unparsable entry shows the error without any network request.
    if (!hostPort) {
        setErrorText(invalidAddressText());
        return;
    }
    // Set before the task starts, so offerCodes, pickImage and the paste and scan entries ignore
    // input meanwhile.
    setBusy(true);
    setErrorText({});
    runGuarded(this, connectManualTask(hostPort->first, hostPort->second));
}

QCoro::Task<> PairingController::connectManualTask(QString host, int port)
{
    TaskScope scope;
    QPointer<PairingController> self(this);
    AppServices &container = *m_container;
    const std::optional<Device> device = co_await container.discovery().fetchDeviceAt(host, port, timeouts());
    // If the controller went away or the page closed during the request, nothing is touched.
    if (!self || !m_open)
        co_return;
    if (!device) {
        setBusy(false);
        setErrorText(notFoundText());
        co_return;
    }
    // A found device takes the same connect path as a confirmed code.
    co_await connectParsed(*device);
}

void PairingController::codesDetected(const QStringList &texts)
{
    offerCodes(texts, true);
}

void PairingController::offerCodes(const QStringList &texts, bool byCamera)
{
    if (!m_open || m_busy || m_pending)
        return;
    // A code offered by hand clears the cancel memory, so pasting a just-cancelled code offers it
    // again; the camera keeps it, since it sees the same code frame after frame.
    if (!byCamera)
        m_cancelledText.clear();
    for (const QString &text : texts) {
        if (text.isEmpty())
            continue;
        if (std::optional<Device> device = decodePairingPayload(text)) {
            // The first decodable code decides: if it is the one just cancelled, the whole batch
            // is dropped.
            if (byCamera && text == m_cancelledText)
                return;
            // A code is anyone's to print: the user sees where it leads before anything is sent.
            setErrorText({});
            setPending(std::move(device), text);
            return;
        }
    }
}

QString PairingController::pendingAddress() const
{
    if (!m_pending)
        return {};
    const QString &ip = m_pending->ip;
    // A bare IPv6 address is bracketed so the port stays separate: ::1 with port 80 gives
    // [::1]:80, while an IPv4 address stays unbracketed.
    const bool bare6 = ip.contains(QLatin1Char(':')) && !ip.startsWith(QLatin1Char('['));
    const QString host = bare6 ? QLatin1Char('[') + ip + QLatin1Char(']') : ip;
    return host + QLatin1Char(':') + QString::number(m_pending->port);
}

void PairingController::confirmPending()
{
    if (!m_open || m_busy || !m_pending)
        return;
    // Copied before setPending clears m_pending.
    Device device = *m_pending;
    m_cancelledText.clear();
    setPending(std::nullopt);
    runGuarded(this, connectParsed(std::move(device)));
}

void PairingController::cancelPending()
{
    if (!m_pending)
        return;
    // Remembered so the camera, still seeing this code, does not offer it again at once.
    m_cancelledText = m_pendingText;
    setPending(std::nullopt);
}

void PairingController::setPending(std::optional<Device> device, const QString &text)
{
    // Clearing an empty slot emits nothing; setting always replaces and emits.
    if (!device && !m_pending)
        return;
    m_pending = std::move(device);
    m_pendingText = m_pending ? text : QString();
    Q_EMIT pendingChanged();
}

QCoro::Task<> PairingController::connectParsed(Device device)
{
    TaskScope scope;
    QPointer<PairingController> self(this);
    AppServices &container = *m_container;
    setBusy(true);
    setErrorText({});
    const std::optional<Device> connected =
        co_await container.discovery().connectToDevice(std::move(device), timeouts());
    if (!self || !m_open)
        co_return;
    if (!connected) {
        setBusy(false);
        setErrorText(unreachableText());
        co_return;
    }
    // Saved only after a successful connect, so a failed code leaves no device behind.
    container.devicePreferences().saveManualDevice(*connected);
    // `busy` stays set: the page is on its way out.
    Q_EMIT paired(connected->fingerprint, connected->alias);
}

void PairingController::pickImage()
{
    if (!m_open || m_busy || m_pending)
        return;
    runGuarded(this, pickTask());
}

QCoro::Task<> PairingController::pickTask()
{
    // Not counted by a TaskScope while the dialog is open; a scan started from it counts in
    // scanFilesTask.
    QPointer<PairingController> self(this);
    // Named locals: g++ 12 mishandles braced lists inside a coroutine's expressions.
    const QString title = QStringLiteral("Choose an image with a QR code");
    const QStringList filters = imageNameFilters();
    QWindow *window = m_handle->window();
    const std::optional<QStringList> paths = co_await PortalFileChooser::pickFiles(window, title, filters);
    if (!self || !m_open)
        co_return;
    // With no result, the page is asked to show its own dialog with the same title and filters; an
    // empty list ends without a notice.
    if (!paths) {
        Q_EMIT imageDialogRequested(title, filters);
        co_return;
    }
    if (!paths->isEmpty())
        co_await scanFilesTask(*paths);
}

void PairingController::scanImageFile(const QUrl &url)
{
    if (!m_open || m_busy || m_pending || !url.isLocalFile())
        return;
    runGuarded(this, scanFilesTask({url.toLocalFile()}));
}

QCoro::Task<> PairingController::scanFilesTask(QStringList paths)
{
    TaskScope scope;
    QPointer<PairingController> self(this);
    QStringList codes;
    QList<QrFileProblem> problems;
    // Files are decoded one at a time, with the controller rechecked after each, so closing the
    // page skips the remaining files.
    for (const QString &path : paths) {
        // Reading and decoding a large photo takes a while: off the GUI thread.
        auto job = [path] { return decodeQrFile(path); };
        const QrFileScan scan = co_await QtConcurrent::run(job);
        if (!self || !m_open)
            co_return;
        // Each file's problem is kept, so scanned can tell whether any file read cleanly.
        problems.append(scan.problem);
        codes.append(scan.codes);
    }
    // Codes from all files are offered together, and offerCodes takes the first decodable one.
    scanned(codes, problems);
}

QCoro::Task<> PairingController::scanOneTask(std::function<QrFileScan()> decode)
{
    TaskScope scope;
    QPointer<PairingController> self(this);
    const QrFileScan scan = co_await QtConcurrent::run(std::move(decode));
    if (!self || !m_open)
        co_return;
    // One problem for one image, the same shape scanFilesTask passes to scanned.
    const QList<QrFileProblem> problems(1, scan.problem);
    scanned(scan.codes, problems);
}

// A scan by hand gets an answer when it found nothing to read; codes that are no pairing link
// are passed over silently, as the camera does.
void PairingController::scanned(const QStringList &codes, const QList<QrFileProblem> &problems)
{
    // A problem is shown only when no file read cleanly, and it is the first file's. If one file
    // reads and another is too large, the codes found are still offered. An empty list counts as
    // unreadable.
    if (!problems.contains(QrFileProblem::none)) {
        Q_EMIT notice(qrFileProblemText(problems.isEmpty() ? QrFileProblem::unreadable : problems.constFirst()));
        return;
    }
    // A clean read with no codes gets this notice, but codes that are not pairing links get none.
    if (codes.isEmpty()) {
        Q_EMIT notice(QStringLiteral("No QR code found in that image."));
        return;
    }
    offerCodes(codes, false);
}

void PairingController::pasteFromClipboard()
{
    if (!m_open || m_busy || m_pending)
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    const QMimeData *data = clipboard->mimeData();
    // Another program's image is taken as its bytes and read like a file: asking for the decoded
    // image would hand it to whichever reader its content names.
    if (data) {
        // Types are tried in imageMimeTypes order, and the first one present is decoded from its
        // raw bytes off the GUI thread.
        for (const QString &type : imageMimeTypes()) {
            if (data->hasFormat(type)) {
                runGuarded(this, scanOneTask([bytes = data->data(type)] { return decodeQrImageData(bytes); }));
                return;
            }
        }
    }
    // A decoded image is taken only from this program's own clipboard, and its size is checked
    // first: a side above kQrMaxImageSide, or more than kQrMaxImagePixels in all, gives the
    // tooLarge notice.
    if (data && data->hasImage() && clipboard->ownsClipboard()) {
        const QImage image = qvariant_cast<QImage>(data->imageData());
        if (!image.isNull()) {
            if (image.width() > kQrMaxImageSide || image.height() > kQrMaxImageSide ||
                qint64(image.width()) * image.height() > kQrMaxImagePixels) {
                Q_EMIT notice(qrFileProblemText(QrFileProblem::tooLarge));
                return;
            }
            runGuarded(this, scanOneTask([image] { return QrFileScan{QrFileProblem::none, decodeQrCodes(image)}; }));
            return;
        }
    }
    // A file copied in a file manager arrives as its address.
    if (data && data->hasUrls()) {
        QStringList paths;
        for (const QUrl &url : data->urls()) {
            // Non-local URLs are skipped; if none remain, the clipboard text is tried instead.
            if (url.isLocalFile())
                paths.append(url.toLocalFile());
        }
        if (!paths.isEmpty()) {
            runGuarded(this, scanFilesTask(paths));
            return;
        }
    }
    // Any remaining text is offered as a code. Without text, an image in a type not read above
    // gets the unsupported-format notice, and anything else gets a hint.
    const QString text = data ? data->text().trimmed() : QString();
    if (text.isEmpty()) {
        Q_EMIT notice(data && data->hasImage() ? qrFileProblemText(QrFileProblem::unsupportedFormat)
                                               : QStringLiteral("Copy a pairing link or a QR code image first."));
        return;
    }
    offerCodes({text}, false);
}

void PairingController::copyLink()
{
    // The link is empty when there is no local address, and then nothing is copied.
    if (m_myLink.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(m_myLink);
    Q_EMIT notice(QStringLiteral("Pairing link copied"));
}

void PairingController::refreshLink()
{
    if (!m_container)
        return;
    // The test override wins over the service's addresses, and the list is cached for rebuildLink.
    m_localIps = s_localIps ? *s_localIps : m_container->localIps().getLocalIps();
    rebuildLink();
}

void PairingController::rebuildLink()
{
    QString link;
    // Only the first local address goes into the link; with none, the link is empty.
    if (!m_localIps.isEmpty()) {
        const SettingsState &settings = m_container->settings().state();
        link = encodePairingPayload(settings.alias, settings.fingerprint, settings.https, m_localIps.constFirst(),
                                    settings.port);
    }
    // A signal goes out only when the encoded link differs, so settings that are not encoded in it
    // cause none.
    if (link == m_myLink)
        return;
    m_myLink = link;
    Q_EMIT myLinkChanged();
}

void PairingController::updateCameras()
{
    // Re-read on every videoInputsChanged, but the signal goes out only when availability flips.
    const bool available = !QMediaDevices::videoInputs().isEmpty();
    if (available == m_cameraAvailable)
        return;
    m_cameraAvailable = available;
    Q_EMIT cameraAvailableChanged();
}

void PairingController::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

void PairingController::setErrorText(const QString &text)
{
    if (text == m_errorText)
        return;
    m_errorText = text;
    Q_EMIT errorTextChanged();
}

} // namespace tembrix
