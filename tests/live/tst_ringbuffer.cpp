/*
 * Pushes rising integers into a fixed-capacity ring, so the element at index i must equal the
 * oldest value still held plus i, whether the storage grows, wraps or stays full.
 */
#include "RingBuffer.h"

#include <QTest>

class TestRingBuffer : public QObject
{
    Q_OBJECT

private slots:
    void keepsOrderAcrossWrapAndGrowth()
    {
        RingBuffer<int> ring(40);
        QVERIFY(ring.isEmpty());
        // Interleave removals with growth so that the buffer grows while wrapped.
        int next = 0;
        int oldest = 0;
        for (int round = 0; round < 200; ++round) {
            // The target size runs from 5 to 41 while the capacity is 40, so isFull() must stop
            // the loop in rounds with target 41.
            while (!ring.isFull() && ring.size() < 5 + round % 37)
                ring.pushBack(next++);
            QCOMPARE(ring.popFront(), oldest++);
            for (qsizetype i = 0; i < ring.size(); ++i)
                QCOMPARE(ring[i], oldest + int(i));
            const QList<int> list = ring.toList();
            QCOMPARE(list.size(), ring.size());
            for (qsizetype i = 0; i < list.size(); ++i)
                QCOMPARE(list.at(i), oldest + int(i));
            QCOMPARE(ring.back(), next - 1);
        }
        QCOMPARE(ring.front(), oldest);
    }

    // Once full, taking the oldest out and adding a new one moves nothing else.
    void fullBufferNeverMovesElements()
    {
        RingBuffer<int> ring(1000);
        for (int i = 0; i < 1000; ++i)
            ring.pushBack(i);
        QVERIFY(ring.isFull());
        const RingBuffer<int> &view = ring;
        // The int 500 moves from index 500 to index 100 after 400 pop-and-push pairs, and must
        // keep this address.
        const int *survivor = &view[500];
        for (int i = 0; i < 400; ++i) {
            ring.popFront();
            ring.pushBack(1000 + i);
        }
        QCOMPARE(&view[100], survivor);
        QCOMPARE(ring[100], 500);
        QCOMPARE(ring.front(), 400);
    }
};

QTEST_GUILESS_MAIN(TestRingBuffer)
#include "tst_ringbuffer.moc"
