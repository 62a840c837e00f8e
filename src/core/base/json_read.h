#pragma once

#include "base/errors.h"

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace tembrix::json {

using Json = nlohmann::ordered_json;

inline std::string utf8(const QString &s)
{
    return s.toStdString();
}

inline QString text(const std::string &s)
{
    return QString::fromStdString(s);
}

// The deepest nesting of objects and arrays parse() accepts. No record we read nests more than
// a few levels; a deeper text would only cost stack in everything that walks the document.
inline constexpr std::size_t maxNestingDepth = 64;

// Parses JSON text; malformed text, or text nested deeper than maxNestingDepth, is a DecodeError
// carrying the parser's message. Time is linear in the text, however many members an object has.
// A repeated key keeps its first position and its last value.
Json parse(const QByteArray &utf8Text);
Json parse(const QString &text);

// Compact encoding, standard escaping.
QByteArray dumpUtf8(const Json &value);
QString dump(const Json &value);

// Strict field readers: a missing key or a value of the wrong type is a DecodeError that names
// the key. `object` is the value that holds the key.
const Json &requireObject(const Json &value, const char *what);
QString requireString(const Json &object, const char *key);
std::optional<QString> optionalString(const Json &object, const char *key); // missing/null → none
// Strings with a bounded length, in characters (code points) or in UTF-8 bytes: a longer value is
// a DecodeError that names the key and the limit.
QString requireStringMaxChars(const Json &object, const char *key, qsizetype maxChars);
std::optional<QString> optionalStringMaxChars(const Json &object, const char *key, qsizetype maxChars);
QString requireStringMaxBytes(const Json &object, const char *key, qsizetype maxBytes);
qint64 requireInteger(const Json &object, const char *key); // 1.0 is rejected
// An integer in min..max; values outside, 2^63 and above included, are a DecodeError naming the
// key, never wrapped or cut into range.
qint64 requireIntegerIn(const Json &object, const char *key, qint64 min, qint64 max);
// A number with any fraction dropped (12.7 → 12), then in min..max as above.
qint64 requireWholeNumberIn(const Json &object, const char *key, qint64 min, qint64 max);
int requirePort(const Json &object, const char *key);    // an integer 1..65535
qint64 requireSize(const Json &object, const char *key); // a byte count: an integer 0..2^63-1
double requireNumber(const Json &object, const char *key);
std::optional<bool> optionalBool(const Json &object, const char *key);
const Json &requireArray(const Json &object, const char *key);

} // namespace tembrix::json
