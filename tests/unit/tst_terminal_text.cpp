// Text from peers on the way to a terminal: no control, line-break or format character gets
// through, and the logger's lines pass the same way.

#include "base/logging.h"
#include "base/terminal_text.h"
#include "test_env.h"

#include <QTest>

using namespace tembrix;

class TestTerminalText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void terminalSafe_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QStringLiteral("Alice's laptop") << QStringLiteral("Alice's laptop");
        QTest::newRow("letters beyond ASCII and emoji")
            << QStringLiteral("Grüße 写真 \U0001F600") << QStringLiteral("Grüße 写真 \U0001F600");
        // ESC becomes '?' while the printable rest of the sequence stays. The sequence can no
        // longer act, but its text is still shown.
        QTest::newRow("title escape (OSC)")
            << QStringLiteral("\x1b]0;owned\x07name") << QStringLiteral("?]0;owned?name");
        QTest::newRow("erase line (CSI)")
            << QStringLiteral("\x1b[2K\x1b[1AAccepted") << QStringLiteral("?[2K?[1AAccepted");
        // The C1 controls U+009B and U+0085 are replaced just like C0 ones.
        QTest::newRow("C1 CSI and NEL") << QStringLiteral("a\u009b2Kb\u0085c") << QStringLiteral("a?2Kb?c");
        // CR and LF each become their own '?', so a peer cannot begin a line that looks like the
        // program's own output.
        QTest::newRow("forged line") << QStringLiteral("x\r\nSaved: /etc/passwd")
                                     << QStringLiteral("x??Saved: /etc/passwd");
        QTest::newRow("unicode line breaks") << QStringLiteral("a\u2028b\u2029c") << QStringLiteral("a?b?c");
        QTest::newRow("bidi override") << QStringLiteral("invoice\u202Efdp.jar") << QStringLiteral("invoice?fdp.jar");
        // The zero-width space and the isolate marks are format characters and become '?'.
        QTest::newRow("zero width and isolates") << QStringLiteral("a\u200Bb\u2066c\u2069") << QStringLiteral("a?b?c?");
        // A character outside the BMP becomes one '?' for its whole surrogate pair, not two.
        QTest::newRow("tag character beyond the BMP") << QStringLiteral("a\U000E0041b") << QStringLiteral("a?b");
        // The explicit length of 5 keeps the embedded NUL. The literal is split after \x7f,
        // because otherwise the hex escape would also swallow the following c.
        QTest::newRow("NUL and DEL") << QString::fromUtf16(u"a\0b\x7f"
                                                           "c",
                                                           5)
                                     << QStringLiteral("a?b?c");
        // An unpaired surrogate cannot be written in a literal, so it is built from a QChar.
        QTest::newRow("lone surrogate") << (QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b"))
                                        << QStringLiteral("a?b");
        // A tab is turned into a space rather than '?'.
        QTest::newRow("tab") << QStringLiteral("a\tb") << QStringLiteral("a b");
    }

    void terminalSafe()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(tembrix::terminalSafe(text), expected);
    }

    void bounded()
    {
        // With a limit of 6, text of up to 6 characters is kept whole. One more character drops
        // the tail and appends U+2026.
        QCOMPARE(tembrix::terminalSafe(QStringLiteral("abcdef"), 6), QStringLiteral("abcdef"));
        QCOMPARE(tembrix::terminalSafe(QStringLiteral("abcdefg"), 6), QStringLiteral("abcdef…"));
        // A pair counts as one character and is never cut in half.
        QCOMPARE(tembrix::terminalSafe(QStringLiteral("\U0001F600\U0001F600x"), 2),
                 QStringLiteral("\U0001F600\U0001F600…"));
    }

    // Whatever sink takes the log, a peer's alias in a message reaches it as one safe line.
    void loggerLinesAreSafe()
    {
        test::LogCapture capture;
        Logger log(QStringLiteral("ServerService"));
        // "\x07" and "Eve" are separate literals so that E is not read as a further hex digit of
        // the escape. The alias, line break included, must stay within the one logged line.
        log.info(QStringLiteral("Incoming transfer from %1 (1 files)")
                     .arg(QStringLiteral("\x1b]0;x\x07"
                                         "Eve\nSaved: /tmp/a")));
        log.warning(QStringLiteral("Refused"), QString(10000, QLatin1Char('e')));
        // The two calls give three captured lines, and the first is prefixed by the logger's name
        // in brackets.
        QCOMPARE(capture.lines().size(), 3);
        QCOMPARE(capture.lines().at(0),
                 QStringLiteral("[ServerService] Incoming transfer from ?]0;x?Eve?Saved: /tmp/a (1 files)"));
        // The last captured line, from the warning, must be cut to well under 5,000 characters and
        // end in an ellipsis.
        QVERIFY(capture.lines().at(2).size() < 5000);
        QVERIFY(capture.lines().at(2).endsWith(QChar(0x2026)));
    }
};

QTEST_GUILESS_MAIN(TestTerminalText)
#include "tst_terminal_text.moc"
