/*
 * Sets the process-wide names from which Qt derives default settings locations.
 */
#include "ApplicationNames.h"

#include <QCoreApplication>
#include <QString>

void setApplicationNames()
{
    QCoreApplication::setOrganizationName(QStringLiteral("HalvoUSBHub"));
    QCoreApplication::setApplicationName(QStringLiteral("halvoHub"));
}
