#pragma once

#include <QScrollArea>
#include <QStringList>

class QVBoxLayout;

// The problems tab of the timeline page: one row per message of the plan
// check, each with a button that asks to locate the channel the message names.
class ProblemsList : public QScrollArea
{
    Q_OBJECT

public:
    explicit ProblemsList(QWidget *parent = nullptr);

    void setProblems(const QStringList &problems);
    int problemCount() const { return int(problems.size()); }
    void setDark(bool dark);
    void retranslate();

    // The 0-based channel index of the first "CH<n>" in a message, or -1.
    static int channelIndexIn(const QString &problem);

signals:
    void locateRequested(int channelIndex);

private:
    void rebuild();
    QWidget *problemRow(const QString &problem);

    QStringList problems;
    bool dark = false;
    QWidget *content = nullptr;
    QVBoxLayout *contentLayout = nullptr;
};
