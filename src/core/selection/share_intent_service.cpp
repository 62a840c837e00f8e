#include "selection/share_intent_service.h"

#include "base/errors.h"
#include "selection/file_selection_service.h"
#include "util/file_category.h"

#include <QUuid>
#include <limits>

namespace tembrix {
namespace {

const QLatin1String kOctetStream("application/octet-stream");

bool isNull(const QVariant &value)
{
    return !value.isValid() || value.typeId() == QMetaType::Nullptr;
}

bool isText(const QVariant &value)
{
    return value.typeId() == QMetaType::QString;
}

bool isList(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantList;
}

// Integers only: a boolean or a fractional number is a type error, not a size.
std::optional<qint64> integerOf(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(value.toULongLong());
    default:
        return std::nullopt;
    }
}

QString requiredText(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    if (!isText(value))
        throw DecodeError(QStringLiteral("Shared file: \"%1\" must be text").arg(key));
    return value.toString();
}

// The map elements of a list from the host, in order; other elements are skipped.
QList<SharedFilePayload> payloadsOf(const QVariantList &list)
{
    QList<SharedFilePayload> files;
    for (const QVariant &element : list) {
        if (element.typeId() == QMetaType::QVariantMap) {
            files.append(SharedFilePayload::fromMap(element.toMap()));
        } else if (element.typeId() == QMetaType::QVariantHash) {
            const QVariantHash hash = element.toHash();
            QVariantMap map;
            for (auto it = hash.cbegin(); it != hash.cend(); ++it)
                map.insert(it.key(), it.value());
            files.append(SharedFilePayload::fromMap(map));
        }
    }
    return files;
}

} // namespace

SharedFilePayload SharedFilePayload::fromMap(const QVariantMap &map)
{
    SharedFilePayload payload;
    payload.path = requiredText(map, QStringLiteral("path"));
    payload.name = requiredText(map, QStringLiteral("name"));

    const QVariant mimeType = map.value(QStringLiteral("mimeType"));
    if (isText(mimeType))
        payload.mimeType = mimeType.toString();
    else if (!isNull(mimeType))
        throw DecodeError(QStringLiteral("Shared file: \"mimeType\" must be text or null"));

    const QVariant size = map.value(QStringLiteral("size"));
    if (!isNull(size)) {
        const std::optional<qint64> bytes = integerOf(size);
        if (!bytes)
            throw DecodeError(QStringLiteral("Shared file: \"size\" must be an integer or null"));
        // A negative size would go out as the upload's declared length.
        if (*bytes < 0)
            throw DecodeError(QStringLiteral("Shared file: \"size\" must not be negative"));
        payload.size = *bytes;
    }
    return payload;
}

ShareIntentService::ShareIntentService(SelectedFilesService &selection)
    : m_selection(selection)
{}

ShareIntentService::~ShareIntentService()
{
    // The channel may outlive the container: its calls must not reach a service that is gone.
    if (m_channel && m_initialized)
        m_channel->setMethodCallHandler({});
}

void ShareIntentService::setChannel(std::shared_ptr<ShareChannel> channel)
{
    m_channel = std::move(channel);
}

QCoro::Task<void> ShareIntentService::initialize()
{
    if (m_initialized)
        co_return;
    m_initialized = true;
    if (!m_channel)
        co_return;
    m_channel->setMethodCallHandler(
        [this](QString method, QVariant argument) { return handleMethodCall(std::move(method), std::move(argument)); });
    try {
        const QVariant answer = co_await m_channel->invokeMethod(QStringLiteral("getInitialShare"));
        if (isList(answer)) {
            const QList<SharedFilePayload> files = payloadsOf(answer.toList());
            handleSharedFiles(files);
        }
    } catch (...) {
        // A host without the call, a failing host or a malformed map: start-up goes on
        // silently, and later shares still arrive through the handler.
    }
}

QCoro::Task<QVariant> ShareIntentService::handleMethodCall(QString method, QVariant argument)
{
    if (method == QLatin1String("onShare") && isList(argument)) {
        const QList<SharedFilePayload> files = payloadsOf(argument.toList());
        handleSharedFiles(files);
    }
    co_return QVariant();
}

void ShareIntentService::handleSharedFiles(const QList<SharedFilePayload> &files)
{
    if (files.isEmpty())
        return;
    QList<CrossFile> added;
    added.reserve(files.size());
    for (const SharedFilePayload &payload : files) {
        CrossFile file;
        file.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        file.name = payload.name;
        file.path = payload.path;
        file.size = payload.size;
        file.mimeType = resolveMimeType(payload.name, payload.mimeType);
        // The host may know a type that the name does not tell; an empty one tells nothing.
        if (file.mimeType == kOctetStream && payload.mimeType && !payload.mimeType->isEmpty())
            file.mimeType = *payload.mimeType;
        added.append(std::move(file));
    }
    m_selection.setFiles(m_selection.state() + added);
    Q_EMIT filesTaken();
}

} // namespace tembrix
