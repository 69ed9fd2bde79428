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
