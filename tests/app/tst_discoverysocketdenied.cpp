// The hub core on a machine where the discovery socket cannot be opened: the
// process is not allowed to create sockets at all (a seccomp filter set up
// before the test, as a sandbox would). Its own executable, because the
// filter cannot be lifted again.
#include "HubCore.h"
#include "ShellTestSupport.h"

#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstddef>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

namespace {

// socket(2) fails with EACCES from now on, in this thread and the threads it starts.
bool denySockets()
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
        && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

} // namespace

class DiscoverySocketDeniedTest : public QObject
{
    Q_OBJECT

private slots:
    void failedBindIsLoggedAndShown()
    {
        // Regression: the result of binding the discovery socket was ignored,
        // so no network hub was ever found and nothing said why.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        if (!denySockets())
            QSKIP("seccomp filters are not available here");
        MessageLog log;
        HubCore core(optionsWithPort(noSerialPort(dir)));
        core.start();
        QVERIFY(log.contains(QStringLiteral("[UDP] 发现端口无法打开，找不到网络设备：")));
        QVERIFY2(core.connectionHint().startsWith(QStringLiteral("网络设备发现不可用：")),
                 qPrintable(core.connectionHint()));
    }
};

QTEST_GUILESS_MAIN(DiscoverySocketDeniedTest)
#include "tst_discoverysocketdenied.moc"
