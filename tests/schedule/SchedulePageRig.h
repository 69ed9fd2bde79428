#pragma once

// The schedule page on its own: a registry and a channel model made by the
// test, the scheduler on a hand-set clock whose passes run when the test
// ticks, a data folder of the test's own, and message boxes the test answers.

#include "DeviceManager.h"
#include "Persistence.h"
#include "SchedulePage.h"
#include "SchedulePlanDialog.h"
#include "SchedulerRig.h"
#include "TagDatabase.h"

#include <QAbstractButton>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Points the data folder of this test process at a folder of its own.
inline void isolateDataFolder(const QTemporaryDir &dir)
{
    qputenv("XDG_DATA_HOME", dir.path().toLocal8Bit());
}

// The schedule file (and a damaged one set aside) of the data folder, gone.
inline void removeScheduleFile()
{
    const QString path = Persistence::dataFilePath(QStringLiteral("schedules/tasks.json"));
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".corrupt"));
}

// Answers the page's message boxes and remembers what they showed.
struct AnsweringBoxes
{
    QString buttonToClick;   // text of the button to click; empty: the box is closed
    QStringList titles;
    QStringList texts;
    QString lastDefaultButton;
    QString lastDestructiveName;

    SchedulePage::MessageBoxRunner runner()
    {
        return [this](QMessageBox &box) -> QAbstractButton * {
            titles << box.windowTitle();
            texts << box.text();
            lastDefaultButton = box.defaultButton() ? box.defaultButton()->text() : QString();
            QAbstractButton *clicked = nullptr;
            for (QAbstractButton *button : box.buttons()) {
                if (box.buttonRole(button) == QMessageBox::DestructiveRole)
                    lastDestructiveName = button->objectName();
                if (!buttonToClick.isEmpty() && button->text() == buttonToClick)
                    clicked = button;
            }
            return clicked;
        };
    }
};

// Hub "D" named "Bench" with four channels (CH2 named "Camera"), hub "E"
// known by its serial number "SN-E" with two; the clock starts on Monday 2025-03-03 09:00 in Berlin.
struct SchedulePageRig
{
    explicit SchedulePageRig(const QDateTime &start = berlinTime(2025, 3, 3, 9, 0))
        : time(start)
    {
        Device bench;
        bench.id = QStringLiteral("D");
        bench.name = QStringLiteral("Bench");
        bench.channelCount = 4;
        devices.addDevice(bench);
        Device other;
        other.id = QStringLiteral("E");
        other.serialNumber = QStringLiteral("SN-E");
        other.channelCount = 2;
        devices.addDevice(other);
        QList<ChannelTag> channels = ChannelTag::defaultChannels(4);
        channels[1].name = QStringLiteral("Camera");
        tags.setChannels(QStringLiteral("D"), channels);
        tags.setChannels(QStringLiteral("E"), ChannelTag::defaultChannels(2));
        open();
    }

    // A page built anew over the same registry, channel model and data folder,
    // as after a restart of the program.
    void open()
    {
        page.reset();
        page = std::make_unique<SchedulePage>(&devices, &tags, false, time.clock(),
                                              Scheduler::TickDriver::Caller);
        page->setMessageBoxRunner(boxes.runner());
        page->resize(1280, 800);
    }

    Scheduler *scheduler() const { return page->scheduler(); }

    // Moves the clock, runs one scheduler pass and the page's one-second refresh.
    void tickAt(const QDateTime &now)
    {
        time.set(now);
        scheduler()->tick();
        countdown();
    }
    void countdown() { QMetaObject::invokeMethod(page.get(), "refreshCountdown", Qt::DirectConnection); }

    // Adds a task straight to the scheduler, as the page would.
    void add(ScheduledTask task)
    {
        QString error;
        QVERIFY2(scheduler()->addTask(task, &error), qPrintable(error));
    }

    template<typename T>
    T *find(const char *name) const
    {
        return page->findChild<T *>(QLatin1String(name));
    }

    ManualClock time;
    DeviceManager devices;
    TagDatabase tags;
    AnsweringBoxes boxes;
    std::unique_ptr<SchedulePage> page;
};

inline ScheduledTask calendarTask(const QString &id, ScheduledTask::Type type, const QString &channel,
                                  const QDateTime &at, ScheduledTask::Action action = ScheduledTask::On)
{
    ScheduledTask task = onceTask(id, channel, at, action);
    task.type = type;
    return task;
}
