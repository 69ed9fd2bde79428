#pragma once

// Writes hub firmware package files (".fw") for the device page's tests.

#include "FirmwarePackage.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

// A package of an image of the given size whose bytes follow a simple pattern,
// with both CRCs right.
inline QByteArray firmwarePackageBytes(int imageSize, const QByteArray &version,
                                       const QByteArray &hardwareVersion)
{
    QByteArray image;
    for (int i = 0; i < imageSize; ++i)
        image.append(char((i * 13 + 5) & 0xFF));
    QByteArray header(FirmwarePackage::HeaderSize, '\0');
    const auto put = [&header](int offset, quint32 value) {
        qToLittleEndian(value, header.data() + offset);
    };
    header.replace(0, 4, "HBFW");
    put(4, 1);
    put(8, quint32(image.size()));
    put(12, crc32Jam(image));
    header.replace(16, qMin<qsizetype>(16, version.size()), version.left(16));
    put(32, FirmwarePackage::TargetAddress);
    header.replace(36, qMin<qsizetype>(16, hardwareVersion.size()), hardwareVersion.left(16));
    put(252, crc32Jam(header.left(252)));
    return header + image;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
