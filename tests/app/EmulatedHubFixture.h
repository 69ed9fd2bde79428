#pragma once

// The set-up shared by the tests that drive the hub core or the whole window
// against one emulated hub on a pseudo-terminal: the hub's port in a folder of
// the test, the program's messages recorded while the hub runs, and the wait
// until the program has identified the hub. A test class derives from it
// after QObject.

#include "DeviceManager.h"
#include "HubCore.h"
#include "HubEmulator.h"
#include "Persistence.h"
#include "ShellTestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class EmulatedHubFixture
{
protected:
    // Starts recording the program's messages and opens the emulated hub on
    // m_port; false (with the reason in `error`) when the port cannot be made.
    // The switch-offs an earlier test left waiting in the data folder are
    // dropped: each test starts the program with none.
    bool openHub(const HubConfig &config, QString *error = nullptr)
    {
        QFile::remove(Persistence::dataFilePath(QLatin1String(HubCore::SwitchOffFile)));
        m_log = new MessageLog;
        m_hub = new HubEmulator(config);
        return m_hub->openSerial(m_port, error);
    }

    // The hub, then the message log; whatever drives the hub is gone already.
    void closeHub()
    {
        delete m_hub;
        m_hub = nullptr;
        delete m_log;
        m_log = nullptr;
    }

    // The hub's key once `devices` knows it, or empty when it never came.
    QString waitForDevice(const DeviceManager *devices, int timeoutMs) const
    {
        const bool known = QTest::qWaitFor([&] { return devices->findDevice(m_port) != nullptr; }, timeoutMs);
        return known ? m_port : QString();
    }

    QTemporaryDir m_dir;
    QString m_port = m_dir.filePath(QStringLiteral("ttyHUB0"));
    MessageLog *m_log = nullptr;
    HubEmulator *m_hub = nullptr;
};

// The same with the hub core in place of the window.
class HubCoreFixture : public EmulatedHubFixture
{
protected:
    // The hub core on the given port, started.
    void startCore(const QString &port)
    {
        m_core = new HubCore(optionsWithPort(port));
        m_core->start();
    }

    // Starts the core on the hub's port unless it runs already; the hub's key
    // once the core knows it, or empty when it never came.
    QString waitForHub(int timeoutMs)
    {
        if (!m_core)
            startCore(m_port);
        return waitForDevice(m_core->devices(), timeoutMs);
    }

    // The core, then the hub and the message log.
    void closeCore()
    {
        delete m_core;
        m_core = nullptr;
        closeHub();
    }

    HubCore *m_core = nullptr;
};
