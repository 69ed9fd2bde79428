/*
 * Feeds the task table from a list of rows whose texts are already worded, answering the view per
 * role and column. Fonts, the plain text colours and the status dots are prepared in the
 * constructor for one light or dark theme, which stays fixed for the model's life. setRows swaps
 * the whole list with a reset, moveRows reorders it, and updateLiveTexts patches single cells of
 * rows matched by task id.
 */
#include "ScheduleTaskModel.h"

#include "ScheduleUi.h"
#include "ThemeTokens.h"

#include <QPainter>

namespace {

QFont pixelFont(int pixelSize, QFont::Weight weight)
{
    QFont font;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

} // namespace

ScheduleTaskModel::ScheduleTaskModel(bool dark, QObject *parent)
    : QAbstractTableModel(parent)
    , m_dark(dark)
    , m_titleFont(pixelFont(13, QFont::Medium))
    , m_cellFont(pixelFont(13, QFont::Normal))
    , m_headerFont(pixelFont(12, QFont::Medium))
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    m_text = tokens.text(dark);
    m_textSecondary = tokens.textSecondary(dark);
    m_textDisabled = tokens.textDisabled(dark);
    // The dots take their colours from statusColor, which reads m_dark; the initializer list has
    // set it by now.
    buildStatusDots();
}

int ScheduleTaskModel::rowCount(const QModelIndex &parent) const
{
    // A table's cells have no children: for a valid parent the count must be 0, or a view could
    // take the cells for branches of a tree.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ScheduleTaskModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ScheduleTaskModel::data(const QModelIndex &index, int role) const
{
    // An index past the end gets an empty answer, since QList::at requires a row within the list.
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const TaskRow &row = m_rows.at(index.row());
    const int column = index.column();
    switch (role) {
    case Qt::ToolTipRole:
        // Every text column but the type tells its text again.
        if (column == TypeColumn)
            return {};
        // The tip takes its text from the display case; the actions column reaches the default
        // there and so gets no tip.
        [[fallthrough]];
    case Qt::DisplayRole:
        switch (column) {
        case PlanColumn:
            return row.title;
        case TypeColumn:
            return row.typeText;
        case RuleColumn:
            return row.ruleText;
        case NextActionColumn:
            return row.nextAction;
        case StatusColumn:
            return row.statusText;
        default:
            return {};
        }
    case Qt::DecorationRole:
        if (column != StatusColumn)
            return {};
        // The inner lookup is the fallback: a key for which buildStatusDots made no dot shows the
        // one for done.
        return m_statusDots.value(row.statusKey, m_statusDots.value(QStringLiteral("done")));
    case Qt::FontRole:
        return column == PlanColumn ? m_titleFont : m_cellFont;
    case Qt::TextAlignmentRole:
        // Centres status and actions; the comparison relies on these two being the last columns in
        // the enum. The cast puts a plain int in the variant.
        return int(column >= StatusColumn ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::ForegroundRole:
        switch (column) {
        case PlanColumn:
        case RuleColumn:
            return m_text;
        case TypeColumn:
        case NextActionColumn:
            return m_textSecondary;
        case StatusColumn:
            return statusColor(row.statusKey);
        default:
            return m_textDisabled;
        }
    default:
        return {};
    }
}

QVariant ScheduleTaskModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        // Titles are empty until setHeaders has run, and for sections beyond a list that is too
        // short.
        return section < m_headers.size() ? m_headers.at(section) : QString();
    case Qt::FontRole:
        return m_headerFont;
    case Qt::TextAlignmentRole:
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::ForegroundRole:
        return m_textSecondary;
    default:
        return {};
    }
}

bool ScheduleTaskModel::moveRows(const QModelIndex &sourceParent, int sourceRow, int count,
                                 const QModelIndex &destinationParent, int destinationChild)
{
    const int size = int(m_rows.size());
    if (sourceParent.isValid() || destinationParent.isValid() || count <= 0 || sourceRow < 0
        || sourceRow + count > size || destinationChild < 0 || destinationChild > size)
        return false;
    // False also for a move onto the rows' own place.
    if (!beginMoveRows(sourceParent, sourceRow, sourceRow + count - 1, destinationParent,
                       destinationChild))
        return false;
    // destinationChild counts rows as they stand before the move. Once the moved rows are taken
    // out, a target below them lies count places higher. With A B C D, moving row 0 before row 3
    // gives to = 3 - 1 = 2: removing A leaves B C D, and inserting at 2 gives B C A D.
    const int to = destinationChild > sourceRow ? destinationChild - count : destinationChild;
    const QList<TaskRow> moved = m_rows.mid(sourceRow, count);
    m_rows.remove(sourceRow, count);
    for (int i = 0; i < count; ++i)
        m_rows.insert(to + i, moved.at(i));
    endMoveRows();
    return true;
}

void ScheduleTaskModel::setRows(QList<TaskRow> rows)
{
    // A reset invalidates persistent indexes, so a view loses its selection and current row here;
    // moveRows and updateLiveTexts keep them.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int ScheduleTaskModel::rowOfTask(const QString &taskId) const
{
    // A linear search that returns the first match, or -1 when no row has the id.
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).task.id == taskId)
            return i;
    }
    return -1;
}

void ScheduleTaskModel::setHeaders(const QStringList &headers)
{
    // The same titles again cause no signal, so views need not refresh the header.
    if (headers == m_headers)
        return;
    m_headers = headers;
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

QColor ScheduleTaskModel::statusColor(const QString &key) const
{
    return ScheduleUi::statusColor(key, m_dark);
}

void ScheduleTaskModel::updateLiveTexts(const QHash<QString, LiveRowTexts> &texts)
{
    for (int i = 0; i < m_rows.size(); ++i) {
        TaskRow &row = m_rows[i];
        const auto entry = texts.constFind(row.task.id);
        if (entry == texts.cend())
            continue;
        // The title is checked apart from the other texts because its column does not adjoin
        // theirs: one signal for both would span the type and rule cells too.
        if (row.title != entry->title) {
            row.title = entry->title;
            emit dataChanged(index(i, PlanColumn), index(i, PlanColumn), {});
        }
        // A row whose texts are unchanged sends no signal, which keeps the regular updates from
        // repainting the whole table.
        if (row.nextAction == entry->nextAction && row.statusText == entry->statusText
            && row.statusKey == entry->statusKey)
            continue;
        row.nextAction = entry->nextAction;
        row.statusText = entry->statusText;
        row.statusKey = entry->statusKey;
        // The empty role list tells views that any role may have changed: a new statusKey alters
        // the dot and the text colour, not just the text.
        emit dataChanged(index(i, NextActionColumn), index(i, StatusColumn), {});
    }
}

void ScheduleTaskModel::buildStatusDots()
{
    // A new status key needs an entry here to get its own dot, and a case in
    // ScheduleUi::statusColor unless the success colour suits it.
    for (const char *key : {"active", "paused", "offline", "done", "starting", "waiting", "unconfirmed"}) {
        QPixmap dot(10, 10);
        dot.fill(Qt::transparent);
        QPainter painter(&dot);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(statusColor(QLatin1String(key)));
        // The circle spans 1 to 9 in a pixmap of 10, leaving a pixel on each side for the smoothed
        // edge.
        painter.drawEllipse(QRectF(1, 1, 8, 8));
        m_statusDots.insert(QLatin1String(key), dot);
    }
}
