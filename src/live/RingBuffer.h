#pragma once

#include <QList>
#include <QtGlobal>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

// A bounded FIFO whose elements never move once stored: removing the oldest
// only advances the start index. Storage grows geometrically up to the bound,
// so an idle buffer costs nothing and a full one exactly its bound.
template <typename T>
class RingBuffer
{
public:
    explicit RingBuffer(qsizetype maxSize = 0)
        : m_maxSize(maxSize)
    {
    }

    qsizetype size() const { return m_size; }
    qsizetype maxSize() const { return m_maxSize; }
    bool isEmpty() const { return m_size == 0; }
    bool isFull() const { return m_size == m_maxSize; }

    // 0 is the oldest element.
    const T &operator[](qsizetype i) const { return m_storage[physical(i)]; }
    T &operator[](qsizetype i) { return m_storage[physical(i)]; }
    const T &front() const { return m_storage[m_head]; }
    const T &back() const { return (*this)[m_size - 1]; }

    // Precondition: !isFull().
    void pushBack(const T &value)
    {
        Q_ASSERT(m_size < m_maxSize);
        if (m_size == qsizetype(m_storage.size()))
            grow();
        m_storage[physical(m_size)] = value;
        ++m_size;
    }

    // Precondition: !isEmpty().
    T popFront()
    {
        Q_ASSERT(m_size > 0);
        T value = std::move(m_storage[m_head]);
        ++m_head;
        if (m_head == qsizetype(m_storage.size()))
            m_head = 0;
        --m_size;
        return value;
    }

    // The elements oldest first, as one list.
    QList<T> toList() const
    {
        QList<T> list;
        list.reserve(m_size);
        const qsizetype firstRun = std::min(m_size, qsizetype(m_storage.size()) - m_head);
        const auto start = m_storage.begin() + m_head;
        std::copy(start, start + firstRun, std::back_inserter(list));
        std::copy(m_storage.begin(), m_storage.begin() + (m_size - firstRun),
                  std::back_inserter(list));
        return list;
    }

private:
    qsizetype physical(qsizetype i) const
    {
        qsizetype p = m_head + i;
        const qsizetype capacity = qsizetype(m_storage.size());
        return p >= capacity ? p - capacity : p;
    }

    // Only called when the storage is exactly full, so the elements are moved
    // once into the larger block, oldest first.
    void grow()
    {
        const qsizetype current = qsizetype(m_storage.size());
        const qsizetype next = std::min(m_maxSize, std::max<qsizetype>(16, current * 2));
        std::vector<T> storage;
        storage.reserve(next);
        for (qsizetype i = 0; i < m_size; ++i)
            storage.push_back(std::move(m_storage[physical(i)]));
        storage.resize(next);
        m_storage = std::move(storage);
        m_head = 0;
    }

    std::vector<T> m_storage;
    qsizetype m_maxSize = 0;
    qsizetype m_head = 0;
    qsizetype m_size = 0;
};
