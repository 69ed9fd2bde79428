#pragma once

#include "Device.h"
#include "FirmwarePackage.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

class QTimer;

// The registry of the hubs known during this run, in the order they appeared.
// It never talks to a hub: it emits requests that the main window forwards to
// the Modbus master and is told their outcome through onCommandResult.
// GUI thread only.
class DeviceManager : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultCommandTimeoutMs = 3000;
    static constexpr int DefaultLocateIntervalMs = 200;
    static constexpr int LocateMissLimit = 3;

    explicit DeviceManager(QObject *parent = nullptr);

    // How long a command (a factory reset, one locate step) waits for the hub's
    // reply before it counts as unanswered.
    void setCommandTimeoutMs(int ms);
    int commandTimeoutMs() const { return m_commandTimeoutMs; }

    const QList<Device> &devices() const { return m_devices; }
    // Valid until the list next changes; use it at once.
    const Device *findDevice(const QString &id) const;

    bool addDevice(const Device &device);
    bool addDiscoveredDevice(const Device &device);
    bool updateDeviceIdentity(const Device &device);
    void updateDeviceNames(const QString &id, const QString &name, const QString &address,
                           bool interlock, bool keyLock, bool powerSave);
    bool replaceDeviceConfig(const Device &device);
    bool setOnline(const QString &id, bool online);

    // Whether the hub's name, address and policies are still to be read from
    // it since its link was last identified. Until then the record holds
    // stand-ins (a new hub's key and link address, its policies off), and an
    // edit sent to the hub would give it those for its own.
    bool settingsPending(const QString &id) const { return m_settingsPending.contains(id); }
    // The hub's link was identified: its settings are to be read again.
    // updateDeviceNames, which takes what the hub holds, ends the wait.
    void expectSettings(const QString &id);

    // The hub whose locate blinking runs; empty when none.
    QString blinkingDeviceId() const { return m_locateDeviceId; }

public slots:
    void rescan();
    void reportEvent(const QString &id, const QString &message);
    void factoryReset(const QString &id);
    void requestFirmwareUpgrade(const QString &id, const QString &filePath);
    void onCommandResult(const QString &id, const QString &command, bool ok, const QString &message);
    void startLocate(const QString &id, int intervalMs);
    void stopLocate();

signals:
    void deviceListChanged();
    void deviceChanged(const QString &deviceId);
    void deviceEvent(const QString &deviceId, const QString &message);
    void deviceDisconnected(const QString &deviceId);
    void deviceConnected(const QString &deviceId);
    void deviceConfigChanged(const QString &deviceId);
    void commandRequested(const QString &deviceId, const QString &command);
    void firmwareUpgradeRequested(const QString &deviceId, const FirmwarePackage &package);
    void locateToggleRequested(const QString &deviceId);
    void locateBlinkChanged(const QString &deviceId, bool blinking);
    // A command's reply time-out passed and was reported: whatever the hub
    // answers later for it is not wanted ("locate" or "factoryReset").
    void commandTimedOut(const QString &deviceId, const QString &command);

private:
    Device *lookup(const QString &id);
    void startCommandTimeout(const QString &id, const QString &command, const QString &label);
    void cancelCommandTimeout(const QString &id);
    void locateTick();
    void countLocateMiss(const QString &id);

    QList<Device> m_devices;
    QSet<QString> m_settingsPending;
    QHash<QString, QTimer *> m_commandTimers;
    QString m_locateDeviceId;
    QString m_pendingLocateReply;
    qint64 m_lastLocateStepMs = 0;
    QTimer *m_blinkTimer = nullptr;
    int m_locateMisses = 0;
    int m_commandTimeoutMs = DefaultCommandTimeoutMs;
    // Monotonic, so that a change of the wall clock cannot stall a locate step.
    QElapsedTimer m_clock;
};
