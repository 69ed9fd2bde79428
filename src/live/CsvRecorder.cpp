#include "CsvRecorder.h"

#include "ChannelTag.h"
#include "DeviceManager.h"
#include "TagDatabase.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString kSeparator = QStringLiteral(", ");
const QByteArray kLineEnd = QByteArrayLiteral("\r\n");

QString fixed3(double value)
{
    return QString::number(value, 'f', 3);
}

} // namespace

CsvRecorder::CsvRecorder(Clock clock)
{
    setClock(std::move(clock));
}

void CsvRecorder::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); });
}

QDateTime CsvRecorder::now() const
{
    return m_clock();
}

QString CsvRecorder::headerLine(int channelCount)
{
    QString line = QStringLiteral("时间");
    for (int n = 1; n <= channelCount; ++n) {
        line += QStringLiteral(", CH%1_电压V, CH%1_电流A, CH%1_功率W, CH%1_数据").arg(n);
    }
    return line;
}

QString CsvRecorder::dataWord(bool on)
{
    return on ? QStringLiteral("开") : QStringLiteral("关");
}

QStringList CsvRecorder::channelFields(const Reading &reading)
{
    if (!reading.measured)
        return {QString(), QString(), QString(), dataWord(reading.dataLine)};
    return {fixed3(reading.voltage), fixed3(reading.current),
            fixed3(reading.voltage * reading.current), dataWord(reading.dataLine)};
}

QString CsvRecorder::fileNameTimeFormat()
{
    return QStringLiteral("yyyy-MM-dd_HH-mm-ss");
}

QString CsvRecorder::freeFileName(const QString &folder) const
{
    const QDir dir(folder);
    // Each try reads the clock again: a start that waited into the next second
    // gets that second's name.
    for (int suffix = 0;; ++suffix) {
        const QString stem = now().toString(fileNameTimeFormat());
        const QString path = dir.filePath(suffix == 0 ? stem + QStringLiteral(".csv")
                                                      : QStringLiteral("%1_%2.csv").arg(stem).arg(suffix));
        if (!QFileInfo::exists(path))
            return path;
    }
}

CsvRecorder::OpenResult CsvRecorder::open(const QString &folder, int channelCount)
{
    close();
    if (!QDir().mkpath(folder))
        return OpenResult::FolderNotCreated;
    m_file.setFileName(freeFileName(folder));
    // Unbuffered: each line is one write whose outcome is known at once.
    // Not in text mode: the line ends are written as bytes.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        m_file.setFileName(QString());
        return OpenResult::FileNotOpened;
    }
    m_channelCount = qMax(0, channelCount);
    m_rowsWritten = 0;
    m_wholeSize = 0;
    if (!writeLine(headerLine(m_channelCount))) {
        // No row can follow a header that is not there: the start fails, and
        // the empty file it left is not a recording.
        QFile::remove(m_file.fileName());
        m_file.setFileName(QString());
        return OpenResult::HeaderNotWritten;
    }
    return OpenResult::Opened;
}

CsvRecorder::Row CsvRecorder::sample(const TagDatabase &tags, const DeviceManager *devices,
                                     const QString &deviceId) const
{
    Row row;
    row.time = now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    const Device *device = devices ? devices->findDevice(deviceId) : nullptr;
    // Offline, online but no longer answering its polls, or with its polls
    // held back for too long: the model holds the last values, which are not
    // this tick's.
    const bool measured = !(device && !device->online) && !tags.measurementsStale(deviceId)
        && !tags.measurementsNotRefreshed(deviceId);
    const QList<ChannelTag> channels = tags.channels(deviceId);
    for (int n = 1; n <= m_channelCount; ++n) {
        const QString channelId = ChannelTag::idOf(n - 1);
        Reading reading;
        reading.measured = measured;
        reading.voltage = tags.value(deviceId, channelId, QStringLiteral("voltage"));
        reading.current = tags.value(deviceId, channelId, QStringLiteral("current"));
        reading.dataLine = n - 1 < channels.size() && channels.at(n - 1).dataLine;
        row.fields += channelFields(reading);
    }
    return row;
}

bool CsvRecorder::writeRow(const Row &row)
{
    if (!m_file.isOpen())
        return false;
    QString line = row.time;
    for (const QString &field : row.fields)
        line += kSeparator + field;
    if (!writeLine(line))
        return false;
    ++m_rowsWritten;
    return true;
}

bool CsvRecorder::writeLine(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + kLineEnd;
    if (m_file.write(bytes) == bytes.size() && m_file.flush()) {
        m_wholeSize += bytes.size();
        return true;
    }
    // A full disk or a size limit can take part of the line: cut it off, so
    // that the file ends with the last whole row.
    m_file.resize(m_wholeSize);
    m_file.close();
    return false;
}

void CsvRecorder::close()
{
    if (m_file.isOpen())
        m_file.close();
}
