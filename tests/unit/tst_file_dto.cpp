#include "model/dto/file_dto.h"

#include <QtTest>

using namespace tembrix;

namespace {

const QByteArray info = QByteArrayLiteral(
    R"({"alias":"Phone","version":"2.1","fingerprint":"abc","port":53317,"deviceModel":"Pixel","deviceType":"mobile","protocol":"https","download":false})");

QByteArray requestWith(const QByteArray &files)
{
    return "{\"info\":" + info + ",\"files\":" + files + "}";
}

} // namespace

class TestFileDto : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsFile_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("preview"); // "<none>" when absent
        QTest::addColumn<QByteArray>("written");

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
        QVERIFY_THROWS_EXCEPTION(DecodeError, FileDto::fromJson(json::parse(text)));
    }

    void requestKeepsSenderOrder()
    {
        const QByteArray files =
            QByteArrayLiteral(R"({"z9":{"id":"z9","fileName":"last.txt","size":1,"fileType":"text/plain"},)"
                              R"("a1":{"id":"a1","fileName":"first.png","size":2,"fileType":"image/png"},)"
                              R"("m5":{"id":"m5","fileName":"mid.pdf","size":3,"fileType":"application/pdf"}})");
        const QByteArray body = requestWith(files);
        const auto dto = PrepareUploadRequestDto::fromJson(json::parse(body));

        QCOMPARE(dto.files.keys(), (QStringList{QStringLiteral("z9"), QStringLiteral("a1"), QStringLiteral("m5")}));
        QCOMPARE(dto.files.find(QStringLiteral("a1"))->fileName, QStringLiteral("first.png"));
        QCOMPARE(dto.info.alias, QStringLiteral("Phone"));
        QCOMPARE(dto.info.deviceType, std::optional(DeviceType::mobile));
        QCOMPARE(json::dumpUtf8(dto.toJson()), body);
    }

    void requestWithNoFiles()
    {
        const QByteArray body = requestWith("{}");
        const auto dto = PrepareUploadRequestDto::fromJson(json::parse(body));
        QVERIFY(dto.files.isEmpty());
        QCOMPARE(json::dumpUtf8(dto.toJson()), body);
    }

    void buildsRequestInInsertionOrder()
    {
        PrepareUploadRequestDto dto;
        dto.info = RegisterDto::fromJson(json::parse(info));
        dto.files.insert(QStringLiteral("2"),
                         FileDto{QStringLiteral("2"), QStringLiteral("b"), 7, QStringLiteral("x/y"), std::nullopt});
        dto.files.insert(QStringLiteral("1"),
                         FileDto{QStringLiteral("1"), QStringLiteral("a"), 8, QStringLiteral("x/z"), std::nullopt});
        QCOMPARE(
            json::dumpUtf8(dto.toJson()),
            requestWith(
                R"({"2":{"id":"2","fileName":"b","size":7,"fileType":"x/y"},"1":{"id":"1","fileName":"a","size":8,"fileType":"x/z"}})"));
    }

    void rejectsRequest_data()
    {
        QTest::addColumn<QByteArray>("text");
        const QByteArray okFiles = R"({"f":{"id":"f","fileName":"a","size":1,"fileType":"x"}})";
        QTest::newRow("info missing") << QByteArray("{\"files\":" + okFiles + "}");
        QTest::newRow("files missing") << QByteArray("{\"info\":" + info + "}");
        QTest::newRow("info not an object") << QByteArray("{\"info\":\"me\",\"files\":" + okFiles + "}");
        QTest::newRow("files an array") << requestWith(R"([{"id":"f","fileName":"a","size":1,"fileType":"x"}])");
        QTest::newRow("file size as string")
            << requestWith(R"({"f":{"id":"f","fileName":"a","size":"1","fileType":"x"}})");
        QTest::newRow("file not an object") << requestWith(R"({"f":"a"})");
        QTest::newRow("info port as string")
            << QByteArray(R"({"info":{"alias":"A","version":"2.1","fingerprint":"F","port":"1"},"files":{}})");
        QTest::newRow("not an object") << QByteArray("[]");
    }

    void rejectsRequest()
    {
        QFETCH(QByteArray, text);
        QVERIFY_THROWS_EXCEPTION(DecodeError, PrepareUploadRequestDto::fromJson(json::parse(text)));
    }

    void responseRoundTrip()
    {
        const QByteArray text = R"({"sessionId":"s-1","files":{"b":"tb","a":"ta"}})";
        const auto dto = PrepareUploadResponseDto::fromJson(json::parse(text));
        QCOMPARE(dto.sessionId, QStringLiteral("s-1"));
        QCOMPARE(dto.files.keys(), (QStringList{QStringLiteral("b"), QStringLiteral("a")}));
        QCOMPARE(*dto.files.find(QStringLiteral("a")), QStringLiteral("ta"));
        QCOMPARE(json::dumpUtf8(dto.toJson()), text);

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
        QTest::newRow("token a number") << QByteArray(R"({"sessionId":"s","files":{"a":1}})");
        QTest::newRow("token null") << QByteArray(R"({"sessionId":"s","files":{"a":null}})");
    }

    void rejectsResponse()
    {
        QFETCH(QByteArray, text);
        QVERIFY_THROWS_EXCEPTION(DecodeError, PrepareUploadResponseDto::fromJson(json::parse(text)));
    }
};

QTEST_GUILESS_MAIN(TestFileDto)
#include "tst_file_dto.moc"
