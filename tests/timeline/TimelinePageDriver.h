#pragma once

// Drives a TimelinePage the way a user does, through its widgets and the
// dialog seam: draws segments with the insert popover, answers the run
// options and reads the run bar and the preview records. Shared by the page's
// own tests and the main window's.

#include "SegmentPopover.h"
#include "SwitchToggle.h"
#include "TimelineEditor.h"
#include "TimelinePage.h"
#include "TimelineTestSupport.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <functional>

class TimelinePageDriver
{
public:
    explicit TimelinePageDriver(TimelinePage *page)
        : page(page)
    {
        page->setDialogRunner([this](QDialog &dialog) {
            QString title = dialog.windowTitle();
            if (auto *box = qobject_cast<QMessageBox *>(&dialog))
                title += QStringLiteral(": ") + box->text();
            seen << title;
            return answer ? answer(dialog) : int(QDialog::Rejected);
        });
    }

    TimelineEditor *editor() const { return page->findChild<TimelineEditor *>(); }
    const Timeline::Plan &plan() const { return editor()->plan(); }
    QString track(int i) const { return TimelineTest::describe(plan().tracks.at(i).segments); }
    QLabel *label(const char *name) const { return page->findChild<QLabel *>(QLatin1String(name)); }
    QString status() const { return label("statusLabel")->text(); }
    QString counter() const { return label("runDetailLabel")->text(); }

    QAbstractButton *button(const QString &text) const
    {
        for (QAbstractButton *b : page->findChildren<QAbstractButton *>()) {
            if (b->text() == text)
                return b;
        }
        qFatal("no button %s", qPrintable(text));
    }

    // Appends a segment as a double-click on the track's empty space does:
    // through the insert popover.
    void insert(int track, bool on, double seconds)
    {
        emit editor()->segmentAddRequested(track, 0.0);
        auto *popover = page->findChild<SegmentPopover *>();
        QVERIFY(popover->isVisible());
        QCOMPARE(popover->channelIndex(), track);
        popover->findChild<SwitchToggle *>()->setChecked(on);
        popover->findChild<QDoubleSpinBox *>()->setValue(seconds);
        for (QToolButton *b : popover->findChildren<QToolButton *>()) {
            if (b->text() == QStringLiteral("插入"))
                b->click();
        }
    }

    // The run options dialog answered with these choices (strategy: the
    // item's text).
    void answerRun(const QString &strategy, bool follow, int count = 1, double seconds = 10.0,
                   bool allOff = false, bool keepOnFailure = false)
    {
        answer = [=](QDialog &dialog) {
            auto *box = dialog.findChild<QComboBox *>(QStringLiteral("loopStrategy"));
            box->setCurrentIndex(box->findText(strategy));
            dialog.findChild<QSpinBox *>(QStringLiteral("loopCount"))->setValue(count);
            dialog.findChild<QDoubleSpinBox *>(QStringLiteral("totalSeconds"))->setValue(seconds);
            dialog.findChild<QComboBox *>(QStringLiteral("onFinish"))->setCurrentIndex(allOff ? 1 : 0);
            dialog.findChild<QComboBox *>(QStringLiteral("onFailure"))->setCurrentIndex(keepOnFailure ? 1 : 0);
            dialog.findChild<SwitchToggle *>(QStringLiteral("followHardware"))->setChecked(follow);
            QPushButton *start = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
            if (!start->isEnabled())
                return int(QDialog::Rejected);
            start->click();
            return dialog.result();
        };
    }

    bool finished() const
    {
        return status().startsWith(QStringLiteral("试运行结束")) || status().startsWith(QStringLiteral("试运行失败"));
    }

    // "<offset> <channel> <action> <source>" per preview record.
    QStringList records() const
    {
        QAbstractItemModel *model = page->findChild<QTableView *>(QStringLiteral("previewTable"))->model();
        QStringList rows;
        for (int r = 0; r < model->rowCount(); ++r) {
            QStringList cells;
            for (int c = 1; c < model->columnCount(); ++c)
                cells << model->index(r, c).data().toString();
            rows << cells.join(QLatin1Char(' '));
        }
        return rows;
    }

    // The wall-clock time of a preview record ("hh:mm:ss.zzz"): the last
    // time of day it names, yesterday's for a record made before midnight.
    QDateTime recordTime(int row) const
    {
        QAbstractItemModel *model = page->findChild<QTableView *>(QStringLiteral("previewTable"))->model();
        const QTime time = QTime::fromString(model->index(row, 0).data().toString(), QStringLiteral("hh:mm:ss.zzz"));
        const QDateTime now = QDateTime::currentDateTime();
        const QDateTime today(now.date(), time);
        return today > now ? today.addDays(-1) : today;
    }

    // The preview records' cells, but the last column's, that the table does
    // not show in full within its width: "<text>: <wanted> px, <cell left>
    // to <right> of <viewport width>". What the view asks for a cell is the
    // text in the view's font with the items' padding and the style's margins.
    QStringList cutCells() const
    {
        auto *table = page->findChild<QTableView *>(QStringLiteral("previewTable"));
        QAbstractItemModel *model = table->model();
        QStringList cut;
        for (int row = 0; row < model->rowCount(); ++row) {
            for (int column = 0; column + 1 < model->columnCount(); ++column) {
                const QModelIndex index = model->index(row, column);
                const QString text = index.data().toString();
                const QRect cell = table->visualRect(index);
                const int wanted = table->sizeHintForIndex(index).width();
                if (wanted <= table->fontMetrics().horizontalAdvance(text) || cell.width() < wanted
                    || cell.right() >= table->viewport()->width()) {
                    cut << QStringLiteral("%1: %2 px, %3 to %4 of %5")
                               .arg(text)
                               .arg(wanted)
                               .arg(cell.left())
                               .arg(cell.right())
                               .arg(table->viewport()->width());
                }
            }
        }
        return cut;
    }

    // A message box answered by a click on the button with this text ("OK":
    // the standard OK button).
    static int clickBox(QDialog &dialog, const QString &buttonText)
    {
        auto &box = static_cast<QMessageBox &>(dialog);
        QAbstractButton *chosen = buttonText == QLatin1String("OK") ? box.button(QMessageBox::Ok) : nullptr;
        for (QAbstractButton *b : box.buttons()) {
            if (!chosen && b->text() == buttonText)
                chosen = b;
        }
        if (!chosen) {
            qWarning("no button %s", qPrintable(buttonText));
            return QDialog::Rejected;
        }
        chosen->click();
        return box.result();
    }

    TimelinePage *const page;
    // Answers each dialog; returns its result. Null: reject.
    std::function<int(QDialog &)> answer;
    QStringList seen; // each dialog's title, and a message box's text
};
