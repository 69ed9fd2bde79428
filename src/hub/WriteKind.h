#pragma once

#include <QMetaType>

// What a failed switch or default write was about; the kind of writeFailed.
enum class WriteKind : int {
    Power = 0,
    DataLine = 1,
    DefaultPower = 2,
    DefaultData = 3,
};

Q_DECLARE_METATYPE(WriteKind)

// What became of a switch write that carried a caller's id
// (ModbusMaster::switchWriteFate).
enum class SwitchWriteFate : int {
    Left = 0,    // its first transmission went out
    Confirmed,   // the hub acknowledged its state, or a read answered since it went out showed it
    Unconfirmed, // it ended without the hub's acknowledgement: given up, refused, dropped or stopped
};

Q_DECLARE_METATYPE(SwitchWriteFate)

// The reasons writeFailed (and the settings and Wi-Fi failure signals) give.
namespace WriteFailure {
inline constexpr char NoSession[] = "no-session";   // the device has no session
inline constexpr char Timeout[] = "timeout";        // three transmissions unanswered
inline constexpr char Exception[] = "exception";    // the hub answered with a Modbus exception
inline constexpr char InvalidChannel[] = "invalid-channel"; // not a channel of the hub; nothing sent
inline constexpr char Dropped[] = "dropped";        // discarded unsent (upgrade, standby, link lost)
inline constexpr char NotSerial[] = "not-serial";   // Wi-Fi settings: the hub is not on USB; nothing sent
// Not a failure the master reports, but what writeReplaced means to those who
// record outcomes beside the failures: a newer write took its place unsent.
inline constexpr char Replaced[] = "replaced";
} // namespace WriteFailure
