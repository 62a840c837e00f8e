/*
 * Reads JSON through the Json type and turns every parse failure and every shape mismatch into a
 * DecodeError with a readable message. Required readers go through field, which checks the object
 * and the key, and then test the value's type. Optional readers treat a missing key and an
 * explicit null alike as no value, but still reject a present value of the wrong type. Output is
 * compact UTF-8 text.
 */
#include "util/json_read.h"

namespace tembrix::json {
namespace {

// Builds a message naming the key, the expected type word and the type found, e.g. Expected int
// for "port" but got string.
QString typeError(const char *key, const char *expected, const Json &got)
{
    return QStringLiteral("Expected %1 for \"%2\" but got %3")
        .arg(QLatin1String(expected), QString::fromUtf8(key), QString::fromUtf8(got.type_name()));
}

// A present key holding null is returned as is, so the required readers then reject it as the
// wrong type rather than as missing.
const Json &field(const Json &object, const char *key)
{
    requireObject(object, "object");
    auto it = object.find(key);
    if (it == object.end())
        throw DecodeError(QStringLiteral("Missing required key \"%1\"").arg(QString::fromUtf8(key)));
    return *it;
}

} // namespace

Json parse(const QByteArray &utf8Text)
{
    try {
        return Json::parse(utf8Text.constBegin(), utf8Text.constEnd());
    } catch (const Json::exception &e) {
        // Library errors leave as DecodeError, so callers catch one type for both bad text and bad
        // shape.
        throw DecodeError(QString::fromUtf8(e.what()));
    }
}

Json parse(const QString &text)
{
    return parse(text.toUtf8());
}

QByteArray dumpUtf8(const Json &value)
{
    // Indent -1 gives compact output, false keeps non-ASCII characters as UTF-8 rather than
    // escapes, and replace substitutes invalid UTF-8 in strings instead of throwing.
    const std::string s = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(s.data(), qsizetype(s.size()));
}

QString dump(const Json &value)
{
    return QString::fromUtf8(dumpUtf8(value));
}

const Json &requireObject(const Json &value, const char *what)
{
    if (!value.is_object())
        throw DecodeError(QStringLiteral("Expected a JSON object for %1 but got %2")
                              .arg(QString::fromUtf8(what), QString::fromUtf8(value.type_name())));
    return value;
}

QString requireString(const Json &object, const char *key)
{
    const Json &v = field(object, key);
    if (!v.is_string())
        throw DecodeError(typeError(key, "string", v));
    return text(v.get_ref<const std::string &>());
}

std::optional<QString> optionalString(const Json &object, const char *key)
{
    requireObject(object, "object");
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw DecodeError(typeError(key, "string", *it));
    return text(it->get_ref<const std::string &>());
}

qint64 requireInteger(const Json &object, const char *key)
{
    const Json &v = field(object, key);
    if (v.is_number_integer())
        return v.is_number_unsigned() ? qint64(v.get<std::uint64_t>()) : v.get<std::int64_t>();
    throw DecodeError(typeError(key, "int", v));
}

double requireNumber(const Json &object, const char *key)
{
    const Json &v = field(object, key);
    if (!v.is_number())
        throw DecodeError(typeError(key, "num", v));
    // Integers are accepted too and converted to double.
    return v.get<double>();
}

std::optional<bool> optionalBool(const Json &object, const char *key)
{
    requireObject(object, "object");
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_boolean())
        throw DecodeError(typeError(key, "bool", *it));
    return it->get<bool>();
}

const Json &requireArray(const Json &object, const char *key)
{
    const Json &v = field(object, key);
    if (!v.is_array())
        throw DecodeError(typeError(key, "array", v));
    return v;
}

} // namespace tembrix::json
