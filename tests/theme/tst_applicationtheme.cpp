#include "ApplicationTheme.h"
#include "ThemeTokens.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QSpinBox>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

bool near(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue()) <= 6;
}

// Pixels of colour within rect of image.
int pixelsOf(const QImage &image, const QRect &rect, const QColor &colour)
{
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x)
            n += near(image.pixelColor(x, y), colour) ? 1 : 0;
    }
    return n;
}

} // namespace

class TestApplicationTheme : public QObject
{
    Q_OBJECT

private slots:
    void paletteIsInForceWhileTheThemeLives();
    void arrowImagesTakeTheTokenColours_data();
    void arrowImagesTakeTheTokenColours();
    void styledBoxesShowTheirArrows_data();
    void styledBoxesShowTheirArrows();
};

void TestApplicationTheme::paletteIsInForceWhileTheThemeLives()
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    const QPalette before = QApplication::palette();
    const QPalette toolTipBefore = QToolTip::palette();
    {
        ApplicationTheme theme(true);
        const QPalette palette = QApplication::palette();
        QCOMPARE(palette.color(QPalette::Window), tokens.surface(true));
        QCOMPARE(palette.color(QPalette::WindowText), tokens.text(true));
        QCOMPARE(palette.color(QPalette::Disabled, QPalette::ButtonText), tokens.textDisabled(true));
        QCOMPARE(palette.color(QPalette::Link), tokens.accent(true));
        QCOMPARE(QToolTip::palette().color(QPalette::ToolTipBase), tokens.surfaceRaised(true));
        // A dialog is a window of its own and takes the application's palette.
        QWidget dialog(nullptr, Qt::Dialog);
        QCOMPARE(dialog.palette().color(QPalette::Window), tokens.surface(true));
    }
    QCOMPARE(QApplication::palette(), before);
    QCOMPARE(QToolTip::palette(), toolTipBefore);
}

void TestApplicationTheme::arrowImagesTakeTheTokenColours_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QColor>("colour");
    const ThemeTokens &tokens = ThemeTokens::instance();
    for (bool dark : {false, true}) {
        const char *theme = dark ? "dark" : "light";
        for (const char *direction : {"up", "down"}) {
            const QString name = QStringLiteral(":/style/arrow-%1-%2").arg(QLatin1String(direction), QLatin1String(theme));
            QTest::newRow(qPrintable(name)) << name + QStringLiteral(".xpm") << tokens.textSecondary(dark);
            QTest::newRow(qPrintable(name + "-disabled"))
                << name + QStringLiteral("-disabled.xpm") << tokens.textDisabled(dark);
        }
    }
}

// The arrows are images; a change of the theme's colours must reach them too.
void TestApplicationTheme::arrowImagesTakeTheTokenColours()
{
    QFETCH(QString, file);
    QFETCH(QColor, colour);
    const QImage image(file);
    QVERIFY2(!image.isNull(), qPrintable(file));
    QCOMPARE(image.size(), QSize(20, 12)); // twice the 10 x 6 the rules show
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() == 0)
                continue;
            ++opaque;
            QCOMPARE(pixel, colour);
        }
    }
    QCOMPARE(opaque, 72); // a triangle of rows 16, 14, ..., 2 pixels wide
}

void TestApplicationTheme::styledBoxesShowTheirArrows_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

// A drop-down list and a spin box under page style sheets that give them a
// border and a padding, as the pages and their dialogs do. Without rules for
// their buttons the style squeezed its raw buttons into the padding: a dark
// bevel over the rounded border, and spin box arrows too narrow to be seen.
void TestApplicationTheme::styledBoxesShowTheirArrows()
{
    QFETCH(bool, dark);
    const ThemeTokens &tokens = ThemeTokens::instance();
    QWidget window;
    window.setStyleSheet(ApplicationTheme::styleSheet(dark));
    auto *page = new QWidget(&window);
    page->setStyleSheet(tokens.comboBoxStyleSheet(dark)
                        + QStringLiteral("QSpinBox { color: %1; background: %2; border: 1px solid %3;"
                                         " border-radius: 6px; padding: 4px 8px; font-size: 14px; }")
                              .arg(tokens.text(dark).name(), tokens.surface(dark).name(), tokens.border(dark).name()));
    auto *layout = new QVBoxLayout(page);
    auto *combo = new QComboBox(page);
    combo->addItems({QStringLiteral("1 V/div"), QStringLiteral("2 V/div")});
    auto *spin = new QSpinBox(page);
    spin->setRange(0, 10);
    spin->setValue(5);
    layout->addWidget(combo);
    layout->addWidget(spin);
    window.resize(240, 120);
    page->resize(240, 120);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const QColor arrow = tokens.textSecondary(dark);
    const QImage comboImage = combo->grab().toImage();
    const QRect dropDown(comboImage.width() - 28, 0, 28, comboImage.height());
    QVERIFY2(pixelsOf(comboImage, dropDown, arrow) >= 8, "no drop-down arrow");

    const QImage spinImage = spin->grab().toImage();
    const int half = spinImage.height() / 2;
    const QRect up(spinImage.width() - 24, 0, 24, half);
    const QRect down(spinImage.width() - 24, half, 24, spinImage.height() - half);
    QVERIFY2(pixelsOf(spinImage, up, arrow) >= 8, "no up arrow");
    QVERIFY2(pixelsOf(spinImage, down, arrow) >= 8, "no down arrow");
}

QTEST_MAIN(TestApplicationTheme)
#include "tst_applicationtheme.moc"
