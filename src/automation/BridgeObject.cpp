#include "BridgeObject.h"

#include "ThemeTokens.h"

#include <QDebug>

BridgeObject::BridgeObject(TagDatabase *tags, DeviceManager *devices, QObject *parent)
    : QObject(parent)
    , m_tags(tags)
    , m_devices(devices)
{
}

QVariantMap BridgeObject::theme() const
{
    return ThemeTokens::instance().themeMap(dark);
}

void BridgeObject::setActiveDevice(const QString &deviceId)
{
    qInfo().noquote() << "[自动化] setActiveDevice ->" << deviceId;
    m_activeDevice = deviceId;
}

void BridgeObject::setLanguage(const QString &lang)
{
    const QString language = lang == QLatin1String("en") ? QStringLiteral("en") : QStringLiteral("zh");
    if (language == m_language)
        return;
    m_language = language;
    qInfo().noquote() << "[语言] setLanguage ->" << language;
    emit languageChanged(language);
}
