#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

struct _modbus;

// An independent Modbus master for the emulator's tests: libmodbus client
// code on the pseudo-terminal's slave or on a TCP connection the emulator made
// to the test's own listening socket. Calls block; the emulator answers from
// its own thread.
class ModbusTestMaster
{
public:
    ~ModbusTestMaster();

    bool openSerial(const QString &path, int responseTimeoutMs = 1000);
    // Adopts a connected socket (accepted from the emulator).
    bool adoptSocket(int fd, bool mbap, int responseTimeoutMs = 1000);
    void close();

    // Each returns false on failure; lastError() then holds errno.
    bool readRegisters(int address, int count, QList<quint16> *out);
    bool readCoils(int address, int count, QList<bool> *out);
    bool writeCoil(int address, bool on);
    bool writeCoils(int address, const QList<bool> &coils);
    bool writeRegister(int address, quint16 value);
    bool writeRegisters(int address, const QList<quint16> &values);
    int lastError() const { return m_errno; }

private:
    bool finish(int rc);
    _modbus *m_ctx = nullptr;
    int m_errno = 0;
};

// Raw bytes on the slave side of the pseudo-terminal, for byte-level checks.
class RawSerial
{
public:
    ~RawSerial();
    bool open(const QString &path);
    void close();
    bool write(const QByteArray &bytes);
    // Reads until `count` bytes arrived or the time-out passed.
    QByteArray read(int count, int timeoutMs);
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

// A listening TCP socket on 127.0.0.1 that plays the console's server.
class TestServer
{
public:
    ~TestServer();
    bool listen(); // on a free port
    quint16 port() const { return m_port; }
    int accept(int timeoutMs); // the accepted socket, or -1
    void close();

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

// The body followed by its CRC-16/MODBUS, low byte first.
QByteArray rtuFrame(const QByteArray &body);
