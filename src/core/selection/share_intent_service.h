#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

namespace tembrix {

class SelectedFilesService;

// One file that another application shared with this one, as the host describes it.
struct SharedFilePayload
{
    QString path;
    QString name;
    std::optional<QString> mimeType;
    qint64 size = 0; // 0 when the host did not say

    bool operator==(const SharedFilePayload &) const = default;

    // Reads one of the host's maps: "path" and "name" must be text, "mimeType" text or null,
    // "size" an integer or null (absent counts as null). Anything else raises a DecodeError
    // naming the key.
    static SharedFilePayload fromMap(const QVariantMap &map);
};

// The method channel between the application and the host side that receives shares from the
// system. Values crossing it are null (an invalid QVariant), texts, integers, lists and maps.
class ShareChannel
{
public:
    using MethodCallHandler = std::function<QCoro::Task<QVariant>(QString method, QVariant argument)>;

    virtual ~ShareChannel() = default;

    // Calls a method of the host and answers its result. Raises when the host does not
    // implement the method or fails it.
    virtual QCoro::Task<QVariant> invokeMethod(QString method) = 0;
    // Where the host's calls go from now on; an empty handler detaches. A call whose handler
    // raises fails toward the host.
    virtual void setMethodCallHandler(MethodCallHandler handler) = 0;
};

// Takes files shared by other applications into the selection and brings the send tab forward.
// Files shared before the start are asked for once; later ones arrive as "onShare" calls.
// Without a channel (a host that has none) it does nothing.
class ShareIntentService : public QObject
{
    Q_OBJECT
public:
    explicit ShareIntentService(SelectedFilesService &selection);
    ~ShareIntentService() override;
    ShareIntentService(const ShareIntentService &) = delete;
    ShareIntentService &operator=(const ShareIntentService &) = delete;

    // The host side installs its channel before initialize() runs.
    void setChannel(std::shared_ptr<ShareChannel> channel);

    bool initialized() const { return m_initialized; }

    // Once per run: starts listening for "onShare" and takes the files of "getInitialShare".
    // Never raises; a host that fails or answers nonsense changes nothing.
    QCoro::Task<void> initialize();

    // A call from the host. "onShare" with a list adds its maps' files and answers null; a
    // malformed map raises and adds nothing. Any other call is answered null and ignored.
    QCoro::Task<QVariant> handleMethodCall(QString method, QVariant argument);

    // Appends the files to the selection, in order, and says so (the window shows the send tab).
    void handleSharedFiles(const QList<SharedFilePayload> &files);

Q_SIGNALS:
    void filesTaken();

private:
    SelectedFilesService &m_selection;
    std::shared_ptr<ShareChannel> m_channel;
    bool m_initialized = false;
};

} // namespace tembrix
