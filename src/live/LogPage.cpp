/*
 * Runs the recording cycle of the page: a start opens a file and a timer, each tick samples the
 * device, writes the row and then mirrors it into the preview, and a stop closes the file and puts
 * it at the front of the recent list. The recording flag and recordingDeviceId tie this together;
 * the device handlers read them to decide whether to end the recording, rebuild the preview or do
 * nothing. State is set before the view methods run, because they read it from the members.
 */
#include "LogPage.h"

#include "DeviceManager.h"
#include "LogCountText.h"
#include "LogSettingsDialog.h"
#include "Persistence.h"
#include "TagDatabase.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QSettings>
#include <QTimer>
#include <QUrl>

namespace {

constexpr int kMaxRecentFiles = 5;
// Used while no device is known or a device reports no channels, so the preview still has 1 + 4 *
// 4 = 17 columns.
constexpr int kDefaultChannelCount = 4;

const QString kSaveDirectoryKey = QStringLiteral("saveDirectory");
const QString kRecentFilesKey = QStringLiteral("recentFiles");

// Every access opens the store anew with these names.
const QString kOrganisation = QStringLiteral("HalvoUSBHub");
const QString kApplication = QStringLiteral("LogPage");

} // namespace

LogPage::LogPage(DeviceManager *devices, TagDatabase *tags, bool dark, QWidget *parent)
    : QWidget(parent)
    , deviceManager(devices)
    , tagDatabase(tags)
    , dark(dark)
{
    Q_ASSERT(tagDatabase);
    setUrlOpener({});
    setSettingsDialogRunner({});

    // Precise: the interval alone decides how many rows a recording has. A
    // coarse timer may fire up to 5 % late, and from 20 s on Qt rounds it to
    // whole seconds. A tick the GUI thread missed is not made up.
    sampleTimer = new QTimer(this);
    sampleTimer->setObjectName(QStringLiteral("sampleTimer"));
    sampleTimer->setTimerType(Qt::PreciseTimer);
    toastTimer = new QTimer(this);
    // buildView() sets up toastTimer, so the timer has to exist by now; the calls further down in
    // turn need the widgets.
    buildView();
    connect(sampleTimer, &QTimer::timeout, this, &LogPage::onSample);
    if (deviceManager) {
        connect(deviceManager, &DeviceManager::deviceDisconnected, this,
                &LogPage::onDeviceDisconnected);
        connect(deviceManager, &DeviceManager::deviceChanged, this, &LogPage::onDeviceChanged);
    }
    connect(tagDatabase, &TagDatabase::measurementsStaleChanged, this, &LogPage::onMeasurementsStaleChanged);

    saveDir = QSettings(kOrganisation, kApplication).value(kSaveDirectoryKey).toString();
    // A blank stored folder counts as none; the default that replaces it is not written to the
    // settings here.
    if (saveDir.trimmed().isEmpty())
        saveDir = defaultSaveDirectory();

    applyStyle();
    loadRecentFiles();
    rebuildPreviewTable();
    retranslateUi();
}

void LogPage::setUrlOpener(UrlOpener opener)
{
    // An empty function selects the system handler, so urlOpener can be called without a check.
    urlOpener = opener ? std::move(opener)
                       : UrlOpener([](const QUrl &url) { return QDesktopServices::openUrl(url); });
}

void LogPage::setSettingsDialogRunner(SettingsDialogRunner runner)
{
    dialogRunner = runner ? std::move(runner)
                          : SettingsDialogRunner([](LogSettingsDialog &dialog) { return dialog.exec(); });
}

void LogPage::setClock(CsvRecorder::Clock clock)
{
    recorder.setClock(std::move(clock));
}

QString LogPage::defaultSaveDirectory()
{
    return Persistence::dataFilePath(QStringLiteral("logs"));
}

QString LogPage::targetDeviceId() const
{
    if (!deviceManager)
        return {};
    // A selected device that the manager no longer knows gives way to the first one in its list.
    if (!currentDeviceId.isEmpty() && deviceManager->findDevice(currentDeviceId))
        return currentDeviceId;
    const QList<Device> &devices = deviceManager->devices();
    return devices.isEmpty() ? QString() : devices.first().id;
}

int LogPage::channelCountOf(const QString &deviceId) const
{
    const Device *device = deviceManager ? deviceManager->findDevice(deviceId) : nullptr;
    return device && device->channelCount > 0 ? device->channelCount : kDefaultChannelCount;
}

int LogPage::channelCount() const
{
    // During a recording the count belongs to the recorded device, even if the selection points
    // elsewhere.
    return channelCountOf(recording ? recordingDeviceId : targetDeviceId());
}

// Emits false although no recording began, so a listener that expected the start learns that it
// did not happen.
void LogPage::failStart(const QString &title, const QString &body)
{
    showFeedback(true, title, body);
    emit recordingStateChanged(false);
}

void LogPage::startRecording()
{
    if (recording)
        return;
    const QString folder = saveDir.trimmed();
    if (folder.isEmpty()) {
        failStart(tr("无法开始记录"),
                  tr("保存目录为空。请打开「采集设置」选择一个有写权限的文件夹后重试。"));
        return;
    }
    const QString device = targetDeviceId();
    if (device.isEmpty()) {
        failStart(tr("无法开始记录"), tr("没有可用设备。请先在「设备管理」连接设备后重试。"));
        return;
    }
    // The page's own recording state does not change until the file is open, so a failed start
    // leaves lastFile and the preview as they were.
    if (recorder.open(folder, channelCountOf(device)) != CsvRecorder::OpenResult::Opened) {
        failStart(tr("无法创建 CSV 文件"),
                  tr("目标目录不可写或已被移动：%1。请打开「采集设置」改选一个有写权限的文件夹后重试。")
                      .arg(QDir::toNativeSeparators(folder)));
        return;
    }

    recordingDeviceId = device;
    lastSavedRows = 0;
    lastFile.clear();
    feedbackBar->hide();
    selectRecentChip(QString());
    // recording is still false here, so the column count comes from targetDeviceId(), which is the
    // device just chosen.
    rebuildPreviewTable();

    // The first row comes one interval after the start, not at once.
    sampleTimer->start(interval);
    recording = true;
    updateSessionStrip();
    // A device that is silent already may send no further change, so its state is asked once here.
    // recording must be true by now, or the handler ignores the call.
    if (tagDatabase->measurementsStale(device))
        onMeasurementsStaleChanged(device, true);
    emit recordingStateChanged(true);
}

void LogPage::onSample()
{
    if (!recording || !recorder.isOpen())
        return;
    const CsvRecorder::Row row = recorder.sample(*tagDatabase, deviceManager, recordingDeviceId);
    if (!recorder.writeRow(row)) {
        // The disk is full or the file went away: what is in the file stays,
        // and the user learns how much of it there is.
        const int saved = recorder.rowsWritten();
        // Copied before stopRecording(), whose signal can run listeners that use the recorder
        // again.
        const QString file = recorder.filePath();
        stopRecording();
        showFeedback(true, tr("写入失败，记录已停止"),
                     tr("已保存 %1 条到 %2。磁盘可能已满或文件不可写，请检查后重新开始记录。")
                         .arg(logCountText(saved), QDir::toNativeSeparators(file)));
        return;
    }
    // The preview shows the data-line words in the interface language; the
    // file keeps its Chinese ones.
    QStringList values = row.fields;
    // Fields come in fours per channel, the word last: two channels have theirs at 3 and 7.
    for (int i = 3; i < values.size(); i += 4)
        values[i] = values.at(i) == CsvRecorder::dataWord(true) ? tr("开") : tr("关");
    appendPreviewRow(row.time, values);
    updateSessionStrip();
}

void LogPage::stopRecording()
{
    if (!recording)
        return;
    sampleTimer->stop();
    // The recorder still gives the name and row count after closing, and both are read only then.
    recorder.close();
    lastFile = recorder.filePath();
    lastSavedRows = recorder.rowsWritten();
    recordingDeviceId.clear();
    recording = false;
    updateSessionStrip();
    // A listener sees the stopped state and lastFilePath() here, but recentFiles() gets the new
    // entry only afterwards.
    emit recordingStateChanged(false);
    if (!lastFile.isEmpty()) {
        saveRecentFiles(lastFile);
        rebuildRecentChips(lastFile);
    }
    showToast(tr("已保存 %1 条").arg(logCountText(lastSavedRows)));
}

void LogPage::onCurrentDeviceChanged(const QString &deviceId)
{
    currentDeviceId = deviceId;
    const bool wasRecording = recording;
    const int rows = recorder.rowsWritten();
    const QString file = recorder.filePath();
    if (wasRecording)
        stopRecording();

    // Read before the rebuild, which sets previewRows to 0.
    const int shownRows = previewRows;
    // An empty table with the right number of channels is left alone.
    if (wasRecording || shownRows > 0 || channelCount() != previewChannelCount)
        rebuildPreviewTable();

    if (wasRecording) {
        showFeedback(false, tr("设备已切换，记录已停止"),
                     tr("已保存 %1 条到 %2。预览已按新设备的通道结构重建。")
                         .arg(logCountText(rows), QDir::toNativeSeparators(file)));
    } else if (shownRows > 0) {
        showFeedback(false, tr("设备已切换"), tr("预览已清空，并按新设备的通道结构重建。"));
    }
}

void LogPage::onDeviceDisconnected(const QString &deviceId)
{
    if (!recording || deviceId != recordingDeviceId)
        return;
    const int rows = recorder.rowsWritten();
    const QString file = recorder.filePath();
    stopRecording();
    showFeedback(true, tr("设备已断开，记录已停止"),
                 tr("已保存 %1 条到 %2。重新连接后可开始新的会话。")
                     .arg(logCountText(rows), QDir::toNativeSeparators(file)));
}

void LogPage::onMeasurementsStaleChanged(const QString &deviceId, bool stale)
{
    if (stale && recording && deviceId == recordingDeviceId) {
        // The rows go on, with their numbers left empty (CsvRecorder::sample).
        showFeedback(true, tr("设备无响应"),
                     tr("设备没有返回测量值。记录继续，期间各行的数值留空；设备恢复应答后自动恢复。"));
        // Set after showFeedback(), which clears this id; in the other order it would be lost and
        // the recovery would not hide the message.
        notAnsweringDeviceId = deviceId;
    } else if (!stale && deviceId == notAnsweringDeviceId) {
        notAnsweringDeviceId.clear();
        feedbackBar->hide();
    }
}

void LogPage::onDeviceChanged(const QString &deviceId)
{
    // While recording, the preview keeps the structure it was started with.
    if (recording || deviceId != targetDeviceId())
        return;
    if (channelCountOf(deviceId) == previewChannelCount)
        return;
    const int shownRows = previewRows;
    rebuildPreviewTable();
    if (shownRows > 0)
        showFeedback(false, tr("通道结构已更新"), tr("设备通道数变化，预览已清空并按新结构重建。"));
}

void LogPage::loadRecentFiles()
{
    recent = QSettings(kOrganisation, kApplication).value(kRecentFilesKey).toStringList();
    while (recent.size() > kMaxRecentFiles)
        recent.removeLast();
    rebuildRecentChips(QString());
}

void LogPage::saveRecentFiles(const QString &path)
{
    if (path.isEmpty())
        return;
    // An existing entry moves to the front instead of appearing twice: with A, B, C stored, saving
    // C gives C, A, B.
    recent.removeAll(path);
    recent.prepend(path);
    while (recent.size() > kMaxRecentFiles)
        recent.removeLast();
    QSettings(kOrganisation, kApplication).setValue(kRecentFilesKey, recent);
}

void LogPage::openSettings()
{
    LogSettingsDialog dialog(dark, interval, saveDir, recording, this);
    dialog.setModal(true);
    // At least 560 px; in English the labels and the folder button need more
    // room than that, and below the layout's own minimum the button would lie
    // over the field.
    dialog.ensurePolished();
    dialog.setMinimumWidth(qMax(560, dialog.minimumSizeHint().width()));
    if (dialogRunner(dialog) != QDialog::Accepted)
        return;
    // Compared before saveDir is overwritten, and in cleaned form, so that a trailing slash alone
    // causes no write to the settings.
    const bool folderChanged = QDir::cleanPath(dialog.directory()) != QDir::cleanPath(saveDir);
    // While recording the dialog hands back the running interval, and the
    // timer keeps going; a new folder is used from the next start.
    interval = dialog.intervalMs();
    saveDir = dialog.directory();
    if (folderChanged)
        QSettings(kOrganisation, kApplication).setValue(kSaveDirectoryKey, saveDir);
    updateSessionStrip();
}

void LogPage::openDirectoryPath(const QString &directory)
{
    const QString folder = directory.trimmed();
    if (folder.isEmpty()) {
        showToast(tr("尚未选择保存目录"));
        return;
    }
    if (!QFileInfo(folder).isDir()) {
        showToast(tr("目录不存在：%1").arg(QDir::toNativeSeparators(folder)));
        return;
    }
    if (!urlOpener(QUrl::fromLocalFile(folder)))
        showToast(tr("无法打开目录，请检查访问权限"));
}

void LogPage::openTargetDirectory()
{
    openDirectoryPath(saveDir);
}

void LogPage::openSelectedFile()
{
    if (selectedRecentPath.isEmpty())
        return;
    if (!QFileInfo(selectedRecentPath).isFile()) {
        showToast(tr("文件不存在，可能已被移动或删除"));
        return;
    }
    if (!urlOpener(QUrl::fromLocalFile(selectedRecentPath)))
        showToast(tr("无法打开文件，请检查系统默认程序"));
}

void LogPage::openSelectedFolder()
{
    if (selectedRecentPath.isEmpty())
        return;
    // The folder is derived from the path alone, so it opens even when the file itself has been
    // deleted.
    openDirectoryPath(QFileInfo(selectedRecentPath).absolutePath());
}
