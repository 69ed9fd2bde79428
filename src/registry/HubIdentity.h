#pragma once

#include <QString>

// What tells one hub from another, whatever key it is reached under now.
//
// A hub with a serial number is that number. One without can only be told by
// what it does report, its channel count and hardware version, and by where
// it is: a network hub by its address (without the TCP port, which changes
// with every connection), a hub on USB by its port. Two such hubs of one kind
// cannot be told apart otherwise, so a serial-less hub on USB that comes back
// on another port is another hub to the console.
struct HubIdentity
{
    QString serialNumber;
    int channelCount = 0;
    QString hardwareVersion;
    QString host; // a network hub without a serial number: its address; else empty
    QString port = {}; // a hub on USB without a serial number: its port; else empty

    // The identity of the hub reached under a device key (a serial port, a
    // serial number, or "address:port" for a network hub without one).
    static HubIdentity of(const QString &deviceKey, const QString &serialNumber, int channelCount,
                          const QString &hardwareVersion);
    // The address of a network key "address:port"; empty for any other key.
    static QString hostOfKey(const QString &deviceKey);

    // Nothing is known of the hub: it has never been identified.
    bool isUnknown() const { return serialNumber.isEmpty() && channelCount == 0 && hardwareVersion.isEmpty(); }
    // One text per hub: "sn:<serial number>",
    // "usb:<port>:<channels>:<hardware>" or
    // "net:<address>:<channels>:<hardware>" ("usb:<channels>:<hardware>"
    // for a hub reached under no key at all).
    QString key() const;
    bool sameHub(const HubIdentity &other) const { return key() == other.key(); }
};
