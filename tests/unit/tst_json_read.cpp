/*
 * Checks the project's JSON parser against the library type it wraps, json::Json. An accepted text
 * must give the same values in the same member order, and a refused text must fail with the
 * library's own message, thrown as a DecodeError. Nesting deeper than 64 levels is refused with a
 * message of the parser's own. The typed readers for integers, sizes, ports, whole numbers and
 * strings of limited length are also tested: they throw a DecodeError whose message names the key.
 * The helpers build input texts and turn a reader name from a data table into the matching call.
 */
#include "base/json_read.h"

#include <QTest>
#include <limits>

using namespace tembrix;

namespace {

// One object per reader under test, all reading the key "n".
qint64 readWith(const QString &reader, const json::Json &object)
{
    // Turns the reader column of numbersInRange_data into the matching call on key "n". An unknown
    // name stops the run through qFatal, so a misspelled row cannot pass unnoticed.
    if (reader == QLatin1String("integer"))
        return json::requireInteger(object, "n");
    if (reader == QLatin1String("size"))
        return json::requireSize(object, "n");
    if (reader == QLatin1String("port"))
        return json::requirePort(object, "n");
    // Reads a number in the range 0 to the qint64 maximum; the rows show that fractions are cut
    // toward zero (12.7 gives 12, -0.5 gives 0).
    if (reader == QLatin1String("whole size"))
        return json::requireWholeNumberIn(object, "n", 0, std::numeric_limits<qint64>::max());
    qFatal("unknown reader");
}

// `depth` containers, one inside the other: "[[…]]" or {"a":{"a":…}}, closed or left open.
QByteArray nested(int depth, bool objects, bool closed = true)
{
    // For depth 2, arrays give [[]] and objects give {"a":{"a":0}}. The 0 is the innermost value,
    // so each object level has a member. A text left open ends without any closing brackets.
    const QByteArray open = objects ? "{\"a\":" : "[";
    QByteArray text = open.repeated(depth);
    if (objects)
        text += "0";
    if (closed)
        text += QByteArray(objects ? "}" : "]").repeated(depth);
    return text;
}

// For count 3 this gives {"k0":0,"k1":1,"k2":2}; each key's number is its position.
QByteArray manyMembers(int count)
{
    QByteArray text = "{";
    for (int i = 0; i < count; ++i)
        text += (i ? ",\"k" : "\"k") + QByteArray::number(i) + "\":" + QByteArray::number(i);
    return text + "}";
}

} // namespace

class TestJsonRead : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The library's own parser is the reference: same values, same member order, and the same
    // outcome for a repeated key (first position, last value).
    void parsesLikeTheLibrary_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("integer") << QByteArray("42");
        QTest::newRow("string") << QByteArray(R"("x")");
        QTest::newRow("null") << QByteArray("null");
        QTest::newRow("nested") << QByteArray(R"({"z":{"b":[1,{"c":null},[]],"d":"é"},"a":[true,false,-1.5],"e":{}})");
        QTest::newRow("repeated key") << QByteArray(R"({"a":1,"b":2,"a":3})");
        // A repeated key whose later value has another type checks that the earlier object is
        // fully replaced while the key keeps its first position.
        QTest::newRow("repeated key, object replaced by number") << QByteArray(R"({"a":{"x":1},"b":0,"a":5})");
        QTest::newRow("repeated key, number replaced by array") << QByteArray(R"({"a":5,"a":[1,{"a":1,"a":2}]})");
        QTest::newRow("repeated key inside an array") << QByteArray(R"([{"k":1,"k":2},{"k":3}])");
        QTest::newRow("repeated empty key") << QByteArray(R"({"":1,"":2})");
        QTest::newRow("same key escaped and plain") << QByteArray(R"({"\u00e9":1,"é":2})");
        QByteArray large = manyMembers(40);
        // Chopping the closing brace lets more members follow; k3, k39 and k0 repeat keys that are
        // already among the 40 members.
        large.chop(1);
        QTest::newRow("repeated keys in a large object") << large + R"(,"k3":"x","k39":"y","k0":{"n":[]}})";
        QTest::newRow("large objects nested")
            << "{\"outer\":" + manyMembers(30) + ",\"list\":[" + manyMembers(20) + "," + manyMembers(9) + "]}";
        // The largest uint64, one past it, the smallest int64, a very large double and negative
        // zero: each has to get the same number kind as the library gives it.
        QTest::newRow("numbers at the limits")
            << QByteArray("[18446744073709551615,18446744073709551616,-9223372036854775808,1e300,-0.0]");
        // A UTF-8 byte order mark before the value must be handled as the library handles it.
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF{\"a\":1}");
        QTest::newRow("white space") << QByteArray(" \n\t{ \"a\" : [ 1 , 2 ] }\r\n");
    }

    void parsesLikeTheLibrary()
    {
        QFETCH(QByteArray, text);
        const json::Json expected = json::Json::parse(text.constBegin(), text.constEnd());
        const json::Json parsed = json::parse(text);
        // Comparing the dumped text also compares member order; the == check then compares the
        // values themselves.
        QCOMPARE(json::dumpUtf8(parsed), json::dumpUtf8(expected));
        QVERIFY(parsed == expected);
    }

    void rejectsLikeTheLibrary_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("unclosed object") << QByteArray("{\"a\":1");
        QTest::newRow("trailing comma") << QByteArray("{\"a\":1,}");
        QTest::newRow("missing colon") << QByteArray("{\"a\" 1}");
        QTest::newRow("key not a string") << QByteArray("{1:2}");
        QTest::newRow("text after the value") << QByteArray("{\"a\":1} x");
        QTest::newRow("invalid UTF-8") << QByteArray("\"\xff\"");
        QTest::newRow("number too large") << QByteArray("[1e400]");
        QTest::newRow("bad literal") << QByteArray("{\"a\":tru}");
    }

    void rejectsLikeTheLibrary()
    {
        QFETCH(QByteArray, text);
        QString expected;
        // The library's exception text becomes the expected message. json::parse must throw a
        // DecodeError with exactly that text, not the library's exception type.
        try {
            const json::Json accepted = json::Json::parse(text.constBegin(), text.constEnd());
            QFAIL("the library accepted the text");
        } catch (const json::Json::exception &e) {
            expected = QString::fromUtf8(e.what());
        }
        try {
            const json::Json accepted = json::parse(text);
            QFAIL("accepted");
        } catch (const DecodeError &e) {
            QCOMPARE(e.message(), expected);
        }
    }

    // Past 64 levels a text is refused, however deep: a deep value used to be copied member by
    // member, recursively, when its object grew, and overflowed the stack.
    void nestingDepth_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("accepted");
        // 64 levels is the deepest text accepted and 65 the first refused, for arrays and for
        // objects alike.
        QTest::newRow("arrays, 64 levels") << nested(64, false) << true;
        QTest::newRow("arrays, 65 levels") << nested(65, false) << false;
        QTest::newRow("objects, 64 levels") << nested(64, true) << true;
        QTest::newRow("objects, 65 levels") << nested(65, true) << false;
        // The outer object plus 63 arrays makes 64 levels, and the member after them shows that
        // parsing carries on normally.
        QTest::newRow("64 levels in a member followed by another")
            << "{\"a\":" + nested(63, false) + ",\"info\":0}" << true;
        QTest::newRow("100000 levels in a member followed by another")
            << "{\"a\":" + nested(100000, false) + ",\"info\":0}" << false;
        QTest::newRow("100000 levels of objects in an array") << "[" + nested(100000, true) + ",1]" << false;
        // 500,000 levels that are never closed: the depth error must come before the parser
        // reaches the end of the input.
        QTest::newRow("500000 levels never closed") << "{\"a\":" + nested(500000, false, false) << false;
    }

    void nestingDepth()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, accepted);
        if (accepted) {
            const json::Json parsed = json::parse(text);
            // Accepted texts must also match what the library parses.
            QCOMPARE(json::dumpUtf8(parsed), json::dumpUtf8(json::Json::parse(text.constBegin(), text.constEnd())));
            return;
        }
        try {
            const json::Json parsed = json::parse(text);
            QFAIL("accepted");
        } catch (const DecodeError &e) {
            QVERIFY2(e.message().startsWith(QLatin1String("Nesting too deep")), qPrintable(e.message()));
        }
    }

    // Would run for minutes with a linear search per member.
    void parsesAnObjectWithManyMembers()
    {
        // 100,000 members, then a repeated k5. The assertions expect k5 to keep its sixth position
        // with the value -1, and k99999 to stay last.
        QByteArray text = manyMembers(100000);
        text.chop(1);
        text += R"(,"k5":-1})";
        const json::Json parsed = json::parse("{\"files\":" + text + "}");
        const json::Json &files = parsed.at("files");
        QCOMPARE(files.size(), size_t(100000));
        auto it = files.begin();
        QCOMPARE(it.key(), std::string("k0"));
        std::advance(it, 5);
        QCOMPARE(it.key(), std::string("k5"));
        QCOMPARE(it.value().get<int>(), -1);
        QCOMPARE(files.at("k99999").get<int>(), 99999);
        QCOMPARE((--files.end()).key(), std::string("k99999"));
    }

    void numbersInRange_data()
    {
        QTest::addColumn<QString>("reader");
        QTest::addColumn<QByteArray>("value"); // JSON text of "n"
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qint64>("expected");
        const qint64 max = std::numeric_limits<qint64>::max();
        const qint64 min = std::numeric_limits<qint64>::min();
        // Each row is named "<reader> <value>". expected defaults to 0 for rows that must be
        // refused, where it is not used.
        auto row = [](const char *reader, const char *value, bool valid, qint64 expected = 0) {
            QTest::addRow("%s %s", reader, value)
                << QString::fromUtf8(reader) << QByteArray(value) << valid << expected;
        };
        row("integer", "9223372036854775807", true, max);
        row("integer", "-9223372036854775808", true, min);
        // One past the qint64 maximum and the largest uint64 are refused, and so is 1.0, because
        // the integer reader does not accept a fractional token.
        row("integer", "9223372036854775808", false);
        row("integer", "18446744073709551615", false);
        row("integer", "1.0", false);

        row("size", "0", true, 0);
        row("size", "9223372036854775807", true, max);
        row("size", "-1", false);
        row("size", "-9223372036854775808", false);
        row("size", "9223372036854775808", false);
        row("size", "18446744073709551615", false);
        row("size", "18446744073709551616", false); // beyond 64 bits: read as a fractional number
        row("size", "1e300", false);
        row("size", "12.5", false);
        row("size", "\"12\"", false);
        row("size", "null", false);

        row("port", "1", true, 1);
        row("port", "65535", true, 65535);
        row("port", "0", false);
        row("port", "-1", false);
        row("port", "65536", false);
        row("port", "4294967297", false);
        row("port", "18446744073709551615", false);
        // A whole-valued float is refused for a port, just as it is for an integer.
        row("port", "53317.0", false);

        // This reader accepts fractions and cuts them toward zero, so -0.5 gives 0, while -1 and
        // -1.5 are below the range.
        row("whole size", "12.7", true, 12);
        row("whole size", "12", true, 12);
        row("whole size", "-0.5", true, 0);
        row("whole size", "9223372036854775807", true, max);
        // The largest double below 2^63 is 2^63 − 1024 = 9223372036854774784, which is in range
        // and read exactly. 9223372036854775808.0 equals 2^63 and is out of range.
        row("whole size", "9.2233720368547748e18", true, 9223372036854774784);
        row("whole size", "9223372036854775808.0", false);
        row("whole size", "9223372036854775808", false);
        row("whole size", "1e300", false);
        row("whole size", "-1", false);
        row("whole size", "-1.5", false);
        row("whole size", "-1e300", false);
        row("whole size", "\"12\"", false);
    }

    void numbersInRange()
    {
        QFETCH(QString, reader);
        QFETCH(QByteArray, value);
        QFETCH(bool, valid);
        QFETCH(qint64, expected);
        const json::Json object = json::parse("{\"n\":" + value + "}");
        if (valid) {
            QCOMPARE(readWith(reader, object), expected);
            return;
        }
        try {
            const qint64 got = readWith(reader, object);
            QFAIL(qPrintable(QStringLiteral("accepted as %1").arg(got)));
        } catch (const DecodeError &e) {
            // Every refusal message must quote the key.
            QVERIFY2(e.message().contains(QLatin1String("\"n\"")), qPrintable(e.message()));
        }
    }

    // Too long is told by the key and the limit; characters are code points, not bytes.
    void stringLengths_data()
    {
        QTest::addColumn<QString>("reader");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("valid");
        const QString e = QStringLiteral("é");
        const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
        QTest::newRow("chars: 4 ascii") << "chars" << QStringLiteral("abcd") << true;
        QTest::newRow("chars: 5 ascii") << "chars" << QStringLiteral("abcde") << false;
        QTest::newRow("chars: 4 two-byte") << "chars" << e.repeated(4) << true;
        QTest::newRow("chars: 5 two-byte") << "chars" << e.repeated(5) << false;
        // Four code points outside the Basic Multilingual Plane count as four characters and fit a
        // limit of 4, although they take 16 UTF-8 bytes.
        QTest::newRow("chars: 4 four-byte") << "chars" << smile.repeated(4) << true;
        QTest::newRow("optional chars: 4 four-byte") << "optional chars" << smile.repeated(4) << true;
        // The optional reader still applies the limit when the key is present.
        QTest::newRow("optional chars: 5 ascii") << "optional chars" << QStringLiteral("abcde") << false;
        QTest::newRow("bytes: 4 ascii") << "bytes" << QStringLiteral("abcd") << true;
        QTest::newRow("bytes: 5 ascii") << "bytes" << QStringLiteral("abcde") << false;
        // The byte reader counts UTF-8: é takes 2 bytes, so two fit in 4 but three (6 bytes) do
        // not, and one four-byte character fits exactly.
        QTest::newRow("bytes: 2 two-byte") << "bytes" << e.repeated(2) << true;
        QTest::newRow("bytes: 3 two-byte") << "bytes" << e.repeated(3) << false;
        QTest::newRow("bytes: 1 four-byte") << "bytes" << smile << true;
        QTest::newRow("bytes: 2 four-byte") << "bytes" << smile.repeated(2) << false;
    }

    void stringLengths()
    {
        QFETCH(QString, reader);
        QFETCH(QString, value);
        QFETCH(bool, valid);
        json::Json object = json::Json::object();
        object["n"] = json::utf8(value);
        // A dump and parse round trip means the readers see a parsed string, as they would in real
        // input.
        object = json::parse(json::dumpUtf8(object));
        const auto read = [&] {
            if (reader == QLatin1String("chars"))
                return json::requireStringMaxChars(object, "n", 4);
            if (reader == QLatin1String("optional chars"))
                return json::optionalStringMaxChars(object, "n", 4).value_or(QString());
            return json::requireStringMaxBytes(object, "n", 4);
        };
        if (valid) {
            QCOMPARE(read(), value);
            return;
        }
        try {
            const QString got = read();
            QFAIL(qPrintable(QStringLiteral("accepted as %1").arg(got)));
        } catch (const DecodeError &e) {
            // The message names the key and the limit, in bytes for the byte reader and in
            // characters for the other two.
            const QString unit =
                reader == QLatin1String("bytes") ? QStringLiteral("bytes") : QStringLiteral("characters");
            QCOMPARE(e.message(), QStringLiteral("Value of \"n\" is too long (at most 4 %1)").arg(unit));
        }
    }

    // Values made in code are signed even when positive; the range check holds for them too.
    void integersBuiltInCode()
    {
        json::Json object = json::Json::object();
        object["n"] = std::int64_t(70000);
        QVERIFY_THROWS_EXCEPTION(DecodeError, json::requirePort(object, "n"));
        object["n"] = std::int64_t(8080);
        QCOMPARE(json::requirePort(object, "n"), 8080);
        // 2^63 stored as unsigned is past the qint64 maximum, so requireInteger must refuse it.
        object["n"] = std::uint64_t(1) << 63;
        QVERIFY_THROWS_EXCEPTION(DecodeError, json::requireInteger(object, "n"));
    }
};

// Runs the test class without a GUI application object.
QTEST_GUILESS_MAIN(TestJsonRead)
#include "tst_json_read.moc"
