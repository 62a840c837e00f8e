/*
 * Exercises the JSON decoding and encoding of FileDto, PrepareUploadRequestDto and
 * PrepareUploadResponseDto, along with the TokenMap ordered map and the withoutFormatCharacters
 * and addSizes helpers. Most tests feed bytes to json::parse and then decode them with a fromJson
 * that throws DecodeError on bad input. They then compare json::dumpUtf8 of toJson with expected
 * bytes, so key order and the omission of absent optionals are checked byte for byte. Each
 * data-driven slot pairs a _data table with a body that fetches one row, and QtTest runs every row
 * separately. The shared info object and the requestWith and manyFiles builders supply the request
 * bodies.
 */
#include "model/dto/file_dto.h"

#include <QtTest>
#include <limits>

using namespace tembrix;

namespace {

// The sender description reused as the "info" member of every built request. toJson must write its
// keys back in exactly this order, because requestKeepsSenderOrder and
// buildsRequestInInsertionOrder compare whole dumped requests with bodies built from it.
const QByteArray info = QByteArrayLiteral(
    R"({"alias":"Phone","version":"2.1","fingerprint":"abc","port":53317,"deviceModel":"Pixel","deviceType":"mobile","protocol":"https","download":false})");

// Puts info before files, the order toJson writes them, so a body built here can be compared byte
// for byte with a re-encoding. For example, requestWith("{}") gives {"info":{...},"files":{}}.
QByteArray requestWith(const QByteArray &files)
{
    return "{\"info\":" + info + ",\"files\":" + files + "}";
}

// Builds a files object of count entries keyed id0, id1, and so on, where entry N has fileName
// fN.txt and size N. A count of 0 gives "{}".
QByteArray manyFiles(int count)
{
    QByteArray files = "{";
    for (int i = 0; i < count; ++i) {
        const QByteArray id = "id" + QByteArray::number(i);
        // The comma is left out only before the first entry, so the text stays valid JSON. For
        // count 2 this gives {"id0":{...,"size":0,...},"id1":{...,"size":1,...}}.
        files += (i ? ",\"" : "\"") + id + "\":{\"id\":\"" + id + "\",\"fileName\":\"f" + QByteArray::number(i) +
                 ".txt\",\"size\":" + QByteArray::number(i) + ",\"fileType\":\"text/plain\"}";
    }
    return files + "}";
}

} // namespace

class TestFileDto : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the input, the expected size, the expected preview and the exact bytes toJson
    // must produce. Where the written text differs from the input, it shows that keys are
    // rewritten in the order id, fileName, size, fileType, preview.
    void readsFile_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("preview"); // "<none>" when absent
        QTest::addColumn<QByteArray>("written");

        // The input keys come in reverse order, but the output follows the fixed order.
        QTest::newRow("plain") << QByteArray(R"({"fileType":"image/jpeg","size":1024,"fileName":"a.jpg","id":"f1"})")
                               << qint64(1024) << QStringLiteral("<none>")
                               << QByteArray(R"({"id":"f1","fileName":"a.jpg","size":1024,"fileType":"image/jpeg"})");
        QTest::newRow("preview kept")
            << QByteArray(R"({"id":"f1","fileName":"a.jpg","size":0,"fileType":"pdf","preview":"hi"})") << qint64(0)
            << QStringLiteral("hi")
            << QByteArray(R"({"id":"f1","fileName":"a.jpg","size":0,"fileType":"pdf","preview":"hi"})");
        QTest::newRow("preview null") << QByteArray(
                                             R"({"id":"f1","fileName":"a.jpg","size":3,"fileType":"x","preview":null})")
                                      << qint64(3) << QStringLiteral("<none>")
                                      << QByteArray(R"({"id":"f1","fileName":"a.jpg","size":3,"fileType":"x"})");
        // The largest qint64, 2^63-1, must come back digit for digit in both directions.
        QTest::newRow("largest size")
            << QByteArray(R"({"id":"f1","fileName":"a","size":9223372036854775807,"fileType":"x"})")
            << std::numeric_limits<qint64>::max() << QStringLiteral("<none>")
            << QByteArray(R"({"id":"f1","fileName":"a","size":9223372036854775807,"fileType":"x"})");
        // 5000000000 is above 2^32 (4294967296), so a size held in 32 bits could not carry it.
        QTest::newRow("size beyond 32 bits")
            << QByteArray(R"({"id":"f1","fileName":"big.iso","size":5000000000,"fileType":"x"})") << qint64(5000000000)
            << QStringLiteral("<none>")
            << QByteArray(R"({"id":"f1","fileName":"big.iso","size":5000000000,"fileType":"x"})");
    }

    void readsFile()
    {
        QFETCH(QByteArray, text);
        QFETCH(qint64, size);
        QFETCH(QString, preview);
        QFETCH(QByteArray, written);
        const FileDto f = FileDto::fromJson(json::parse(text));
        QCOMPARE(f.size, size);
        QCOMPARE(f.preview.value_or(QStringLiteral("<none>")), preview);
        QCOMPARE(json::dumpUtf8(f.toJson()), written);
    }

    // Every row is valid JSON that FileDto::fromJson must refuse. size must be a whole JSON
    // number, and even 12.0 written with a decimal point is refused. id, fileName and fileType
    // must be present strings, preview may not be a number, and the value itself must be an
    // object.
    void rejectsFile_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("size as string") << QByteArray(R"({"id":"f1","fileName":"a","size":"12","fileType":"x"})");
        QTest::newRow("size fractional") << QByteArray(R"({"id":"f1","fileName":"a","size":12.5,"fileType":"x"})");
        QTest::newRow("size with decimal point")
            << QByteArray(R"({"id":"f1","fileName":"a","size":12.0,"fileType":"x"})");
        QTest::newRow("size null") << QByteArray(R"({"id":"f1","fileName":"a","size":null,"fileType":"x"})");
        QTest::newRow("id missing") << QByteArray(R"({"fileName":"a","size":1,"fileType":"x"})");
        QTest::newRow("id a number") << QByteArray(R"({"id":1,"fileName":"a","size":1,"fileType":"x"})");
        QTest::newRow("fileName missing") << QByteArray(R"({"id":"f1","size":1,"fileType":"x"})");
        QTest::newRow("fileType missing") << QByteArray(R"({"id":"f1","fileName":"a","size":1})");
        QTest::newRow("fileType null") << QByteArray(R"({"id":"f1","fileName":"a","size":1,"fileType":null})");
        QTest::newRow("preview a number")
            << QByteArray(R"({"id":"f1","fileName":"a","size":1,"fileType":"x","preview":2})");
        QTest::newRow("not an object") << QByteArray(R"("f1")");
    }

    void rejectsFile()
    {
        QFETCH(QByteArray, text);
        // The whole expression, parse included, sits inside QVERIFY_THROWS_EXCEPTION, so the row
        // passes on a DecodeError from either call.
        QVERIFY_THROWS_EXCEPTION(DecodeError, FileDto::fromJson(json::parse(text)));
    }

    // Sizes a signed 64-bit count cannot hold, or that are negative, are refused by name rather
    // than wrapped.
    void rejectsSize_data()
    {
        // -1 and the lowest qint64 are negative, and 2^63 is one above the qint64 maximum. 2^64-1
        // and 2^64 are past even an unsigned 64-bit count, and 1e300 is written in exponent form.
        QTest::addColumn<QByteArray>("size");
        QTest::newRow("negative") << QByteArray("-1");
        QTest::newRow("most negative") << QByteArray("-9223372036854775808");
        QTest::newRow("2^63") << QByteArray("9223372036854775808");
        QTest::newRow("2^64-1") << QByteArray("18446744073709551615");
        QTest::newRow("2^64") << QByteArray("18446744073709551616");
        QTest::newRow("1e300") << QByteArray("1e300");
    }

    // Each size is tried twice: in a bare file, and as entry f1 nested in a full request. The
    // request decoder must therefore pass the file's error up with the "size" key still named in
    // the message.
    void rejectsSize()
    {
        QFETCH(QByteArray, size);
        const QByteArray file = R"({"id":"f1","fileName":"a","size":)" + size + R"(,"fileType":"x"})";
        for (const QByteArray &text : {file, requestWith(R"({"f1":)" + file + "}")}) {
            try {
                const json::Json value = json::parse(text);
                // Comparing with file tells which of the two texts this pass holds, and so which
                // decoder to call.
                if (text == file)
                    (void)FileDto::fromJson(value);
                else
                    (void)PrepareUploadRequestDto::fromJson(value);
                // This is reached only when decoding did not throw.
                QFAIL("accepted");
            } catch (const DecodeError &e) {
                QVERIFY2(e.message().contains(QLatin1String("\"size\"")), qPrintable(e.message()));
            }
        }
    }

    // The rows sit exactly at maxFilesPerTransfer and one above it. The message expected in
    // fileCountLimit puts that limit at 10000.
    void fileCountLimit_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("at the limit") << maxFilesPerTransfer << true;
        QTest::newRow("one more") << maxFilesPerTransfer + 1 << false;
    }

    // For the accepted count, the test also checks that the map keeps the sender's order from the
    // first key to the last, and that a lookup deep inside it finds the right entry.
    void fileCountLimit()
    {
        QFETCH(int, count);
        QFETCH(bool, accepted);
        const json::Json body = json::parse(requestWith(manyFiles(count)));
        if (!accepted) {
            try {
                (void)PrepareUploadRequestDto::fromJson(body);
                QFAIL("accepted");
            } catch (const DecodeError &e) {
                // The error is a fixed text that states the limit, not a generic decode failure.
                QCOMPARE(e.message(), QStringLiteral("Too many files in one transfer (at most 10000)"));
            }
            return;
        }
        const auto dto = PrepareUploadRequestDto::fromJson(body);
        QCOMPARE(dto.files.size(), count);
        QCOMPARE(dto.files.entries().front().first, QStringLiteral("id0"));
        QCOMPARE(dto.files.entries().back().first, QStringLiteral("id%1").arg(count - 1));
        // id1234 exists only because count is past 1234, and its fileName follows the f<i>.txt
        // pattern of manyFiles.
        QCOMPARE(dto.files.find(QStringLiteral("id1234"))->fileName, QStringLiteral("f1234.txt"));
    }

    // Names, ids and types are bounded in UTF-8 bytes, the sender's texts in characters; the
    // message names the key.
    void proposalTextLimits_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message"); // empty: accepted
        // Builds a request holding one file whose key in files equals its id.
        const auto file = [](const QByteArray &id, const QByteArray &name, const QByteArray &type) {
            return requestWith("{\"" + id + "\":{\"id\":\"" + id + "\",\"fileName\":\"" + name +
                               "\",\"size\":1,\"fileType\":\"" + type + "\"}}");
        };
        const QByteArray e = "\xC3\xA9"; // é, two bytes
        // Builds the expected message. For example, tooLong("fileName", 255, "bytes") gives: Value
        // of "fileName" is too long (at most 255 bytes).
        const auto tooLong = [](const char *key, int max, const char *unit) {
            return QStringLiteral("Value of \"%1\" is too long (at most %2 %3)")
                .arg(QLatin1String(key))
                .arg(max)
                .arg(QLatin1String(unit));
        };
        // 251 letters plus ".txt" make 255 bytes, exactly at the limit. The next row, 252 plus 4,
        // makes 256.
        QTest::newRow("name of 255 bytes") << file("f", QByteArray(251, 'n') + ".txt", "text/plain") << QString();
        QTest::newRow("name of 256 bytes")
            << file("f", QByteArray(252, 'n') + ".txt", "text/plain") << tooLong("fileName", 255, "bytes");
        // 128 é are only 128 characters but 256 UTF-8 bytes, so the byte count is what refuses
        // this name.
        QTest::newRow("name of 128 two-byte characters")
            << file("f", e.repeated(128), "text/plain") << tooLong("fileName", 255, "bytes");
        // 2 << 20 is 2097152 bytes. The message stays the same however far the limit is passed.
        QTest::newRow("name of 2 MB") << file("f", QByteArray(2 << 20, 'n'), "text/plain")
                                      << tooLong("fileName", 255, "bytes");
        // A too-long id is reported with its own message naming "files", not through the tooLong
        // form.
        QTest::newRow("id of 256 bytes") << file(QByteArray(256, 'i'), "a.txt", "text/plain")
                                         << QStringLiteral("File id in \"files\" is too long (at most 255 bytes)");
        QTest::newRow("type of 256 bytes")
            << file("f", "a.txt", QByteArray(256, 't')) << tooLong("fileType", 255, "bytes");
        const QByteArray okFiles = R"({"f":{"id":"f","fileName":"a","size":1,"fileType":"x"}})";
        // Builds a request whose info carries only the keys needed here, with alias and
        // deviceModel as the parts that vary.
        const auto info = [&](const QByteArray &alias, const QByteArray &model) {
            return "{\"info\":{\"alias\":\"" + alias + "\",\"version\":\"2.1\",\"fingerprint\":\"F\",\"port\":1," +
                   "\"deviceModel\":\"" + model + "\"},\"files\":" + okFiles + "}";
        };
        // 256 é are 512 bytes yet accepted, because alias is counted in characters with a limit of
        // 256.
        QTest::newRow("alias of 256 characters") << info(e.repeated(256), "M") << QString();
        QTest::newRow("alias of 257 characters") << info(e.repeated(257), "M") << tooLong("alias", 256, "characters");
        QTest::newRow("alias of 2 MB") << info(QByteArray(2 << 20, 'a'), "M") << tooLong("alias", 256, "characters");
        QTest::newRow("device model of 257 characters")
            << info("A", QByteArray(257, 'm')) << tooLong("deviceModel", 256, "characters");
    }

    // An accepted row must also survive a round trip: decoding its re-encoded JSON gives a DTO
    // equal to the first one. A refused row must give the exact message.
    void proposalTextLimits()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        const json::Json value = json::parse(text);
        if (message.isEmpty()) {
            const auto dto = PrepareUploadRequestDto::fromJson(value);
            QCOMPARE(PrepareUploadRequestDto::fromJson(json::parse(json::dumpUtf8(dto.toJson()))), dto);
            return;
        }
        try {
            (void)PrepareUploadRequestDto::fromJson(value);
            QFAIL("accepted");
        } catch (const DecodeError &e) {
            QCOMPARE(e.message(), message);
        }
    }

    // Format characters would make a name read as another one ("invoice<RLO>fdp.jar" shows as
    // "invoiceraj.pdf"); the name is read without them, everywhere it is shown or saved.
    void namesLoseFormatCharacters_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("read");
        // Inserts one code point between "invoice" and "fdp.jar". fromUcs4 turns code points above
        // 0xFFFF, such as 0xE0041, into two UTF-16 units.
        const auto with = [](char32_t c) {
            return QStringLiteral("invoice") + QString::fromUcs4(&c, 1) + QStringLiteral("fdp.jar");
        };
        const QString plain = QStringLiteral("invoicefdp.jar");
        QTest::newRow("right-to-left override") << with(0x202E) << plain;
        QTest::newRow("left-to-right override") << with(0x202D) << plain;
        QTest::newRow("right-to-left isolate") << with(0x2067) << plain;
        QTest::newRow("pop directional isolate") << with(0x2069) << plain;
        QTest::newRow("right-to-left mark") << with(0x200F) << plain;
        QTest::newRow("arabic letter mark") << with(0x061C) << plain;
        QTest::newRow("zero width space") << with(0x200B) << plain;
        QTest::newRow("zero width joiner") << with(0x200D) << plain;
        QTest::newRow("byte order mark") << with(0xFEFF) << plain;
        QTest::newRow("soft hyphen") << with(0x00AD) << plain;
        QTest::newRow("tag letter, beyond 16 bits") << with(0xE0041) << plain;
        // Format characters at the start, in the middle and at the end are all dropped.
        QTest::newRow("several") << QString::fromUtf8("\u202Einvoice\u2066\u200Bfdp.jar\u2069") << plain;
        // 0x1F600 is also beyond 16 bits but is kept, so being a surrogate pair alone does not get
        // a character removed.
        QTest::newRow("letters beyond 16 bits stay") << with(0x1F600) << with(0x1F600);
        QTest::newRow("accents stay") << QStringLiteral("café.txt") << QStringLiteral("café.txt");
        QTest::newRow("arabic stays") << QString::fromUtf8("\u0645\u0644\u0641.pdf")
                                      << QString::fromUtf8("\u0645\u0644\u0641.pdf");
    }

    void namesLoseFormatCharacters()
    {
        QFETCH(QString, name);
        QFETCH(QString, read);
        json::Json file = json::parse(QByteArray(R"({"id":"f1","size":1,"fileType":"application/pdf"})"));
        // The name is set through json::utf8, then dumped and parsed again, so it reaches fromJson
        // as JSON text just as a received one would.
        file["fileName"] = json::utf8(name);
        const FileDto dto = FileDto::fromJson(json::parse(json::dumpUtf8(file)));
        QCOMPARE(dto.fileName, read);
        // The standalone helper must agree with what fromJson stores.
        QCOMPARE(withoutFormatCharacters(name), read);
    }

    void requestKeepsSenderOrder()
    {
        // The keys z9, a1 and m5 are out of sorted order on purpose.
        const QByteArray files =
            QByteArrayLiteral(R"({"z9":{"id":"z9","fileName":"last.txt","size":1,"fileType":"text/plain"},)"
                              R"("a1":{"id":"a1","fileName":"first.png","size":2,"fileType":"image/png"},)"
                              R"("m5":{"id":"m5","fileName":"mid.pdf","size":3,"fileType":"application/pdf"}})");
        const QByteArray body = requestWith(files);
        const auto dto = PrepareUploadRequestDto::fromJson(json::parse(body));

        // keys() follows the order the sender wrote, not the sorted order.
        QCOMPARE(dto.files.keys(), (QStringList{QStringLiteral("z9"), QStringLiteral("a1"), QStringLiteral("m5")}));
        QCOMPARE(dto.files.find(QStringLiteral("a1"))->fileName, QStringLiteral("first.png"));
        QCOMPARE(dto.info.alias, QStringLiteral("Phone"));
        // The text "mobile" in info maps to DeviceType::mobile inside an optional.
        QCOMPARE(dto.info.deviceType, std::optional(DeviceType::mobile));
        // The whole body must come back byte for byte, info included.
        QCOMPARE(json::dumpUtf8(dto.toJson()), body);
    }

    // An empty files object is accepted and written back as {}.
    void requestWithNoFiles()
    {
        const QByteArray body = requestWith("{}");
        const auto dto = PrepareUploadRequestDto::fromJson(json::parse(body));
        QVERIFY(dto.files.isEmpty());
        QCOMPARE(json::dumpUtf8(dto.toJson()), body);
    }

    // "2" is inserted before "1" without any parsing, so the expected text shows that toJson
    // follows insertion order, not key order.
    void buildsRequestInInsertionOrder()
    {
        PrepareUploadRequestDto dto;
        dto.info = RegisterDto::fromJson(json::parse(info));
        // The FileDto fields are given in order: id, fileName, size, fileType, preview.
        dto.files.insert(QStringLiteral("2"),
                         FileDto{QStringLiteral("2"), QStringLiteral("b"), 7, QStringLiteral("x/y"), std::nullopt});
        dto.files.insert(QStringLiteral("1"),
                         FileDto{QStringLiteral("1"), QStringLiteral("a"), 8, QStringLiteral("x/z"), std::nullopt});
        QCOMPARE(
            json::dumpUtf8(dto.toJson()),
            requestWith(
                R"({"2":{"id":"2","fileName":"b","size":7,"fileType":"x/y"},"1":{"id":"1","fileName":"a","size":8,"fileType":"x/z"}})"));
    }

    // Each row must make PrepareUploadRequestDto::fromJson throw DecodeError.
    void rejectsRequest_data()
    {
        QTest::addColumn<QByteArray>("text");
        const QByteArray okFiles = R"({"f":{"id":"f","fileName":"a","size":1,"fileType":"x"}})";
        QTest::newRow("info missing") << QByteArray("{\"files\":" + okFiles + "}");
        QTest::newRow("files missing") << QByteArray("{\"info\":" + info + "}");
        QTest::newRow("info not an object") << QByteArray("{\"info\":\"me\",\"files\":" + okFiles + "}");
        // files must be an object keyed by id. An array of the same entries is refused.
        QTest::newRow("files an array") << requestWith(R"([{"id":"f","fileName":"a","size":1,"fileType":"x"}])");
        QTest::newRow("file size as string")
            << requestWith(R"({"f":{"id":"f","fileName":"a","size":"1","fileType":"x"}})");
        QTest::newRow("file not an object") << requestWith(R"({"f":"a"})");
        // A bad field inside info, here a port given as a string, fails the whole request.
        QTest::newRow("info port as string")
            << QByteArray(R"({"info":{"alias":"A","version":"2.1","fingerprint":"F","port":"1"},"files":{}})");
        QTest::newRow("not an object") << QByteArray("[]");
    }

    void rejectsRequest()
    {
        QFETCH(QByteArray, text);
        QVERIFY_THROWS_EXCEPTION(DecodeError, PrepareUploadRequestDto::fromJson(json::parse(text)));
    }

    // remove returns true only when the key was present. After b is removed from a, b, c, d, the
    // keys after it must still find their own values.
    void orderedMapLookupsFollowInsertAndRemove()
    {
        TokenMap map;
        for (const char *key : {"a", "b", "c", "d"})
            map.insert(QString::fromLatin1(key), QString::fromLatin1(key).toUpper());
        QVERIFY(map.remove(QStringLiteral("b")));
        QVERIFY(!map.remove(QStringLiteral("b")));
        QCOMPARE(map.keys(), (QStringList{QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("d")}));
        QCOMPARE(*map.find(QStringLiteral("c")), QStringLiteral("C"));
        QCOMPARE(*map.find(QStringLiteral("d")), QStringLiteral("D"));
        QVERIFY(!map.find(QStringLiteral("b")));

        // A replaced value keeps its place; a key inserted again after removal goes last.
        map.insert(QStringLiteral("c"), QStringLiteral("c2"));
        map.insert(QStringLiteral("b"), QStringLiteral("b2"));
        // Removing a after the reinsertion leaves c first, d in its old place and b last.
        QVERIFY(map.remove(QStringLiteral("a")));
        QCOMPARE(map.keys(), (QStringList{QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("b")}));
        QCOMPARE(*map.find(QStringLiteral("c")), QStringLiteral("c2"));
        QCOMPARE(*map.find(QStringLiteral("b")), QStringLiteral("b2"));
        QCOMPARE(*map.find(QStringLiteral("d")), QStringLiteral("D"));
        // Replacing d keeps its place, so values() lists c2, d2, b2.
        map.insert(QStringLiteral("d"), QStringLiteral("d2"));
        QCOMPARE(map.values(),
                 (std::vector<QString>{QStringLiteral("c2"), QStringLiteral("d2"), QStringLiteral("b2")}));

        TokenMap same;
        same.insert(QStringLiteral("c"), QStringLiteral("c2"));
        same.insert(QStringLiteral("d"), QStringLiteral("d2"));
        same.insert(QStringLiteral("b"), QStringLiteral("b2"));
        // same is built directly in the final order, so equality here shows that the removals and
        // replacements leave nothing that == can see.
        QVERIFY(map == same);
    }

    // addSizes clamps to the qint64 range instead of wrapping. max + 1 stays max, and min + (-1)
    // stays min.
    void addSizesSaturates_data()
    {
        QTest::addColumn<qint64>("a");
        QTest::addColumn<qint64>("b");
        QTest::addColumn<qint64>("sum");
        const qint64 max = std::numeric_limits<qint64>::max();
        const qint64 min = std::numeric_limits<qint64>::min();
        QTest::newRow("small") << qint64(1) << qint64(2) << qint64(3);
        QTest::newRow("reaches the limit") << max - 1 << qint64(1) << max;
        QTest::newRow("past the limit") << max << qint64(1) << max;
        QTest::newRow("two largest") << max << max << max;
        QTest::newRow("below the lowest") << min << qint64(-1) << min;
    }

    void addSizesSaturates()
    {
        QFETCH(qint64, a);
        QFETCH(qint64, b);
        QFETCH(qint64, sum);
        QCOMPARE(addSizes(a, b), sum);
        // Each pair is checked in both argument orders.
        QCOMPARE(addSizes(b, a), sum);
    }

    void responseRoundTrip()
    {
        // The keys b before a are out of sorted order, to show the sender's order is kept.
        const QByteArray text = R"({"sessionId":"s-1","files":{"b":"tb","a":"ta"}})";
        const auto dto = PrepareUploadResponseDto::fromJson(json::parse(text));
        QCOMPARE(dto.sessionId, QStringLiteral("s-1"));
        QCOMPARE(dto.files.keys(), (QStringList{QStringLiteral("b"), QStringLiteral("a")}));
        QCOMPARE(*dto.files.find(QStringLiteral("a")), QStringLiteral("ta"));
        QCOMPARE(json::dumpUtf8(dto.toJson()), text);

        // A default-built files map is empty and is written as {}.
        PrepareUploadResponseDto empty;
        empty.sessionId = QStringLiteral("s-2");
        QCOMPARE(json::dumpUtf8(empty.toJson()), QByteArray(R"({"sessionId":"s-2","files":{}})"));
    }

    void rejectsResponse_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("session id missing") << QByteArray(R"({"files":{}})");
        QTest::newRow("session id a number") << QByteArray(R"({"sessionId":1,"files":{}})");
        QTest::newRow("files missing") << QByteArray(R"({"sessionId":"s"})");
        QTest::newRow("files an array") << QByteArray(R"({"sessionId":"s","files":["t"]})");
        // Tokens must be strings. A number or null in their place is refused.
        QTest::newRow("token a number") << QByteArray(R"({"sessionId":"s","files":{"a":1}})");
        QTest::newRow("token null") << QByteArray(R"({"sessionId":"s","files":{"a":null}})");
        // A hostile receiver's answer: refused, where it used to overflow the sender's stack.
        QTest::newRow("2 MB of nesting") << R"({"sessionId":"s","files":{"a":)" + QByteArray("[").repeated(1 << 20) +
                                                QByteArray("]").repeated(1 << 20) + R"(},"x":0})";
    }

    void rejectsResponse()
    {
        QFETCH(QByteArray, text);
        // The nesting row has 1 << 20 brackets on each side. The macro covers both parse and
        // fromJson, so the refusal may come from either call.
        QVERIFY_THROWS_EXCEPTION(DecodeError, PrepareUploadResponseDto::fromJson(json::parse(text)));
    }
};

QTEST_GUILESS_MAIN(TestFileDto)
#include "tst_file_dto.moc"
