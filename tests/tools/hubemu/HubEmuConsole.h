#pragma once

#include "HubRequest.h"

#include <QObject>

class HubEmulator;
class QSocketNotifier;

// hubemu's terminal side: prints what the hub receives and carries out the
// commands typed on standard input.
class HubEmuConsole : public QObject
{
    Q_OBJECT

public:
    HubEmuConsole(HubEmulator *hub, bool printRequests, QObject *parent = nullptr);

    // Runs one command line; returns a message for the user.
    QString execute(const QString &line);
    // The commands execute() knows, for the help texts.
    static QString commandList();

private:
    void onStdin();
    void onRequest(const HubRequest &request);
    void runLine(const QByteArray &line);

    HubEmulator *m_hub;
    QSocketNotifier *m_stdin = nullptr;
    QByteArray m_pending; // input after the last complete line
};
