// GUI-thread cost of the schedule page with 1,000 tasks (one daily task on
// each channel of 125 eight-channel hubs, due over the next hours, some of
// them within the minute so that their countdowns move):
//   (a) the one-second countdown: next-action and status texts of every task,
//       the rows whose texts changed, the summary, the inspector, and the
//       repaint that follows;
//   (b) a full rebuild of the rows, as after an edit that changes a task's
//       rule and reorders the table: every row's texts, the model reset and
//       a row button for every row, and the repaint;
//   (c) a scheduler pass in which the first task fires and moves to
//       tomorrow: the fire, every row's texts, the row moved with its button,
//       and the repaint.
// The page is shown offscreen at 1280 x 860 and driven one tick at a time on
// a clock the benchmark moves by a second before each tick, so each figure is
// the time of one tick with nothing else on the thread. The schedule file
// goes to a temporary data folder. Prints figures only; asserts nothing.
//
//   build/test/bench/bench_schedulepage [ticks]

#include "BenchFigures.h"
#include "DeviceManager.h"
#include "Persistence.h"
#include "SchedulePage.h"
#include "TagDatabase.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kHubs = 125;
constexpr int kChannels = 8;
constexpr int kWarmUp = 3;

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    QApplication app(argc, argv);
    const int ticks = argc > 1 ? std::max(10, atoi(argv[1])) : 100;

    DeviceManager devices;
    TagDatabase tags;
    // Hub h ("/dev/ttyACM<h>") with eight channels.
    const auto addHub = [&](int h, const QString &name) {
        Device hub;
        hub.id = QStringLiteral("/dev/ttyACM%1").arg(h);
        hub.name = name;
        hub.channelCount = kChannels;
        devices.addDevice(hub);
        tags.setChannels(hub.id, ChannelTag::defaultChannels(kChannels));
        return hub.id;
    };
    for (int h = 0; h < kHubs; ++h)
        addHub(h, QStringLiteral("Rack %1").arg(h + 1));

    // The tasks come from the schedule file, as after a restart: one rebuild
    // at construction instead of one per task.
    const QTimeZone zone("Europe/Berlin");
    auto now = std::make_shared<QDateTime>(QDate(2025, 3, 3), QTime(9, 0), zone);
    QJsonArray stored;
    for (int h = 0; h < kHubs; ++h) {
        for (int c = 1; c <= kChannels; ++c) {
            const int n = h * kChannels + c;
            ScheduledTask task;
            task.id = QStringLiteral("task-%1").arg(n);
            task.type = ScheduledTask::Daily;
            task.deviceId = QStringLiteral("/dev/ttyACM%1").arg(h);
            task.channelId = QStringLiteral("CH%1").arg(c);
            task.action = n % 2 ? ScheduledTask::On : ScheduledTask::Off;
            task.state = QLatin1String(ScheduledTask::StateActive);
            // Every tenth within the minute, the others spread over the day.
            const int secondsAhead = n % 10 == 0 ? 30 + n % 25 : 120 + n * 47;
            task.dateTime = now->addSecs(secondsAhead);
            stored.append(task.toJson());
        }
    }
    Persistence::writeJsonObject(Persistence::dataFilePath(QStringLiteral("schedules/tasks.json")),
                                 QJsonObject{{QStringLiteral("tasks"), stored}});

    const ScheduleClock clock([now] { return *now; }, zone);
    QElapsedTimer built;
    built.start();
    SchedulePage page(&devices, &tags, false, clock, Scheduler::TickDriver::Caller);
    const double buildMs = double(built.nsecsElapsed()) / 1e6;
    Scheduler *scheduler = page.scheduler();
    page.resize(1280, 860);
    page.show();
    QCoreApplication::processEvents();

    std::printf("schedule page 1280x860, %d tasks, %d ticks each; page built and loaded in %.1f ms\n",
                int(scheduler->sortedTasks().size()), ticks, buildMs);

    // (a) The countdown moves by one second each tick, never past the nearest run.
    const QDateTime start = *now;
    int second = 0;
    const Figures countdown = measureTicks(
        ticks, kWarmUp, [&] { *now = start.addSecs(++second % 25); },
        [&] { QMetaObject::invokeMethod(&page, "refreshCountdown", Qt::DirectConnection); }, true);
    std::printf("(a) countdown tick (every 1000 ms)  median %8.3f ms   p99 %8.3f ms   target < 16 ms\n",
                countdown.median, countdown.p99);

    // (b) A reorder: the first task moves to the end and back, so that every
    // tick finds the rows in another order and rebuilds them all.
    const int rebuilds = std::max(10, ticks / 5);
    ScheduledTask moving = scheduler->sortedTasks().first();
    const QDateTime early = moving.dateTime;
    bool late = false;
    const Figures rebuild = measureTicks(
        rebuilds, kWarmUp,
        [&] {
            late = !late;
            moving.dateTime = late ? early.addSecs(86399 - 60) : early;
        },
        [&] { scheduler->updateTask(moving); }, true);
    std::printf("(b) full rebuild of the rows        median %8.3f ms   p99 %8.3f ms   (%d rebuilds)\n",
                rebuild.median, rebuild.p99, rebuilds);

    // (c) The clock jumps to the next due run; that task fires and its row
    // moves behind the others.
    const Figures fire = measureTicks(
        rebuilds, kWarmUp, [&] { *now = scheduler->sortedTasks().first().nextRun; }, [&] { scheduler->tick(); },
        true);
    std::printf("(c) a task fires and moves          median %8.3f ms   p99 %8.3f ms   (%d passes)\n",
                fire.median, fire.p99, rebuilds);

    // (d) Eight channels of one more hub toggle every 10 ms (about 200 fires
    // a pass) while the run records are shown: the fires, their records and
    // the records table.
    const QString soak = addHub(kHubs, QStringLiteral("Soak"));
    for (int c = 1; c <= kChannels; ++c) {
        ScheduledTask task;
        task.type = ScheduledTask::Periodic;
        task.deviceId = soak;
        task.channelId = QStringLiteral("CH%1").arg(c);
        task.onSeconds = task.offSeconds = 0.01;
        scheduler->addTask(task);
    }
    for (QPushButton *button : page.findChildren<QPushButton *>(QStringLiteral("summaryButton"))) {
        if (button->isCheckable() && !button->isChecked())
            button->click();
    }
    QCoreApplication::processEvents();
    const Figures soakPass = measureTicks(
        rebuilds, kWarmUp, [&] { *now = now->addMSecs(Scheduler::TickIntervalMs); }, [&] { scheduler->tick(); },
        true);
    std::printf("(d) 200 fires, records shown        median %8.3f ms   p99 %8.3f ms   (%d passes of 250 ms)\n",
                soakPass.median, soakPass.p99, rebuilds);
    return 0;
}
