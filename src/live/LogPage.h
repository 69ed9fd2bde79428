#pragma once

#include "CsvRecorder.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class DeviceManager;
class LogHeaderView;
class LogSettingsDialog;
class QButtonGroup;
class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;
class QToolButton;
class QUrl;
class TagDatabase;

// Page 6 of the main window ("log"): records the channels of one hub to a CSV
// file on its own timer, one row per tick from the channel model's latest
// state, whatever the hub's sample rate. It keeps the five most recent
// recordings, opens a recording or its folder with the system's applications
// and runs the recording settings dialog.
//
// Settings: QSettings "HalvoUSBHub" / "LogPage", keys "saveDirectory" and
// "recentFiles". The sampling interval is not stored: every run starts at
// 1000 ms.
//
// Its sources: LogPage.cpp (recording cycle, device reactions, settings and
// actions) and LogPageView.cpp (layout, preview table, recent-file chips,
// session strip, feedback, toast, style and texts). GUI thread only.
class LogPage : public QWidget
{
    Q_OBJECT

public:
    // Seams: the system's handler of a local file or folder address, and the
    // run of the modal settings dialog (its QDialog::DialogCode).
    using UrlOpener = std::function<bool(const QUrl &url)>;
    using SettingsDialogRunner = std::function<int(LogSettingsDialog &dialog)>;

    // devices may be null: then no device is ever known. tags must be given.
    LogPage(DeviceManager *devices, TagDatabase *tags, bool dark, QWidget *parent = nullptr);

    void setUrlOpener(UrlOpener opener);
    void setSettingsDialogRunner(SettingsDialogRunner runner);
    // The local date and time of file names and rows.
    void setClock(CsvRecorder::Clock clock);

    bool isRecording() const { return recording; }
    int rowsWritten() const { return recorder.rowsWritten(); }
    int intervalMs() const { return interval; }
    QString saveDirectory() const { return saveDir; }
    QString lastFilePath() const { return lastFile; }
    QStringList recentFiles() const { return recent; }

signals:
    void recordingStateChanged(bool recording);

public slots:
    void startRecording();
    void stopRecording();
    void onCurrentDeviceChanged(const QString &deviceId);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private slots:
    void onSample();
    void openSettings();
    void openSelectedFile();
    void openSelectedFolder();
    void openTargetDirectory();
    void openDirectoryPath(const QString &directory);

private:
    void onDeviceDisconnected(const QString &deviceId);
    void onDeviceChanged(const QString &deviceId);
    void onMeasurementsStaleChanged(const QString &deviceId, bool stale);
    QString targetDeviceId() const;
    static QString defaultSaveDirectory();
    int channelCount() const;
    int channelCountOf(const QString &deviceId) const;
    void loadRecentFiles();
    void saveRecentFiles(const QString &path);
    void failStart(const QString &title, const QString &body);

    // View (LogPageView.cpp).
    void buildView();
    void rebuildPreviewTable();
    void appendPreviewRow(const QString &time, const QStringList &values);
    void rebuildRecentChips(const QString &selectPath);
    QString recentFileLabel(const QString &path) const;
    void selectRecentChip(const QString &path);
    void updateSessionStrip();
    void updateFooter();
    void showFeedback(bool error, const QString &title, const QString &body);
    void showToast(const QString &text);
    void positionToast();
    void fitEmptyPanel();
    void applyStyle();
    void retranslateUi();

    DeviceManager *deviceManager = nullptr;
    TagDatabase *tagDatabase = nullptr;
    bool dark = false;
    // The file of the running recording; it keeps its name after closing.
    CsvRecorder recorder;
    QString currentDeviceId;
    QString recordingDeviceId;
    QString saveDir;
    QString lastFile;           // the last recording saved in this run; emptied by each start
    QString notAnsweringDeviceId; // the feedback bar says this hub is not answering
    QString selectedRecentPath;
    QStringList recent;         // newest first, at most kMaxRecentFiles
    int interval = 1000;
    int previewRows = 0;
    int lastSavedRows = 0;
    int previewChannelCount = 0;
    bool recording = false;

    UrlOpener urlOpener;
    SettingsDialogRunner dialogRunner;
    QTimer *sampleTimer = nullptr;
    QTimer *toastTimer = nullptr;

    // Widgets.
    QLabel *pageTitle = nullptr;
    QLabel *pageSubtitle = nullptr;
    QPushButton *settingsButton = nullptr;
    QFrame *sessionStrip = nullptr;
    QLabel *stateDot = nullptr;
    QLabel *statusText = nullptr;
    QLabel *intervalFact = nullptr;
    QLabel *folderFact = nullptr;
    QLabel *rowsFact = nullptr;
    QPushButton *primaryButton = nullptr;
    QPushButton *stripFolderButton = nullptr;
    QFrame *feedbackBar = nullptr;
    QLabel *feedbackIcon = nullptr;
    QLabel *feedbackTitle = nullptr;
    QLabel *feedbackBody = nullptr;
    QTableWidget *previewTable = nullptr;
    LogHeaderView *headerView = nullptr;
    QWidget *emptyPanel = nullptr;
    QLabel *emptyTitle = nullptr;
    QLabel *emptyDesc = nullptr;
    QLabel *emptyPath = nullptr;
    QToolButton *emptySettingsLink = nullptr;
    QLabel *footerLeft = nullptr;
    QLabel *footerRight = nullptr;
    QToolButton *footerFolderLink = nullptr;
    QFrame *recentStrip = nullptr;
    QLabel *sectionLabel = nullptr;
    QLabel *recentEmpty = nullptr;
    QWidget *chipContainer = nullptr;
    QHBoxLayout *chipLayout = nullptr;
    QButtonGroup *chipGroup = nullptr;
    QList<QToolButton *> chips;
    QPushButton *openFileButton = nullptr;
    QPushButton *recentFolderButton = nullptr;
    QFrame *toast = nullptr;
    QLabel *toastLabel = nullptr;
};
