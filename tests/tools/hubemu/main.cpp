// hubemu: an emulated hub on a pseudo-terminal, a TCP connection to the
// console's server and/or the UDP discovery port, for manual runs.
#include "HubEmuConsole.h"
#include "HubEmuOptions.h"
#include "HubEmulator.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Carries a signal into the event loop: onSignal writes to end 1, and a notifier in main watches
// end 0.
int g_signalPipe[2] = {-1, -1};

// Runs in signal context, where Qt calls are not allowed; write() is async-signal-safe.
void onSignal(int)
{
    const char byte = 0;
    [[maybe_unused]] auto n = ::write(g_signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("hubemu"));

    HubEmuOptions options;
    QString error;
    if (!options.parse(QCoreApplication::arguments(), &error)) {
        std::fprintf(stderr, "hubemu: %s\n\n%s", qPrintable(error), qPrintable(HubEmuOptions::usage()));
        return 2;
    }
    if (options.help) {
        std::printf("%s", qPrintable(HubEmuOptions::usage()));
        return 0;
    }

    // Quit through the event loop on Ctrl+C or kill, so that the link path is removed.
    if (::pipe2(g_signalPipe, O_CLOEXEC) == 0) {
        // A signal that comes before exec() is not lost: its byte stays in the pipe until the loop
        // runs. If the pipe could not be made, the signals keep their default action.
        auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }
    // Writing to a closed pipe or socket then fails with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    HubEmulator hub(options.config);
    // Faults and the other settings are in place before a link opens, so they apply from the first
    // request.
    for (const HubFault &fault : options.faults)
        hub.addFault(fault);
    hub.setWrongMagicReads(options.wrongMagicReads);
    hub.setSilent(options.silent);
    if (options.talkIntervalMs > 0)
        hub.setTalk(options.talkIntervalMs, options.talkPdu);
    // Created after the hub and so destroyed before it, and connected before the links open so
    // that their changes are printed.
    HubEmuConsole console(&hub, !options.quiet);

    if (options.pty) {
        if (!hub.openSerial(options.ptyLink, &error)) {
            std::fprintf(stderr, "hubemu: %s\n", qPrintable(error));
            return 1;
        }
        std::printf("hubemu: serial %s%s\n", qPrintable(hub.serialPath()),
                    options.ptyLink.isEmpty() ? "" : qPrintable(QStringLiteral(" (link %1)").arg(options.ptyLink)));
    }
    if (options.udp) {
        if (!hub.listenUdp(options.udpPort, options.udpAddress, &error)) {
            std::fprintf(stderr, "hubemu: %s\n", qPrintable(error));
            return 1;
        }
        std::printf("hubemu: discovery on UDP port %u\n", hub.udpPort());
    }
    // Nothing is checked here, so the line says connecting, not connected.
    if (!options.tcpHost.isEmpty()) {
        hub.connectTcp(options.tcpHost, options.tcpPort);
        std::printf("hubemu: connecting to %s:%u (%s framing)\n", qPrintable(options.tcpHost), options.tcpPort,
                    options.config.tcpMbap ? "MBAP" : "RTU");
    }
    std::printf("hubemu: %d-channel hub %s, firmware %s; type 'help' for commands\n",
                options.config.channelCount, qPrintable(options.config.serialNumber),
                qPrintable(options.config.firmwareVersion));
    // Into a pipe, stdout is block-buffered, so without this a script would wait for the serial
    // path printed above.
    std::fflush(stdout);
    return app.exec();
}
