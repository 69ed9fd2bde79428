#pragma once

#include "TimelinePlan.h"

#include <QWidget>

class MiniSegmentBar;
class QAction;
class QDoubleSpinBox;
class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QToolButton;
class SwitchToggle;

// The first tab of the timeline page's workbench: the selected segment's
// state, start, duration, end, neighbours and note. Every edit leaves as a
// signal; the page applies it to its plan and shows the result through
// setSegment, which fills the editors without any of them signalling. With no
// segment shown the panel offers to insert one or to open the plan library.
//
// The three time boxes report a typed value once, when it is confirmed (Return
// or leaving the box); arrows and the wheel report every step. Reporting each
// keystroke would turn typing "12.5" into the edits 1, 12 and 12.5.
class SegmentDetailsPanel : public QWidget
{
    Q_OBJECT

public:
    explicit SegmentDetailsPanel(QWidget *parent = nullptr);

    void setSegment(const Timeline::Track &track, int index);
    void setPlanHasSegments(bool hasSegments);
    void setCompact(bool compact);
    void focusDuration();
    void applyTheme(bool dark);
    void retranslate();

    bool isShowingSegment() const;
    bool isCompact() const { return compact; }

signals:
    void stateToggled(bool on);
    void startChanged(double start);
    void durationChanged(double duration);
    void endChanged(double end);
    void noteChanged(const QString &note);
    void previousSelected();
    void nextSelected();
    void adjustRequested();
    void removeRequested();
    void insertRequested();
    void loadPlanRequested();

private:
    QWidget *buildEmptyPage();
    QFrame *buildSummaryGroup();
    QFrame *buildBoundaryGroup();
    QFrame *buildConnectionGroup();
    QWidget *captionedRow(QLabel *caption, QWidget *control);
    QDoubleSpinBox *timeSpinBox(const QString &objectName);
    void layOutGroups();
    void fitCaptions();
    void updateEmptyTexts();
    void updateStateLook();
    void showNeighbour(MiniSegmentBar *bar, QLabel *text, const QString &prefix, int neighbour);

    Timeline::Track track;
    int index = -1;
    bool compact = false;
    bool dark = false;
    bool planHasSegments = false;

    QStackedWidget *pages = nullptr;
    QLabel *emptyTitle = nullptr;
    QLabel *emptyBody = nullptr;
    QToolButton *insertButton = nullptr;
    QToolButton *loadButton = nullptr;

    QGridLayout *grid = nullptr;
    QFrame *summaryGroup = nullptr;
    QFrame *boundaryGroup = nullptr;
    QFrame *connectionGroup = nullptr;

    QLabel *summaryTitle = nullptr;
    QLabel *trackLabel = nullptr;
    SwitchToggle *stateSwitch = nullptr;
    QLabel *stateDot = nullptr;
    QLabel *stateText = nullptr;
    QLabel *durationValue = nullptr;
    QLabel *durationValueCaption = nullptr;

    QLabel *boundaryTitle = nullptr;
    QLabel *startCaption = nullptr;
    QDoubleSpinBox *startSpin = nullptr;
    QToolButton *endToggle = nullptr;
    QStackedWidget *lengthPages = nullptr;
    QLabel *durationCaption = nullptr;
    QDoubleSpinBox *durationSpin = nullptr;
    QLabel *endCaption = nullptr;
    QDoubleSpinBox *endSpin = nullptr;

    QLabel *connectionTitle = nullptr;
    QToolButton *moreButton = nullptr;
    QAction *adjustAction = nullptr;
    QAction *removeAction = nullptr;
    MiniSegmentBar *previousBar = nullptr;
    QLabel *previousText = nullptr;
    MiniSegmentBar *nextBar = nullptr;
    QLabel *nextText = nullptr;
    QLabel *noteCaption = nullptr;
    QLineEdit *noteEdit = nullptr;
};
