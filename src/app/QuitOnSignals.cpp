/*
 * Carries a signal from its handler to the event loop through a socket pair. The constructor opens
 * the pair, then sets up the notifier and installs the handlers last; the destructor restores the
 * default handling before it closes anything, so no handler writes to a closed descriptor. The
 * descriptors are shared by the whole file, so the code serves one object at a time.
 */
#include "QuitOnSignals.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
int s_pipe[2] = {-1, -1}; // written by the handler, read on the GUI thread

void onUnixSignal(int number)
{
    const char byte = char(number);
    // Only async-signal-safe calls here; errno is the interrupted code's.
    const int savedErrno = errno;
    // The byte is the signal number itself: SIGTERM, 15 on Linux, is logged as 15 by onSignal().
    [[maybe_unused]] const ssize_t written = ::write(s_pipe[0], &byte, 1);
    errno = savedErrno;
}
#endif

} // namespace

QuitOnSignals::QuitOnSignals(QObject *parent)
    : QObject(parent)
{
#ifdef Q_OS_UNIX
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s_pipe) != 0) {
        qWarning().noquote() << "[应用] 无法接管退出信号，收到 SIGTERM 时将直接结束";
        return;
    }
    m_notifier = new QSocketNotifier(s_pipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitOnSignals::onSignal);
    struct sigaction action = {};
    action.sa_handler = onUnixSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : kSignals)
        ::sigaction(number, &action, nullptr);
#endif
}

QuitOnSignals::~QuitOnSignals()
{
#ifdef Q_OS_UNIX
    // Without a notifier the constructor gave up before installing any handler, so there is
    // nothing to undo.
    if (!m_notifier)
        return;
    // From now on the signals end the process again, as they would by default.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int number : kSignals)
        ::sigaction(number, &action, nullptr);
    delete m_notifier;
    ::close(s_pipe[0]);
    ::close(s_pipe[1]);
    s_pipe[0] = s_pipe[1] = -1;
#endif
}

void QuitOnSignals::onSignal()
{
#ifdef Q_OS_UNIX
    char byte = 0;
    if (::read(s_pipe[1], &byte, 1) != 1)
        return;
    qInfo().noquote() << QStringLiteral("[应用] 收到信号 %1，正常退出").arg(int(byte));
    QCoreApplication::quit();
#endif
}
