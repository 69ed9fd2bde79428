/*
 * Drives the settings dialog for capture interval and save folder through its widgets and checks
 * what its getters return. Each test builds its own dialog, finds the child widgets by type, text
 * or object name, edits them, then ends with accept(), a button click or Escape. An accepted
 * dialog hands back the new interval and folder, a refused one stays open with an error text, and
 * a cancelled one keeps its starting values. The widget lookups return null when nothing matches,
 * and the tests mostly use the result directly.
 */
#include "LogSettingsDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTranslator>

namespace {

// Matches the visible text exactly, so the text passed in must be in the language the dialog shows
// at that moment.
QPushButton *button(const QDialog &dialog, const QString &text)
{
    for (QPushButton *b : dialog.findChildren<QPushButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// The folder field (the combo box has a line edit of its own).
QLineEdit *folderEdit(const QDialog &dialog)
{
    for (QLineEdit *edit : dialog.findChildren<QLineEdit *>()) {
        // Being read-only is what tells the folder field from the combo box's line edit, which
        // accepts typing.
        if (edit->isReadOnly())
            return edit;
    }
    return nullptr;
}

QLabel *errorLabel(const QDialog &dialog)
{
    return dialog.findChild<QLabel *>(QStringLiteral("errorLabel"));
}

// Collects the texts in the order findChildren() returns the labels; the tests compare whole
// lists, so an added, missing or reordered hint fails them.
QStringList hints(const QDialog &dialog)
{
    QStringList texts;
    for (QLabel *label : dialog.findChildren<QLabel *>(QStringLiteral("dialogHint")))
        texts << label->text();
    return texts;
}

const QString kIntervalError = QStringLiteral("无法保存：采样间隔需为 100–60,000 ms 的整数。请调整后重试。");
const QString kFolderError = QStringLiteral("无法保存：保存目录为空。请选择一个有写权限的文件夹。");

} // namespace

// Qt Test runs the private slots in the order they are declared, and uses typedInterval_data() to
// supply the rows for typedInterval().
class TestLogSettingsDialog : public QObject
{
    Q_OBJECT

private slots:
    void presetsAndStartingValues();
    void typedInterval_data();
    void typedInterval();
    void whileRecordingTheIntervalIsFixed();
    void chosenFolderIsShownNativeAndReturnedWithSlashes();
    void emptyFolderIsRefused();
    void cancelChangesNothing();
    void shownErrorFollowsTheLanguage();
};

void TestLogSettingsDialog::presetsAndStartingValues()
{
    // 1500 is not a preset: the box has to show it as "1,500 ms" while its list keeps just the six
    // presets.
    LogSettingsDialog dialog(false, 1500, QStringLiteral("/tmp/logs"), false);
    auto *box = dialog.findChild<QComboBox *>();
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    QCOMPARE(items, (QStringList{"100 ms", "200 ms", "500 ms", "1,000 ms", "2,000 ms", "5,000 ms"}));
    QCOMPARE(box->currentText(), QStringLiteral("1,500 ms"));
    QVERIFY(box->isEnabled());
    QCOMPARE(hints(dialog), (QStringList{QStringLiteral("采样值会按此间隔写入 CSV。"),
                                         QStringLiteral("100–60,000 ms；可从预设选择或直接输入。")}));
    // toNativeSeparators() turns slashes into backslashes on Windows and changes nothing
    // elsewhere, so the check holds on either.
    QCOMPARE(folderEdit(dialog)->text(), QDir::toNativeSeparators("/tmp/logs"));
    // This dialog is never shown, so isVisible() would be false for any child; isHidden() tells
    // whether the label itself is hidden.
    QVERIFY(errorLabel(dialog)->isHidden());

    // Choosing a preset is accepted as its value.
    box->setCurrentIndex(5);
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.intervalMs(), 5000);
}

void TestLogSettingsDialog::typedInterval_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("accepted"); // -1: refused

    QTest::newRow("grouped with unit") << "1,000 ms" << 1000;
    QTest::newRow("bare") << "1000" << 1000;
    QTest::newRow("upper-case unit") << "1000MS" << 1000;
    // Blanks between digits are dropped rather than ending the number: "2 500 ms" gives 2500, not
    // 2.
    QTest::newRow("blank inside") << "2 500 ms" << 2500;
    QTest::newRow("tab inside") << "2\t500" << 2500;
    QTest::newRow("highest") << "60,000 ms" << 60000;
    QTest::newRow("lowest") << "100 ms" << 100;
    // One past the upper limit, next to the 60,000 row that is still accepted; 99 and 100 do the
    // same at the lower limit.
    QTest::newRow("above highest") << "60,001 ms" << -1;
    QTest::newRow("above highest bare") << "60001" << -1;
    QTest::newRow("below lowest") << "99 ms" << -1;
    // Refused although 1.5 s would be 1500 ms and in range, as only milliseconds are understood.
    QTest::newRow("seconds") << "1.5 s" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("words") << "fast" << -1;
}

void TestLogSettingsDialog::typedInterval()
{
    QFETCH(QString, text);
    QFETCH(int, accepted);
    LogSettingsDialog dialog(true, 1000, QStringLiteral("/tmp/logs"), false);
    // The dialog must be on screen, since staying visible is how a refusal is told from a save.
    dialog.show();
    dialog.findChild<QComboBox *>()->setEditText(text);
    button(dialog, QStringLiteral("保存设置"))->click();
    if (accepted < 0) {
        QVERIFY(dialog.isVisible());
        // Rejected is 0, also the result of a dialog that has not been closed yet, so this shows
        // only that nothing was accepted.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(errorLabel(dialog)->isVisible());
        QCOMPARE(errorLabel(dialog)->text(), kIntervalError);
        // The refused text does not reach the getter, which still gives the starting 1000.
        QCOMPARE(dialog.intervalMs(), 1000);
    } else {
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.intervalMs(), accepted);
        QCOMPARE(dialog.directory(), QStringLiteral("/tmp/logs"));
    }
}

void TestLogSettingsDialog::whileRecordingTheIntervalIsFixed()
{
    LogSettingsDialog dialog(false, 2000, QStringLiteral("/tmp/logs"), true);
    auto *box = dialog.findChild<QComboBox *>();
    QVERIFY(!box->isEnabled());
    QCOMPARE(hints(dialog),
             (QStringList{QStringLiteral("采样值会按此间隔写入 CSV。"),
                          QStringLiteral("记录中不可修改采样间隔，停止记录后可调整。"),
                          QStringLiteral("保存目录的修改将在下次开始记录时生效。")}));
    // Whatever the box holds, the running interval comes back unchecked.
    box->setEditText(QStringLiteral("nonsense"));
    // A disabled box still takes setEditText() from code. The same text would be refused if the
    // interval were checked here.
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.intervalMs(), 2000);
}

void TestLogSettingsDialog::chosenFolderIsShownNativeAndReturnedWithSlashes()
{
    LogSettingsDialog dialog(false, 1000, QStringLiteral("/data/old"), false);
    QStringList asked;
    QWidget *askedParent = nullptr;
    QString answer = QStringLiteral("/data/new/logs");
    // The lambda captures by reference, so changing answer later changes what the next click on
    // the button gets.
    dialog.setFolderChooser([&](QWidget *parent, const QString &title, const QString &start) {
        askedParent = parent;
        asked << title << start;
        return answer;
    });
    QLineEdit *edit = folderEdit(dialog);
    button(dialog, QStringLiteral("选择目录…"))->click();
    QCOMPARE(askedParent, &dialog);
    QCOMPARE(asked, (QStringList{QStringLiteral("选择保存目录"), QDir::toNativeSeparators("/data/old")}));
    QCOMPARE(edit->text(), QDir::toNativeSeparators(answer));

    // A cancelled choice leaves the folder as it was.
    answer.clear();
    // The chooser now returns an empty string, which stands for a cancelled choice.
    button(dialog, QStringLiteral("选择目录…"))->click();
    QCOMPARE(edit->text(), QDir::toNativeSeparators("/data/new/logs"));

    // setText() works on a read-only field; the two trailing blanks must be gone from the returned
    // folder.
    edit->setText(QDir::toNativeSeparators(QStringLiteral("/data/new/logs")) + QStringLiteral("  "));
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.directory(), QStringLiteral("/data/new/logs"));
}

void TestLogSettingsDialog::emptyFolderIsRefused()
{
    // A folder of blanks only counts as empty.
    LogSettingsDialog dialog(false, 1000, QStringLiteral("   "), false);
    dialog.show();
    dialog.accept();
    QVERIFY(dialog.isVisible());
    QCOMPARE(errorLabel(dialog)->text(), kFolderError);

    // The interval error replaces the folder error.
    dialog.findChild<QComboBox *>()->setEditText(QStringLiteral("50"));
    // Both inputs are now wrong, 50 being below 100 and the folder still blank, so this also fixes
    // that the interval error takes precedence.
    dialog.accept();
    QCOMPARE(errorLabel(dialog)->text(), kIntervalError);
    QVERIFY(dialog.isVisible());
}

void TestLogSettingsDialog::cancelChangesNothing()
{
    LogSettingsDialog dialog(false, 1000, QStringLiteral("/data/old"), false);
    dialog.setFolderChooser([](QWidget *, const QString &, const QString &) {
        return QStringLiteral("/data/new");
    });
    dialog.show();
    dialog.findChild<QComboBox *>()->setEditText(QStringLiteral("200"));
    button(dialog, QStringLiteral("选择目录…"))->click();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // 200 was a valid entry and a new folder had been chosen, yet both getters keep the values
    // given to the constructor.
    QCOMPARE(dialog.intervalMs(), 1000);
    QCOMPARE(dialog.directory(), QStringLiteral("/data/old"));

    dialog.show();
    button(dialog, QStringLiteral("取消"))->click();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(dialog.directory(), QStringLiteral("/data/old"));
}

void TestLogSettingsDialog::shownErrorFollowsTheLanguage()
{
    // A null folder string is the quickest way to a visible error, which the language switch below
    // then has to translate.
    LogSettingsDialog dialog(false, 1000, QString(), false);
    dialog.show();
    dialog.accept();
    QCOMPARE(errorLabel(dialog)->text(), kFolderError);

    QTranslator english;
    QVERIFY(english.load(QStringLiteral(":/i18n/halvohub_en.qm")));
    QCoreApplication::installTranslator(&english);
    // The language change reaches the windows as a posted event.
    QTRY_COMPARE(dialog.windowTitle(), QStringLiteral("Capture Settings"));
    // No second accept() happens in between: the dialog must translate the error it is already
    // showing.
    QCOMPARE(errorLabel(dialog)->text(),
             QStringLiteral("Cannot save: the save folder is empty. Choose a writable folder."));
    QVERIFY(button(dialog, QStringLiteral("Save Settings")));
    // The preset items keep the texts they were made with.
    QCOMPARE(dialog.findChild<QComboBox *>()->itemText(3), QStringLiteral("1,000 ms"));
    // Removing the translator posts another language change, so the source text is waited for as
    // well.
    QCoreApplication::removeTranslator(&english);
    QTRY_COMPARE(errorLabel(dialog)->text(), kFolderError);
}

QTEST_MAIN(TestLogSettingsDialog)
#include "tst_logsettingsdialog.moc"
