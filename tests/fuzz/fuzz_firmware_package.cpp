// The package parser on arbitrary files: it never reads out of bounds, and a
// package it accepts is consistent with its own header.

#include "FirmwarePackage.h"
#include "FuzzChunks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    FirmwarePackage package;
    QString error;
    if (!FirmwarePackage::parse(bytes, &package, &error)) {
        require(!error.isEmpty() && !package.valid && package.raw.isEmpty());
        return 0;
    }
    require(package.valid && package.raw == bytes);
    require(package.image.size() == qsizetype(package.imageLength));
    require(package.imageLength >= 1 && package.imageLength <= FirmwarePackage::MaxImageLength);
    require(crc32Jam(package.image) == package.imageCrc);
    require(package.targetAddress == FirmwarePackage::TargetAddress);
    require(package.version.size() <= 16 && package.hardwareVersion.size() <= 16);
    return 0;
}
