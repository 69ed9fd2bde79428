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
        quint64 id = 0; // the press, counted from 1
        bool on = false;
        QSet<QString> counted; // bulkKey() of the outputs the press was about
        SwitchWatcher *watcher = nullptr;
    };
    // What a press's report says of a switch it names: one of the report's
    // own lists, or the final word that came on it later (a failure told
    // late joins the report's list of those not carried out, which reads
    // the same).
    enum class BulkSaid {
        NotCarriedOut, // a switch-on not carried out, a switch-off never to be
        Unanswered,    // waits for the hub's confirmation (a switch-off is sent again)
        AwaitingHub,   // a switch-off that waits for its hub's return
        Replaced,      // a later switch took its place before the report
        Delivered,     // later: the hub confirmed it (at)
        ReplacedLater, // later: the opposite switch took its place
    };
    struct BulkWord
    {
        QString key; // bulkKey()
        QString label;
        BulkSaid said = BulkSaid::NotCarriedOut;
        QString at;    // Delivered: when the hub confirmed it
        int order = 0; // a word that came later: its place among them, from 1
    };
    // A press's report, kept as what it says rather than as text, so that
    // the words that come later change it in place and it reads in the
    // language of the moment it is shown. The count stays as reported.
    struct BulkReport
    {
        quint64 press = 0; // BulkSwitch::id
        bool on = false;
        int confirmed = 0;
        QList<BulkWord> words; // the switches it names, in the order asked
        int lateWords = 0;     // words that came later so far
    };
    // A press whose report named switches that still waited (or switch-ons
    // not carried out, which the hub may still have carried out), followed
    // until each has its final outcome. Each such word takes the place of
    // what the report said of that switch.
    struct BulkFollowUp
    {
        BulkReport report;
        QSet<QString> followed;      // bulkKey() of those still followed
        QSet<QString> unshown;       // bulkKey() of the words the report has not been shown with yet
        SwitchWatcher *watcher = nullptr;
    };
    // Whose text the feedback line shows: none, a text of its own, the
    // pending text of the press under way (bulkSwitch), or a press's report.
    enum class FeedbackOf { Nothing, Other, Pending, Report };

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
    // out, are followed on: the final word on each, when it comes, takes the
    // place of what the report said of it. A later press takes over those it
    // asks again: its own report is the word on them, and the older report
    // no longer names them.
    void followBulkSwitch(const BulkSwitch &press, const BulkReport &report);
    void onBulkLateOutcome(SwitchWatcher *watcher, const SwitchWatch::Item &item);
    void takeOverBulkFollowUps(const SwitchAsks &asks);
    // Forgets the follow-ups with nothing left to follow or to show.
    void dropFinishedBulkFollowUps();
    // Shows the reports with words not shown yet: in place while the
    // feedback shows that very report, else, oldest press first, once the
    // feedback line is free. No text takes the place of another before its
    // time is up.
    void showBulkLateWords();
    // What the hubs made of the press's switches, as its watch reports them.
    BulkReport bulkReport(const BulkSwitch &press) const;
    // The text, and whether any switch it names waits or failed.
    std::pair<QString, bool> bulkReportText(const BulkReport &report) const;
    // "Switching, waiting for the hubs", shown until the press's report
    // takes its place; the report is shown for the feedback's time.
    QString bulkPendingText(const BulkSwitch &press) const;
    void showBulkPending();
    void showBulkReport(const BulkReport &report);
    // Another text, for the feedback's time.
    void showFeedback(const QString &text);
    // Only draws the text: who it is of and for how long are the caller's.
    void drawFeedback(const QString &text, bool warning);
    // The feedback's time is up: the line is free for what waits.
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
    quint64 bulkPresses = 0;
    QList<BulkFollowUp> bulkFollowUps;
    FeedbackOf feedbackOf = FeedbackOf::Nothing;
    BulkReport feedbackReport; // FeedbackOf::Report: the report shown, as shown
    SwitchOffFileState switchOffFile;       // as the hub side last said
    QList<FileNotice> dismissedFileNotices; // while their condition holds
};
