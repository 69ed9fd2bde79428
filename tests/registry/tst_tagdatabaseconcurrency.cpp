#include "TagDatabase.h"
#include "TagLog.h"

#include <QAtomicInt>
#include <QRandomGenerator>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <barrier>
#include <functional>
#include <thread>
#include <vector>

// The timeline and automation workers call the setters from their own threads
// while the GUI thread reads and applies read-backs. These tests run such
// callers at the same time and check that nothing is torn, lost or reordered.

namespace {

const QString Hub = QStringLiteral("/dev/ttyACM0");
constexpr int ChannelCount = 8;

QString chId(int n) { return QStringLiteral("CH%1").arg(n); }

// One request a writer made, to match against the signals of its thread.
struct Request
{
    enum Kind { Power, DataLine, Measurement, DefaultPower } kind;
    QString channel;
    bool on;
};

// std::thread rather than QThread: its join is visible to ThreadSanitizer.
struct Worker
{
    std::thread thread;
    Qt::HANDLE handle = nullptr;
    QList<Request> requests;
};

// Runs every job on its own thread, all at once, and waits for all of them.
void runTogether(std::vector<Worker> &workers, const std::vector<std::function<void(Worker &)>> &jobs)
{
    QAtomicInt ready;
    for (size_t i = 0; i < workers.size(); ++i) {
        Worker &w = workers[i];
        auto job = jobs[i];
        w.thread = std::thread([&w, job, &ready, n = int(workers.size())] {
            w.handle = QThread::currentThreadId();
            ready.fetchAndAddOrdered(1);
            while (ready.loadAcquire() < n) // start together
                QThread::yieldCurrentThread();
            job(w);
        });
    }
    for (Worker &w : workers)
        w.thread.join();
}

// Walks one writer's signals against its requests: every request is announced
// in order, as tag/value pairs, with the requested channel last; a power-on
// under interlock may be preceded by other channels switched off.
QString matchRequests(const QList<Request> &requests, const QStringList &lines, bool interlock)
{
    int at = 0;
    auto next = [&]() -> QString { return at < lines.size() ? lines.at(at++) : QString(); };
    for (int r = 0; r < requests.size(); ++r) {
        const Request &req = requests[r];
        const QString tag = "tag " + Hub + " " + req.channel;
        switch (req.kind) {
        case Request::Power: {
            if (req.on && interlock) {
                while (at + 1 < lines.size() && lines[at] != tag) {
                    const QString other = lines[at].mid(4);
                    if (!lines[at].startsWith("tag ") || lines[at + 1] != "power " + other + " 0")
                        return QStringLiteral("request %1: bad interlock pair '%2' / '%3'").arg(r).arg(lines[at], lines[at + 1]);
                    at += 2;
                }
            }
            const QString want = "power " + Hub + " " + req.channel + (req.on ? " 1" : " 0");
            const QString a = next(), b = next();
            if (a != tag || b != want)
                return QStringLiteral("request %1: want '%2' / '%3', got '%4' / '%5'").arg(r).arg(tag, want, a, b);
            break;
        }
        case Request::DataLine: {
            const QString a = next(), b = next();
            const QString prefix = "data " + Hub + " " + req.channel;
            // On asked while the power was off is stored and told off.
            const bool valueOk = b == prefix + " 0" || (req.on && b == prefix + " 1");
            if (a != tag || !valueOk)
                return QStringLiteral("request %1: data line got '%2' / '%3'").arg(r).arg(a, b);
            break;
        }
        case Request::Measurement:
            if (next() != tag)
                return QStringLiteral("request %1: measurement not announced").arg(r);
            break;
        case Request::DefaultPower: {
            const QString a = next(), b = next();
            const QString want = "defpower " + Hub + " " + req.channel + (req.on ? " 1" : " 0");
            if (a != tag || b != want)
                return QStringLiteral("request %1: default got '%2' / '%3'").arg(r).arg(a, b);
            break;
        }
        }
    }
    if (at != lines.size())
        return QStringLiteral("%1 signals beyond the last request").arg(lines.size() - at);
    return {};
}

} // namespace

class TestTagDatabaseConcurrency : public QObject
{
    Q_OBJECT

private slots:
    void interlockedWritersReadBacksAndReaders()
    {
        TagDatabase db;
        db.setChannels(Hub, ChannelTag::defaultChannels(ChannelCount));
        db.setInterlock(Hub, true);
        TagLog log(&db);

        // A GUI-thread receiver, as the main window is: it gets every signal
        // of the workers queued.
        int queuedPower = 0;
        connect(&db, &TagDatabase::powerChanged, this, [&] { ++queuedPower; });

        constexpr int Writers = 4;
        constexpr int RequestsPerWriter = 3000;
        QAtomicInt writersLeft(Writers);
        QAtomicInt tornSnapshots;
        QAtomicInt snapshotsTaken;
        int readBackCalls = 0;

        std::vector<Worker> workers(Writers + 2);
        std::vector<std::function<void(Worker &)>> jobs;
        for (int t = 0; t < Writers; ++t) {
            jobs.push_back([&, t](Worker &w) {
                QRandomGenerator rng(1000 + t);
                for (int i = 0; i < RequestsPerWriter; ++i) {
                    const QString ch = chId(1 + rng.bounded(ChannelCount));
                    const bool on = rng.bounded(2);
                    const int pick = rng.bounded(10);
                    Request::Kind kind = pick < 5 ? Request::Power
                                       : pick < 8 ? Request::DataLine
                                       : pick < 9 ? Request::Measurement
                                                  : Request::DefaultPower;
                    w.requests.append({kind, ch, on});
                    switch (kind) {
                    case Request::Power: db.setPower(Hub, ch, on); break;
                    case Request::DataLine: db.setDataLine(Hub, ch, on); break;
                    case Request::Measurement: db.setMeasurement(Hub, ch, 5.0, i, 5.0 * i, 0.0); break;
                    case Request::DefaultPower: db.setDefaultPower(Hub, ch, on); break;
                    }
                }
                writersLeft.fetchAndSubOrdered(1);
            });
        }
        // Read-backs from the hub, as the main window applies them.
        jobs.push_back([&](Worker &) {
            QRandomGenerator rng(7);
            while (writersLeft.loadAcquire() > 0) {
                const QString ch = chId(1 + rng.bounded(ChannelCount));
                if (rng.bounded(2))
                    db.applyPowerState(Hub, ch, false);
                else
                    db.applyDataLineState(Hub, ch, rng.bounded(2));
                if (++readBackCalls % 500 == 0)
                    db.powerOffAll();
            }
        });
        // A reader that must never see a state no single request could leave.
        jobs.push_back([&](Worker &) {
            while (writersLeft.loadAcquire() > 0) {
                int powered = 0;
                bool dataWithoutPower = false;
                for (const ChannelTag &t : db.channels(Hub)) {
                    powered += t.power;
                    dataWithoutPower |= t.dataLine && !t.power;
                }
                if (powered > 1 || dataWithoutPower)
                    tornSnapshots.fetchAndAddOrdered(1);
                snapshotsTaken.fetchAndAddOrdered(1);
                // The single-value readers run against the writers too.
                const QString ch = chId(1 + snapshotsTaken.loadRelaxed() % ChannelCount);
                db.isPowerOn(Hub, ch);
                db.isOnline(Hub, ch);
                db.value(Hub, ch, QStringLiteral("current"));
            }
        });
        runTogether(workers, jobs);

        QCOMPARE(tornSnapshots.loadAcquire(), 0);
        QVERIFY(snapshotsTaken.loadAcquire() > 0);

        int poweredAtEnd = 0;
        for (const ChannelTag &t : db.channels(Hub)) {
            poweredAtEnd += t.power;
            QVERIFY(!t.dataLine || t.power);
        }
        QVERIFY(poweredAtEnd <= 1);

        int requestedOn = 0;
        int dataRequests = 0;
        for (int t = 0; t < Writers; ++t) {
            const Worker &w = workers[t];
            const QString mismatch = matchRequests(w.requests, log.linesOf(w.handle), true);
            QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
            for (const Request &r : w.requests) {
                requestedOn += r.kind == Request::Power && r.on;
                dataRequests += r.kind == Request::DataLine;
            }
        }
        // Read-backs raise tagChanged, or a power-off pair from powerOffAll,
        // and never a request signal.
        const QStringList readBackLines = log.linesOf(workers[Writers].handle);
        for (int i = 0; i < readBackLines.size(); ++i) {
            const QString &line = readBackLines[i];
            if (line.startsWith("power "))
                QVERIFY(line.endsWith(" 0") && i > 0 && readBackLines[i - 1] == "tag " + line.mid(6, line.size() - 8));
            else
                QVERIFY2(line.startsWith("tag "), qPrintable(line));
        }
        QVERIFY(log.linesOf(workers[Writers + 1].handle).isEmpty());

        const QStringList all = log.take();
        QCOMPARE(int(all.filter(QRegularExpression(" 1$")).filter(QRegularExpression("^power ")).size()), requestedOn);
        QCOMPARE(int(all.filter(QRegularExpression("^data ")).size()), dataRequests);
        const int powerLines = int(all.filter(QRegularExpression("^power ")).size());
        QTRY_COMPARE_WITH_TIMEOUT(queuedPower, powerLines, 30000);
    }

    // Each writer owns one channel: its channel ends as its last request left
    // it, and the others' requests never touch it.
    void writersOnOwnChannelsKeepTheirState()
    {
        TagDatabase db;
        db.setChannels(Hub, ChannelTag::defaultChannels(ChannelCount));
        TagLog log(&db);

        std::vector<Worker> workers(ChannelCount);
        std::vector<std::function<void(Worker &)>> jobs;
        for (int t = 0; t < ChannelCount; ++t) {
            jobs.push_back([&db, t](Worker &w) {
                QRandomGenerator rng(50 + t);
                const QString ch = chId(t + 1);
                for (int i = 0; i < 2000; ++i) {
                    const bool on = rng.bounded(2);
                    const auto kind = rng.bounded(3) ? Request::Power : Request::DataLine;
                    w.requests.append({kind, ch, on});
                    if (kind == Request::Power)
                        db.setPower(Hub, ch, on);
                    else
                        db.setDataLine(Hub, ch, on);
                }
            });
        }
        runTogether(workers, jobs);

        const QList<ChannelTag> end = db.channels(Hub);
        for (int t = 0; t < ChannelCount; ++t) {
            const Worker &w = workers[t];
            const QString mismatch = matchRequests(w.requests, log.linesOf(w.handle), false);
            QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));

            bool power = false, data = false;
            for (const Request &r : w.requests) {
                if (r.kind == Request::Power) {
                    power = r.on;
                    data = data && r.on;
                } else {
                    data = r.on && power;
                }
            }
            QCOMPARE(end[t].power, power);
            QCOMPARE(end[t].dataLine, data);
        }
    }

    void usbCountersCountEveryCall()
    {
        TagDatabase db;
        db.setChannels(Hub, ChannelTag::defaultChannels(4));
        QAtomicInt usbSignals;
        connect(&db, &TagDatabase::usbChanged, &db, [&] { usbSignals.fetchAndAddOrdered(1); },
                Qt::DirectConnection);

        constexpr int Threads = 4;
        constexpr int Calls = 2500;
        std::vector<Worker> workers(Threads);
        std::vector<std::function<void(Worker &)>> jobs;
        for (int t = 0; t < Threads; ++t) {
            jobs.push_back([&db, t](Worker &) {
                for (int i = 0; i < Calls; ++i) {
                    const QString ch = chId(1 + (i + t) % 4);
                    if (i % 3)
                        db.setUsbInfo(Hub, ch, UsbChannelInfo{true, "1A86", QString::number(t), "", ""});
                    else
                        db.clearUsbInfo(Hub, ch);
                    db.usbInfo(Hub, ch);
                }
            });
        }
        runTogether(workers, jobs);

        qint64 total = 0;
        for (int n = 1; n <= 4; ++n)
            total += db.usbChangeCount(Hub, chId(n));
        QCOMPARE(total, qint64(Threads * Calls));
        QCOMPARE(usbSignals.loadAcquire(), Threads * Calls);
    }

    void announcementsFollowTheOrderOfChanges()
    {
        // Regression: the signals went out after the lock was released, so
        // two threads switching one channel could announce in the reverse
        // order of their changes, and the hub was left in the state the
        // model no longer held.
        TagDatabase db;
        db.setChannels(Hub, ChannelTag::defaultChannels(1));
        const QString ch = chId(1);
        QMutex lastMutex;
        bool lastAnnounced = false;
        connect(&db, &TagDatabase::powerChanged, &db,
                [&](const QString &, const QString &, bool on) {
                    QMutexLocker lock(&lastMutex);
                    lastAnnounced = on;
                },
                Qt::DirectConnection);
        // A receiver of the first signal that takes its time, as a page that
        // redraws does: the other thread's change can come in meanwhile.
        connect(&db, &TagDatabase::tagChanged, &db, [] { QThread::usleep(20); }, Qt::DirectConnection);

        constexpr int Rounds = 5000;
        std::barrier round(2);
        QAtomicInt mismatches;
        std::vector<Worker> workers(2);
        std::vector<std::function<void(Worker &)>> jobs;
        for (int t = 0; t < 2; ++t) {
            jobs.push_back([&, t](Worker &) {
                for (int i = 0; i < Rounds; ++i) {
                    round.arrive_and_wait();
                    db.setPower(Hub, ch, t == 0);
                    round.arrive_and_wait();
                    if (t == 0) {
                        QMutexLocker lock(&lastMutex);
                        if (lastAnnounced != db.isPowerOn(Hub, ch))
                            mismatches.fetchAndAddRelaxed(1);
                    }
                }
            });
        }
        runTogether(workers, jobs);
        QCOMPARE(mismatches.loadRelaxed(), 0);
    }
};

QTEST_GUILESS_MAIN(TestTagDatabaseConcurrency)
#include "tst_tagdatabaseconcurrency.moc"
