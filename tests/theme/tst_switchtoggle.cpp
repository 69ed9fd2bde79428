/*
 * Tests a switch widget through its public button interface and through its pixels. The input
 * tests show the widget, send clicks or key presses and compare the checked state, in two of them
 * together with recorded signals. The drawing tests set a state, draw the widget into an image
 * with render() and sample fixed points of the middle row, so they depend on the 42 x 22 size that
 * fixedSize() checks. near() absorbs rounding, describe() words the failures, and contrast()
 * judges whether the thumb can be seen on its track.
 */
#include "SwitchToggle.h"
#include "PaintProbe.h"
#include "ThemeTokens.h"

#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace {

// Renders the switch alone onto a transparent image, so that the opacity of a
// disabled switch shows in the alpha of its pixels.
QImage render(SwitchToggle &toggle)
{
    QImage image(toggle.size(), QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels, so without the fill the alpha values read later would
    // mean nothing.
    image.fill(Qt::transparent);
    // The empty flags replace the default ones, which would also draw the window background and
    // make the transparent parts opaque. render() works on a widget that was never shown, so the
    // drawing tests need no window.
    toggle.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

// Antialiasing and the rounding of lighter()/darker() may move a channel by one or two.
bool near(QColor got, QColor want, int alpha = 255)
{
    // The expected alpha is a parameter of its own and want.alpha() is not looked at, so callers
    // can pass plain opaque colours for a translucent result.
    return qAbs(got.red() - want.red()) <= 2 && qAbs(got.green() - want.green()) <= 2
        && qAbs(got.blue() - want.blue()) <= 2 && qAbs(got.alpha() - alpha) <= 2;
}

QByteArray describe(QColor got, QColor want)
{
    // The pixel is printed with its alpha in front, as #AARRGGBB, and the wanted colour as
    // #RRGGBB, so a mismatch in alpha alone shows two equal colours apart from those first two
    // digits.
    return QStringLiteral("got %1, want %2").arg(got.name(QColor::HexArgb), want.name()).toUtf8();
}

// Relative luminance and contrast ratio as the web's accessibility guidelines
// define them; controls need 3:1 against what is beside them.
double luminance(const QColor &colour)
{
    auto linear = [](double c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    // The weights add up to 1, so white has luminance 1 and black 0.
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF())
        + 0.0722 * linear(colour.blueF());
}

// The lighter colour is put on top, so the order of the arguments does not matter. Black and white
// give 1.05 / 0.05 = 21, and two equal colours give 1.
double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Pixels in the middle row: inside the thumb on the left and on the right,
// and in the track beside either thumb place.
constexpr QPoint kLeftThumb(11, 11);
constexpr QPoint kRightThumb(31, 11);
// This point is free of the thumb while the switch is off, and kTrackLeft while it is on. Row 11
// is half of the height of 22. If the size or the travel of the thumb changes, these four points
// have to move with it.
constexpr QPoint kTrackRight(35, 11);
constexpr QPoint kTrackLeft(6, 11);

} // namespace

class TestSwitchToggle : public QObject
{
    Q_OBJECT

private slots:
    void fixedSize()
    {
        SwitchToggle toggle;
        QCOMPARE(toggle.sizeHint(), QSize(42, 22));
        toggle.resize(100, 60);
        // The size is fixed, so the request for 100 x 60 is held to 42 x 22.
        QCOMPARE(toggle.size(), QSize(42, 22));
        QVERIFY(toggle.isCheckable());
        QVERIFY(!toggle.isChecked());
        QCOMPARE(toggle.focusPolicy(), Qt::StrongFocus);
        QCOMPARE(toggle.cursor().shape(), Qt::PointingHandCursor);
        // The meta object gives this name only if the class has its own Q_OBJECT; without it the
        // name of a base class would come back.
        QCOMPARE(toggle.metaObject()->className(), "SwitchToggle");
    }

    void mouseClickToggles()
    {
        SwitchToggle toggle;
        toggle.show();
        QVERIFY(QTest::qWaitForWindowExposed(&toggle));
        // The spies are attached after the window is up, so they count just the two clicks that
        // follow.
        QSignalSpy toggled(&toggle, &QAbstractButton::toggled);
        QSignalSpy clicked(&toggle, &QAbstractButton::clicked);

        QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(30, 11));
        QVERIFY(toggle.isChecked());
        // The first click lands near the right end and this one near the left, so both ends have
        // to respond.
        QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(8, 11));
        QVERIFY(!toggle.isChecked());
        QCOMPARE(toggled.size(), 2);
        // The first index picks the emission, the second its argument: the first click reported
        // true, the second false.
        QCOMPARE(toggled.at(0).at(0).toBool(), true);
        QCOMPARE(toggled.at(1).at(0).toBool(), false);
        QCOMPARE(clicked.size(), 2);
    }

    void keyboardToggles()
    {
        SwitchToggle toggle;
        toggle.show();
        // Key focus needs an active window, so being exposed, which is enough for the mouse test,
        // is not enough here.
        QVERIFY(QTest::qWaitForWindowActive(&toggle));
        toggle.setFocus();
        QTRY_VERIFY(toggle.hasFocus());
        QSignalSpy toggled(&toggle, &QAbstractButton::toggled);

        QTest::keyClick(&toggle, Qt::Key_Space);
        QVERIFY(toggle.isChecked());
        QTest::keyClick(&toggle, Qt::Key_Space);
        QVERIFY(!toggle.isChecked());
        QCOMPARE(toggled.size(), 2);
    }

    void disabledIgnoresInput()
    {
        SwitchToggle toggle;
        toggle.setEnabled(false);
        toggle.show();
        QVERIFY(QTest::qWaitForWindowExposed(&toggle));
        QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(30, 11));
        QTest::keyClick(&toggle, Qt::Key_Space);
        QVERIFY(!toggle.isChecked());
    }

    void drawing_data()
    {
        const ThemeTokens &tokens = ThemeTokens::instance();
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("hovered");
        QTest::addColumn<bool>("down");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QColor>("track");
        QTest::addColumn<QColor>("thumb");
        QTest::addColumn<int>("alpha");
        QTest::addColumn<int>("thumbAlpha");

        // The light rows spell out the track colours, so they also pin those token values, while
        // the dark rows take the track from the tokens.
        const QColor sunken(0xEE, 0xF0, 0xF3);
        const QColor accent(0x0F, 0x76, 0x6E);
        const QColor offThumb = tokens.switchThumbOff(false);
        QTest::newRow("off, light") << false << false << false << false << true << sunken
                                    << offThumb << 255 << 255;
        QTest::newRow("off, dark") << true << false << false << false << true
                                   << tokens.surfaceSunken(true) << tokens.switchThumbOff(true)
                                   << 255 << 255;
        QTest::newRow("on, light") << false << true << false << false << true << accent
                                   << QColor(Qt::white) << 255 << 255;
        QTest::newRow("on, dark") << true << true << false << false << true << tokens.accent(true)
                                  << QColor(0x0C, 0x10, 0x16) << 255 << 255;
        QTest::newRow("on, hovered") << false << true << true << false << true
                                     << accent.lighter(108) << QColor(Qt::white) << 255 << 255;
        // Hover and press add up: the accent is lightened by 8 percent first and the result
        // darkened by 12. The green channel goes from 118 to about 127 and then to about 114.
        QTest::newRow("on, hovered, down") << false << true << true << true << true
                                           << accent.lighter(108).darker(112)
                                           << QColor(Qt::white) << 255 << 255;
        // Everything at opacity 0.38 on a transparent image: the track alone has
        // alpha 97; the thumb over it 0.38 + 0.38 * 0.62 = 0.6156 (alpha 157),
        // a colour of 0.38 thumb and 0.2356 track over that alpha.
        auto overTrack = [](int thumb, int track) {
            // Dividing by the combined alpha is needed because the image format is not
            // premultiplied, so pixelColor() gives the plain colour. For a thumb channel of 100
            // over a track channel of 238 this is (38 + 56.07) / 0.6156, rounded to 153.
            return qRound((0.38 * thumb + 0.2356 * track) / 0.6156);
        };
        const QColor disabledThumb(overTrack(offThumb.red(), sunken.red()),
                                   overTrack(offThumb.green(), sunken.green()),
                                   overTrack(offThumb.blue(), sunken.blue()));
        QTest::newRow("off, disabled") << false << false << false << false << false << sunken
                                       << disabledThumb << 97 << 157;
    }

    void drawing()
    {
        QFETCH(bool, dark);
        QFETCH(bool, checked);
        QFETCH(bool, hovered);
        QFETCH(bool, down);
        QFETCH(bool, enabled);
        QFETCH(QColor, track);
        QFETCH(QColor, thumb);
        QFETCH(int, alpha);
        QFETCH(int, thumbAlpha);

        SwitchToggle toggle;
        toggle.setDark(dark);
        toggle.setChecked(checked);
        toggle.setEnabled(enabled);
        // Hover and press are set directly, without a pointer. The switch is never shown here, so
        // no enter or leave event can change them before the drawing.
        toggle.setAttribute(Qt::WA_UnderMouse, hovered);
        toggle.setDown(down);
        const QImage image = render(toggle);

        const QPoint thumbAt = checked ? kRightThumb : kLeftThumb;
        const QPoint trackAt = checked ? kTrackLeft : kTrackRight;
        const QColor thumbPixel = image.pixelColor(thumbAt);
        const QColor trackPixel = image.pixelColor(trackAt);
        QVERIFY2(near(thumbPixel, thumb, thumbAlpha), describe(thumbPixel, thumb));
        QVERIFY2(near(trackPixel, track, alpha), describe(trackPixel, track));
        // The other thumb place shows the track.
        const QColor otherPlace = image.pixelColor(checked ? kLeftThumb : kRightThumb);
        QVERIFY2(near(otherPlace, track, alpha), describe(otherPlace, track));
    }

    void offThumbStandsOutFromItsTrack_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("hovered");
        QTest::newRow("light") << false << false;
        QTest::newRow("light, hovered") << false << true;
        QTest::newRow("dark") << true << false;
        QTest::newRow("dark, hovered") << true << true;
    }

    // Regression: the off thumb took the on thumb's colour, which in the dark
    // palette is near-black on a near-black track (and white on near-white in
    // the light one): an off switch was hard to see at all.
    void offThumbStandsOutFromItsTrack()
    {
        QFETCH(bool, dark);
        QFETCH(bool, hovered);
        SwitchToggle toggle;
        toggle.setDark(dark);
        toggle.setAttribute(Qt::WA_UnderMouse, hovered);
        const QImage image = render(toggle);
        const QColor thumb = image.pixelColor(kLeftThumb);
        const QColor track = image.pixelColor(kTrackRight);
        const double ratio = contrast(thumb, track);
        QVERIFY2(ratio >= 3.0, QStringLiteral("%1 on %2: %3:1")
                                   .arg(thumb.name(), track.name(), QString::number(ratio, 'f', 2))
                                   .toUtf8());
        // The on thumb keeps its colour.
        toggle.setChecked(true);
        // The hovered rows keep the hover attribute for this second drawing, so the on thumb must
        // have the primaryText colour under the pointer as well.
        const QColor onThumb = render(toggle).pixelColor(kRightThumb);
        const QColor want = ThemeTokens::instance().primaryText(dark);
        QVERIFY2(near(onThumb, want), describe(onThumb, want));
    }

    // The outermost column holds the 1 px outline when off and the edge of the
    // track fill (half covered, so only its colour is compared) when on.
    void outlineOnlyWhenOff()
    {
        SwitchToggle toggle;
        const QColor border(0xAE, 0xB5, 0xC1);
        QColor edge = render(toggle).pixelColor(0, 11);
        // Passing the pixel's own alpha makes the alpha part of near() hold by itself, which
        // leaves a comparison of the colour channels.
        QVERIFY2(near(edge, border, edge.alpha()), describe(edge, border));

        toggle.setChecked(true);
        const QColor accent(0x0F, 0x76, 0x6E);
        edge = render(toggle).pixelColor(0, 11);
        QVERIFY2(near(edge, accent, edge.alpha()), describe(edge, accent));
    }

    void focusRingInAccent()
    {
        SwitchToggle toggle;
        toggle.show();
        QVERIFY(QTest::qWaitForWindowActive(&toggle));
        // The only widget of an active window takes the focus by itself.
        toggle.clearFocus();
        QVERIFY(!toggle.hasFocus());
        const QColor accent(0x0F, 0x76, 0x6E);
        // This is the control for the check below: without focus, column 1 must not be in the
        // accent. The switch has to stay off for it, because the track of an on switch is accent
        // coloured itself and would hide the difference.
        QColor pixel = render(toggle).pixelColor(1, 11);
        QVERIFY2(!near(pixel, accent), describe(pixel, accent));

        toggle.setFocus();
        QTRY_VERIFY(toggle.hasFocus());
        pixel = render(toggle).pixelColor(1, 11);
        QVERIFY2(near(pixel, accent), describe(pixel, accent));
    }

    void setDarkRepaintsOnlyOnChange()
    {
        SwitchToggle toggle;
        toggle.show();
        QVERIFY(QTest::qWaitForWindowExposed(&toggle));
        // Paint events still waiting from the first showing are handled before the counter is
        // attached, so they are not counted.
        QCoreApplication::processEvents();

        PaintCounter counter(&toggle);

        // A new switch is already light, so this call changes nothing.
        toggle.setDark(false);
        // A repaint request is carried out by the event loop, so the loop has to run for a while
        // before a count of 0 proves anything.
        QTest::qWait(50);
        QCOMPARE(counter.paints, 0);

        toggle.setDark(true);
        // The number of paints is left open, since the window system may ask for more than one.
        QTRY_VERIFY(counter.paints > 0);
        const QColor sunken = ThemeTokens::instance().surfaceSunken(true);
        const QColor pixel = render(toggle).pixelColor(kTrackRight);
        QVERIFY2(near(pixel, sunken), describe(pixel, sunken));
    }
};

QTEST_MAIN(TestSwitchToggle)
#include "tst_switchtoggle.moc"
