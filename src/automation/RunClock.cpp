/*
 * Backs the run clock with real time; each system() call makes a new object.
 */
#include "RunClock.h"

#include "SteadyClock.h"

#include <QThread>

namespace {

class SystemRunClock final : public RunClock
{
public:
    qint64 monotonicMs() override { return steadyNowMs(); }
    QDateTime localNow() override { return QDateTime::currentDateTime(); }
    void sleepMs(int ms) override
    {
        // Cast to ulong, a negative ms would become an enormous sleep.
        if (ms > 0)
            QThread::msleep(ulong(ms));
    }
};

} // namespace

std::shared_ptr<RunClock> RunClock::system()
{
    return std::make_shared<SystemRunClock>();
}
