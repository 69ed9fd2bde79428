#pragma once

// A hub firmware package (".fw"): a 256-byte header, then the raw image. All
// header numbers are unsigned 32-bit little-endian:
//   0 magic "HBFW" | 4 header version (low 16 bits = 1) | 8 image length
//   12 image CRC | 16 version text (16) | 32 target address (0x1000)
//   36 hardware version text (16) | 52 reserved (200) | 252 header CRC of 0..251
// Both CRCs are CRC-32/JAMCRC. The file ends with the image.

#include <QByteArray>
#include <QCoreApplication>
#include <QMetaType>
#include <QString>

struct FirmwarePackage
{
    Q_DECLARE_TR_FUNCTIONS(FirmwarePackage)

public:
    static constexpr int HeaderSize = 256;
    static constexpr quint32 MaxImageLength = 0x6F00;
    static constexpr quint32 TargetAddress = 0x1000;
    // No valid package is larger; bigger files are refused before they are read.
    static constexpr qint64 MaxFileSize = HeaderSize + MaxImageLength;

    QByteArray raw;   // the whole file
    QByteArray image; // bytes 256 to the end
    quint32 imageLength = 0;
    quint32 imageCrc = 0;
    quint32 targetAddress = 0;
    bool valid = false;
    QString version;
    QString hardwareVersion;

    // Reads the file and checks it with parse(). On failure *out is left as it
    // was and *error (when given) holds a message for the user.
    static bool load(const QString &path, FirmwarePackage *out, QString *error = nullptr);
    // Checks a whole package; on success *out is replaced.
    static bool parse(const QByteArray &bytes, FirmwarePackage *out, QString *error = nullptr);
    // A text field of the header: cut at the first 0 byte, Latin-1, trimmed.
    static QString headerText(const QByteArray &bytes, int offset, int length);
};

Q_DECLARE_METATYPE(FirmwarePackage)

// CRC-32/JAMCRC: reflected polynomial 0xEDB88320, initial value 0xFFFFFFFF,
// no final inversion (the bit-inverse of the usual CRC-32).
quint32 crc32Jam(const QByteArray &bytes);
