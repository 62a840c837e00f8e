#pragma once

#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace tembrix {

// A map from text keys to values that keeps the position where each key was first inserted.
// Wire maps (file ids, tokens) and the nearby-devices list must keep the sender's or the
// discovery order, and they stay small, so a vector with linear look-up is enough.
template <class V> class OrderedMap
{
public:
    using Entry = std::pair<QString, V>;
    using const_iterator = typename std::vector<Entry>::const_iterator;

    // Replaces the value in place when the key exists, otherwise appends.
    void insert(const QString &key, V value)
    {
        for (auto &e : m_entries) {
            if (e.first == key) {
                e.second = std::move(value);
                return;
            }
        }
        m_entries.emplace_back(key, std::move(value));
    }

    bool remove(const QString &key)
    {
        return std::erase_if(m_entries, [&](const Entry &e) { return e.first == key; }) > 0;
    }

    const V *find(const QString &key) const
    {
        for (const auto &e : m_entries)
            if (e.first == key)
                return &e.second;
        return nullptr;
    }

    bool contains(const QString &key) const { return find(key) != nullptr; }

    QStringList keys() const
    {
        QStringList out;
        out.reserve(qsizetype(m_entries.size()));
        for (const auto &e : m_entries)
            out.append(e.first);
        return out;
    }

    std::vector<V> values() const
    {
        std::vector<V> out;
        out.reserve(m_entries.size());
        for (const auto &e : m_entries)
            out.push_back(e.second);
        return out;
    }

    const std::vector<Entry> &entries() const { return m_entries; }
    const_iterator begin() const { return m_entries.begin(); }
    const_iterator end() const { return m_entries.end(); }
    qsizetype size() const { return qsizetype(m_entries.size()); }
    bool isEmpty() const { return m_entries.empty(); }

    bool operator==(const OrderedMap &) const = default;

private:
    std::vector<Entry> m_entries;
};

} // namespace tembrix
