/*
 * Checks the style helpers in two ways. The text helpers rgba() and secondaryToolButtonStyle() are
 * compared with literal strings, so a changed colour or space in them shows up here.
 * makeScrollAreaTransparent() is instead applied to a live scroll area, and the result is read
 * back from rendered pixels: one of the card behind the content, and one of a tool tip shown for a
 * field inside it.
 */
#include "ShownToolTip.h"
#include "StyleHelpers.h"

#include <QLineEdit>
#include <QScrollArea>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>

class TestStyleHelpers : public QObject
{
    Q_OBJECT

private slots:
    void rgbaText_data()
    {
        QTest::addColumn<QColor>("color");
        QTest::addColumn<int>("alpha");
        QTest::addColumn<QString>("expected");
        QTest::newRow("accent") << QColor(0x0F, 0x76, 0x6E) << 40 << "rgba(15,118,110,40)";
        QTest::newRow("white, alpha 0") << QColor(Qt::white) << 0 << "rgba(255,255,255,0)";
        // The colour carries alpha 10 but the text must say 150: the argument replaces the
        // colour's own alpha and the two are not multiplied.
        QTest::newRow("own alpha ignored") << QColor(1, 2, 3, 10) << 150 << "rgba(1,2,3,150)";
    }

    void rgbaText()
    {
        QFETCH(QColor, color);
        QFETCH(int, alpha);
        QFETCH(QString, expected);
        QCOMPARE(rgba(color, alpha), expected);
    }

    void secondaryToolButton()
    {
        const QString light = secondaryToolButtonStyle(false);
        // The light sheet is compared whole, spaces included. Under focus the border grows from 1
        // to 2 px while the side padding shrinks from 12 to 11 px; both add up to 13, so the label
        // does not move sideways.
        QCOMPARE(light,
                 QStringLiteral(
                     "QToolButton { color:#1f2430; background:#ffffff; border:1px solid #aeb5c1; border-radius:6px; padding:0 12px; font-size:14px; font-weight:500; }"
                     "QToolButton:hover { background:#eef0f3; border-color:#9ea6b4; }"
                     "QToolButton:pressed { background:#e6f0ff; }"
                     "QToolButton:focus { border:2px solid #0f766e; padding:0 11px; }"
                     "QToolButton:disabled { color:#9aa0ae; background:#eef0f3; border-color:#aeb5c1; }"));
        const QString dark = secondaryToolButtonStyle(true);
        QVERIFY(dark.startsWith("QToolButton { color:#e7eaf0; background:#1e222b; border:1px solid #5a6478;"));
        QVERIFY(dark.contains("QToolButton:focus { border:2px solid #2dd4bf;"));
    }

    // The card behind a scroll area shows through its viewport and the widget
    // it scrolls, and a tool tip of a field in it still has its own
    // background: a rule reaching every widget below had drawn the tool tips
    // of the device page's fields with none, dark text on black.
    void transparentScrollArea()
    {
        const QColor card(0x12, 0x34, 0x56);
        QWidget frame;
        frame.resize(240, 140);
        QPalette palette = frame.palette();
        palette.setColor(QPalette::Window, card);
        frame.setPalette(palette);
        frame.setAutoFillBackground(true);
        auto *scroll = new QScrollArea(&frame);
        scroll->setGeometry(frame.rect());
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setStyleSheet(QStringLiteral("QScrollArea { background:transparent; border:none; }"));
        auto *content = new QWidget;
        auto *layout = new QVBoxLayout(content);
        auto *field = new QLineEdit;
        field->setStyleSheet(QStringLiteral("QLineEdit { background:#ffffff; }"));
        layout->addWidget(field);
        layout->addStretch();
        // setWidget() hands content to the scroll area, which is itself a child of the frame, so
        // the widgets made with new here go when the frame leaves scope.
        scroll->setWidget(content);
        makeScrollAreaTransparent(scroll);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));

        // The stretch in the layout keeps the field at the top, so this point near the bottom lies
        // on empty content and shows what is behind it.
        QCOMPARE(frame.grab().toImage().pixelColor(120, 120), card);

        QToolTip::showText(field->mapToGlobal(QPoint(1, 1)), QStringLiteral("提示 Tip"), field);
        QWidget *tip = shownToolTip();
        QVERIFY(tip);
        const QImage image = toolTipOverMagenta(tip);
        QCOMPARE(image.pixelColor(2, image.height() / 2), QToolTip::palette().color(QPalette::ToolTipBase));
        // The tool tip is shared by the whole application, so it is dismissed before the field it
        // was shown for is destroyed.
        QToolTip::hideText();
    }
};

QTEST_MAIN(TestStyleHelpers)
#include "tst_stylehelpers.moc"
