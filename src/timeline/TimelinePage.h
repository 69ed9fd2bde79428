#pragma once

#include "PlanController.h"
#include "SwitchWatch.h"
#include "TimelineClock.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include <functional>

class DeviceManager;
class PlanLibraryDrawer;
class PreviewEventModel;
class ProblemsList;
class QComboBox;
class QDialog;
class QLabel;
class QPushButton;
class QScrollArea;
class QShortcut;
class QSlider;
class QSplitter;
class QStackedWidget;
class QTabWidget;
class QTableView;
class QToolButton;
class SegmentDetailsPanel;
class SegmentPopover;
class TagDatabase;
class TimeRuler;
class TimelineEditor;
class TimelineEngine;
class TrackRail;

// Page 2 of the main window, "电源时序": builds a power plan for the current
// hub (one track of on/off segments per channel), checks it and runs it as a
// trial run on its TimelineEngine, for real or as a rehearsal. The plan, its
// selection and its undo history live in a PlanController; the widgets only
// report what the user asks for, and the page applies it and pushes the
// result back into them. Templates, the recent library plan and the splitter
// states are kept in the default settings (PlanStorage).
//
// Sources: TimelinePage.cpp (construction, widget tree, theme),
// TimelinePageEdit.cpp (hub, selection, edits, undo), TimelinePageView.cpp
// (zoom, time scale, workbench, texts), TimelinePageRun.cpp (check and trial
// run), TimelinePageLibrary.cpp (templates, library plans, splitters).
class TimelinePage : public QWidget
{
    Q_OBJECT

public:
    // Runs a modal dialog or message box, themed like the page, and returns
    // its result (a message box also records the button that closed it). The
    // default runs exec().
    using DialogRunner = std::function<int(QDialog &dialog)>;

    // Either model may be null. The engine's worker thread starts here.
    TimelinePage(DeviceManager *deviceManager, TagDatabase *tagDatabase, bool dark,
                 QWidget *parent = nullptr);
    // With the clock the engine's ticks run on.
    TimelinePage(DeviceManager *deviceManager, TagDatabase *tagDatabase, bool dark, TimelineClock clock,
                 QWidget *parent = nullptr);
    ~TimelinePage() override;

    QSize minimumSizeHint() const override;

    void setDialogRunner(DialogRunner runner);

public slots:
    // The same id again does nothing; another resets the page for that hub.
    void setCurrentDevice(const QString &deviceId);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    // The collapse button follows the workbench's size, also once the restored
    // splitter state is first laid out.
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void onSegmentSelected(int track, int segment);
    void onSegmentEditRequested(int track, int segment);
    void onSegmentDeleteRequested(int track, int segment);
    void onSegmentAddRequested(int track, double time);
    void onSegmentChanged(int track, int segment);
    void onDragStarted(int track, int segment);
    void onDragFinished(int track, int segment);
    void onUndo();
    void onCheck();
    void onRunRequested();
    void onPause();
    void onResume();
    void onStop();
    void onEngineState(const QString &state);
    void onPlayheadChanged(double position, double elapsedSeconds);
    void onPlayheadScrubbed(double position);
    void onActionIssued(const QString &deviceId, const QString &channelId, bool on, double elapsedSeconds,
                        bool awaitsHub, bool endPolicy, const QDateTime &sentAt);
    void onSwitchesReported(const QList<SwitchWatch::Item> &items);
    void onFinished(const QVariantMap &report);
    // A switch the run's end reported waiting has its outcome now.
    void onLateSwitchOutcome(const SwitchWatch::Item &item);
    void onDetailsStateToggled(bool on);
    void onDetailsStartChanged(double start);
    void onDetailsDurationChanged(double duration);
    void onDetailsEndChanged(double end);
    void onDetailsNoteChanged(const QString &note);

private:
    // The run options dialog's answer.
    struct RunOptions
    {
        bool followHardware = true;
        int loopMode = Timeline::LoopTotal;
        int loopCount = 1;
        double totalSeconds = 10.0;
        bool allOffAtEnd = false;
        bool keepOnFailure = false;
    };

    // Construction and theme (TimelinePage.cpp).
    void buildUi();
    QWidget *buildHeader();
    QWidget *buildEditorColumn();
    QWidget *buildWorkbench();
    QWidget *buildRunBar();
    QToolButton *makeToolButton(QWidget *parent, const QString &text);
    void connectWidgets();
    void applyTheme();
    QString pageStyleSheet() const;
    // The page's dialogs and message boxes: the page's rules and the theme's
    // colours for their background, labels, inputs and buttons.
    QString dialogStyleSheet() const;

    // Hub, selection, edits and undo (TimelinePageEdit.cpp).
    void resetToDefaultPlan();
    int deviceChannelCount() const;
    // The current hub's display name; empty when it is not known.
    QString currentDeviceName() const;
    void removeSegment(int track, int segment);
    // A message box with the action (destructive) and "取消": whether the action was chosen.
    bool confirm(const QString &title, const QString &text, const QString &action);
    void showInsertPopover(int track);
    void insertSegment(int channelIndex, bool on, double duration);
    void afterSegmentEdit(bool changed);
    void locateTrack(int track);
    void refreshEditors();
    void refreshDetails();
    void refreshProblems();
    QStringList currentProblems() const;
    void setStatus(const QString &text, const QColor &color);

    // View and workbench (TimelinePageView.cpp).
    void applyZoom(int percent);
    void updateTimeScale();
    void setWorkbenchWidth(int wanted);
    int workbenchSize() const;
    int workbenchOpenSize() const;
    bool isWorkbenchCollapsed() const;
    void autoOpenWorkbench();
    void onCollapseClicked();
    void onWorkbenchSplitterMoved(int pos, int index);
    void updateCollapseButton();
    void updateTabTexts();
    // The preview table's columns but the last widen to hold the cells of
    // these rows in full; refit sizes them afresh, to their titles and every
    // row (another language, a new run).
    void fitPreviewColumns(int firstRow, int lastRow);
    void refitPreviewColumns();
    void retranslateUi();

    // Check and trial run (TimelinePageRun.cpp).
    bool execRunOptionsDialog(RunOptions &options);
    void startTrialRun(const RunOptions &options);
    // The plan's problems for a run with these options' loop settings.
    QStringList runProblems(const RunOptions &options) const;
    // Lists the problems and shows the verdict in the status line.
    void showCheckResult(const QStringList &problems);
    void onDeviceDisconnected(const QString &deviceId);
    void setPlayheadEverywhere(double position);
    void updateRunButtons();
    void updateRunStatus();
    void updatePreviewTabText();
    QString counterText() const;
    static QString formatPlayTime(double seconds);

    // Templates, library plans and splitters (TimelinePageLibrary.cpp).
    void saveUserTemplate(const QString &name, int trackIndex);
    QList<Timeline::Segment> loadUserTemplate(const QString &name, bool *ok = nullptr) const;
    void saveRecentPlan(const QString &name, const QString &id, bool userPlan, const QList<int> &channels);
    void refreshPlanLibrary();
    void openPlanLibrary();
    void showSaveAsPlanDialog();
    void showNameMessage(const QString &text);
    void restoreSplitterState();
    void saveSplitterState();
    void applyLibraryPlan(const QString &planId, bool userPlan, const QList<int> &channels);
    void applyRecentPlan();
    bool applyPlanToTracks(const QString &planId, bool userPlan, const QList<int> &channels);

    int runDialog(QDialog &dialog);

    DeviceManager *const deviceManager;
    TagDatabase *const tagDatabase;
    TimelineEngine *const engine;
    const bool dark;

    // The working plan, its selection, snap step and undo history.
    PlanController controller;
    bool workbenchPinned = false; // the user placed the workbench himself
    bool dragging = false;
    int zoomPercent = 100;
    double visibleSpan = 11.0;
    double playhead = 0.0;
    double secondsPerPixel = 0.05;

    // Trial run.
    bool runActive = false;
    QString engineState = QStringLiteral("idle");
    QString finishReason;
    // The channels of the last run's switches that its report found not
    // done, and what became of those that waited: each is in one list, the
    // one of its latest word.
    QStringList unconfirmedSwitchOffs; // waiting, until they reach the hub
    QStringList deliveredSwitchOffs;   // reached the hub later ("CH1（12:17:30）")
    QStringList replacedSwitchOffs;    // the channel was switched on before the hub took them: never sent
    QStringList abandonedSwitchOffs;   // the hub has no such channel: never sent
    QStringList unconfirmedSwitchOns;  // not carried out, or waiting until the hub confirms them
    QStringList replacedSwitchOns;     // the channel was switched off before the hub confirmed them
    // The last run's switches as its end reported them, until its report
    // comes; then those that still wait are followed by switchFollower.
    QList<SwitchWatch::Item> runSwitches;
    SwitchWatcher *switchFollower = nullptr;
    // The actions of the run so far, and those it issues in all: its ticks'
    // switchings as forecast at the start, and the end policy's switch-offs
    // as they come (plannedCount -1: a run without an end, or with too many
    // to count in advance).
    int issuedCount = 0;
    int plannedCount = 0;
    // How long the run lasts, and the run time it has reached; an endless run
    // shows where it is in the plan instead, against the plan's length. Kept
    // from the start: the page's plan is another hub's once the user moved on
    // during the run.
    bool runEndless = false;
    double runSeconds = 0.0;
    double runElapsed = 0.0;
    QString runModeText;
    // The hub the running plan switches: a disconnect of this hub aborts the
    // run, also after the page moved on to another hub.
    QString runDeviceId;

    QString currentDeviceId;
    DialogRunner dialogRunner;

    // Header.
    QLabel *titleLabel = nullptr;
    QLabel *subtitleLabel = nullptr;
    QPushButton *libraryButton = nullptr;
    QPushButton *checkButton = nullptr;
    QPushButton *runButton = nullptr;
    // Editor column.
    QSplitter *workbenchSplitter = nullptr;
    QToolButton *undoButton = nullptr;
    QToolButton *insertButton = nullptr;
    QLabel *snapLabel = nullptr;
    QComboBox *snapCombo = nullptr;
    QLabel *zoomLabel = nullptr;
    QSlider *zoomSlider = nullptr;
    QLabel *zoomValueLabel = nullptr;
    QSplitter *railSplitter = nullptr;
    TrackRail *rail = nullptr;
    TimeRuler *ruler = nullptr;
    QScrollArea *scrollArea = nullptr;
    TimelineEditor *editor = nullptr;
    // Workbench.
    QTabWidget *workbench = nullptr;
    SegmentDetailsPanel *detailsPanel = nullptr;
    QStackedWidget *previewStack = nullptr;
    QLabel *previewEmptyLabel = nullptr;
    PreviewEventModel *previewModel = nullptr;
    QTableView *previewTable = nullptr;
    ProblemsList *problemsList = nullptr;
    QToolButton *collapseButton = nullptr;
    int detailsTab = 0;
    int previewTab = 1;
    int problemsTab = 2;
    // Run bar.
    QLabel *statusLabel = nullptr;
    QLabel *runDetailLabel = nullptr;
    QToolButton *pauseButton = nullptr;
    QToolButton *resumeButton = nullptr;
    QToolButton *stopButton = nullptr;
    QShortcut *deleteShortcut = nullptr;
    QShortcut *undoShortcut = nullptr;
    // Floating over the page.
    PlanLibraryDrawer *drawer = nullptr;
    SegmentPopover *popover = nullptr;
};
