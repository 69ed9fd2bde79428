/*
 * Tests a channel's USB device against a match kind and value, comparing IDs as 16-bit hex numbers
 * and product or serial as case-insensitive substrings.
 */
#include "UsbChannelInfo.h"

bool parseHex16(const QString &text, quint16 *out)
{
    QString t = text.trimmed();
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        t.remove(0, 2);
    // Four digits at most keep the number within 0xFFFF, so the cast below loses nothing; leading
    // zeros count, so "00001" is refused.
    if (t.isEmpty() || t.size() > 4)
        return false;
    // Digits only: toUInt alone would also take a sign or a second "0x".
    for (const QChar c : t) {
        const char16_t u = c.toLower().unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f')))
            return false;
    }
    const uint number = t.toUInt(nullptr, 16);
    if (out)
        *out = quint16(number);
    return true;
}

bool UsbChannelInfo::matches(const QString &match, const QString &value) const
{
    if (!present)
        return false;
    const QString m = match.trimmed().toLower();
    if (m == QLatin1String("any"))
        return true;
    const QString v = value.trimmed();
    if (m == QLatin1String("vidpid")) {
        const qsizetype colon = v.indexOf(QLatin1Char(':'));
        if (colon <= 0 || colon == v.size() - 1)
            return false;
        // Compared as numbers, so "0x12:ab" matches a vid of "0012" and a pid of "00AB"; one
        // unreadable half means no match.
        quint16 wantedVid = 0, wantedPid = 0, ownVid = 0, ownPid = 0;
        return parseHex16(v.left(colon), &wantedVid) && parseHex16(v.mid(colon + 1), &wantedPid)
               && parseHex16(vid, &ownVid) && parseHex16(pid, &ownPid) && ownVid == wantedVid
               && ownPid == wantedPid;
    }
    // contains() finds an empty string in every text, so an empty value would match any device
    // present.
    if (v.isEmpty())
        return false;
    if (m == QLatin1String("product"))
        return product.contains(v, Qt::CaseInsensitive);
    if (m == QLatin1String("serial"))
        return serial.contains(v, Qt::CaseInsensitive);
    return false;
}
