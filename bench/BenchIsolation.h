#pragma once

#include <QNetworkInterface>

#include <cstdio>

// The console probes for network hubs by broadcast as soon as its window
// exists. A benchmark that builds the window runs only where that broadcast
// cannot leave the machine: inside a private network namespace with loopback
// alone (see README.md).
inline bool onlyLoopbackIsUp()
{
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const auto flags = interface.flags();
        if ((flags & QNetworkInterface::IsUp) && !(flags & QNetworkInterface::IsLoopBack))
            return false;
    }
    return true;
}

inline bool refuseOutsideNamespace(const char *program)
{
    if (onlyLoopbackIsUp())
        return false;
    std::fprintf(stderr,
                 "%s: a network interface other than loopback is up; run me inside a private "
                 "network namespace:\n"
                 "  unshare -n sh -c 'ip link set lo up && ip route add broadcast 255.255.255.255 "
                 "dev lo table local && exec \"$@\"' sh %s\n",
                 program, program);
    return true;
}
