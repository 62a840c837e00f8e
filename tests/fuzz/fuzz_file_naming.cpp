// The name and type a peer gives a file decide where it is saved. Whatever they are, a saved
// file lands in its category folder under the receive folder, holds what was sent, never
// replaces another file (the same name twice makes two files), has no control or format
// characters in its name, and is never mistaken for an interrupted transfer's leftover.
// Input: the file name, then optionally a line feed and a MIME type.

#include "base/errors.h"
#include "fuzz_support.h"
#include "test_env.h"
#include "util/file_category.h"
#include "util/file_saver.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace tembrix;

namespace {

QTemporaryDir *downloads = nullptr;

FileSaver::ChunkSource bodyOf(const QByteArray &bytes)
{
    auto sent = std::make_shared<bool>(false);
    return [bytes, sent]() -> QCoro::Task<std::optional<QByteArray>> {
        if (*sent)
            co_return std::nullopt;
        *sent = true;
        co_return bytes;
    };
}

std::optional<QString> save(FileSaver &saver, const QString &name, const std::optional<QString> &mime,
                            const QByteArray &bytes)
{
    try {
        return test::awaitTask(saver.saveStream(name, mime, {}, bodyOf(bytes), bytes.size()));
    } catch (const TembrixError &) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initApplication(argc, argv);
    downloads = new QTemporaryDir;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype newline = input.indexOf('\n');
    const QString name = QString::fromUtf8(newline < 0 ? input : input.left(newline));
    const std::optional<QString> mime =
        newline < 0 ? std::nullopt : std::optional(QString::fromUtf8(input.mid(newline + 1)));

    FileSaver saver(downloads->path());
    const QString receiveDir = QDir(saver.getReceiveDirectory()).canonicalPath();
    const QString safeName = file_saver_detail::sanitizeFileName(name);
    const bool fits = QFile::encodeName(safeName).size() <= 255;

    const std::optional<QString> first = save(saver, name, mime, QByteArrayLiteral("first"));
    const std::optional<QString> second = save(saver, name, mime, QByteArrayLiteral("second"));
    if (fits && (!first || !second))
        fuzz::violated("a name that fits was refused, or its second copy was");
    if (!fits && (first || second))
        fuzz::violated("a name too long for the file system was taken");

    const QString category = tembrixCategoryFor(safeName, mime);
    const QString expectedFolder = receiveDir + QLatin1Char('/') + category;
    for (const auto &[path, content] : {std::pair{first, QByteArrayLiteral("first")}, {second, "second"}}) {
        if (!path)
            continue;
        const QFileInfo info(*path);
        if (info.isSymLink() || !info.isFile())
            fuzz::violated("the saved path is no plain file");
        if (info.canonicalPath() != expectedFolder)
            fuzz::violated("a file was saved outside its category folder");
        for (const char32_t c : info.fileName().toUcs4())
            if (QChar::category(c) == QChar::Other_Control || QChar::category(c) == QChar::Other_Format)
                fuzz::violated("a saved name holds a control or format character");
        QFile file(*path);
        if (!file.open(QIODevice::ReadOnly) || file.readAll() != content)
            fuzz::violated("a saved file does not hold what was sent");
    }
    if (first && second && QFileInfo(*first).canonicalFilePath() == QFileInfo(*second).canonicalFilePath())
        fuzz::violated("two files were given one name");

    // A later start must keep every received file.
    saver.removeLeftovers();
    for (const auto &path : {first, second})
        if (path && !QFileInfo::exists(*path))
            fuzz::violated("a received file was removed as a leftover");

    // Nothing else stays behind; the folder is emptied for the next input.
    QDirIterator it(receiveDir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        QFile::remove(it.next());
        ++files;
    }
    if (files != int(first.has_value()) + int(second.has_value()))
        fuzz::violated("a temporary file was left behind");
    return 0;
}
