#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

class DeviceManager;
class TagDatabase;

// The automation page's way into the program, published to the page as
// "bridge" on the web channel. The page sees every invokable method and every
// signal. The main window sets `dark` before the page loads and keeps the
// active device and the language up to date.
//
// TODO(Executor): only the part the main window drives exists so far: the
// theme, the language and the active device. The executor that runs flows on
// the channel model and the registry (held here for it), the flow files and
// the run reports come with the automation page.
class BridgeObject : public QObject
{
    Q_OBJECT

public:
    BridgeObject(TagDatabase *tags, DeviceManager *devices, QObject *parent = nullptr);

    // Which palette theme() hands to the page.
    bool dark = false;

    // The design tokens of the palette `dark` selects.
    Q_INVOKABLE QVariantMap theme() const;
    // The device key the flows are to act on; any text, an empty one too.
    Q_INVOKABLE void setActiveDevice(const QString &deviceId);
    // "en" when lang is exactly "en", otherwise "zh"; announced only on a change.
    Q_INVOKABLE void setLanguage(const QString &lang);
    Q_INVOKABLE QString language() const { return m_language; }

signals:
    void languageChanged(const QString &lang);

private:
    TagDatabase *m_tags = nullptr;
    DeviceManager *m_devices = nullptr;
    QString m_language = QStringLiteral("zh");
    QString m_activeDevice;
};
