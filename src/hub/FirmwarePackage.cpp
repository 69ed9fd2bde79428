#include "FirmwarePackage.h"

#include <QFile>
#include <QtEndian>

namespace {

// Queued signals carry packages between the registry and the Modbus master.
[[maybe_unused]] const int firmwarePackageTypeId = qRegisterMetaType<FirmwarePackage>("FirmwarePackage");

quint32 readU32(const QByteArray &bytes, int offset)
{
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

// Header checks, in order, stopping at the first failure. fileSize is the size
// of the whole file, which load() may know without having read all of it.
bool checkHeader(const QByteArray &bytes, qint64 fileSize, QString *error)
{
    auto fail = [error](const QString &message) {
        if (error)
            *error = message;
        return false;
    };
    if (bytes.size() < FirmwarePackage::HeaderSize)
        return fail(FirmwarePackage::tr("固件包过短：缺少 256B 头"));
    if (!bytes.startsWith("HBFW"))
        return fail(FirmwarePackage::tr("固件包无效：magic 不是 HBFW"));
    const quint32 headerVersion = readU32(bytes, 4) & 0xFFFF;
    if (headerVersion != 1)
        return fail(FirmwarePackage::tr("固件包头版本不支持：%1").arg(headerVersion));
    const quint32 imageLength = readU32(bytes, 8);
    if (imageLength == 0 || imageLength > FirmwarePackage::MaxImageLength)
        return fail(FirmwarePackage::tr("固件镜像长度非法：%1").arg(imageLength));
    const quint32 target = readU32(bytes, 32);
    if (target != FirmwarePackage::TargetAddress)
        return fail(FirmwarePackage::tr("固件目标地址不匹配：0x%1").arg(target, 8, 16, QLatin1Char('0')));
    if (crc32Jam(bytes.left(252)) != readU32(bytes, 252))
        return fail(FirmwarePackage::tr("固件包头 CRC 校验失败"));
    const qint64 declared = qint64(FirmwarePackage::HeaderSize) + imageLength;
    if (fileSize != declared)
        return fail(FirmwarePackage::tr("固件包长度不符：文件 %1B，头声明 %2B").arg(fileSize).arg(declared));
    return true;
}

} // namespace

quint32 crc32Jam(const QByteArray &bytes)
{
    // Bit by bit: an image is at most 28 KiB, not worth a table.
    quint32 crc = 0xFFFFFFFF;
    for (char byte : bytes) {
        crc ^= quint8(byte);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return crc;
}

QString FirmwarePackage::headerText(const QByteArray &bytes, int offset, int length)
{
    QByteArray field = bytes.mid(offset, length);
    const qsizetype end = field.indexOf('\0');
    if (end >= 0)
        field.truncate(end);
    return QString::fromLatin1(field).trimmed();
}

bool FirmwarePackage::parse(const QByteArray &bytes, FirmwarePackage *out, QString *error)
{
    if (!out) {
        if (error)
            *error = tr("固件包解析失败：输出为空");
        return false;
    }
    if (!checkHeader(bytes, bytes.size(), error))
        return false;
    const QByteArray image = bytes.mid(HeaderSize);
    const quint32 imageCrc = readU32(bytes, 12);
    if (crc32Jam(image) != imageCrc) {
        if (error)
            *error = tr("固件镜像 CRC 校验失败");
        return false;
    }
    FirmwarePackage package;
    package.raw = bytes;
    package.image = image;
    package.imageLength = readU32(bytes, 8);
    package.imageCrc = imageCrc;
    package.targetAddress = TargetAddress;
    package.valid = true;
    package.version = headerText(bytes, 16, 16);
    package.hardwareVersion = headerText(bytes, 36, 16);
    *out = std::move(package);
    return true;
}

bool FirmwarePackage::load(const QString &path, FirmwarePackage *out, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = tr("无法打开固件包：%1").arg(path);
        return false;
    }
    // The size first: a file too large for any package is refused from its
    // header alone, and even a file that grows while it is read is never read
    // past one byte more than the largest package.
    const qint64 size = file.size();
    const bool tooLarge = size > MaxFileSize;
    const QByteArray bytes = file.read(tooLarge ? HeaderSize : MaxFileSize + 1);
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = tr("无法打开固件包：%1").arg(path);
        return false;
    }
    if (!out || (!tooLarge && bytes.size() <= MaxFileSize))
        return parse(bytes, out, error);
    // The header says what is wrong with it, at the latest its length check,
    // which names the file's real size.
    checkHeader(bytes.left(HeaderSize), qMax(size, qint64(bytes.size())), error);
    return false;
}
