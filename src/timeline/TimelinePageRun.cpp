// The timeline page's check and trial run: the check button, the run options
// dialog, the run on the engine with its status, records and counters, and
// the abort when the hub of the run goes away.

#include "TimelinePage.h"

#include "PlanLibraryDrawer.h"
#include "PreviewEventModel.h"
#include "ProblemsList.h"
#include "RunForecast.h"
#include "SegmentDetailsPanel.h"
#include "StyleHelpers.h"
#include "SwitchToggle.h"
#include "TagDatabase.h"
#include "ThemeTokens.h"
#include "TimeRuler.h"
#include "TimelineEditor.h"
#include "TimelineEngine.h"
#include "TimelineValidator.h"
#include "TrackRail.h"

#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Items of the loop strategy box.
enum LoopStrategy { Once = 0, Count = 1, Total = 2, Infinite = 3 };

const QString Running = QStringLiteral("running");
const QString Paused = QStringLiteral("paused");
const QString Finished = QStringLiteral("finished");

} // namespace

void TimelinePage::onCheck()
{
    controller.normalize();
    showCheckResult(currentProblems());
}

void TimelinePage::showCheckResult(const QStringList &problems)
{
    problemsList->setProblems(problems);
    updateTabTexts();
    const ThemeTokens &tokens = ThemeTokens::instance();
    if (!problems.isEmpty()) {
        workbench->setCurrentIndex(problemsTab);
        setStatus(tr("发现 %1 个问题").arg(problems.size()), tokens.errorText(dark));
    } else {
        setStatus(tr("检查通过 · %1 个片段").arg(controller.plan().segmentCount()), tokens.successText(dark));
    }
}

void TimelinePage::onRunRequested()
{
    RunOptions options;
    if (!execRunOptionsDialog(options))
        return;
    // Judged once more as the run will go: a channel may have gone offline
    // while the dialog was open.
    const QStringList problems = runProblems(options);
    if (!problems.isEmpty()) {
        showCheckResult(problems);
        return;
    }
    startTrialRun(options);
}

QStringList TimelinePage::runProblems(const RunOptions &options) const
{
    // The loop decides which repeats of the tracks meet (the interlock rule)
    // and which limits apply: the plan is judged with the loop the run will
    // use, not with the one it holds from the last run.
    Timeline::Plan plan = controller.plan();
    plan.loopMode = options.loopMode;
    plan.loopCount = options.loopCount;
    plan.totalSeconds = options.totalSeconds;
    return TimelineValidator::validate(plan, deviceManager, tagDatabase)
        .value(QStringLiteral("errors"))
        .toStringList();
}

bool TimelinePage::execRunOptionsDialog(RunOptions &options)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    controller.normalize();
    const Timeline::Plan &plan = controller.plan();

    QDialog dialog(this);
    dialog.setWindowTitle(tr("试运行预检"));
    dialog.setMinimumWidth(480);
    auto *layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);

    auto *summary = new QLabel(&dialog);
    summary->setObjectName(QStringLiteral("summary"));
    summary->setWordWrap(true);
    layout->addWidget(summary);

    bool problemsWanted = false;
    auto *viewProblems = new QPushButton(tr("查看问题"), &dialog);
    viewProblems->setObjectName(QStringLiteral("viewProblems"));
    viewProblems->setFixedHeight(32);
    connect(viewProblems, &QPushButton::clicked, &dialog, [&dialog, &problemsWanted] {
        problemsWanted = true;
        dialog.reject();
    });
    layout->addWidget(viewProblems, 0, Qt::AlignLeft);

    auto *form = new QFormLayout;
    form->setHorizontalSpacing(8);
    form->setVerticalSpacing(12);
    auto *strategy = new QComboBox(&dialog);
    strategy->setObjectName(QStringLiteral("loopStrategy"));
    strategy->addItem(tr("单次"), int(Once));
    strategy->addItem(tr("次数"), int(Count));
    strategy->addItem(tr("总时长"), int(Total));
    strategy->addItem(tr("无限"), int(Infinite));
    if (plan.loopMode == Timeline::LoopEndless)
        strategy->setCurrentIndex(Infinite);
    else if (plan.loopMode == Timeline::LoopCount)
        strategy->setCurrentIndex(plan.loopCount > 1 ? Count : Once);
    else
        strategy->setCurrentIndex(Total);
    auto *count = new QSpinBox(&dialog);
    count->setObjectName(QStringLiteral("loopCount"));
    count->setRange(1, 9999);
    count->setValue(std::max(plan.loopCount, 1));
    auto *seconds = new QDoubleSpinBox(&dialog);
    seconds->setObjectName(QStringLiteral("totalSeconds"));
    seconds->setDecimals(2);
    seconds->setSuffix(QStringLiteral(" s"));
    seconds->setRange(0.01, 2592000.0);
    seconds->setValue(std::max(plan.totalSeconds, 0.01));
    auto *finish = new QComboBox(&dialog);
    finish->setObjectName(QStringLiteral("onFinish"));
    finish->addItem(tr("保持末状态"), 0);
    finish->addItem(tr("全部断电"), 1);
    finish->setCurrentIndex(plan.onFinish == 1 ? 1 : 0);
    auto *failure = new QComboBox(&dialog);
    failure->setObjectName(QStringLiteral("onFailure"));
    failure->addItem(tr("安全断电"), 0);
    failure->addItem(tr("保持状态"), 1);
    failure->setCurrentIndex(plan.onFailure == 1 ? 1 : 0);

    auto *modeRow = new QHBoxLayout;
    modeRow->setContentsMargins(0, 0, 0, 0);
    modeRow->setSpacing(8);
    auto *follow = new SwitchToggle(&dialog);
    follow->setObjectName(QStringLiteral("followHardware"));
    follow->setDark(dark);
    follow->setChecked(true);
    auto *followLabel = new QLabel(tr("实机跟随"), &dialog);
    followLabel->setStyleSheet(labelStyle(14, 0, tokens.text(dark)));
    modeRow->addWidget(follow);
    modeRow->addWidget(followLabel);
    modeRow->addStretch();

    form->addRow(tr("循环策略"), strategy);
    form->addRow(tr("循环次数"), count);
    form->addRow(tr("总时长"), seconds);
    form->addRow(tr("正常完成"), finish);
    form->addRow(tr("失败收尾"), failure);
    form->addRow(tr("执行方式"), modeRow);
    layout->addLayout(form);

    const auto followStrategy = [strategy, count, seconds] {
        count->setEnabled(strategy->currentIndex() == Count);
        seconds->setEnabled(strategy->currentIndex() == Total);
    };
    followStrategy();
    connect(strategy, &QComboBox::currentIndexChanged, &dialog, followStrategy);

    const auto chosen = [=] {
        RunOptions picked;
        picked.followHardware = follow->isChecked();
        picked.loopCount = count->value();
        picked.totalSeconds = seconds->value();
        picked.allOffAtEnd = finish->currentIndex() == 1;
        picked.keepOnFailure = failure->currentIndex() == 1;
        switch (strategy->currentIndex()) {
        case Once:
            picked.loopMode = Timeline::LoopCount;
            picked.loopCount = 1;
            break;
        case Count:
            picked.loopMode = Timeline::LoopCount;
            break;
        case Total:
            picked.loopMode = Timeline::LoopTotal;
            break;
        default:
            picked.loopMode = Timeline::LoopEndless;
            break;
        }
        return picked;
    };

    auto *warning = new QLabel(tr("实机跟随会直接切换真实 USB 端口；存储写入 / 固件升级 / 刷机时请关闭。"), &dialog);
    warning->setWordWrap(true);
    warning->setStyleSheet(labelStyle(12, 0, tokens.warningText(dark)));
    layout->addWidget(warning);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QPushButton *start = buttons->button(QDialogButtonBox::Ok);
    start->setText(tr("开始"));
    start->setObjectName(QStringLiteral("pagePrimary"));
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("取消"));
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);

    // The verdict follows the loop choice: a plan whose repeats overlap on an
    // interlocked hub may run once or for a total time, but not endlessly.
    QStringList problems;
    const auto judge = [&] {
        problems = runProblems(chosen());
        if (problems.isEmpty()) {
            summary->setText(tr("检查通过 · %1 个片段").arg(plan.segmentCount()));
            summary->setStyleSheet(labelStyle(14, 0, tokens.successText(dark)));
        } else {
            summary->setText(tr("%1 个问题：%2").arg(problems.size()).arg(problems.first()));
            summary->setStyleSheet(labelStyle(14, 0, tokens.errorText(dark)));
        }
        viewProblems->setVisible(!problems.isEmpty());
        start->setEnabled(problems.isEmpty());
    };
    judge();
    connect(strategy, &QComboBox::currentIndexChanged, &dialog, judge);
    connect(count, &QSpinBox::valueChanged, &dialog, judge);
    connect(seconds, &QDoubleSpinBox::valueChanged, &dialog, judge);

    if (runDialog(dialog) == QDialog::Accepted) {
        options = chosen();
        return true;
    }
    if (problemsWanted)
        showCheckResult(problems);
    return false;
}

void TimelinePage::startTrialRun(const RunOptions &options)
{
    drawer->close();
    controller.setRunSettings(options.loopMode, options.loopCount, options.totalSeconds,
                              options.allOffAtEnd ? 1 : 0, options.keepOnFailure ? 1 : 0);
    runModeText = options.followHardware ? tr("实机跟随") : tr("演练");

    previewModel->clear();
    previewStack->setCurrentIndex(0);
    issuedCount = 0;
    const Timeline::RunForecast forecast = Timeline::forecastRun(controller.plan());
    plannedCount = forecast.switchings;
    runEndless = forecast.endless;
    runSeconds = runEndless ? controller.plan().duration() : forecast.seconds;
    runElapsed = 0.0;
    setPlayheadEverywhere(0.0);
    rail->clearIssuedStates();

    workbench->setCurrentIndex(previewTab);
    engineState = Running;
    runActive = true;
    runDeviceId = controller.plan().deviceId;
    // The last run's switches are this run's business now.
    delete switchFollower;
    switchFollower = nullptr;
    runSwitches.clear();
    updateRunButtons();
    updateRunStatus();
    updatePreviewTabText();
    engine->start(controller.plan(), options.followHardware);
}

void TimelinePage::onPause()
{
    engine->pause();
}

void TimelinePage::onResume()
{
    engine->resume();
}

void TimelinePage::onStop()
{
    engine->stop();
}

void TimelinePage::onEngineState(const QString &state)
{
    engineState = state;
    runActive = state == Running || state == Paused;
    updateRunButtons();
    // The report comes right behind "finished" with the reason the status
    // shows; until then the last run's reason would stand there.
    if (state != Finished)
        updateRunStatus();
}

void TimelinePage::onPlayheadChanged(double position, double elapsedSeconds)
{
    runElapsed = elapsedSeconds;
    setPlayheadEverywhere(position);
    if (engineState == Running || engineState == Paused)
        updateRunStatus();
}

void TimelinePage::onPlayheadScrubbed(double position)
{
    if (runActive)
        return;
    setPlayheadEverywhere(position);
}

void TimelinePage::setPlayheadEverywhere(double position)
{
    playhead = position;
    editor->setPlayhead(position);
    ruler->setPlayhead(position);
    rail->setPlayhead(position);
}

void TimelinePage::onActionIssued(const QString &deviceId, const QString &channelId, bool on,
                                  double elapsedSeconds, bool awaitsHub, bool endPolicy, const QDateTime &sentAt)
{
    PreviewEvent event;
    event.time = sentAt.toString(QStringLiteral("hh:mm:ss.zzz"));
    event.elapsedSeconds = elapsedSeconds;
    event.channelId = channelId;
    event.on = on;
    event.source = runModeText;
    if (awaitsHub)
        event.outcome = SwitchWatch::Verdict::WaitsHubReturn;
    previewModel->append(event);
    // The rail shows another hub's plan once the user moved on.
    if (deviceId == currentDeviceId)
        rail->setIssuedState(channelId, on);
    ++issuedCount;
    // Whether the end policy switches anything off depends on how the run
    // ends: its switch-offs join the total as they come.
    if (endPolicy && plannedCount >= 0)
        ++plannedCount;
    previewStack->setCurrentIndex(1);
    previewTable->scrollToBottom();
    updatePreviewTabText();
    updateRunStatus();
}

void TimelinePage::onSwitchesReported(const QList<SwitchWatch::Item> &items)
{
    runSwitches = items;
}

void TimelinePage::onFinished(const QVariantMap &report)
{
    finishReason = report.value(QStringLiteral("reason")).toString();
    unconfirmedSwitchOffs = report.value(QStringLiteral("unconfirmedSwitchOffs")).toStringList();
    unconfirmedSwitchOns = report.value(QStringLiteral("unconfirmedSwitchOns")).toStringList();
    abandonedSwitchOffs = report.value(QStringLiteral("abandonedSwitchOffs")).toStringList();
    deliveredSwitchOffs.clear();
    replacedSwitchOffs.clear();
    replacedSwitchOns.clear();
    runActive = false;
    engineState = Finished;
    for (const SwitchWatch::Item &item : std::as_const(runSwitches))
        previewModel->setOutcome(item, false);
    // What still waits is followed from here; what reached the hub since the
    // end last looked is told at once.
    QList<SwitchWatch::Item> waiting;
    for (const SwitchWatch::Item &item : std::as_const(runSwitches)) {
        if (item.waits() && item.ask.kind == WriteKind::Power)
            waiting.append(item);
    }
    runSwitches.clear();
    if (tagDatabase && !waiting.isEmpty()) {
        switchFollower = new SwitchWatcher(tagDatabase, waiting, this);
        connect(switchFollower, &SwitchWatcher::lateOutcome, this, &TimelinePage::onLateSwitchOutcome);
        connect(switchFollower, &SwitchWatcher::finished, this, [this] {
            switchFollower->deleteLater();
            switchFollower = nullptr;
        });
    }
    // Without a run the rail previews the plan again.
    rail->clearIssuedStates();
    setPlayheadEverywhere(-1.0);
    playhead = 0.0;
    updateRunButtons();
    updateRunStatus();
    runDetailLabel->setText(counterText());
}

void TimelinePage::onLateSwitchOutcome(const SwitchWatch::Item &item)
{
    using Verdict = SwitchWatch::Verdict;
    previewModel->setOutcome(item, true);
    // Each switch the end found waiting ends on its final word. One replaced
    // by a later request for the same state is not told here: it ends as
    // that request ends.
    const QString &channelId = item.ask.channelId;
    QStringList &waiting = item.ask.on ? unconfirmedSwitchOns : unconfirmedSwitchOffs;
    if (!waiting.contains(channelId))
        return;
    switch (item.verdict) {
    case Verdict::Confirmed:
        waiting.removeAll(channelId);
        if (!item.ask.on)
            deliveredSwitchOffs.append(tr("%1（%2）").arg(channelId, item.at.toString(QStringLiteral("hh:mm:ss"))));
        break;
    case Verdict::Replaced:
        // By the opposite switch: it is never sent.
        waiting.removeAll(channelId);
        (item.ask.on ? replacedSwitchOns : replacedSwitchOffs).append(channelId);
        break;
    case Verdict::Abandoned:
        if (item.ask.on)
            return; // a switch-on not carried out stays named so
        waiting.removeAll(channelId);
        abandonedSwitchOffs.append(channelId);
        break;
    default:
        return;
    }
    updateRunStatus();
}

void TimelinePage::onDeviceDisconnected(const QString &deviceId)
{
    // The run's own hub, not the page's current one: the user may have moved
    // on to another hub while the run goes on.
    if (runActive && deviceId == runDeviceId)
        engine->abort(QStringLiteral("device_disconnect"));
}

void TimelinePage::updateRunButtons()
{
    const bool running = engineState == Running;
    const bool paused = engineState == Paused;
    const bool active = running || paused;
    pauseButton->setVisible(running);
    resumeButton->setVisible(paused);
    stopButton->setVisible(active);
    const std::initializer_list<QWidget *> editing{runButton,   libraryButton, checkButton,
                                                   insertButton, detailsPanel, editor};
    for (QWidget *control : editing)
        control->setEnabled(!active);
    // The editing shortcuts rest with the controls they stand for.
    deleteShortcut->setEnabled(!active);
    undoShortcut->setEnabled(!active);
    ruler->setScrubEnabled(!active);
    undoButton->setEnabled(!active && controller.canUndo());
}

void TimelinePage::updateRunStatus()
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    if (engineState == Running) {
        setStatus(tr("试运行中 %1 / %2").arg(formatPlayTime(runEndless ? playhead : runElapsed),
                                           formatPlayTime(runSeconds)),
                  tokens.text(dark));
        runDetailLabel->setText(counterText());
    } else if (engineState == Paused) {
        setStatus(tr("已暂停"), tokens.warningText(dark));
        runDetailLabel->setText(counterText());
    } else if (engineState == Finished) {
        // A run whose switches the hub has not all confirmed or carried out
        // did not end as planned; nor did one whose switch-off can never
        // reach the hub. (After a lost hub its records say what waits for
        // it.) A switch that waited says its final word when it comes.
        const auto named = [this](const QString &text, const QStringList &channels) {
            return channels.isEmpty() ? QString() : text.arg(channels.join(tr("、")));
        };
        const bool notDone = !unconfirmedSwitchOffs.isEmpty() || !unconfirmedSwitchOns.isEmpty()
                             || !abandonedSwitchOffs.isEmpty();
        const QString outcomes = named(tr(" · %1断电已送达"), deliveredSwitchOffs)
                                 + named(tr(" · %1 断电已被之后的切换取代"), replacedSwitchOffs)
                                 + named(tr(" · %1 断电无法送达（通道无效）"), abandonedSwitchOffs)
                                 + named(tr(" · %1 断电未确认"), unconfirmedSwitchOffs)
                                 + named(tr(" · %1 上电已被之后的切换取代"), replacedSwitchOns)
                                 + named(tr(" · %1 上电未确认"), unconfirmedSwitchOns);
        if (finishReason == QLatin1String("normal"))
            setStatus(tr("试运行结束 · 正常完成") + outcomes,
                      notDone ? tokens.warningText(dark) : tokens.successText(dark));
        else if (finishReason == QLatin1String("device_disconnect"))
            setStatus(tr("试运行失败 · 设备掉线"), tokens.errorText(dark));
        else if (finishReason == QLatin1String("no_segment"))
            setStatus(tr("试运行失败 · 方案没有片段"), tokens.errorText(dark));
        else
            setStatus(tr("试运行结束 · 用户停止") + outcomes,
                      notDone ? tokens.warningText(dark) : tokens.textSecondary(dark));
    } else {
        setStatus(tr("就绪"), tokens.textSecondary(dark));
        runDetailLabel->clear();
    }
}

void TimelinePage::updatePreviewTabText()
{
    workbench->setTabText(previewTab, tr("预演记录 %1").arg(previewModel->rowCount()));
}

QString TimelinePage::counterText() const
{
    if (plannedCount < 0)
        return tr("已下发 %1").arg(issuedCount);
    return tr("已下发 %1/%2").arg(issuedCount).arg(plannedCount);
}

QString TimelinePage::formatPlayTime(double seconds)
{
    // Rounded to the tenth it shows before it is split: 59.96 s read 00:60.0.
    const double x = std::round(std::max(seconds, 0.0) * 10.0) / 10.0;
    const qint64 minutes = qint64(x) / 60;
    const double rest = x - double(minutes) * 60.0;
    return QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(rest, 4, 'f', 1, QLatin1Char('0'));
}
