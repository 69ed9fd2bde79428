#pragma once

#include <QDateTime>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class DeviceManager;
class TagDatabase;

// One CSV recording of a hub's channels: the file's name, its header and its
// rows. The recording page decides when; this class decides what reaches the
// disk, and knows whether it did.
//
// The file is UTF-8 without a byte-order mark; every line, the header too,
// ends with CR LF on every platform (written as bytes, not left to a text
// mode) and goes to the file in one write the moment it is made. Header and
// data words are Chinese whatever the interface language: tools that read
// these files rely on them.
//
// Every row has the header's channel count, so a file always parses as one
// table. A write that fails closes the recording and cuts the file back to its
// last whole row: what is in the file, and rowsWritten(), are rows that were
// written completely.
class CsvRecorder
{
public:
    using Clock = std::function<QDateTime()>;

    enum class OpenResult {
        Opened,
        FolderNotCreated,   // the folder is missing and cannot be made
        FileNotOpened,      // the file cannot be created in it
        HeaderNotWritten,   // created, but even the header did not fit; removed again
    };

    // One channel's values at one tick.
    struct Reading
    {
        bool measured = true;   // false: no current values, the number fields stay empty
        double voltage = 0.0;   // V
        double current = 0.0;   // A
        bool dataLine = false;
    };

    // A row as it goes to the file: the tick's time and four fields per
    // channel (voltage, current, power, "开"/"关").
    struct Row
    {
        QString time;
        QStringList fields;
    };

    // The clock gives the local date and time of file names and rows; the
    // system clock when none is given.
    explicit CsvRecorder(Clock clock = {});

    void setClock(Clock clock);
    QDateTime now() const;

    // "时间, CH1_电压V, CH1_电流A, CH1_功率W, CH1_数据, CH2_电压V, ..." without the line end.
    static QString headerLine(int channelCount);
    // The four fields of one channel: numbers with three decimals, power from
    // the unrounded voltage and current; empty numbers when not measured.
    static QStringList channelFields(const Reading &reading);
    static QString dataWord(bool on);
    // The local time in a file's name, "yyyy-MM-dd_HH-mm-ss".
    static QString fileNameTimeFormat();

    // A new file in folder (created with its parents when missing), named after
    // the clock's time, "_1", "_2", ... while the name is taken. Writes the
    // header for channelCount channels. Closes a recording still open first.
    OpenResult open(const QString &folder, int channelCount);

    // The row of this tick from the channel model: channelCount() channels of
    // deviceId, whatever the device lists now. A channel the device no longer
    // lists gives zeros and "关"; every number is left empty while the device
    // is offline or its measurements are stale or not refreshed (TagDatabase),
    // so that a reader sees missing values, not old ones passed off as new.
    Row sample(const TagDatabase &tags, const DeviceManager *devices, const QString &deviceId) const;

    // Appends the row. False when it did not reach the file whole: the
    // recording is then closed, and the file ends after the last whole row.
    bool writeRow(const Row &row);
    void close();

    bool isOpen() const { return m_file.isOpen(); }
    // The file's path, kept after close; empty after a file that did not open.
    QString filePath() const { return m_file.fileName(); }
    int channelCount() const { return m_channelCount; }
    // Whole data rows in the file of the open or last recording.
    int rowsWritten() const { return m_rowsWritten; }

private:
    QString freeFileName(const QString &folder) const;
    bool writeLine(const QString &line);

    Clock m_clock;
    QFile m_file;
    int m_channelCount = 0;
    int m_rowsWritten = 0;
    qint64 m_wholeSize = 0;   // file size after the last line written whole
};
