#pragma once

#include "HubConfig.h"
#include "HubFault.h"
#include "HubModbusLink.h"
#include "HubPty.h"
#include "HubRegisters.h"
#include "HubRequest.h"
#include "HubUdpResponder.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// The emulated hub's machinery behind HubEmulator: one thread that polls the
// hub's links (pseudo-terminal, TCP client, UDP), answers requests against
// HubRegisters and runs the hub's timers. State shared with the callers'
// threads (registers, request log, faults, link facts) is guarded by one
// mutex; descriptors belong to the loop thread alone, and callers reach them
// through call().
class HubEngine
{
public:
    struct Event
    {
        enum Type { Request, Link, Restarted };
        Type type = Request;
        HubRequest request;
        HubLink link = HubLink::Serial;
        bool up = false;
        QString firmwareVersion;
    };

    HubEngine(const HubConfig &config, std::function<void(const Event &)> notify);
    ~HubEngine();

    // Runs fn on the loop thread and waits for it.
    void call(const std::function<void()> &fn);
    // Runs fn under the state mutex on the calling thread.
    template<typename F>
    auto locked(F fn) const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return fn();
    }

    // State shared with the callers, under the mutex (see locked()).
    HubRegisters &registers() { return m_regs; }
    QList<HubRequest> &log() { return m_log; }
    QList<HubFault> &faults() { return m_faults; }
    bool &silent() { return m_silent; }
    int &badFrames() { return m_badFrames; }
    qint64 nowMs() const { return m_clock.elapsed(); }
    qint64 nowUs() const { return m_clock.nsecsElapsed() / 1000; }

    struct LinkFacts
    {
        QString serialPath;
        QString serialLinkPath;
        bool serialUp = false;
        bool serialAttached = false;
        bool tcpConnected = false;
        quint16 udpPort = 0;
        bool restarting = false;
    };
    LinkFacts facts() const;
    void clearLog();

    // Loop thread only (use call()).
    bool openSerial(const QString &linkPath, QString *error);
    void closeSerial();
    void connectTcp(const QString &host, quint16 port);
    void disconnectTcp();
    bool openUdp(quint16 port, const QString &ownAddress, QString *error);
    void closeUdp();
    void dropLink(HubLink link, int restoreAfterMs);
    void setFrozen(bool frozen);
    // Works off the oldest `count` requests taken in while frozen; returns
    // how many it answered (or carried out unanswered, as faults say).
    int workOffHeld(int count);
    int heldCount() const { return int(m_held.size()); }
    void setTalk(int intervalMs, const QByteArray &pdu);
    int talkNow(const QByteArray &pdu);
    int releaseLateReplies();

private:
    enum TimerTag { TagSerial, TagTcp, TagUdp, TagRestart, TagDetach, TagTalk };
    struct Timer
    {
        qint64 dueMs;
        TimerTag tag;
        std::function<void()> fn;
    };
    struct Outgoing
    {
        HubLink link;
        qint64 dueUs;
        QByteArray bytes;
        qint64 requestId;
    };
    enum class TcpState { Idle, Connecting, Connected };
    // A request taken in while the hub was frozen.
    struct Held
    {
        HubLink link;
        quint64 linkGeneration;
        QByteArray frame;
        qint64 arrivedUs;
    };

    void run();
    void runTasks();
    void runTimers();
    void flushOutgoing();
    qint64 pollTimeoutMs() const;
    void after(int ms, TimerTag tag, std::function<void()> fn);
    void cancel(TimerTag tag);
    void setFacts(const std::function<void(LinkFacts &)> &change);
    void emitLink(HubLink link, bool up);

    void onModbusReadable(HubLink link);
    // arrivedUs: when a request held while the hub was frozen came in; -1 for now.
    void handleModbusRequest(HubLink link, const QByteArray &frame, qint64 arrivedUs = -1);
    void onUdpReadable(int fd);
    void applyEffects(const HubRegisters::Effects &effects);
    void restartHub();
    void talk();
    void dropOutgoing(HubLink link);
    void discardInput(int fd);

    void startTcpConnect();
    void onTcpConnectDone();
    void closeTcpSocket();
    void tcpLost();

    mutable std::mutex m_mutex;
    QElapsedTimer m_clock;
    std::function<void(const Event &)> m_notify;

    // Under m_mutex.
    HubRegisters m_regs;
    QList<HubRequest> m_log;
    qint64 m_logBase = 0; // id of m_log.first(); requests cleared from the log keep counting
    QList<HubFault> m_faults;
    bool m_silent = false;
    int m_badFrames = 0;
    LinkFacts m_facts;
    std::deque<std::function<void()>> m_tasks;

    // Loop thread only.
    HubPty m_pty;
    QString m_serialLinkPath;
    std::unique_ptr<HubModbusLink> m_serialLink;
    int m_tcpFd = -1;
    TcpState m_tcpState = TcpState::Idle;
    QString m_tcpHost;
    quint16 m_tcpPort = 0;
    std::unique_ptr<HubModbusLink> m_tcpLink;
    HubUdpResponder m_udp;
    quint16 m_udpPortWanted = 0;
    QString m_udpAddress;
    bool m_restarting = false;
    quint64 m_linkGeneration = 0; // counts link descriptors opened and closed
    QList<Timer> m_timers;
    QList<Outgoing> m_outgoing;
    bool m_frozen = false;
    QList<Held> m_held;
    int m_talkIntervalMs = 0;
    QByteArray m_talkPdu;
    // Opt-in pauses for hunting races in tests (see HubEmulator.h).
    qint64 m_replyPauseUs = 0;
    int m_requestPauseMs = 0;

    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
