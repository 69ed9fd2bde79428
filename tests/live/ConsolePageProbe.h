#pragma once

#include "ChannelDetailPanel.h"
#include "ChannelRow.h"
#include "ConsolePage.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMap>
#include <QRegularExpression>
#include <QStringList>
#include <QToolButton>

// Reads a run-overview page the way a user sees it: its rows, the selected
// one, the detail card and the named labels and buttons. Rows and cards that
// a rebuild replaced are gone before each look.
class ConsolePageProbe
{
public:
    explicit ConsolePageProbe(ConsolePage *page)
        : page(page)
    {
    }

    QList<ChannelRow *> rows() const
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return page->findChildren<ChannelRow *>();
    }
    // By the name the row was built with: the channel id while it had no name.
    ChannelRow *row(const QString &id) const
    {
        for (ChannelRow *r : rows()) {
            if (r->accessibleName() == id)
                return r;
        }
        return nullptr;
    }
    QString currentRow() const
    {
        for (ChannelRow *r : rows()) {
            if (r->isCurrent())
                return r->accessibleName();
        }
        return {};
    }
    ChannelDetailPanel *panel() const
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const auto panels = page->findChildren<ChannelDetailPanel *>();
        return panels.size() == 1 ? panels.first() : nullptr;
    }
    template<typename T>
    T *inPanel(const char *name) const
    {
        ChannelDetailPanel *card = panel();
        return card ? card->findChild<T *>(QLatin1String(name)) : nullptr;
    }
    QString label(const char *name) const { return page->findChild<QLabel *>(QLatin1String(name))->text(); }
    QToolButton *button(const char *name) const
    {
        return page->findChild<QToolButton *>(QLatin1String(name));
    }
    bool shown(const char *name) const
    {
        return page->findChild<QWidget *>(QLatin1String(name))->isVisibleTo(page);
    }
    // The feedback text while it is shown, else empty.
    QString feedback() const
    {
        auto *l = page->findChild<QLabel *>(QStringLiteral("consoleFeedback"));
        return l->isVisibleTo(page) ? l->text() : QString();
    }

    // A bulk press's report by the switch each part names ("CH2", or with
    // the hub's name), without the times, and its count under "":
    // {"": "已关断 3 路输出", "CH2": "断电已送达设备"}. A part that reads
    // otherwise comes back whole, with "?"; a switch named twice has both
    // words, joined by " + ".
    static QMap<QString, QString> reportWords(const QString &text)
    {
        static const QRegularExpression part(QStringLiteral("^(.+?) (\\S+?)(（\\d\\d:\\d\\d:\\d\\d）)?$"));
        QMap<QString, QString> words;
        QStringList parts = text.split(QStringLiteral("；"), Qt::SkipEmptyParts);
        if (!parts.isEmpty())
            words.insert(QString(), parts.takeFirst());
        for (const QString &said : std::as_const(parts)) {
            const QRegularExpressionMatch match = part.match(said);
            if (!match.hasMatch()) {
                words.insert(said, QStringLiteral("?"));
                continue;
            }
            for (const QString &label : match.captured(1).split(QStringLiteral("、"))) {
                const QString word = match.captured(2);
                words.insert(label, words.contains(label) ? words.value(label) + QStringLiteral(" + ") + word : word);
            }
        }
        return words;
    }

private:
    ConsolePage *page;
};
