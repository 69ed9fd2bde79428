#pragma once

#include "StartupOptions.h"

#include <QNetworkInterface>
#include <QProcessEnvironment>
#include <QTemporaryDir>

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

// The window's start-up options for a benchmark: no real serial port of this
// machine is touched.
inline StartupOptions benchOptions()
{
    StartupOptions options;
    options.serialPortOverride = QStringLiteral("/nonexistent/bench-port");
    return options;
}

// The environment of a fresh console process a benchmark starts: its data,
// settings and caches under `home`, headless unless the caller says otherwise.
inline QProcessEnvironment childEnvironment(const QTemporaryDir &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (!env.contains(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX")))
        env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    return env;
}
