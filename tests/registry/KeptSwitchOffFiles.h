#pragma once

// Outbox files of many kept switch-offs, for the tests and the benchmark of
// their load.

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// `entries` switch-offs of hubs "FAR-0", "FAR-1" ... on "/dev/ttyFAR0" ...,
// sixteen a hub (power and data line of its eight channels), as the file's
// list of switch-offs.
inline QJsonArray farHubSwitchOffs(int entries)
{
    QJsonArray list;
    for (int i = 0; i < entries; ++i) {
        list.append(QJsonObject{{QStringLiteral("device"), QStringLiteral("/dev/ttyFAR%1").arg(i / 16)},
                                {QStringLiteral("serialNumber"), QStringLiteral("FAR-%1").arg(i / 16)},
                                {QStringLiteral("channelCount"), 8},
                                {QStringLiteral("hardwareVersion"), QStringLiteral("HW-8")},
                                {QStringLiteral("channel"), QStringLiteral("CH%1").arg(i % 8 + 1)},
                                {QStringLiteral("kind"), i % 16 < 8 ? QStringLiteral("power")
                                                                    : QStringLiteral("dataLine")},
                                {QStringLiteral("askedAt"), QStringLiteral("2026-12-01T10:00:00.000")}});
    }
    return list;
}

// `entries` switch-offs of hubs "ONE-0", "ONE-1" ... that were all seen on
// one port, "/dev/ttyACM0", eight a hub (power and data line of four of its
// eight channels), as the file's list of switch-offs.
inline QJsonArray onePortSwitchOffs(int entries)
{
    QJsonArray list;
    for (int i = 0; i < entries; ++i) {
        list.append(QJsonObject{{QStringLiteral("device"), QStringLiteral("/dev/ttyACM0")},
                                {QStringLiteral("serialNumber"), QStringLiteral("ONE-%1").arg(i / 8)},
                                {QStringLiteral("channelCount"), 8},
                                {QStringLiteral("hardwareVersion"), QStringLiteral("HW-8")},
                                {QStringLiteral("channel"), QStringLiteral("CH%1").arg(i % 4 + 1)},
                                {QStringLiteral("kind"), i % 8 < 4 ? QStringLiteral("power")
                                                                   : QStringLiteral("dataLine")},
                                {QStringLiteral("askedAt"), QStringLiteral("2026-12-01T10:00:00.000")}});
    }
    return list;
}

// The whole file around a list of switch-offs.
inline QJsonObject switchOffFileOf(const QJsonArray &switchOffs)
{
    return {{QStringLiteral("version"), 1}, {QStringLiteral("switchOffs"), switchOffs}};
}
