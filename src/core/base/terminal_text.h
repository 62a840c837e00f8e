#pragma once

#include <QChar>
#include <QString>

namespace tembrix {

namespace terminal_text_detail {

inline bool isUnsafe(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:       // C0 (ESC, CR, LF…), DEL, C1 (CSI, NEL…)
    case QChar::Other_Format:        // bidirectional overrides and isolates, zero-width marks
    case QChar::Separator_Line:      // U+2028
    case QChar::Separator_Paragraph: // U+2029
    case QChar::Other_Surrogate:     // half of a pair: no character at all
        return true;
    default:
        return false;
    }
}

} // namespace terminal_text_detail

// Text as it may reach a terminal: control characters (C0 with ESC, DEL, C1), line and paragraph
// breaks and format characters (bidirectional overrides, zero-width marks) each become '?', a tab
// a space, so a value from a peer can neither drive the terminal nor start a line of its own.
// Longer than `maxLength` characters (when given), it is cut and ends in "…".
inline QString terminalSafe(const QString &text, qsizetype maxLength = -1)
{
    QString out;
    out.reserve(text.size());
    qsizetype characters = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (maxLength >= 0 && characters >= maxLength) {
            out += QChar(0x2026);
            break;
        }
        ++characters;
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            const QChar low = text.at(++i);
            if (terminal_text_detail::isUnsafe(QChar::surrogateToUcs4(c, low))) {
                out += QLatin1Char('?');
            } else {
                out += c;
                out += low;
            }
            continue;
        }
        if (c == QLatin1Char('\t'))
            out += QLatin1Char(' ');
        else if (terminal_text_detail::isUnsafe(c.unicode()))
            out += QLatin1Char('?');
        else
            out += c;
    }
    return out;
}

} // namespace tembrix
