/*
 * Turns the command line into a filled HubEmuOptions. One table declares the options for both the
 * parser and the help text, and parse then reads them back by name, checks their ranges and writes
 * them into the configuration, the fault list and the link settings. The first bad value ends
 * parsing with a message, and fields set before it keep their new values, so a caller should use
 * the result only after success. Channel lists depend on the channel count, which is therefore
 * read before them.
 */
#include "HubEmuOptions.h"

#include "HubEmuConsole.h"

#include <QCommandLineParser>

namespace {

struct Spec
{
    const char *name;
    const char *valueName; // nullptr: a flag
    const char *help;
};

// parse looks these names up again as plain strings, so a renamed entry must be renamed there too:
// QCommandLineParser only warns about an undeclared name and treats it as not set. The texts are
// read as Latin-1.
const Spec kSpecs[] = {
    {"pty", nullptr, "Create a pseudo-terminal for the console's serial link and print its slave path."},
    {"pty-link", "path", "Also place a symbolic link to the slave at <path> (implies --pty)."},
    {"tcp", "host:port", "Connect to the console's TCP server at <host:port>."},
    {"framing", "rtu|mbap", "Framing on the TCP link (default rtu)."},
    {"reconnect", "ms", "Pause before connecting again after a lost TCP connection; 0: never (default 1000)."},
    {"udp", nullptr, "Answer discovery on the UDP port (attach and detach included)."},
    {"udp-port", "port", "Discovery port (default 5001; implies --udp)."},
    {"udp-address", "addr", "Own IPv4 address: replies leave from it, unicasts to it reach this hub (implies --udp)."},
    {"channels", "n", "Channel count 1..8 (default 4)."},
    {"serial-number", "text", "Serial number (default EMU00000001)."},
    {"firmware", "text", "Firmware version (default 1.0.0)."},
    {"hardware", "text", "Hardware version (default HW1.0)."},
    {"voltage-full-scale", "mv", "Voltage full scale in mV (default 20000)."},
    {"current-full-scale", "ma", "Current full scale in mA (default 3000)."},
    {"sample-rate", "hz", "Sample rate in Hz (default 50)."},
    {"name", "text", "Hub name text."},
    {"address", "text", "Hub address text."},
    {"ssid", "text", "Wi-Fi SSID."},
    {"password", "text", "Wi-Fi password."},
    {"interlock", nullptr, "Interlock policy on."},
    {"key-lock", nullptr, "Key lock policy on."},
    {"power-save", nullptr, "Power save policy on."},
    {"power", "list", "Channels powered at start, 1-based, e.g. 1,3."},
    {"data-line", "list", "Channels whose data line is on at start."},
    {"default-power", "list", "Channels powered on by default (after a restart)."},
    {"default-data", "list", "Channels whose data line is on by default."},
    {"values", "ch:mv:ma", "Voltage and current of a channel while on (repeatable), e.g. 2:5100:450."},
    {"waveform", "period:mv:ma", "Swing every channel sinusoidally by mv and ma with this period in ms."},
    {"command-delay", "ms", "How long a command stays pending (default 100)."},
    {"command-result", "code:status", "Final status of a command code (repeatable; default 1 = success)."},
    {"restart", "ms", "Link down time of the restart after a firmware commit (default 1000)."},
    {"fault", "fault", "A fault (repeatable): ACTION[=ARG][,fc=N][,addr=A[-B]][,times=N][,every=N] with "
                      "ACTION no-answer | late=MS | exception=CODE | stray=HEX | corrupt-crc | reply-lost; "
                      "every=N hits only every N-th matching request."},
    {"talk", "ms[:hex]", "Send a frame of unit 1 nobody asked for every <ms> on the Modbus links: function "
                         "and data in hex (default 1100000000, function 0x11 with four zero bytes)."},
    {"wrong-magic", "n", "The first <n> reads of register 0 return a wrong magic."},
    {"silent", nullptr, "Log requests and answer none."},
    {"quiet", nullptr, "Do not print each request."},
};

// Used by both usage and parse, so the help text lists exactly the options that are accepted.
void addOptions(QCommandLineParser *parser)
{
    parser->setApplicationDescription(QStringLiteral(
        "An emulated HalvoUSBHub for manual runs and tests. While it runs it reads commands from "
        "standard input: %1.").arg(HubEmuConsole::commandList()));
    parser->addHelpOption();
    for (const Spec &s : kSpecs) {
        QCommandLineOption option(QString::fromLatin1(s.name), QString::fromLatin1(s.help));
        // A value name is what makes the parser expect an argument; without one the option is a
        // plain flag.
        if (s.valueName)
            option.setValueName(QString::fromLatin1(s.valueName));
        parser->addOption(option);
    }
}

// Reads a number within min and max, both included. Base 0 accepts 0x prefixes and reads a leading
// 0 as octal, so "010" is 8. The target is written only on success, which lets callers pass a
// field directly and keep its default on failure.
bool toInt(const QString &text, int min, int max, int *out)
{
    bool ok = false;
    const int v = text.toInt(&ok, 0);
    if (!ok || v < min || v > max)
        return false;
    *out = v;
    return true;
}

// Turns a 1-based list into flags: "1,3" sets indexes 0 and 2. The result has eight entries
// whatever the channel count, and those beyond the count stay false because such numbers are
// refused. Empty parts are skipped and repeats do no harm. The target is replaced as a whole, and
// only if every part is valid.
bool channelList(const QString &text, int channelCount, QList<bool> *out)
{
    QList<bool> flags(8, false);
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        int ch = 0;
        if (!toInt(part.trimmed(), 1, channelCount, &ch))
            return false;
        flags[ch - 1] = true;
    }
    *out = flags;
    return true;
}

} // namespace

QString HubEmuOptions::usage()
{
    QCommandLineParser parser;
    addOptions(&parser);
    return parser.helpText();
}

// Expects the program name as the first argument, as QCoreApplication::arguments() gives it; the
// parser skips it. The error text is written only when the result is false.
bool HubEmuOptions::parse(const QStringList &arguments, QString *error)
{
    QCommandLineParser parser;
    addOptions(&parser);
    // Unlike process(), parse() neither prints nor exits, so errors and --help are left to the
    // caller.
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return false;
    }
    // Help wins over the checks below, so --help works without a link option and beside bad
    // values.
    if (parser.isSet(QStringLiteral("help"))) {
        help = true;
        return true;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first());
        return false;
    }
    auto value = [&](const char *name) { return parser.value(QString::fromLatin1(name)); };
    auto isSet = [&](const char *name) { return parser.isSet(QString::fromLatin1(name)); };
    // Always returns false, so a check can set the message and leave parse in one statement.
    auto bad = [&](const char *name) {
        *error = QStringLiteral("bad value for --%1: %2").arg(QString::fromLatin1(name), value(name));
        return false;
    };
    int n = 0;

    // Has to come before the channel lists, which are checked against this count: with --channels
    // 2, --power 3 is refused wherever the two stand on the command line.
    if (isSet("channels")) {
        if (!toInt(value("channels"), 1, 8, &n))
            return bad("channels");
        config.channelCount = n;
    }
    const struct { const char *name; QString *field; } texts[] = {
        {"serial-number", &config.serialNumber}, {"firmware", &config.firmwareVersion},
        {"hardware", &config.hardwareVersion},   {"name", &config.name},
        {"address", &config.address},            {"ssid", &config.wifiSsid},
        {"password", &config.wifiPassword},
    };
    // Texts are taken as typed, and an option that is not given leaves the default from HubConfig.
    for (const auto &t : texts) {
        if (isSet(t.name))
            *t.field = value(t.name);
    }
    // The fields are 16 bits wide, hence the upper limit of 65535 that keeps the cast below from
    // cutting anything off. The sample rate alone may not be 0.
    const struct { const char *name; quint16 *field; int min; } words[] = {
        {"voltage-full-scale", &config.voltageFullScaleMv, 0},
        {"current-full-scale", &config.currentFullScaleMa, 0},
        {"sample-rate", &config.sampleRateHz, 1},
    };
    for (const auto &w : words) {
        if (!isSet(w.name))
            continue;
        if (!toInt(value(w.name), w.min, 65535, &n))
            return bad(w.name);
        *w.field = quint16(n);
    }
    // These three are assigned even when the flag is absent, so the command line decides them and
    // not the defaults in HubConfig.
    config.interlock = isSet("interlock");
    config.keyLock = isSet("key-lock");
    config.powerSave = isSet("power-save");
    const struct { const char *name; QList<bool> *field; } lists[] = {
        {"power", &config.power}, {"data-line", &config.dataLine},
        {"default-power", &config.defaultPower}, {"default-data", &config.defaultData},
    };
    for (const auto &l : lists) {
        if (isSet(l.name) && !channelList(value(l.name), config.channelCount, l.field))
            return bad(l.name);
    }
    // Repeatable, so it goes through values(), and the message names the entry at fault, where
    // bad() would show the last one given. "2:5100:450" sets index 1 to 5100 mV and 450 mA. Any of
    // the eight channels may be given, whatever the channel count.
    for (const QString &v : parser.values(QStringLiteral("values"))) {
        const QStringList parts = v.split(QLatin1Char(':'));
        int ch = 0, mv = 0, ma = 0;
        if (parts.size() != 3 || !toInt(parts[0], 1, 8, &ch) || !toInt(parts[1], 0, 65535, &mv)
            || !toInt(parts[2], 0, 65535, &ma)) {
            *error = QStringLiteral("bad value for --values: %1").arg(v);
            return false;
        }
        config.channels[ch - 1] = {quint16(mv), quint16(ma)};
    }
    // All three parts are needed, and the period must be at least 1 ms; a swing of 0 is allowed.
    if (isSet("waveform")) {
        const QStringList parts = value("waveform").split(QLatin1Char(':'));
        int period = 0, mv = 0, ma = 0;
        if (parts.size() != 3 || !toInt(parts[0], 1, 3600000, &period) || !toInt(parts[1], 0, 65535, &mv)
            || !toInt(parts[2], 0, 65535, &ma))
            return bad("waveform");
        config.waveformPeriodMs = period;
        config.voltageSwingMv = quint16(mv);
        config.currentSwingMa = quint16(ma);
    }
    if (isSet("command-delay")) {
        if (!toInt(value("command-delay"), 0, 600000, &config.commandDelayMs))
            return bad("command-delay");
    }
    // The results are keyed by command code, so when a code is repeated the last status given
    // counts.
    for (const QString &v : parser.values(QStringLiteral("command-result"))) {
        int code = 0, status = 0;
        const QStringList parts = v.split(QLatin1Char(':'));
        if (parts.size() != 2 || !toInt(parts[0], 1, 4, &code) || !toInt(parts[1], 0, 65535, &status)) {
            *error = QStringLiteral("bad value for --command-result: %1").arg(v);
            return false;
        }
        config.commandResults[quint16(code)] = quint16(status);
    }
    // The number goes straight into the field, which toInt leaves alone when it refuses the text.
    if (isSet("restart") && !toInt(value("restart"), 0, 600000, &config.restartMs))
        return bad("restart");
    if (isSet("reconnect") && !toInt(value("reconnect"), 0, 600000, &config.tcpReconnectMs))
        return bad("reconnect");

    // A link path alone is enough to ask for the pseudo-terminal. Without --pty-link the path
    // stays empty.
    pty = isSet("pty") || isSet("pty-link");
    ptyLink = value("pty-link");
    if (isSet("tcp")) {
        const QString target = value("tcp");
        // Splits at the last colon, so a host that contains colons stays whole: "::1:502" gives
        // host "::1" and port 502.
        const int colon = target.lastIndexOf(QLatin1Char(':'));
        // Refuses both a missing colon (-1) and an empty host (0), so a non-empty tcpHost can
        // stand for "TCP wanted" below and in main.
        if (colon <= 0 || !toInt(target.mid(colon + 1), 1, 65535, &n))
            return bad("tcp");
        tcpHost = target.left(colon);
        tcpPort = quint16(n);
    }
    if (isSet("framing")) {
        if (value("framing") != QLatin1String("rtu") && value("framing") != QLatin1String("mbap"))
            return bad("framing");
        config.tcpMbap = value("framing") == QLatin1String("mbap");
    }
    // A port or an own address implies discovery, so --udp need not be given as well.
    udp = isSet("udp") || isSet("udp-port") || isSet("udp-address");
    if (isSet("udp-port")) {
        if (!toInt(value("udp-port"), 0, 65535, &n))
            return bad("udp-port");
        udpPort = quint16(n);
    }
    udpAddress = value("udp-address");

    // Faults keep the order of the command line. HubFault::parse supplies the reason, which is put
    // after the text it refused.
    for (const QString &faultText : parser.values(QStringLiteral("fault"))) {
        QString why;
        const std::optional<HubFault> fault = HubFault::parse(faultText, &why);
        if (!fault) {
            *error = QStringLiteral("bad --fault %1: %2").arg(faultText, why);
            return false;
        }
        faults.append(*fault);
    }
    if (isSet("wrong-magic") && !toInt(value("wrong-magic"), 0, 1000000, &wrongMagicReads))
        return bad("wrong-magic");
    if (isSet("talk")) {
        const QString talk = value("talk");
        const QString ms = talk.section(QLatin1Char(':'), 0, 0);
        // Everything after the first colon. "500" and "500:" both leave it empty and so send the
        // default frame.
        const QString hex = talk.section(QLatin1Char(':'), 1);
        talkPdu = QByteArray::fromHex(hex.isEmpty() ? QByteArray("1100000000") : hex.toLatin1());
        // fromHex skips characters that are not hex digits, so the sizes are compared to catch
        // them: "11zz" decodes to one byte, and 2 is not 4. An odd number of digits fails the same
        // way, "110" giving two bytes against three digits.
        if (!toInt(ms, 1, 3600000, &talkIntervalMs) || talkPdu.isEmpty()
            || (!hex.isEmpty() && talkPdu.size() * 2 != hex.size()))
            return bad("talk");
    }
    silent = isSet("silent");
    quiet = isSet("quiet");
    // Checked last, so that a mistyped link option is reported as such and not as a missing link.
    if (!pty && tcpHost.isEmpty() && !udp) {
        *error = QStringLiteral("no link: give --pty, --pty-link, --tcp or --udp");
        return false;
    }
    return true;
}
