/*
 * Hands both requests to the real Qt dialogs, each blocking in a nested event loop until the user
 * answers or closes it.
 */
#include "DevicePageDialogs.h"

#include <QFileDialog>
#include <QMessageBox>

QString DevicePageDialogs::openFileName(QWidget *parent, const QString &caption,
                                        const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
}

QAbstractButton *DevicePageDialogs::exec(QMessageBox &box)
{
    box.exec();
    return box.clickedButton();
}
