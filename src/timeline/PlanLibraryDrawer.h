#pragma once

#include "PlanEntry.h"

#include <QFrame>
#include <QList>
#include <QStringList>

class QGridLayout;
class QLabel;
class QPropertyAnimation;
class QToolButton;
class QVBoxLayout;
class QWidget;

// The plan library, a panel that slides in over the right edge of the
// timeline page: the plan applied last, the four built-in plans as cards with
// a small preview, the user's saved plans, and chips for the target channels.
// It only presents and asks: applying and saving are the page's work.
class PlanLibraryDrawer : public QFrame
{
    Q_OBJECT

public:
    static constexpr int SlideMs = 160;
    static constexpr int TopOffset = 96;
    // Of its host's height, the part above and below the drawer.
    static constexpr int HostReserve = 172;

    explicit PlanLibraryDrawer(QWidget *parent = nullptr);

    // The four built-in plans, translated.
    static QList<PlanEntry> builtinEntries();

    void open();
    void close();
    void reposition();
    void applyTheme(bool dark);
    void retranslate();
    void setChannelCount(int count);
    void setCurrentChannel(int channel);
    void setUserPlans(const QStringList &names);
    void setRecentPlan(const QString &name);
    void selectPlan(const QString &id);
    QList<int> checkedChannels() const;
    void updateApplyState();
    void rebuildContent();
    void rebuildChannelChips();

    bool isOpen() const { return opened; }
    const QString &selectedPlanId() const { return selectedId; }

signals:
    void applyRequested(const QString &planId, bool userPlan, const QList<int> &channels);
    void recentApplyRequested();
    void saveRequested();
    void closed();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void onChipToggled(QToolButton *chip, bool checked);
    void onApply();
    void onUserPlanApply(const QString &name);
    void onSlideFinished();
    void updateRecentPlan();
    void setTexts();
    void clearLayout(QLayout *layout);

    bool dark = false;
    bool opened = false;
    int channelCount = 0;
    int currentChannel = 0;
    QString selectedId;
    bool selectedMultiChannel = false;
    QStringList userPlans;
    QString recentName;
    QPropertyAnimation *slide = nullptr;

    QLabel *title = nullptr;
    QToolButton *closeButton = nullptr;
    QLabel *recentCaption = nullptr;
    QLabel *recentNameLabel = nullptr;
    QToolButton *recentApplyButton = nullptr;
    QVBoxLayout *contentLayout = nullptr;
    QLabel *targetCaption = nullptr;
    QWidget *chipContainer = nullptr;
    QGridLayout *chipGrid = nullptr;
    QList<QToolButton *> chips;
    QToolButton *applyButton = nullptr;
    QToolButton *saveButton = nullptr;
    QLabel *reasonLabel = nullptr;
};
