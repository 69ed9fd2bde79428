#pragma once

#include "ScheduledTask.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QFont>
#include <QHash>
#include <QList>
#include <QPixmap>
#include <QStringList>

// One row of the schedule page's task table: the task and its texts.
struct TaskRow
{
    ScheduledTask task;
    QString title;
    QString typeText;
    QString ruleText;
    QString nextAction;
    QString statusText;
    QString statusKey;
};

// The texts of a row that move with time or with the names of hubs and
// channels: updated in place once a second.
struct LiveRowTexts
{
    QString title;
    QString nextAction;
    QString statusText;
    QString statusKey;
};

// The six columns of the task table: plan, type, rule, next action, status,
// actions (the last one holds the page's row buttons, not data). The page
// builds the rows and reads them back directly.
class ScheduleTaskModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { PlanColumn, TypeColumn, RuleColumn, NextActionColumn, StatusColumn, ActionsColumn,
                  ColumnCount };

    explicit ScheduleTaskModel(bool dark, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    // Moves rows within the table; persistent indexes (selection, current
    // row, the row buttons) go with them.
    bool moveRows(const QModelIndex &sourceParent, int sourceRow, int count,
                  const QModelIndex &destinationParent, int destinationChild) override;

    const QList<TaskRow> &rows() const { return m_rows; }
    // The page copies a rebuilt task's state flags in without a signal.
    QList<TaskRow> &rows() { return m_rows; }
    // Replaces every row (a model reset).
    void setRows(QList<TaskRow> rows);
    int rowOfTask(const QString &taskId) const;
    void setHeaders(const QStringList &headers);
    QColor statusColor(const QString &key) const;
    // Copies changed live texts into their rows and signals the changed
    // columns of those rows only (the title; next action and status); rows
    // without an entry are left alone.
    void updateLiveTexts(const QHash<QString, LiveRowTexts> &texts);

private:
    void buildStatusDots();

    const bool m_dark;
    QList<TaskRow> m_rows;
    QStringList m_headers;
    QHash<QString, QPixmap> m_statusDots;
    QColor m_text;
    QColor m_textSecondary;
    QColor m_textDisabled;
    QFont m_titleFont;
    QFont m_cellFont;
    QFont m_headerFont;
};
