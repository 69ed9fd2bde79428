#pragma once

// The device page on its own: a DeviceManager and a TagDatabase made by the
// test, the dialogs answered by the test, and lookups of the page's widgets.

#include "DeviceManager.h"
#include "DevicePage.h"
#include "DevicePageDialogs.h"
#include "TagDatabase.h"
#include "ThemeTokens.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

// Answers the page's dialogs the way a test says and remembers what they showed.
class AnsweringDialogs : public DevicePageDialogs
{
public:
    QString fileToChoose;       // empty: the file dialog is cancelled
    QString buttonToClick;      // text of the message box button; empty: closed
    int fileDialogs = 0;
    int messageBoxes = 0;
    QString fileCaption;
    QString fileFilter;
    QString boxTitle;
    QString boxText;
    QString boxInformativeText;
    QString boxDefaultButton;
    QMessageBox::Icon boxIcon = QMessageBox::NoIcon;

    QString openFileName(QWidget *, const QString &caption, const QString &filter) override
    {
        ++fileDialogs;
        fileCaption = caption;
        fileFilter = filter;
        return fileToChoose;
    }

    QAbstractButton *exec(QMessageBox &box) override
    {
        ++messageBoxes;
        boxTitle = box.windowTitle();
        boxText = box.text();
        boxInformativeText = box.informativeText();
        boxIcon = box.icon();
        boxDefaultButton = box.defaultButton() ? box.defaultButton()->text() : QString();
        for (QAbstractButton *button : box.buttons()) {
            if (!buttonToClick.isEmpty() && button->text() == buttonToClick)
                return button;
        }
        return nullptr;
    }
};

// Types the text into the field as a user would (key events can carry
// ASCII only; other text arrives as an input method would insert it).
inline void type(QLineEdit *field, const QString &text)
{
    bool ascii = true;
    for (QChar c : text)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii)
        QTest::keyClicks(field, text);
    else
        field->insert(text);
}

// Replaces the field's text by typing and confirms it with Return.
inline void typeAndConfirm(QLineEdit *field, const QString &text)
{
    field->selectAll();
    if (text.isEmpty())
        QTest::keyClick(field, Qt::Key_Delete);
    else
        type(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

// An online hub on USB with a name, an address and an identity.
inline Device usbHub(const QString &id)
{
    Device device;
    device.id = id;
    device.model = QStringLiteral("CDC 串口设备");
    device.serialNumber = QStringLiteral("SN-%1").arg(id);
    device.firmwareVersion = QStringLiteral("1.0.0");
    device.hardwareVersion = QStringLiteral("HW1.0");
    device.name = QStringLiteral("Bench %1").arg(id);
    device.address = QStringLiteral("0x01");
    device.channelCount = 4;
    device.online = true;
    device.serialLink = true;
    return device;
}

inline Device networkHub(const QString &id)
{
    Device device = usbHub(id);
    device.model = QStringLiteral("TCP 设备");
    device.serialLink = false;
    return device;
}

template<typename T>
T *widget(const QObject *parent, const char *name)
{
    T *found = parent->findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("no widget named %s", name);
    return found;
}

// The toast on screen, if any.
inline QLabel *visibleToast(const QWidget &page)
{
    for (QLabel *label : page.findChildren<QLabel *>(QStringLiteral("deviceToast"))) {
        if (label->isVisible())
            return label;
    }
    return nullptr;
}

// Runs the layout passes a change has asked for: a word-wrapped label in a
// row gets its width in one pass and the row its height in the next.
inline void settleLayouts()
{
    for (int pass = 0; pass < 3; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

inline QString toastText(const QWidget &page)
{
    const QLabel *toast = visibleToast(page);
    return toast ? toast->text() : QString();
}

// A style sheet colours with this token colour.
inline bool styledWith(const QWidget *widget, const QColor &color)
{
    return widget->styleSheet().contains(color.name());
}

inline const ThemeTokens &tokens()
{
    return ThemeTokens::instance();
}

struct PageRig
{
    DeviceManager devices;
    TagDatabase tags;
    AnsweringDialogs dialogs;
    DevicePage page{&devices, &tags, false};

    PageRig()
    {
        page.setDialogs(&dialogs);
        page.resize(1200, 800);
        page.show();
    }

    void add(const Device &device, int channels = 4)
    {
        tags.setChannels(device.id, ChannelTag::defaultChannels(channels));
        devices.addDevice(device);
        // Widgets added to a shown page appear once the event loop has run.
        QCoreApplication::processEvents();
    }

    // The hub drops offline without the page hearing of it yet.
    void goOfflineUnnoticed(const QString &id)
    {
        devices.blockSignals(true);
        devices.setOnline(id, false);
        devices.blockSignals(false);
    }

    template<typename T>
    T *find(const char *name) const
    {
        return widget<T>(&page, name);
    }

    QList<QFrame *> tiles() const
    {
        return page.findChildren<QFrame *>(QStringLiteral("channelTile"));
    }

    QCheckBox *box(int tile, const char *name) const
    {
        return widget<QCheckBox>(tiles().at(tile), name);
    }

    QLabel *label(int tile, const char *name) const
    {
        return widget<QLabel>(tiles().at(tile), name);
    }
};
