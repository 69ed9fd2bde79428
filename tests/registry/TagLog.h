/*
 * Records a database's signals as text so that a test can compare them, as a whole or per thread.
 * Each slot runs on the raising thread and ends in add(), which files the line under one mutex
 * both in a common list and in that thread's own list. take() hands out the common list and
 * empties both, so linesOf() has to be read before it.
 */
#pragma once

#include "TagDatabase.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QThread>

// Writes every signal of a TagDatabase as one line, in the order raised, e.g.
// "power D CH2 1". Connected directly, so it also sees signals raised on
// worker threads at the moment they are raised.
class TagLog
{
public:
    // The lambdas hold this but stay connected for as long as db lives, so db must raise nothing
    // once the log is gone.
    explicit TagLog(TagDatabase *db)
    {
        const auto direct = Qt::DirectConnection;
        QObject::connect(db, &TagDatabase::tagChanged, db,
                         [this](const QString &d, const QString &c) { add("tag", d, c); }, direct);
        QObject::connect(db, &TagDatabase::usbChanged, db,
                         [this](const QString &d, const QString &c) { add("usb", d, c); }, direct);
        QObject::connect(db, &TagDatabase::energyReset, db,
                         [this](const QString &d, const QString &c) { add("energy", d, c); }, direct);
        QObject::connect(db, &TagDatabase::powerChanged, db,
                         [this](const QString &d, const QString &c, bool on) { add("power", d, c, on); }, direct);
        QObject::connect(db, &TagDatabase::dataLineChanged, db,
                         [this](const QString &d, const QString &c, bool on) { add("data", d, c, on); }, direct);
        QObject::connect(db, &TagDatabase::deviceOnlineChanged, db,
                         [this](const QString &d, bool on) { add("online", d, QString(), on); }, direct);
        QObject::connect(db, &TagDatabase::channelDefaultPowerChanged, db,
                         [this](const QString &d, const QString &c, bool on) { add("defpower", d, c, on); }, direct);
        QObject::connect(db, &TagDatabase::channelDefaultDataChanged, db,
                         [this](const QString &d, const QString &c, bool on) { add("defdata", d, c, on); }, direct);
    }

    QStringList take()
    {
        QMutexLocker lock(&m_mutex);
        m_byThread.clear();
        return std::exchange(m_lines, {});
    }

    // The lines raised on one thread, in that thread's order.
    QStringList linesOf(Qt::HANDLE thread) const
    {
        QMutexLocker lock(&m_mutex);
        return m_byThread.value(thread);
    }

private:
    // The default -1 means the signal carries no state, giving "tag D CH2"; a bool arrives as 0 or
    // 1. An empty channel is left out too, giving "online D 1" without a double space.
    void add(const char *what, const QString &d, const QString &c, int on = -1)
    {
        QStringList parts{QString::fromLatin1(what), d};
        if (!c.isEmpty())
            parts << c;
        if (on >= 0)
            parts << QString::number(on);
        const QString line = parts.join(QLatin1Char(' '));
        QMutexLocker lock(&m_mutex);
        m_lines << line;
        m_byThread[QThread::currentThreadId()] << line;
    }

    mutable QMutex m_mutex;
    QStringList m_lines;
    QHash<Qt::HANDLE, QStringList> m_byThread;
};
