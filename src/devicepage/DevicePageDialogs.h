#pragma once

#include <QString>

class QAbstractButton;
class QMessageBox;
class QWidget;

// The modal dialogs of the device page. The page builds their content; this
// runs them. Tests put an answering subclass in its place
// (DevicePage::setDialogs), so that no test waits on a real dialog.
class DevicePageDialogs
{
public:
    virtual ~DevicePageDialogs() = default;

    // The file the user chose, or an empty text when the dialog was cancelled.
    virtual QString openFileName(QWidget *parent, const QString &caption, const QString &filter);
    // Runs the box modally; the button the user clicked, or null when the box
    // was closed otherwise.
    virtual QAbstractButton *exec(QMessageBox &box);
};
