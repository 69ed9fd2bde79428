/*
 * Joins the emulated hub to the terminal. In one direction, signals from the hub become lines on
 * standard output; in the other, bytes from standard input are collected in m_pending, cut into
 * lines and passed through runLine to execute, whose reply is printed. Everything runs from the Qt
 * event loop, so input is read only while that loop runs. Output is flushed after each message so
 * that a script reading it through a pipe sees it at once.
 */
#include "HubEmuConsole.h"

#include "HubEmulator.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStringList>

#include <cstdio>
#include <utility>
#include <unistd.h>

HubEmuConsole::HubEmuConsole(HubEmulator *hub, bool printRequests, QObject *parent)
    : QObject(parent)
    , m_hub(hub)
{
    // Quiet mode leaves out only the request log; link changes and restarts are still printed.
    if (printRequests)
        connect(hub, &HubEmulator::requestReceived, this, &HubEmuConsole::onRequest);
    connect(hub, &HubEmulator::linkChanged, this, [](HubLink link, bool up) {
        std::printf("hubemu: %s link %s\n", hubLinkName(link), up ? "up" : "down");
        std::fflush(stdout);
    });
    connect(hub, &HubEmulator::restarted, this, [](const QString &version) {
        std::printf("hubemu: restarted with firmware %s\n", qPrintable(version));
        std::fflush(stdout);
    });
    // Watches the raw descriptor, and onStdin reads it with read() too, so no stdio buffer can
    // hold back input that the notifier would not report.
    m_stdin = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(m_stdin, &QSocketNotifier::activated, this, &HubEmuConsole::onStdin);
}

void HubEmuConsole::onStdin()
{
    char buf[512];
    // One read per activation is enough: if more than 512 bytes wait, the descriptor stays
    // readable and the notifier fires again.
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    // At end of input the descriptor stays readable, so the notifier has to be switched off or it
    // would fire without pause. A last line without a newline is still run.
    if (n <= 0) {
        // End of input (e.g. started from a script): keep running until a signal.
        m_stdin->setEnabled(false);
        runLine(std::exchange(m_pending, {}));
        return;
    }
    // Piped input arrives in reads that may end inside a line.
    m_pending.append(buf, n);
    // Runs each complete line and keeps the rest: after "status\nqu", status runs and "qu" waits
    // in m_pending for the next read.
    for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
        const QByteArray line = m_pending.left(end);
        m_pending.remove(0, end + 1);
        runLine(line);
    }
}

void HubEmuConsole::runLine(const QByteArray &line)
{
    // Trimming also drops the carriage return of input with CRLF line ends.
    const QString reply = execute(QString::fromLocal8Bit(line).trimmed());
    if (!reply.isEmpty()) {
        std::printf("%s\n", qPrintable(reply));
        std::fflush(stdout);
    }
}

void HubEmuConsole::onRequest(const HubRequest &r)
{
    QString values;
    for (quint16 v : r.values)
        values += QStringLiteral(" %1").arg(v, 4, 16, QLatin1Char('0'));
    // No answer takes precedence over an exception code, which is looked at only for an answered
    // request.
    const QString outcome = !r.answered      ? QStringLiteral("no answer")
                            : r.exceptionCode ? QStringLiteral("exception %1").arg(r.exceptionCode)
                                              : QStringLiteral("ok");
    // The time arrives in microseconds and is shown in seconds: 1234567 prints as 1.235. Register
    // values are four hex digits each, so 5 shows as 0005.
    std::printf("[%s] %10.3f s  fc=%u addr=0x%04x count=%u%s%s -> %s\n", hubLinkName(r.link),
                double(r.receivedUs) / 1e6, r.functionCode, r.address, r.count,
                values.isEmpty() ? "" : " values=", qPrintable(values.trimmed()), qPrintable(outcome));
    std::fflush(stdout);
}

// Each command checks its word count along with its name, so an incomplete one such as "power 1"
// matches nothing and ends at the command list.
QString HubEmuConsole::execute(const QString &line)
{
    const QStringList w = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (w.isEmpty())
        return {};
    const QString cmd = w[0];
    // A missing word reads as an empty string, which does not convert, so it gives the fallback
    // just as a malformed number does. Base 0 accepts 0x10 as well as 16.
    auto number = [&](int i, int fallback) {
        bool ok = false;
        const int v = w.value(i).toInt(&ok, 0);
        return ok ? v : fallback;
    };
    if (cmd == QLatin1String("quit")) {
        QCoreApplication::quit();
        return {};
    }
    if (cmd == QLatin1String("event") && w.size() >= 2) {
        m_hub->raiseEvent(quint16(number(1, 0)), quint16(number(2, 0)));
        return QStringLiteral("event raised");
    }
    if ((cmd == QLatin1String("power") || cmd == QLatin1String("data")) && w.size() == 3) {
        // Channels are typed from 1 and indexed from 0: "power 3 on" switches index 2.
        const int channel = number(1, 0) - 1;
        const bool on = w[2] == QLatin1String("on");
        if (cmd == QLatin1String("power"))
            m_hub->setPower(channel, on);
        else
            m_hub->setDataLine(channel, on);
        return QStringLiteral("ok");
    }
    if (cmd == QLatin1String("drop") && w.size() >= 2) {
        const QString link = w[1];
        const int restore = number(2, -1);
        if (link == QLatin1String("serial"))
            m_hub->dropLink(HubLink::Serial, restore);
        else if (link == QLatin1String("tcp"))
            m_hub->dropLink(HubLink::Tcp, restore);
        else if (link == QLatin1String("udp"))
            m_hub->dropLink(HubLink::Udp, restore);
        else
            return QStringLiteral("drop serial|tcp|udp [RESTORE_MS]");
        return QStringLiteral("dropped");
    }
    if (cmd == QLatin1String("silent") && w.size() == 2) {
        m_hub->setSilent(w[1] == QLatin1String("on"));
        return QStringLiteral("ok");
    }
    if (cmd == QLatin1String("fault") && w.size() == 2) {
        QString error;
        const std::optional<HubFault> fault = HubFault::parse(w[1], &error);
        if (!fault)
            return error;
        m_hub->addFault(*fault);
        return QStringLiteral("fault added");
    }
    if (cmd == QLatin1String("clear-faults")) {
        m_hub->clearFaults();
        return QStringLiteral("faults cleared");
    }
    if (cmd == QLatin1String("status")) {
        const HubConfig c = m_hub->config();
        QString power;
        for (int i = 0; i < c.channelCount; ++i)
            power += c.power[i] ? QLatin1Char('1') : QLatin1Char('0');
        return QStringLiteral("serial=%1 console=%2 tcp=%3 udp=%4 firmware=%5 power=%6 name=%7 requests=%8")
            .arg(m_hub->serialPath().isEmpty() ? QStringLiteral("-") : m_hub->serialPath())
            .arg(m_hub->isSerialOpenByConsole() ? QStringLiteral("open") : QStringLiteral("closed"))
            .arg(m_hub->isTcpConnected() ? QStringLiteral("connected") : QStringLiteral("-"))
            .arg(m_hub->udpPort())
            .arg(c.firmwareVersion, power, c.name)
            .arg(m_hub->requestCount());
    }
    // Also answers "help", which has no branch of its own.
    return QStringLiteral("commands: ") + commandList();
}

QString HubEmuConsole::commandList()
{
    return QStringLiteral("event CODE [FLAGS], power CH on|off, data CH on|off, drop serial|tcp|udp "
                          "[RESTORE_MS], silent on|off, fault SPEC, clear-faults, status, quit");
}
