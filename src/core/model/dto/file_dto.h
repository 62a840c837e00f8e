#pragma once

#include "base/json_read.h"
#include "model/dto/register_dto.h"
#include "model/ordered_map.h"

#include <QString>
#include <optional>

namespace tembrix {

// The most files one proposal may carry. Every file costs the receiver a token, a progress entry
// and a history line, and the count is the sender's to choose.
inline constexpr int maxFilesPerTransfer = 10000;

// The longest file name a proposal may carry, in UTF-8 bytes: the most a Linux file system takes.
// File ids and types are held to the same length.
inline constexpr qsizetype maxFileNameBytes = 255;

// The text without Unicode format characters (category Cf: bidirectional overrides and isolates,
// zero-width characters, tags). In a file name they make it read as another one:
// "invoice\u202Efdp.jar" shows as "invoiceraj.pdf".
QString withoutFormatCharacters(const QString &text);

// a + b for byte counts, staying at the qint64 limit instead of wrapping: each size a peer
// announces fits, but a total of several need not.
qint64 addSizes(qint64 a, qint64 b);

// One file of a proposal.
struct FileDto
{
    QString id;
    QString fileName;
    qint64 size = 0;
    QString fileType;
    std::optional<QString> preview; // kept, never used

    bool operator==(const FileDto &) const = default;

    // "id", "fileName", "fileType" strings of at most maxFileNameBytes and "size" an integer
    // 0..2^63-1 are required; "preview" may be missing, null or a string. DecodeError otherwise.
    // The name loses its format characters.
    static FileDto fromJson(const json::Json &value);
    // id, fileName, size, fileType, then preview only when present.
    json::Json toJson() const;
};

// File id → description, in the sender's order.
using FileDtoMap = OrderedMap<FileDto>;
// File id → upload token, in the order of the proposal.
using TokenMap = OrderedMap<QString>;

// The body of prepare-upload: the sender's payload and its files by id.
struct PrepareUploadRequestDto
{
    RegisterDto info;
    FileDtoMap files;

    bool operator==(const PrepareUploadRequestDto &) const = default;

    // "info" and "files" must be objects; every member of "files" a valid file description, and at
    // most maxFilesPerTransfer of them.
    static PrepareUploadRequestDto fromJson(const json::Json &value);
    // {"info": …, "files": {id: file, …}} in the map's order.
    json::Json toJson() const;
};

// The 200 answer of prepare-upload: the new session id and a token per file id.
struct PrepareUploadResponseDto
{
    QString sessionId;
    TokenMap files;

    bool operator==(const PrepareUploadResponseDto &) const = default;

    // "sessionId" a string and "files" an object of strings; DecodeError otherwise.
    static PrepareUploadResponseDto fromJson(const json::Json &value);
    json::Json toJson() const;
};

} // namespace tembrix
