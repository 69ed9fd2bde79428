/*
 * Drives a store that keeps, per device and channel, a bounded ring of raw samples and folds those
 * pushed out of it into buckets of one second, one minute and one hour. The helpers append samples
 * at chosen times with values derived from the time, so sums, extremes and counts can be worked
 * out by hand. Small capacities push samples into history at once, and samples(), history() and
 * window() then show where they went. Each test builds its own store, so no state passes between
 * tests.
 */
#include "SampleBuffer.h"

#include <QTest>

namespace {

const QString kDev = QStringLiteral("/dev/ttyACM0");
const QString kCh1 = QStringLiteral("CH1");
const QString kCh2 = QStringLiteral("CH2");

// Appends samples at the given times with voltage = 10 * t and current = t.
void feed(SampleBuffer &buffer, const QList<double> &times, const QString &ch = kCh1,
          qint64 session = 1)
{
    // The tick is the time in whole milliseconds. Repeated calls with the default session 1
    // continue a channel, whereas a changed session id can clear it.
    for (double t : times)
        buffer.append(kDev, ch, qint64(t * 1000), 10 * t, t, session, t);
}

QList<double> everySecond(int from, int count, double step = 1.0)
{
    QList<double> times;
    // The step scales i but not from, which is already in seconds: everySecond(3602, 59) gives
    // 3602 to 3660.
    for (int i = 0; i < count; ++i)
        times.append(from + i * step);
    return times;
}

} // namespace

class TestSampleBuffer : public QObject
{
    Q_OBJECT

private slots:
    void limitsOnCapacityAndRate()
    {
        QCOMPARE(SampleBuffer(0).capacity(), 1);
        QCOMPARE(SampleBuffer(-5).capacity(), 1);
        SampleBuffer buffer(6000);
        QCOMPARE(buffer.sampleRateHz(), 50);
        // A rate of 0 is raised to 1 Hz, which keeps the span finite: 6000 samples / 1 Hz = 6000
        // s.
        buffer.setSampleRate(0);
        QCOMPARE(buffer.sampleRateHz(), 1);
        QCOMPARE(buffer.rawSpanSeconds(), 6000.0);

        SampleBuffer one(0);
        // With room for one raw sample, those at 0.0 and 0.5 are both pushed out and share the
        // bucket of second 0, hence count 2.
        feed(one, {0.0, 0.5, 1.0});
        QCOMPARE(one.samples(kDev, kCh1).size(), 1);
        QCOMPARE(one.samples(kDev, kCh1).first().t, 1.0);
        QCOMPARE(one.history(kDev, kCh1, false).size(), 1);
        QCOMPARE(one.history(kDev, kCh1, false).first().count, 2);
    }

    void rawSpanFromNominalRate_data()
    {
        QTest::addColumn<int>("hz");
        QTest::addColumn<double>("span");
        QTest::newRow("20 Hz") << 20 << 300.0;
        QTest::newRow("50 Hz") << 50 << 120.0;
        QTest::newRow("100 Hz") << 100 << 60.0;
    }

    void rawSpanFromNominalRate()
    {
        QFETCH(int, hz);
        QFETCH(double, span);
        SampleBuffer buffer(6000);
        feed(buffer, {0.0, 0.25});
        // The two samples lie 0.25 s apart, yet the span follows the default 50 Hz: 6000 / 50 =
        // 120 s.
        QCOMPARE(buffer.rawSpanSeconds(), 120.0);
        buffer.setSampleRate(hz);
        QCOMPARE(buffer.rawSpanSeconds(), span);
        QCOMPARE(buffer.samples(kDev, kCh1).size(), 2);
    }

    // Regression: the raw span came from the latest step between two samples
    // as they arrived, so polls that came 10-64 ms apart at 50 Hz (1 ms after
    // a late one) swung it between 6 and 384 s, and a window in that range
    // went from raw samples to history and back many times a second.
    void rawSpanIgnoresArrivalSteps()
    {
        SampleBuffer buffer(6000);
        // Early, late, a stall and the burst that catches up after it, on two
        // channels of two hubs, at each rate in turn.
        const QList<double> steps{0.02, 0.010, 0.064, 0.001, 0.25, 0.001, 0.002, 0.040};
        double t = 0.0;
        for (int hz : {20, 50, 100}) {
            buffer.setSampleRate(hz);
            const double span = 6000.0 / hz;
            for (int i = 0; i < 100; ++i) {
                t += steps.at(i % steps.size());
                const QString device = i % 2 ? kDev : QStringLiteral("192.0.2.7:5000");
                buffer.append(device, i % 3 ? kCh1 : kCh2, i, 5.0, 0.1, 1, t);
                QCOMPARE(buffer.rawSpanSeconds(), span);
                // The limit is inclusive: a window exactly as long as the span is raw, and one
                // half a second longer is not. This holds even at the first step, when nothing has
                // been stored for this channel yet.
                QVERIFY(buffer.window(kDev, kCh1, false, span).raw);
                QVERIFY(!buffer.window(kDev, kCh1, false, span + 0.5).raw);
            }
        }
    }

    void storeTimesSamplesItself()
    {
        SampleBuffer buffer(10);
        // A negative time makes the store stamp the sample itself, counting from the channel's
        // first sample, which gets 0.
        buffer.append(kDev, kCh1, 7, 5.0, 0.1, 1, -1.0);
        QCOMPARE(buffer.samples(kDev, kCh1).first().t, 0.0);
        QTest::qSleep(30);
        buffer.append(kDev, kCh1, 8, 5.1, 0.2, 1, -1.0);
        const QList<SamplePoint> raw = buffer.samples(kDev, kCh1);
        QCOMPARE(raw.size(), 2);
        QVERIFY(raw.at(1).t >= 0.03);
        QCOMPARE(raw.at(1).tick, qint64(8));
        QCOMPARE(raw.at(1).voltage, 5.1);
        QCOMPARE(raw.at(1).current, 0.2);

        // After a clear the channel starts a new time base at 0.
        buffer.clear(kDev, kCh1);
        buffer.append(kDev, kCh1, 9, 5.0, 0.1, 1, -1.0);
        QCOMPARE(buffer.samples(kDev, kCh1).first().t, 0.0);
    }

    void sessionChangeStartsChannelAfresh_data()
    {
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("second");
        QTest::addColumn<bool>("cleared");
        QTest::newRow("same") << qint64(5) << qint64(5) << false;
        QTest::newRow("other") << qint64(5) << qint64(6) << true;
        // A stored id of 0 does not count as another session, so a later id continues the channel.
        // The reverse, 5 followed by 0, clears it.
        QTest::newRow("stored 0") << qint64(0) << qint64(7) << false;
        QTest::newRow("new 0") << qint64(5) << qint64(0) << true;
    }

    void sessionChangeStartsChannelAfresh()
    {
        QFETCH(qint64, first);
        QFETCH(qint64, second);
        QFETCH(bool, cleared);
        // With capacity 2, the samples 0 to 3 leave 2 and 3 raw and put 0 and 1 in history. The
        // sample at 4 then either moves 2 out as a third bucket or, in a new session, stands
        // alone.
        SampleBuffer buffer(2);
        feed(buffer, {0.0, 1.0, 2.0, 3.0}, kCh1, first);
        feed(buffer, {0.0, 1.0, 2.0}, kCh2, first);
        feed(buffer, {4.0}, kCh1, second);

        const QList<SamplePoint> raw = buffer.samples(kDev, kCh1);
        if (cleared) {
            QCOMPARE(raw.size(), 1);
            QCOMPARE(raw.first().t, 4.0);
            QVERIFY(buffer.history(kDev, kCh1, false).isEmpty());
        } else {
            QCOMPARE(raw.size(), 2);
            QCOMPARE(buffer.history(kDev, kCh1, false).size(), 3);
        }
        // The session change on the first channel must leave this one alone: three samples, two
        // raw and one in history.
        QCOMPARE(buffer.samples(kDev, kCh2).size(), 2);
        QCOMPARE(buffer.history(kDev, kCh2, false).size(), 1);
    }

    void overflowMovesOldestIntoHistory()
    {
        SampleBuffer buffer(6000);
        for (int i = 0; i < 6001; ++i)
            buffer.append(kDev, kCh1, i, 5.0 + i, 0.5, 1, 2.5 + i * 0.01);
        const QList<SamplePoint> raw = buffer.samples(kDev, kCh1);
        QCOMPARE(raw.size(), 6000);
        QCOMPARE(raw.first().tick, qint64(1));
        QCOMPARE(raw.last().tick, qint64(6000));
        const QList<AggPoint> history = buffer.history(kDev, kCh1, false);
        QCOMPARE(history.size(), 1);
        // A bucket carries the start of its second, not the time of its sample: 2.5 becomes 2.0.
        QCOMPARE(history.first().t, 2.0);
        QCOMPARE(history.first().count, 1);
        QCOMPARE(history.first().sum, 5.0);
    }

    void samplesOfOneSecondMerge()
    {
        SampleBuffer buffer(1);
        buffer.append(kDev, kCh1, 1, 5.0, 0.3, 1, 7.1);
        buffer.append(kDev, kCh1, 2, 4.0, 0.1, 1, 7.4);
        buffer.append(kDev, kCh1, 3, 6.0, 0.2, 1, 7.9);
        buffer.append(kDev, kCh1, 4, 9.0, 0.9, 1, 8.0);
        buffer.append(kDev, kCh1, 5, 9.0, 0.9, 1, 8.5);

        // The newest sample, 8.5, is still raw. Of the four pushed out, 7.1, 7.4 and 7.9 share
        // second 7, and 8.0 opens second 8.
        const QList<AggPoint> volts = buffer.history(kDev, kCh1, false);
        QCOMPARE(volts.size(), 2);
        QCOMPARE(volts.at(0).t, 7.0);
        QCOMPARE(volts.at(0).count, 3);
        QCOMPARE(volts.at(0).min, 4.0);
        QCOMPARE(volts.at(0).max, 6.0);
        QCOMPARE(volts.at(0).sum, 15.0);
        QCOMPARE(volts.at(1).t, 8.0);
        QCOMPARE(volts.at(1).count, 1);

        const QList<AggPoint> amps = buffer.history(kDev, kCh1, true);
        QCOMPARE(amps.at(0).min, 0.1);
        QCOMPARE(amps.at(0).max, 0.3);
        QVERIFY(qFuzzyCompare(amps.at(0).sum, 0.6));
    }

    // A full 1 s tier hands its oldest bucket to the 60 s bucket of its minute,
    // keeping minima, maxima, sums and counts.
    void secondsFoldIntoMinutes()
    {
        SampleBuffer buffer(1);
        // The sample at 3600 stays raw, so the seconds 0 to 3599 fill the 1 s tier exactly and
        // nothing has moved to minutes yet.
        feed(buffer, everySecond(0, 3601));
        QList<AggPoint> history = buffer.history(kDev, kCh1, false);
        QCOMPARE(history.size(), 3600);
        QCOMPARE(history.first().t, 0.0);

        feed(buffer, {3601.0});
        history = buffer.history(kDev, kCh1, false);
        QCOMPARE(history.size(), 3601);
        // Second 3600 enters the full tier and pushes second 0 into the minute tier. The history
        // is now one minute bucket followed by 3600 second buckets.
        QCOMPARE(history.at(0).t, 0.0);
        QCOMPARE(history.at(0).count, 1);
        QCOMPARE(history.at(1).t, 1.0);
        QCOMPARE(history.last().t, 3600.0);

        // 59 more seconds leave tier 0: all of them join the first minute.
        feed(buffer, everySecond(3602, 59));
        history = buffer.history(kDev, kCh1, false);
        QCOMPARE(history.at(0).t, 0.0);
        QCOMPARE(history.at(0).count, 60);
        QCOMPARE(history.at(0).min, 0.0);
        QCOMPARE(history.at(0).max, 590.0);
        // The voltages are 10 * t for t = 0 to 59, so the sum is 10 * 1770 = 17700.
        QCOMPARE(history.at(0).sum, 10.0 * (59 * 60 / 2));
        QCOMPARE(history.at(1).t, 60.0);
        QCOMPARE(history.at(1).count, 1);
        QCOMPARE(history.size(), 3600 + 1);

        feed(buffer, {3661.0});
        history = buffer.history(kDev, kCh1, false);
        // Second 60 has now left the 1 s tier and opened the next minute bucket. Its start and
        // count are the same as before, so the list still runs 0, 60, 61.
        QCOMPARE(history.at(1).t, 60.0);
        QCOMPARE(history.at(1).count, 1);
        QCOMPARE(history.at(2).t, 61.0);
    }

    void minutesFoldIntoHoursAndOldestHourIsLost()
    {
        SampleBuffer buffer(1);
        // One sample per hour: each opens a bucket in every tier it reaches.
        const int evicted = 3600 + 1440 + 8760 + 5;
        // The extra sample stays raw and the others enter history. The three tiers hold 3600 +
        // 1440 + 8760 buckets, so the five oldest hours, 0 to 4, drop off the end and hour 5 comes
        // first.
        feed(buffer, everySecond(0, evicted + 1, 3600.0));
        const QList<AggPoint> history = buffer.history(kDev, kCh1, true);
        QCOMPARE(history.size(), 3600 + 1440 + 8760);
        QCOMPARE(history.first().t, 5 * 3600.0);
        QCOMPARE(history.last().t, (evicted - 1) * 3600.0);
        for (int i = 1; i < history.size(); ++i)
            QVERIFY(history.at(i - 1).t < history.at(i).t);
    }

    void hourTierSumsEverySample()
    {
        SampleBuffer buffer(1);
        // Two days at one sample every 10 s: the first day has left both finer tiers.
        const int count = 2 * 24 * 360;
        // At this pace 3600 second buckets cover the last 10 h and 1440 minute buckets the 24 h
        // before, which leaves roughly the first 14 h in hour buckets.
        feed(buffer, everySecond(0, count, 10.0));
        const QList<AggPoint> history = buffer.history(kDev, kCh1, true);
        int total = 0;
        double sum = 0.0;
        for (const AggPoint &p : history) {
            total += p.count;
            sum += p.sum;
        }
        // Folding must lose no sample: the newest is still raw, and the other count - 1 appear in
        // exactly one bucket, whatever its tier.
        QCOMPARE(total, count - 1);
        QCOMPARE(sum, 10.0 * (double(count - 2) * (count - 1) / 2));
        QCOMPARE(history.first().t, 0.0);
        QCOMPARE(history.first().count, 360);
        QCOMPARE(history.at(1).t - history.first().t, 3600.0);
    }

    void windowChoosesRawOrHistory()
    {
        SampleBuffer buffer(4);
        buffer.setSampleRate(2);
        // Capacity 4 at 2 Hz gives 4 / 2 = 2 s.
        QCOMPARE(buffer.rawSpanSeconds(), 2.0);
        feed(buffer, {0.0, 0.5});
        QCOMPARE(buffer.rawSpanSeconds(), 2.0);

        SampleWindow atSpan = buffer.window(kDev, kCh1, false, 2.0);
        QVERIFY(atSpan.raw);
        QCOMPARE(atSpan.samples.size(), 2);
        QVERIFY(atSpan.points.isEmpty());

        // Longer, never overflowed: the raw samples as one-count points.
        SampleWindow longer = buffer.window(kDev, kCh1, true, 2.5);
        QVERIFY(!longer.raw);
        QVERIFY(longer.samples.isEmpty());
        QCOMPARE(longer.points.size(), 2);
        QCOMPARE(longer.points.at(1).t, 0.5);
        QCOMPARE(longer.points.at(1).min, 0.5);
        QCOMPARE(longer.points.at(1).sum, 0.5);
        QCOMPARE(longer.points.at(1).count, 1);
    }

    void windowSpansHistoryAndRaw()
    {
        SampleBuffer buffer(3);
        feed(buffer, {0.2, 0.7, 1.5, 2.5, 3.0, 3.5});
        const SampleWindow win = buffer.window(kDev, kCh1, false, 1000.0);
        QVERIFY(!win.raw);
        // Capacity 3 pushes out 0.2, 0.7 and 1.5, which make the buckets of seconds 0 and 1. The
        // raw samples 2.5, 3.0 and 3.5 follow as points with their own times. Bucket 0 sums 2 + 7
        // = 9.
        QCOMPARE(win.points.size(), 2 + 3);
        QCOMPARE(win.points.at(0).t, 0.0);
        QCOMPARE(win.points.at(0).count, 2);
        QCOMPARE(win.points.at(0).sum, 9.0);
        QCOMPARE(win.points.at(1).t, 1.0);
        QCOMPARE(win.points.at(2).t, 2.5);
        QCOMPARE(win.points.at(2).max, 25.0);
        QCOMPARE(win.points.at(4).t, 3.5);
        for (int i = 1; i < win.points.size(); ++i)
            QVERIFY(win.points.at(i - 1).t < win.points.at(i).t);
    }

    void unknownChannelsAndClear()
    {
        SampleBuffer buffer(2);
        // Reading or clearing a channel that was never fed is allowed: the readers return empty
        // results and clear() does nothing.
        QVERIFY(buffer.samples(kDev, kCh1).isEmpty());
        QVERIFY(buffer.history(kDev, kCh1, false).isEmpty());
        QVERIFY(buffer.window(kDev, kCh1, false, 1.0).samples.isEmpty());
        QVERIFY(buffer.window(kDev, kCh1, false, 1e9).points.isEmpty());
        buffer.clear(kDev, kCh1);

        feed(buffer, {0.0, 1.0, 2.0, 3.0});
        feed(buffer, {0.0, 1.0, 2.0, 3.0}, kCh2);
        QVERIFY(buffer.samples("other", kCh1).isEmpty());
        QVERIFY(buffer.samples(kDev, "CH3").isEmpty());
        buffer.clear(kDev, "CH3");
        buffer.clear("other", kCh1);
        QCOMPARE(buffer.samples(kDev, kCh1).size(), 2);

        const double span = buffer.rawSpanSeconds();
        buffer.clear(kDev, kCh1);
        QVERIFY(buffer.samples(kDev, kCh1).isEmpty());
        QVERIFY(buffer.history(kDev, kCh1, false).isEmpty());
        QCOMPARE(buffer.samples(kDev, kCh2).size(), 2);
        QCOMPARE(buffer.history(kDev, kCh2, false).size(), 2);
        // The span depends on capacity and nominal rate, so clearing a channel does not change it.
        QCOMPARE(buffer.rawSpanSeconds(), span);

        // The session id goes with the rest: any id is accepted afterwards.
        feed(buffer, {9.0}, kCh1, 42);
        feed(buffer, {9.5}, kCh1, 42);
        QCOMPARE(buffer.samples(kDev, kCh1).size(), 2);
    }

    void readersGetIndependentCopies()
    {
        SampleBuffer buffer(3);
        feed(buffer, {0.0, 1.0, 2.0});
        const QList<SamplePoint> before = buffer.samples(kDev, kCh1);
        feed(buffer, {3.0, 4.0});
        // The list taken earlier must not follow the ring, which has since dropped the samples at
        // 0 and 1.
        QCOMPARE(before.size(), 3);
        QCOMPARE(before.first().t, 0.0);
        const QList<SamplePoint> after = buffer.samples(kDev, kCh1);
        QCOMPARE(after.first().t, 2.0);
        QCOMPARE(after.last().t, 4.0);
    }
};

// The store needs no widgets, so a QCoreApplication is enough and the tests run without a display.
QTEST_GUILESS_MAIN(TestSampleBuffer)
#include "tst_samplebuffer.moc"
