#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into a normal quit of the event loop, so
// that the window's shut-down runs (serial ports closed, their lock files
// removed) instead of the process ending on the spot. The handler only writes
// a byte to a socket pair; the GUI thread reads it and quits. Unix only;
// elsewhere it does nothing.
class QuitOnSignals : public QObject
{
    Q_OBJECT

public:
    explicit QuitOnSignals(QObject *parent = nullptr);
    ~QuitOnSignals() override;

private:
    void onSignal();

    QSocketNotifier *m_notifier = nullptr;
};
