#pragma once

#include <QtGlobal>

// The hub's Modbus register map (unit 1, 0-based addresses). Holding registers
// and coils are separate tables; every register is 16 bits, high byte first.
namespace HubRegisterMap {

constexpr quint8 Unit = 1;

// ---- Holding registers ----
constexpr quint16 Identity = 0x0000;       // identity block, read
constexpr quint16 IdentityCount = 29;
constexpr quint16 SampleRate = 0x0100;     // Hz, write
constexpr quint16 Names = 0x0110;          // name text (24 registers), address text (24 registers)
constexpr quint16 NamesCount = 48;
constexpr quint16 WifiSsid = 0x0140;       // 16 registers
constexpr quint16 WifiPasswordLow = 0x0150;  // password bytes 0..31
constexpr quint16 WifiPasswordHigh = 0x0160; // password bytes 32..63
constexpr quint16 WifiChunkCount = 16;     // registers per Wi-Fi chunk
constexpr int WifiChunks = 3;
constexpr quint16 Command = 0x0200;        // write
constexpr quint16 CommandStatus = 0x0201;  // read: 0 pending, 1 success, 2 failure
constexpr quint16 CommandSucceeded = 1;    // status of a command the hub carried out
constexpr quint16 ServerAddress = 0x0202;  // for attach: server port, then host text (8 registers)
constexpr quint16 FirmwareChunk = 0x0300;  // offset low, offset high, 120 registers of image
constexpr quint16 FirmwareControl = 0x0380;
constexpr quint16 FirmwareLength = 0x0381; // low word first
constexpr quint16 FirmwareCrc = 0x0383;    // low word first
constexpr quint16 FirmwareVersion = 0x0385; // 8 registers
constexpr quint16 Measurement = 0x1000;    // measurement block, read
constexpr quint16 MeasurementCount = 30;

// Identity block, register offsets.
constexpr quint16 Magic = 0x4856;
constexpr int IdMagic = 0;
constexpr int IdChannelCount = 2;
constexpr int IdSerialNumber = 3;
constexpr int IdFirmwareVersion = 11;
constexpr int IdHardwareVersion = 19;
constexpr int IdVoltageFullScale = 27;
constexpr int IdCurrentFullScale = 28;
constexpr int IdentityTextBytes = 16;
constexpr int MaxChannels = 8;

// Measurement block: per channel i, mV at 3i and mA at 3i + 1; register 2 is
// the sample tick; 24..29 the status mirror.
constexpr int MeasTick = 2;
constexpr int MeasStatusMirror = 24;

// Texts.
constexpr int NameTextBytes = 48;
constexpr int WifiSsidBytes = 32;
constexpr int WifiPasswordBytes = 64;
constexpr int ServerHostBytes = 16;

// Commands (holding 0x0200). Attach and detach go by UDP discovery.
constexpr quint16 CommandLocate = 1;
constexpr quint16 CommandFactoryReset = 2;
constexpr quint16 CommandAttach = 3;
constexpr quint16 CommandDetach = 4;

// Firmware control values (holding 0x0380).
constexpr quint16 FirmwareBegin = 1;
constexpr quint16 FirmwareCommit = 2;
constexpr quint16 FirmwareAbort = 3;
constexpr int FirmwareChunkBytes = 240;

// ---- Coils ----
constexpr quint16 CoilPower = 0x0000;      // + channel index
constexpr quint16 CoilDataLine = 0x0008;   // + channel index
constexpr quint16 SwitchCoilCount = 16;    // power and data line, read together
constexpr quint16 CoilPolicies = 0x0100;   // interlock, key lock, power save
constexpr quint16 PolicyCoilCount = 3;
constexpr quint16 CoilDefaultPower = 0x0103; // + channel index
constexpr quint16 CoilDefaultData = 0x010B;  // + channel index
constexpr quint16 SettingsCoilCount = 19;  // policies and both default rows

} // namespace HubRegisterMap
