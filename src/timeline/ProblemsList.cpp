/*
 * Turns a list of plan-check messages into a scrollable column of rows, or a single hint when the
 * list is empty. The messages and the dark flag are the state behind the rows: each change to them
 * ends in rebuild(), which throws the old rows away and makes new ones through problemRow(). A
 * row's button reads its channel out of the message text and passes it on as locateRequested, so
 * the wording of a message decides whether it can be located.
 */
#include "ProblemsList.h"

#include "StyleHelpers.h"
#include "ThemeTokens.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

ProblemsList::ProblemsList(QWidget *parent)
    : QScrollArea(parent)
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content = new QWidget(this);
    contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(16, 12, 16, 12);
    contentLayout->setSpacing(8);
    setWidget(content);
    rebuild();
}

void ProblemsList::setProblems(const QStringList &list)
{
    // The page lists the problems again on every edit, a drag's every step
    // among them: rows that would come back the same are kept.
    if (list == problems)
        return;
    problems = list;
    rebuild();
}

// Colours are written into each row's style sheet as it is built, so a theme change needs new
// rows.
void ProblemsList::setDark(bool on)
{
    dark = on;
    rebuild();
}

// Only the texts fetched by tr() during a rebuild change language; the messages are shown as they
// were handed in.
void ProblemsList::retranslate()
{
    rebuild();
}

int ProblemsList::channelIndexIn(const QString &problem)
{
    static const QRegularExpression channel(QStringLiteral("CH(\\d+)"));
    const QRegularExpressionMatch match = channel.match(problem);
    if (!match.hasMatch())
        return -1;
    bool ok = false;
    const int number = match.captured(1).toInt(&ok);
    // "CH12" gives 11. "CH0" and a number too large for int give -1, like a message without a
    // channel.
    return ok && number >= 1 ? number - 1 : -1;
}

void ProblemsList::rebuild()
{
    // takeAt() gives up the layout item but not its widget, which stays a child of content. The
    // widget is hidden at once and deleted later, so a rebuild reached from a row's own button
    // click doesn't destroy the button while it is still emitting.
    while (QLayoutItem *item = contentLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }

    const ThemeTokens &tokens = ThemeTokens::instance();
    QPalette background = palette();
    background.setColor(QPalette::Window, tokens.surface(dark));
    background.setColor(QPalette::Base, tokens.surface(dark));
    setPalette(background);
    content->setPalette(background);
    content->setAutoFillBackground(true);

    if (problems.isEmpty()) {
        auto *none = new QLabel(
            tr("没有发现问题。点击“检查”后会在这里列出重叠、越界、空轨道和设备状态问题。"), content);
        none->setWordWrap(true);
        none->setStyleSheet(labelStyle(14, 0, tokens.textSecondary(dark)));
        contentLayout->addWidget(none);
    } else {
        for (const QString &problem : std::as_const(problems))
            contentLayout->addWidget(problemRow(problem));
    }
    contentLayout->addStretch();
}

QWidget *ProblemsList::problemRow(const QString &problem)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    auto *row = new QFrame(content);
    // QLabel is a QFrame too: without the name in the selector the labels inside would get the
    // row's border and background.
    row->setObjectName(QStringLiteral("problemRow"));
    row->setStyleSheet(QStringLiteral("QFrame#problemRow { background: %1; border: 1px solid %2; border-radius: 8px; }")
                           .arg(tokens.surfaceSunken(dark).name(), tokens.border(dark).name()));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(8);

    auto *badge = new QLabel(tr("错误"), row);
    badge->setStyleSheet(QStringLiteral("QLabel { color: %1; border: 1px solid %1; border-radius: 4px; padding: 1px 6px; font-size: 12px; font-weight: 600; }")
                             .arg(tokens.errorText(dark).name()));
    layout->addWidget(badge, 0, Qt::AlignTop);

    auto *text = new QLabel(problem, row);
    // Keeps a message that contains markup characters from being taken for rich text.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: 14px; border: none; }").arg(tokens.text(dark).name()));
    layout->addWidget(text, 1);

    auto *locate = new QPushButton(tr("定位"), row);
    locate->setFixedHeight(32);
    locate->setToolTip(tr("在时间轴中定位到该通道"));
    const int channel = channelIndexIn(problem);
    locate->setEnabled(channel >= 0);
    if (channel >= 0)
        connect(locate, &QPushButton::clicked, this, [this, channel] { emit locateRequested(channel); });
    layout->addWidget(locate, 0, Qt::AlignTop);
    return row;
}
