#pragma once

#include "ChannelState.h"
#include "ChannelTag.h"
#include "SwitchOffFileState.h"
#include "SwitchOutcome.h"
#include "SwitchWatch.h"
#include "WriteKind.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class ChannelDetailPanel;
class ChannelRow;
class DeviceManager;
class QAbstractButton;
class QFrame;
class QGridLayout;
class QLabel;
class QMessageBox;
class QScrollArea;
class QTimer;
class QToolButton;
class QVBoxLayout;
class SampleBuffer;
class TagDatabase;

// Page 0 of the main window, "运行总览": every channel of the current hub in a
// rail of rows, the selected channel in a detail card, and the two bulk
// switches that act on every online hub. The page never talks to a hub: it
// reads the registry, the channel model and the sample store, and changes
// channels only through the channel model (power, data line, name, energy),
// whose answer comes back through its change signals. Readouts redraw on a
// 100 ms timer, rows on the models' change signals.
class ConsolePage : public QWidget
{
    Q_OBJECT

public:
    // Runs a modal message box and answers the button that closed it (null
    // when it was closed otherwise). The default runs exec().
    using MessageBoxRunner = std::function<QAbstractButton *(QMessageBox &box)>;
    // Monotonic milliseconds. They time the bulk switches' wait for what the
    // hubs made of them; the default is a steady clock.
    using Clock = std::function<qint64()>;

    // Any of the three models may be null. sampleRateHz below 1 counts as 1.
    ConsolePage(DeviceManager *devices, TagDatabase *tags, SampleBuffer *samples, int sampleRateHz,
                bool dark, QWidget *parent = nullptr);

    void setMessageBoxRunner(MessageBoxRunner runner);
    void setClock(Clock clock);

    // The style sheets of the all-off (destructive) and the rescan (primary) buttons.
    static QString dangerToolButtonStyle(bool dark);
    static QString primaryToolButtonStyle(bool dark);

public slots:
    void setCurrentDevice(const QString &deviceId);
    // What the hub side found of the switch-offs file: a file set aside or
    // unreadable at the start, or one that a save could not write, is told
    // in one notice line until the user dismisses it or, for an unwritable
    // one, until a save succeeds again. One dismissed stays away for as
    // long as its condition holds.
    void setSwitchOffFileState(const SwitchOffFileState &state);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private slots:
    void onTagChanged(const QString &deviceId, const QString &channelId);
    void onDeviceChanged(const QString &deviceId);
    void onDeviceListChanged();
    void onRefresh();
    // Either flag of the hub's measurements (stale, not refreshed) changed.
    void onMeasurementFlagsChanged(const QString &deviceId);
    void onSwitchOutcomesChanged(const QString &deviceId);
    // A switch of the channel was asked (TagDatabase::powerChanged, dataLineChanged).
    void onSwitchAsked(const QString &deviceId, const QString &channelId);

private:
    // One output of an online hub, and whether a bulk press is about it (on
    // before an all-off, off before an all-on).
    struct BulkChannel
    {
        QString deviceId;
        QString channelId;
        bool counted = false;
    };
    // One press of a bulk switch, until the watch over the switches it asked
    // reports what the hubs made of them.
    struct BulkSwitch
    {
        bool on = false;
        QSet<QString> counted; // bulkKey() of the outputs the press was about
        SwitchWatcher *watcher = nullptr;
    };
    // The final outcome of a switch a report said waits, or the delivery of
    // a switch-on it said was not carried out.
    struct BulkLateWord
    {
        enum End { Delivered, Replaced, Failed };
        QString key; // bulkKey()
        bool on = false;
        End end = Delivered;
        QString label;
        QString at; // Delivered: when the hub confirmed it
    };
    // A press whose report named switches that still waited (or switch-ons
    // not carried out, which the hub may still have carried out), followed
    // until each has its final outcome. Its late words make one text, told
    // anew with each word that joins it.
    struct BulkFollowUp
    {
        QHash<QString, QString> labels; // bulkKey() -> as the report named it, of those still followed
        QSet<QString> notCarriedOut;    // bulkKey() of the switch-ons told not carried out
        QList<BulkLateWord> told;       // the newest word on each channel, in the order told
        bool unshown = false;           // told holds a word not shown yet
        SwitchWatcher *watcher = nullptr;
    };

    void buildHeader(QVBoxLayout *main);
    void buildFileNotice(QVBoxLayout *main);
    void buildBody(QVBoxLayout *main);
    void buildEmptyState(QVBoxLayout *main);
    void addSummaryRow(QGridLayout *grid, int row, QLabel *&caption, QLabel *&value);

    void rebuild();
    void rebuildChannelRows();
    void clearChannelRows();
    void removeDetailPanel();
    void showChannelDetail(const QString &channelId);
    ChannelTag channelRecord(const QString &channelId) const;
    // The current hub's link is up but it does not answer its measurement polls.
    bool currentHubSilent() const;
    // The current hub answers, but its last measurement batch is too old to
    // pass its readings off as current.
    bool currentHubNotRefreshed() const;
    // Where the current hub's switch-offs of the channel stand, as the
    // channel model has them now.
    ChannelSwitchOffs readSwitchOffs(const QString &channelId) const;
    // Takes the channel's switch-off waits (every channel's when the id is
    // empty) to its row and card; with any change, the pill, the readouts
    // and the totals follow at once.
    void refreshSwitchOffs(const QString &channelId = QString());
    // What the pill adds for the switch-offs the outbox keeps for the
    // current hub ("%1 路关断未确认", "%1 路关断待设备重连"); empty when none.
    QString keptSwitchOffsText() const;
    int foreignSwitchOffs = 0; // another hub's switch-offs kept under the current key, as last shown
    // What the file notice tells, most pressing first.
    enum class FileNotice { None, Unwritable, Unreadable, SetAside };
    FileNotice fileNoticeDue() const;
    void updateFileNotice();
    void dismissFileNotice();
    void updateDevicePill();
    void updateSummary();
    void updateScales();
    void updateBulkButtons();
    int countPoweredOutputs() const;
    // Every channel of every online hub, by hub, with whether it is on now.
    QList<BulkChannel> onlineChannels(bool countOn) const;
    // asked (when given) gains every switch the channel model took.
    void setAllOutputs(bool on, SwitchAsks *asked = nullptr);
    static QString bulkKey(const QString &deviceId, const QString &channelId);
    // Asks every online channel and watches the outcome; a press while
    // another one waits takes its place, as the newer switches take the
    // place of the older ones in the model.
    void startBulkSwitch(bool on, const QList<BulkChannel> &counted);
    void stopBulkSwitch();
    void onBulkSwitchReported();
    // The report's switches that still wait, and its switch-ons not carried
    // out, are followed on: the final word on each, when it comes, joins the
    // words told of the press before, and the press's words are shown again
    // together. A later press takes over those it asks again: its own report
    // is the word on them, and the older press's words no longer name them.
    void followBulkSwitch(const BulkSwitch &press);
    void onBulkLateOutcome(SwitchWatcher *watcher, const SwitchWatch::Item &item);
    void takeOverBulkFollowUps(const SwitchAsks &asks);
    // Forgets the follow-ups with nothing left to follow or to show.
    void dropFinishedBulkFollowUps();
    // The words of the presses that have new ones, in one feedback.
    void showBulkLateWords();
    // The text of one press's late words, and whether one of them failed.
    std::pair<QString, bool> bulkLateWordsText(const QList<BulkLateWord> &words) const;
    // The text, and whether any switch it names waits or failed.
    std::pair<QString, bool> bulkSwitchReport(const BulkSwitch &press) const;
    // lasting: shown until another text replaces it; warning: in the warning
    // colour, for a report of switches that wait.
    void showFeedback(const QString &text, bool lasting = false, bool warning = false);
    void hideFeedback();
    void checkRescanResult();

    void onChannelRowClicked(const QString &channelId);
    void onAllOnClicked();
    void onAllOffClicked();
    void onRescanClicked();
    void onUsbChanged(const QString &deviceId, const QString &channelId);
    void onDetailPowerToggled(const QString &deviceId, const QString &channelId, bool on,
                              bool supportsDataLine);
    void onDetailDataLineToggled(const QString &deviceId, const QString &channelId, bool on);
    void onDetailEnergyReset(const QString &deviceId, const QString &channelId);
    void renameChannel(const QString &deviceId, const QString &channelId, const QString &name);
    void retranslateUi();

    DeviceManager *const deviceManager;
    TagDatabase *const tagDatabase;
    SampleBuffer *const sampleBuffer;
    const int sampleRateHz;
    const bool dark;

    QLabel *titleLabel = nullptr;
    QLabel *subtitleLabel = nullptr;
    QLabel *feedbackLabel = nullptr;
    QFrame *devicePill = nullptr;
    QLabel *devicePillDot = nullptr;
    QLabel *devicePillText = nullptr;
    QToolButton *allOnButton = nullptr;
    QToolButton *allOffButton = nullptr;
    QFrame *fileNotice = nullptr;
    QLabel *fileNoticeText = nullptr;
    QToolButton *fileNoticeDismiss = nullptr;
    QWidget *body = nullptr;
    QLabel *summaryCaption = nullptr;
    QLabel *totalPowerCaption = nullptr;
    QLabel *totalPowerValue = nullptr;
    QLabel *totalCurrentCaption = nullptr;
    QLabel *totalCurrentValue = nullptr;
    QLabel *rangeCaption = nullptr;
    QLabel *rangeValue = nullptr;
    QLabel *rowsCaption = nullptr;
    QWidget *rowsContainer = nullptr;
    QVBoxLayout *rowsLayout = nullptr;
    QScrollArea *detailScroll = nullptr;
    QWidget *detailContent = nullptr;
    QVBoxLayout *detailLayout = nullptr;
    QFrame *emptyState = nullptr;
    QLabel *emptyStatusText = nullptr;
    QLabel *emptyTitle = nullptr;
    QLabel *emptyHint = nullptr;
    QToolButton *rescanButton = nullptr;

    double voltageScale = 10.0;
    double currentScale = 2.0;
    QString currentDeviceId;
    QString selectedChannelId;
    QMap<QString, ChannelRow *> rows;
    QHash<QString, ChannelSwitchOffs> switchOffs; // the current hub's, by channel id; none: nothing waits
    ChannelDetailPanel *detailPanel = nullptr;
    QTimer *refreshTimer = nullptr;
    QTimer *feedbackTimer = nullptr;
    MessageBoxRunner messageBoxRunner;
    Clock clock;
    std::optional<BulkSwitch> bulkSwitch;
    QList<BulkFollowUp> bulkFollowUps;
    bool bulkLateWordsDue = false; // showBulkLateWords is queued
    SwitchOffFileState switchOffFile;       // as the hub side last said
    QList<FileNotice> dismissedFileNotices; // while their condition holds
};
