#pragma once

#include <QCoreApplication>
#include <QHeaderView>

// The horizontal header of the recording page's preview table, painted in two
// levels: a "时间" cell over both levels for column 0, and per channel a band
// "CH%1" in the channel's trace colour over its four cells "V", "A", "W" and
// "数据". The section under the pointer is tinted. The model's header labels
// are never drawn. Texts are translated in the context "LogPage".
class LogHeaderView : public QHeaderView
{
    Q_DECLARE_TR_FUNCTIONS(LogPage)

public:
    explicit LogHeaderView(bool dark, QWidget *parent = nullptr);

    // Channel groups to paint (never below 0); the caller repaints.
    void setChannelGroups(int groups);
    int channelGroups() const { return m_channelGroups; }
    // Logical index of the section under the pointer; -1 for none.
    int hoveredSection() const { return m_hoveredSection; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool m_dark = false;
    int m_channelGroups = 0;
    int m_hoveredSection = -1;
};
