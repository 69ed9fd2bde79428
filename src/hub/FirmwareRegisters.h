#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Register contents of a firmware transfer.

// The version text's Latin-1 bytes, cut to 16 or padded with 0 bytes, as 8
// registers (first byte high).
QList<quint16> encodeVersionRegisters(const QString &version);

// The chunk write at byte offset `offset` of the image: offset low word, offset
// high word, then 120 registers of 240 image bytes (first byte high); the last
// chunk is padded with 0xFF.
QList<quint16> firmwareChunkRegisters(const QByteArray &image, int offset);
