#pragma once

#include "HubConfig.h"
#include "HubFault.h"

#include <QList>
#include <QString>
#include <QStringList>

// hubemu's command line: the emulated hub's configuration, its links and its
// faults, the same settings the in-process HubEmulator API takes.
struct HubEmuOptions
{
    HubConfig config;
    QList<HubFault> faults;
    int wrongMagicReads = 0;
    bool silent = false;
    int talkIntervalMs = 0;
    QByteArray talkPdu;

    bool pty = false;
    QString ptyLink;
    QString tcpHost;
    quint16 tcpPort = 0;
    bool udp = false;
    quint16 udpPort = 5001;
    QString udpAddress;
    bool quiet = false;
    bool help = false;

    // False with a message for a bad option; help is set for --help.
    bool parse(const QStringList &arguments, QString *error);
    static QString usage();
};
