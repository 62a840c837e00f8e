#include "base/json_read.h"

#include <cmath>
#include <limits>
#include <unordered_map>
#include <vector>

namespace tembrix::json {
namespace {

QString typeError(const char *key, const char *expected, const Json &got)
{
    return QStringLiteral("Expected %1 for \"%2\" but got %3")
        .arg(QLatin1String(expected), QString::fromUtf8(key), QString::fromUtf8(got.type_name()));
}

QString rangeError(const char *key, qint64 min, qint64 max, const Json &got)
{
    return QStringLiteral("Value of \"%1\" must be %2 to %3 but got %4")
        .arg(QString::fromUtf8(key))
        .arg(min)
        .arg(max)
        .arg(QString::fromStdString(got.dump()));
}

QString lengthError(const char *key, qsizetype max, const char *unit)
{
    return QStringLiteral("Value of \"%1\" is too long (at most %2 %3)")
        .arg(QString::fromUtf8(key))
        .arg(max)
        .arg(QLatin1String(unit));
}

// Code points of UTF-8 text: every byte that does not continue a sequence starts one.
qsizetype codePoints(const std::string &utf8)
{
    qsizetype n = 0;
    for (const char c : utf8)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

const std::string &checkedChars(const Json &value, const char *key, qsizetype maxChars)
{
    const std::string &s = value.get_ref<const std::string &>();
    // Counted only when the bytes alone could exceed it: most values are short.
    if (qsizetype(s.size()) > maxChars && codePoints(s) > maxChars)
        throw DecodeError(lengthError(key, maxChars, "characters"));
    return s;
}

const Json &field(const Json &object, const char *key)
{
    requireObject(object, "object");
    auto it = object.find(key);
    if (it == object.end())
        throw DecodeError(QStringLiteral("Missing required key \"%1\"").arg(QString::fromUtf8(key)));
    return *it;
}

// Builds the same document as Json::parse, duplicate keys included (the first position is kept
// and the last value wins), but finds a member through a hash instead of the object's linear
// search, which made a body with many members quadratic. Members gather in a list of their own
// while their object is open and are moved into it when it closes: the object's own storage
// copies its members whenever it grows (its keys are const), and a copy of a deep value recurses.
class DocumentBuilder
{
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit DocumentBuilder(Json &root)
        : m_root(root)
    {
        // Never grows past this, so the open containers never move.
        m_open.reserve(maxNestingDepth);
    }

    bool null() { return put(nullptr), true; }
    bool boolean(bool value) { return put(value), true; }
    bool number_integer(number_integer_t value) { return put(value), true; }
    bool number_unsigned(number_unsigned_t value) { return put(value), true; }
    bool number_float(number_float_t value, const string_t &) { return put(value), true; }
    bool string(string_t &value) { return put(std::move(value)), true; }
    bool binary(binary_t &value) { return put(std::move(value)), true; }

    bool start_object(std::size_t)
    {
        enter(Json::value_t::object);
        return true;
    }

    bool key(string_t &name)
    {
        Open &open = m_open.back();
        Members &members = open.members;
        std::size_t at = members.size();
        if (!open.index.empty()) {
            if (const auto it = open.index.find(name); it != open.index.end())
                at = it->second;
        } else {
            // Small objects, which are most of them, are searched in place.
            for (std::size_t i = 0; i < members.size(); ++i)
                if (members[i].first == name) {
                    at = i;
                    break;
                }
        }
        if (at == members.size()) {
            if (!open.index.empty())
                open.index.emplace(name, at);
            members.emplace_back(std::move(name), nullptr);
            if (open.index.empty() && members.size() > smallObject)
                for (std::size_t i = 0; i < members.size(); ++i)
                    open.index.emplace(members[i].first, i);
        }
        m_member = &members[at].second;
        return true;
    }

    bool end_object()
    {
        Open &open = m_open.back();
        auto &object = open.value->get_ref<Json::object_t &>();
        object.reserve(open.members.size());
        for (auto &[name, value] : open.members)
            object.emplace_back(std::move(name), std::move(value));
        m_open.pop_back();
        return true;
    }

    bool start_array(std::size_t)
    {
        enter(Json::value_t::array);
        return true;
    }

    bool end_array() { return m_open.pop_back(), true; }

    template <class Exception> bool parse_error(std::size_t, const std::string &, const Exception &error)
    {
        throw error;
    }

private:
    // Unlike the object's own storage, these pairs move when the list grows.
    using Members = std::vector<std::pair<std::string, Json>>;
    static constexpr std::size_t smallObject = 8;

    struct Open
    {
        Json *value;
        Members members;                                    // objects only, until they close
        std::unordered_map<std::string, std::size_t> index; // filled once the object outgrows small
    };

    void enter(Json::value_t type)
    {
        if (m_open.size() >= maxNestingDepth)
            throw DecodeError(
                QStringLiteral("Nesting too deep: more than %1 levels of objects and arrays").arg(maxNestingDepth));
        m_open.push_back(Open{put(type), {}, {}});
    }

    // Values of an open container are never moved while it is open: only the innermost
    // container grows, and `m_member` is taken afresh for every key.
    template <class Value> Json *put(Value &&value)
    {
        if (m_open.empty()) {
            m_root = Json(std::forward<Value>(value));
            return &m_root;
        }
        Json &parent = *m_open.back().value;
        if (parent.is_array()) {
            auto &items = parent.get_ref<Json::array_t &>();
            items.emplace_back(std::forward<Value>(value));
            return &items.back();
        }
        *m_member = Json(std::forward<Value>(value));
        return m_member;
    }

    Json &m_root;
    std::vector<Open> m_open;
    Json *m_member = nullptr;
};

} // namespace

Json parse(const QByteArray &utf8Text)
{
    try {
        Json result;
        DocumentBuilder builder(result);
        Json::sax_parse(utf8Text.constBegin(), utf8Text.constEnd(), &builder);
        return result;
    } catch (const Json::exception &e) {
        throw DecodeError(QString::fromUtf8(e.what()));
    }
}

Json parse(const QString &text)
{
    return parse(text.toUtf8());
}

QByteArray dumpUtf8(const Json &value)
{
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

namespace {

// The string under `key`, or nothing when the key is missing or null.
const Json *optionalStringValue(const Json &object, const char *key)
{
    requireObject(object, "object");
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    if (!it->is_string())
        throw DecodeError(typeError(key, "string", *it));
    return &*it;
}

} // namespace

std::optional<QString> optionalString(const Json &object, const char *key)
{
    const Json *value = optionalStringValue(object, key);
    if (!value)
        return std::nullopt;
    return text(value->get_ref<const std::string &>());
}

QString requireStringMaxChars(const Json &object, const char *key, qsizetype maxChars)
{
    const Json &v = field(object, key);
    if (!v.is_string())
        throw DecodeError(typeError(key, "string", v));
    return text(checkedChars(v, key, maxChars));
}

std::optional<QString> optionalStringMaxChars(const Json &object, const char *key, qsizetype maxChars)
{
    const Json *value = optionalStringValue(object, key);
    if (!value)
        return std::nullopt;
    return text(checkedChars(*value, key, maxChars));
}

QString requireStringMaxBytes(const Json &object, const char *key, qsizetype maxBytes)
{
    const Json &v = field(object, key);
    if (!v.is_string())
        throw DecodeError(typeError(key, "string", v));
    const std::string &s = v.get_ref<const std::string &>();
    if (qsizetype(s.size()) > maxBytes)
        throw DecodeError(lengthError(key, maxBytes, "bytes"));
    return text(s);
}

qint64 requireInteger(const Json &object, const char *key)
{
    return requireIntegerIn(object, key, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
}

qint64 requireIntegerIn(const Json &object, const char *key, qint64 min, qint64 max)
{
    const Json &v = field(object, key);
    if (!v.is_number_integer())
        throw DecodeError(typeError(key, "int", v));
    // Non-negative numbers in a parsed text are unsigned, and those above the qint64 range
    // would wrap to negative in a plain conversion.
    if (v.is_number_unsigned()) {
        const std::uint64_t u = v.get<std::uint64_t>();
        if (max < 0 || u > std::uint64_t(max) || (min > 0 && u < std::uint64_t(min)))
            throw DecodeError(rangeError(key, min, max, v));
        return qint64(u);
    }
    const std::int64_t i = v.get<std::int64_t>();
    if (i < min || i > max)
        throw DecodeError(rangeError(key, min, max, v));
    return i;
}

qint64 requireWholeNumberIn(const Json &object, const char *key, qint64 min, qint64 max)
{
    const Json &v = field(object, key);
    if (v.is_number_integer())
        return requireIntegerIn(object, key, min, max);
    if (!v.is_number())
        throw DecodeError(typeError(key, "num", v));
    const double whole = std::trunc(v.get<double>());
    // 2^63 is exact as a double; converting anything outside [-2^63, 2^63) is undefined.
    constexpr double limit = 9223372036854775808.0;
    if (!(whole >= -limit && whole < limit) || qint64(whole) < min || qint64(whole) > max)
        throw DecodeError(rangeError(key, min, max, v));
    return qint64(whole);
}

int requirePort(const Json &object, const char *key)
{
    return int(requireIntegerIn(object, key, 1, 65535));
}

qint64 requireSize(const Json &object, const char *key)
{
    return requireIntegerIn(object, key, 0, std::numeric_limits<qint64>::max());
}

double requireNumber(const Json &object, const char *key)
{
    const Json &v = field(object, key);
    if (!v.is_number())
        throw DecodeError(typeError(key, "num", v));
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
