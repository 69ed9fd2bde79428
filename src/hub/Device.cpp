/*
 * Picks a hub's label, which is empty when all three texts are.
 */
#include "Device.h"

QString Device::displayName() const
{
    if (!name.isEmpty())
        return name;
    if (!serialNumber.isEmpty())
        return serialNumber;
    return model;
}
