#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace tembrix {

// A map from text keys to values that keeps the position where each key was first inserted.
// Wire maps (file ids, tokens) and the nearby-devices list must keep the sender's or the
// discovery order. A peer decides how many keys a proposal has, so look-ups go through a hash
// of key → position beside the ordered entries.
template <class V> class OrderedMap
{
public:
    using Entry = std::pair<QString, V>;
    using const_iterator = typename std::vector<Entry>::const_iterator;

    // Replaces the value in place when the key exists, otherwise appends.
    void insert(const QString &key, V value)
    {
        if (const auto it = m_positions.constFind(key); it != m_positions.constEnd()) {
            m_entries[size_t(*it)].second = std::move(value);
            return;
        }
        m_positions.insert(key, qsizetype(m_entries.size()));
        m_entries.emplace_back(key, std::move(value));
    }

    bool remove(const QString &key)
    {
        const auto it = m_positions.constFind(key);
        if (it == m_positions.constEnd())
            return false;
        const qsizetype at = *it;
        m_positions.erase(it);
        m_entries.erase(m_entries.begin() + at);
        for (qsizetype i = at; i < qsizetype(m_entries.size()); ++i)
            m_positions[m_entries[size_t(i)].first] = i;
        return true;
    }

    const V *find(const QString &key) const
    {
        const auto it = m_positions.constFind(key);
        return it == m_positions.constEnd() ? nullptr : &m_entries[size_t(*it)].second;
    }

    bool contains(const QString &key) const { return m_positions.contains(key); }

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

    // The index follows from the entries, so they alone decide equality.
    bool operator==(const OrderedMap &other) const { return m_entries == other.m_entries; }

private:
    std::vector<Entry> m_entries;
    QHash<QString, qsizetype> m_positions;
};

} // namespace tembrix
