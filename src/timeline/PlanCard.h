#pragma once

#include "PlanEntry.h"

#include <QFrame>

#include <functional>

class QLabel;
class MiniWaveform;

// One clickable card of the plan library: the plan's preview, name,
// description and size text. A click, Return or Space runs onClicked with the
// plan's id.
class PlanCard : public QFrame
{
    Q_OBJECT

public:
    PlanCard(const PlanEntry &entry, bool dark, QWidget *parent = nullptr);

    std::function<void(const QString &id)> onClicked;

    const QString &id() const { return planId; }
    void setSelected(bool selected);
    bool isSelected() const { return selected; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void click();

    QString planId;
    bool dark = false;
    bool selected = false;
    MiniWaveform *preview = nullptr;
    QLabel *name = nullptr;
    QLabel *description = nullptr;
    QLabel *meta = nullptr;
};
