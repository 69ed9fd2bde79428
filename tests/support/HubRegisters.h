#pragma once

#include "HubConfig.h"
#include "HubRequest.h"

#include <QByteArray>
#include <QList>
#include <QString>

struct _modbus_mapping_t;

// The hub's register map and what it does when written: the Modbus server's
// data model behind every link. libmodbus reads and writes the tables through
// mapping(); check() refuses what the hub does not allow before a reply is
// built, and apply() carries out the effects of a write once it was stored.
// Not thread-safe: HubEngine guards it.
class HubRegisters
{
public:
    // Effects of a write that reach beyond the register map.
    struct Effects
    {
        bool restart = false; // a good firmware commit: the hub restarts
        bool attach = false;  // command 3: connect to host:port
        bool detach = false;  // command 4: leave the server
        QString host;
        quint16 port = 0;
    };

    HubRegisters(const HubConfig &config, qint64 nowMs);
    ~HubRegisters();
    HubRegisters(const HubRegisters &) = delete;
    HubRegisters &operator=(const HubRegisters &) = delete;

    _modbus_mapping_t *mapping() const { return m_map; }

    // 0 when the hub accepts the request, else the Modbus exception code.
    quint8 check(const HubRequest &request) const;
    // Refreshes what a read returns (measurement block, tick, status mirror,
    // magic). withFaults: a read of register 0 may consume a wrong-magic read.
    void prepare(const HubRequest &request, qint64 nowMs, bool withFaults);
    // Stores a checked write into the tables (the UDP path; libmodbus does it
    // for the Modbus links).
    void store(const HubRequest &request);
    // The effects of a checked, stored write.
    Effects apply(const HubRequest &request, qint64 nowMs);
    QList<quint16> registers(quint16 address, int count) const;

    // A pending command's status turns final at nextDeadline(); -1: none.
    qint64 nextDeadline() const;
    void advance(qint64 nowMs);
    // A restart: the committed firmware version takes over, switches follow the defaults.
    void restart(qint64 nowMs);

    HubConfig config() const; // the current state in the form it was configured
    QList<quint16> statusMirror() const; // the six status words
    void setPower(int channel, bool on);
    void setDataLine(int channel, bool on);
    void setChannelValues(int channel, HubChannelValues values);
    void setWaveform(int periodMs, quint16 voltageSwingMv, quint16 currentSwingMa);
    void raiseEvent(quint16 code, quint16 errorFlags);
    void setCommandDelayMs(int ms) { m_cfg.commandDelayMs = ms; }
    void setCommandResult(quint16 code, quint16 status) { m_cfg.commandResults[code] = status; }
    void setRestartMs(int ms) { m_cfg.restartMs = ms; }
    void setWrongMagicReads(int count) { m_wrongMagicReads = count; }

    int restartMs() const { return m_cfg.restartMs; }
    int restartGraceMs() const { return m_cfg.restartGraceMs; }
    int tcpReconnectMs() const { return m_cfg.tcpReconnectMs; }
    bool tcpMbap() const { return m_cfg.tcpMbap; }
    quint16 commandStatus() const;
    int locateSteps() const { return m_locateSteps; }
    int factoryResets() const { return m_factoryResets; }
    int restarts() const { return m_restarts; }
    QByteArray committedImage() const { return m_committedImage; }

private:
    quint16 reg(int address) const;
    void setReg(int address, quint16 value);
    bool coil(int address) const;
    void setCoil(int address, bool on);
    void writeText(int address, const QString &text, int bytes);
    QByteArray rawText(int address, int bytes) const;
    QString readText(int address, int bytes) const;
    quint16 valueAfter(const HubRequest &request, int address) const;
    void writeIdentity();
    void refreshMeasurements(qint64 nowMs);
    quint16 tick(qint64 nowMs) const;
    void rebaseTick(qint64 nowMs);
    quint8 checkRegisterWrite(const HubRequest &request) const;
    quint8 checkFirmwareControl(const HubRequest &request) const;
    void applyRegisterWrite(const HubRequest &request, qint64 nowMs, Effects *effects);
    void startCommand(quint16 code, qint64 nowMs, Effects *effects);
    void factoryReset();

    _modbus_mapping_t *m_map = nullptr;
    HubConfig m_cfg; // identity and behaviour; the Modbus-visible state lives in m_map

    qint64 m_tickOriginMs = 0;
    quint32 m_tickBase = 0;
    quint32 m_measurementReads = 0; // over the Modbus links
    quint32 m_tickRate = 50;
    quint16 m_eventSeq = 0;
    quint16 m_errorFlags = 0;
    quint16 m_eventCode = 0;
    int m_wrongMagicReads = 0;

    quint16 m_commandCode = 0;
    quint16 m_commandStatus = 1;
    qint64 m_commandDueMs = -1;
    int m_locateSteps = 0;
    int m_factoryResets = 0;
    int m_restarts = 0;

    bool m_transferActive = false;
    quint32 m_imageLength = 0;
    quint32 m_imageCrc = 0;
    QString m_imageVersion;
    QByteArray m_image;
    QByteArray m_received; // one flag byte per image byte
    QByteArray m_committedImage;
    QString m_committedVersion;
};
