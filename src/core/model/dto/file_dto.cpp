/*
 * Decodes and encodes the proposal bodies: one file description, the prepare-upload request and
 * its answer. Decoding goes through the json:: readers and throws DecodeError at the first key of
 * the wrong shape, bounding the file count and the byte length of ids, names and types. Encoding
 * writes keys in a fixed order and each map in the order it holds.
 */
#include "model/dto/file_dto.h"

#include <QtNumeric>
#include <limits>

namespace tembrix {
namespace {

// A non-object outer value fails generically; a missing key and a non-object member get messages
// that name the key.
const json::Json &requireObjectMember(const json::Json &object, const char *key)
{
    json::requireObject(object, "object");
    auto it = object.find(key);
    if (it == object.end())
        throw DecodeError(QStringLiteral("Missing required key \"%1\"").arg(QString::fromUtf8(key)));
    if (!it->is_object())
        throw DecodeError(QStringLiteral("Expected an object for \"%1\" but got %2")
                              .arg(QString::fromUtf8(key), QString::fromUtf8(it->type_name())));
    return *it;
}

} // namespace

QString withoutFormatCharacters(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t u = text.at(i).unicode();
        // A lone surrogate stays one unit and is judged by its own category, which is not a format
        // one, so unpaired halves are kept.
        qsizetype units = 1;
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            u = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            units = 2;
        }
        if (QChar::category(u) != QChar::Other_Format)
            out.append(text.mid(i, units));
        // Skips the low half of a pair; the loop's ++i then lands on the next character. At a pair
        // units is 2, so i advances by 2 in all.
        i += units - 1;
    }
    return out;
}

qint64 addSizes(qint64 a, qint64 b)
{
    qint64 sum = 0;
    // Overflow needs both operands of one sign, so a's sign gives the direction: 2^62 + 2^62
    // yields qint64's max, two large negatives its min.
    if (qAddOverflow(a, b, &sum))
        return a < 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    return sum;
}

FileDto FileDto::fromJson(const json::Json &value)
{
    json::requireObject(value, "FileDto");
    FileDto f;
    f.id = json::requireStringMaxBytes(value, "id", maxFileNameBytes);
    // The length bound applies to the name as sent, before format characters are removed.
    f.fileName = withoutFormatCharacters(json::requireStringMaxBytes(value, "fileName", maxFileNameBytes));
    f.size = json::requireSize(value, "size");
    f.fileType = json::requireStringMaxBytes(value, "fileType", maxFileNameBytes);
    f.preview = json::optionalString(value, "preview");
    return f;
}

json::Json FileDto::toJson() const
{
    json::Json j = json::Json::object();
    j["id"] = json::utf8(id);
    j["fileName"] = json::utf8(fileName);
    j["size"] = size;
    j["fileType"] = json::utf8(fileType);
    // An absent preview leaves no key at all rather than a null.
    if (preview)
        j["preview"] = json::utf8(*preview);
    return j;
}

PrepareUploadRequestDto PrepareUploadRequestDto::fromJson(const json::Json &value)
{
    json::requireObject(value, "PrepareUploadRequestDto");
    PrepareUploadRequestDto dto;
    dto.info = RegisterDto::fromJson(requireObjectMember(value, "info"));
    const json::Json &files = requireObjectMember(value, "files");
    // The count is checked before any member is decoded, so an oversize proposal is refused
    // without building its entries.
    if (files.size() > size_t(maxFilesPerTransfer))
        throw DecodeError(QStringLiteral("Too many files in one transfer (at most %1)").arg(maxFilesPerTransfer));
    for (auto it = files.begin(); it != files.end(); ++it) {
        // Member keys bypass the json:: readers, so their byte length is bounded here like the ids
        // inside the entries; the key and the entry's own id are not compared.
        if (qsizetype(it.key().size()) > maxFileNameBytes)
            throw DecodeError(
                QStringLiteral("File id in \"files\" is too long (at most %1 bytes)").arg(maxFileNameBytes));
        dto.files.insert(json::text(it.key()), FileDto::fromJson(it.value()));
    }
    return dto;
}

json::Json PrepareUploadRequestDto::toJson() const
{
    json::Json files = json::Json::object();
    for (const auto &[id, file] : this->files)
        files[json::utf8(id)] = file.toJson();
    json::Json j = json::Json::object();
    j["info"] = info.toJson();
    j["files"] = std::move(files);
    return j;
}

PrepareUploadResponseDto PrepareUploadResponseDto::fromJson(const json::Json &value)
{
    json::requireObject(value, "PrepareUploadResponseDto");
    PrepareUploadResponseDto dto;
    dto.sessionId = json::requireString(value, "sessionId");
    const json::Json &files = requireObjectMember(value, "files");
    for (auto it = files.begin(); it != files.end(); ++it) {
        // One non-string token rejects the whole answer.
        if (!it->is_string())
            throw DecodeError(QStringLiteral("Expected a string token for file \"%1\" but got %2")
                                  .arg(json::text(it.key()), QString::fromUtf8(it->type_name())));
        dto.files.insert(json::text(it.key()), json::text(it->get_ref<const std::string &>()));
    }
    return dto;
}

json::Json PrepareUploadResponseDto::toJson() const
{
    json::Json files = json::Json::object();
    for (const auto &[id, token] : this->files)
        files[json::utf8(id)] = json::utf8(token);
    json::Json j = json::Json::object();
    j["sessionId"] = json::utf8(sessionId);
    j["files"] = std::move(files);
    return j;
}

} // namespace tembrix
