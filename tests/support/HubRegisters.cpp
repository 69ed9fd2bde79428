/*
 * Keeps the emulated hub's registers and coils in a libmodbus mapping and decides what Modbus
 * requests may do to them. A request passes check(), which returns 0 or an exception code;
 * prepare() then refreshes registers whose content depends on the moment of reading. Once a
 * write's values are in the mapping, apply() reads them back from there and carries out their
 * consequences, so it must follow the store. Restarting, attaching and detaching are handed back
 * as Effects for the caller to perform. Commands finish later, when advance() is called at or
 * after nextDeadline().
 */
#include "HubRegisters.h"

#include <modbus.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Holding registers.
constexpr int kIdentity = 0x0000, kIdentityCount = 29;
constexpr int kSampleRate = 0x0100;
// Two texts of 24 registers (48 bytes) each: the name, then the address.
constexpr int kNames = 0x0110, kNamesCount = 48;
// 16 registers (32 bytes) for the network name, then 32 registers (64 bytes) for the password.
constexpr int kWifi = 0x0140, kWifiCount = 48;
constexpr int kCommand = 0x0200;
constexpr int kCommandStatus = 0x0201;
// The port, then 8 registers holding up to 16 bytes of host text.
constexpr int kServer = 0x0202, kServerCount = 9;
// Two registers of byte offset, then 120 registers carrying the 240 bytes of kChunkBytes.
constexpr int kChunk = 0x0300, kChunkCount = 122;
constexpr int kFwControl = 0x0380, kFwLength = 0x0381, kFwCrc = 0x0383, kFwVersion = 0x0385;
// One control register, two each for length and CRC, and eight for the version text.
constexpr int kFwCount = 13;
// Three registers for each of eight channels, then the six of statusMirror(): 24 + 6 = 30.
constexpr int kMeasure = 0x1000, kMeasureCount = 30;
constexpr int kRegisterEnd = kMeasure + kMeasureCount;

// Coils.
constexpr int kPower = 0x0000, kDataLine = 0x0008, kSwitchCount = 16;
// Three policy switches, then eight default power and eight default data coils.
constexpr int kPolicies = 0x0100, kSettingsCount = 19;
constexpr int kDefaultPower = 0x0103, kDefaultData = 0x010B;
constexpr int kCoilEnd = kPolicies + kSettingsCount;

constexpr quint16 kMagic = 0x4856;
constexpr quint16 kWrongMagic = 0x0000;
constexpr quint32 kMaxImage = 0x6F00;
constexpr int kChunkBytes = 240;

quint8 constexpr kIllegalFunction = MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
quint8 constexpr kIllegalAddress = MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
quint8 constexpr kIllegalValue = MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
quint8 constexpr kDeviceFailure = MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE;

struct Block
{
    int start;
    int count;
    bool readable;
    bool writable;
};

// Holding register blocks as the hub exposes them; a request must stay inside one.
constexpr Block kRegisterBlocks[] = {
    {kIdentity, kIdentityCount, true, false},
    {kSampleRate, 1, false, true},
    {kNames, kNamesCount, true, true},
    {kWifi, kWifiCount, true, true},
    {kCommand, 1, false, true},
    {kCommandStatus, 1, true, false},
    {kServer, kServerCount, false, true},
    {kChunk, kChunkCount, false, true},
    {kFwControl, kFwCount, false, true},
    {kMeasure, kMeasureCount, true, false},
};

// Both blocks can be read and written throughout, so check() does not consult the flags for coils.
constexpr Block kCoilBlocks[] = {
    {kPower, kSwitchCount, true, true},
    {kPolicies, kSettingsCount, true, true},
};

// Blocks that touch are still separate: two registers from 0x0200 end at 0x0202, past the end
// 0x0201 of kCommand, so the result is nullptr.
template<size_t N>
const Block *findBlock(const Block (&blocks)[N], int address, int count)
{
    for (const Block &b : blocks) {
        if (address >= b.start && address + count <= b.start + b.count)
            return &b;
    }
    return nullptr;
}

// Looks at the address range alone, not the function code, so it is meant for requests already
// known to be writes.
bool writes(const HubRequest &r, int address)
{
    return address >= r.address && address < r.address + r.count;
}

// 32-bit values span two registers, low word first.
quint32 joinWords(quint16 low, quint16 high)
{
    // For example, low 0x0001 and high 0x0002 give 0x00020001, which is 131073.
    return quint32(low) | quint32(high) << 16;
}

// CRC-32/JAMCRC: the reflected CRC-32 (0xEDB88320, initial 0xFFFFFFFF) without
// the final inversion.
quint32 crc32Jam(const QByteArray &bytes)
{
    // Built once, on the first call.
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (char ch : bytes)
        crc = table[(crc ^ quint8(ch)) & 0xFF] ^ (crc >> 8);
    return crc;
}

// Does the coil at this address belong to a channel the hub does not have?
bool missingChannelCoil(int address, int channelCount)
{
    int channel = -1;
    if (address >= kPower && address < kPower + 8)
        channel = address - kPower;
    else if (address >= kDataLine && address < kDataLine + 8)
        channel = address - kDataLine;
    else if (address >= kDefaultPower && address < kDefaultPower + 8)
        channel = address - kDefaultPower;
    else if (address >= kDefaultData && address < kDefaultData + 8)
        channel = address - kDefaultData;
    return channel >= channelCount;
}

} // namespace

// The mapping starts at address 0, so a Modbus address serves directly as an index into its
// tables.
HubRegisters::HubRegisters(const HubConfig &config, qint64 nowMs)
    : m_map(modbus_mapping_new_start_address(0, kCoilEnd, 0, 0, 0, kRegisterEnd, 0, 0))
    , m_cfg(config)
    , m_tickOriginMs(nowMs)
{
    m_cfg.channelCount = std::clamp(m_cfg.channelCount, 1, 8);
    // Each list gets exactly eight entries, whatever the configuration brought, because the loops
    // over channels here and in config() index all eight.
    m_cfg.defaultPower.resize(8);
    m_cfg.defaultData.resize(8);
    m_cfg.power.resize(8);
    m_cfg.dataLine.resize(8);
    m_cfg.channels.resize(8);
    writeIdentity();
    setReg(kSampleRate, m_cfg.sampleRateHz);
    m_tickRate = m_cfg.sampleRateHz;
    writeText(kNames, m_cfg.name, 48);
    writeText(kNames + 24, m_cfg.address, 48);
    writeText(kWifi, m_cfg.wifiSsid, 32);
    writeText(kWifi + 16, m_cfg.wifiPassword, 64);
    setCoil(kPolicies, m_cfg.interlock);
    setCoil(kPolicies + 1, m_cfg.keyLock);
    setCoil(kPolicies + 2, m_cfg.powerSave);
    // Coils of channels the hub does not have are held off, whatever the configuration says.
    for (int i = 0; i < 8; ++i) {
        const bool exists = i < m_cfg.channelCount;
        setCoil(kDefaultPower + i, exists && m_cfg.defaultPower[i]);
        setCoil(kDefaultData + i, exists && m_cfg.defaultData[i]);
        setCoil(kPower + i, exists && m_cfg.power[i]);
        setCoil(kDataLine + i, exists && m_cfg.dataLine[i]);
    }
    setReg(kCommandStatus, m_commandStatus);
}

HubRegisters::~HubRegisters()
{
    modbus_mapping_free(m_map);
}

quint16 HubRegisters::reg(int address) const
{
    return m_map->tab_registers[address];
}

void HubRegisters::setReg(int address, quint16 value)
{
    m_map->tab_registers[address] = value;
}

bool HubRegisters::coil(int address) const
{
    return m_map->tab_bits[address] != 0;
}

void HubRegisters::setCoil(int address, bool on)
{
    m_map->tab_bits[address] = on ? 1 : 0;
}

// Register texts: UTF-8 bytes, cut or padded with blanks to the field's size,
// two bytes per register, high byte first.
void HubRegisters::writeText(int address, const QString &text, int bytes)
{
    // The cut counts bytes, not characters, since the field's size is in bytes.
    QByteArray raw = text.toUtf8().left(bytes);
    raw.append(QByteArray(bytes - raw.size(), ' '));
    // "AB" becomes 0x4142.
    for (int k = 0; k < bytes / 2; ++k)
        setReg(address + k, quint16(quint8(raw[2 * k]) << 8 | quint8(raw[2 * k + 1])));
}

QByteArray HubRegisters::rawText(int address, int bytes) const
{
    // Blanks and NULs are kept; callers strip them as each field needs.
    QByteArray raw;
    for (int k = 0; k < bytes / 2; ++k) {
        raw.append(char(reg(address + k) >> 8));
        raw.append(char(reg(address + k) & 0xFF));
    }
    return raw;
}

QString HubRegisters::readText(int address, int bytes) const
{
    QByteArray raw = rawText(address, bytes);
    while (!raw.isEmpty() && (raw.endsWith(' ') || raw.endsWith('\0')))
        raw.chop(1);
    return QString::fromUtf8(raw);
}

void HubRegisters::writeIdentity()
{
    setReg(kIdentity, kMagic);
    setReg(kIdentity + 1, 0);
    setReg(kIdentity + 2, quint16(m_cfg.channelCount));
    writeText(kIdentity + 3, m_cfg.serialNumber, 16);
    writeText(kIdentity + 11, m_cfg.firmwareVersion, 16);
    writeText(kIdentity + 19, m_cfg.hardwareVersion, 16);
    setReg(kIdentity + 27, m_cfg.voltageFullScaleMv);
    setReg(kIdentity + 28, m_cfg.currentFullScaleMa);
}

// Returns 0 for a request to be carried out, otherwise the exception code to answer with. It
// changes nothing, so a refused request leaves no trace. The count is checked before the address,
// and the address before the values.
quint8 HubRegisters::check(const HubRequest &r) const
{
    switch (r.functionCode) {
    case MODBUS_FC_READ_COILS: {
        if (r.count < 1 || r.count > MODBUS_MAX_READ_BITS)
            return kIllegalValue;
        return findBlock(kCoilBlocks, r.address, r.count) ? 0 : kIllegalAddress;
    }
    case MODBUS_FC_READ_HOLDING_REGISTERS: {
        if (r.count < 1 || r.count > MODBUS_MAX_READ_REGISTERS)
            return kIllegalValue;
        const Block *b = findBlock(kRegisterBlocks, r.address, r.count);
        return b && b->readable ? 0 : kIllegalAddress;
    }
    case MODBUS_FC_WRITE_SINGLE_COIL:
    case MODBUS_FC_WRITE_MULTIPLE_COILS: {
        if (r.count < 1 || r.count > MODBUS_MAX_WRITE_BITS || r.values.size() != r.count)
            return kIllegalValue;
        // Here the value is still the raw word of the request, and Modbus allows just these two
        // for a single coil.
        if (r.functionCode == MODBUS_FC_WRITE_SINGLE_COIL && r.values[0] != 0xFF00 && r.values[0] != 0)
            return kIllegalValue;
        if (!findBlock(kCoilBlocks, r.address, r.count))
            return kIllegalAddress;
        // One missing channel refuses the whole write, so that no part of it is stored. Reads are
        // not refused: missing channels simply read as off.
        for (int a = r.address; a < r.address + r.count; ++a) {
            if (missingChannelCoil(a, m_cfg.channelCount))
                return kIllegalAddress;
        }
        return 0;
    }
    case MODBUS_FC_WRITE_SINGLE_REGISTER:
    case MODBUS_FC_WRITE_MULTIPLE_REGISTERS: {
        if (r.count < 1 || r.count > MODBUS_MAX_WRITE_REGISTERS || r.values.size() != r.count)
            return kIllegalValue;
        const Block *b = findBlock(kRegisterBlocks, r.address, r.count);
        if (!b || !b->writable)
            return kIllegalAddress;
        return checkRegisterWrite(r);
    }
    default:
        return kIllegalFunction;
    }
}

// What the register holds once the request is stored.
quint16 HubRegisters::valueAfter(const HubRequest &r, int address) const
{
    // Lets a check look at registers the request leaves out: a write of kFwControl alone is judged
    // with the length stored by an earlier write.
    return writes(r, address) ? r.values[address - r.address] : reg(address);
}

quint8 HubRegisters::checkRegisterWrite(const HubRequest &r) const
{
    if (writes(r, kSampleRate) && valueAfter(r, kSampleRate) == 0)
        return kIllegalValue;
    if (writes(r, kCommand) && (valueAfter(r, kCommand) < 1 || valueAfter(r, kCommand) > 4))
        return kIllegalValue;
    if (writes(r, kChunk)) {
        // A chunk must arrive whole, in one request that begins at its offset registers.
        if (r.address != kChunk || r.count != kChunkCount)
            return kIllegalValue;
        if (!m_transferActive)
            return kDeviceFailure;
        // Only the start must lie inside the image. With a length of 500, offset 480 is accepted
        // and applyRegisterWrite() keeps 20 of its bytes; offset 500 is refused.
        if (joinWords(valueAfter(r, kChunk), valueAfter(r, kChunk + 1)) >= m_imageLength)
            return kIllegalValue;
    }
    if (writes(r, kFwControl))
        return checkFirmwareControl(r);
    return 0;
}

quint8 HubRegisters::checkFirmwareControl(const HubRequest &r) const
{
    switch (valueAfter(r, kFwControl)) {
    case 1: { // begin
        const quint32 length = joinWords(valueAfter(r, kFwLength), valueAfter(r, kFwLength + 1));
        return length >= 1 && length <= kMaxImage ? 0 : kIllegalValue;
    }
    case 2: // commit: a whole image whose CRC matches the header
        // m_received has one byte for each image byte, 0 until that byte arrives, so a remaining 0
        // means a gap.
        if (!m_transferActive || m_received.contains('\0'))
            return kDeviceFailure;
        return crc32Jam(m_image) == m_imageCrc ? 0 : kDeviceFailure;
    case 3: // abort
        return 0;
    default:
        return kIllegalValue;
    }
}

// Call it before the reply is built, as the reply copies the mapping. With withFaults false, the
// read uses up no scripted wrong magic and is not counted.
void HubRegisters::prepare(const HubRequest &r, qint64 nowMs, bool withFaults)
{
    if (r.functionCode != MODBUS_FC_READ_HOLDING_REGISTERS)
        return;
    // Only a read starting at the magic itself counts; one from a later identity register passes
    // untouched.
    if (r.address == kIdentity) {
        const bool wrong = withFaults && m_wrongMagicReads > 0;
        if (wrong)
            --m_wrongMagicReads;
        // Written on each such read, so the right magic returns by itself once the wrong reads are
        // used up.
        setReg(kIdentity, wrong ? kWrongMagic : kMagic);
    } else if (r.address >= kMeasure) {
        refreshMeasurements(nowMs);
        // Which read this is, where the console reads nothing (the third
        // register of channel 2), so that a test tells apart two replies of
        // the same moment.
        if (withFaults)
            ++m_measurementReads;
        // Must come after refreshMeasurements(), which sets this register to 0.
        setReg(kMeasure + 5, quint16(m_measurementReads));
    } else if (r.address == kCommandStatus) {
        setReg(kCommandStatus, commandStatus());
    }
}

quint16 HubRegisters::tick(qint64 nowMs) const
{
    // Multiplying before dividing keeps partial seconds: at 50 per second, 2500 ms gives 125. The
    // cast wraps the count to 0 after 65535.
    return quint16(m_tickBase + quint32((nowMs - m_tickOriginMs) * m_tickRate / 1000));
}

void HubRegisters::rebaseTick(qint64 nowMs)
{
    // The tick counts on from where it was at the old rate.
    m_tickBase = tick(nowMs);
    // Changed only after tick() has used the old origin and rate. The new rate must already be in
    // the register. For example, 2000 ms at 50 gives a base of 100; at a new rate of 10, the tick
    // 1000 ms later is 110.
    m_tickOriginMs = nowMs;
    m_tickRate = reg(kSampleRate);
}

void HubRegisters::refreshMeasurements(qint64 nowMs)
{
    const QList<quint16> mirror = statusMirror();
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < 8; ++i) {
        quint16 volts = 0;
        quint16 amps = 0;
        // A channel that is switched off or does not exist measures zero.
        if (i < m_cfg.channelCount && coil(kPower + i)) {
            double v = m_cfg.channels[i].voltageMv;
            double a = m_cfg.channels[i].currentMa;
            if (m_cfg.waveformPeriodMs > 0) {
                // Each channel runs an eighth of a cycle ahead of the one before. With a period of
                // 1000 ms, channel index 2 starts at pi/2 and so at its full upward swing. The
                // wave counts from the tick's origin and starts over when that moves.
                const double phase = 2 * pi * double(nowMs - m_tickOriginMs) / m_cfg.waveformPeriodMs + i * pi / 4;
                v += m_cfg.voltageSwingMv * std::sin(phase);
                a += m_cfg.currentSwingMa * std::sin(phase);
            }
            // A swing larger than the base value would go below zero; it is held at 0 instead of
            // wrapping to a large reading.
            volts = quint16(std::clamp(std::lround(v), 0L, 65535L));
            amps = quint16(std::clamp(std::lround(a), 0L, 65535L));
        }
        setReg(kMeasure + 3 * i, volts);
        setReg(kMeasure + 3 * i + 1, amps);
        setReg(kMeasure + 3 * i + 2, 0);
    }
    // After the loop, which clears the third register of each channel: that of the first channel
    // carries the tick.
    setReg(kMeasure + 2, tick(nowMs));
    for (int k = 0; k < 6; ++k)
        setReg(kMeasure + 24 + k, mirror[k]);
}

QList<quint16> HubRegisters::statusMirror() const
{
    quint16 power = 0;
    quint16 data = 0;
    for (int i = 0; i < m_cfg.channelCount; ++i) {
        // Bit i stands for channel i, so channels 0 and 2 switched on give 5.
        if (coil(kPower + i))
            power |= quint16(1u << i);
        if (coil(kDataLine + i))
            data |= quint16(1u << i);
    }
    // refreshMeasurements() copies exactly six values, so the length and order must match the
    // registers from kMeasure + 24.
    return {power, data, 0, m_eventSeq, m_errorFlags, m_eventCode};
}

// Does for a write what HubModbusLink::reply() does through libmodbus, but without building a
// reply. Call it only for requests that check() accepted, as addresses are not tested again.
void HubRegisters::store(const HubRequest &r)
{
    const bool coils = r.functionCode == MODBUS_FC_WRITE_SINGLE_COIL
                       || r.functionCode == MODBUS_FC_WRITE_MULTIPLE_COILS;
    for (int k = 0; k < r.count && k < r.values.size(); ++k) {
        // Nonzero means on, which covers both the 0xFF00 of a single write and the 1 of a multiple
        // one.
        if (coils)
            setCoil(r.address + k, r.values[k] != 0);
        else
            setReg(r.address + k, r.values[k]);
    }
}

// Stops at the end of the map, so the list can be shorter than count. Measurements are as the last
// refresh left them.
QList<quint16> HubRegisters::registers(quint16 address, int count) const
{
    QList<quint16> out;
    for (int k = 0; k < count && address + k < kRegisterEnd; ++k)
        out.append(reg(address + k));
    return out;
}

HubRegisters::Effects HubRegisters::apply(const HubRequest &r, qint64 nowMs)
{
    Effects effects;
    // Coil writes need nothing beyond being stored.
    if (r.functionCode == MODBUS_FC_WRITE_SINGLE_REGISTER
        || r.functionCode == MODBUS_FC_WRITE_MULTIPLE_REGISTERS)
        applyRegisterWrite(r, nowMs, &effects);
    return effects;
}

void HubRegisters::applyRegisterWrite(const HubRequest &r, qint64 nowMs, Effects *effects)
{
    if (writes(r, kSampleRate))
        rebaseTick(nowMs);
    if (writes(r, kChunk)) {
        // Safe to add to: check() limited the offset to less than the image length.
        const quint32 offset = joinWords(reg(kChunk), reg(kChunk + 1));
        for (int k = 0; k < kChunkBytes; ++k) {
            const quint32 at = offset + quint32(k);
            // The last chunk is sent at full size; whatever lies past the image's end is dropped.
            if (at >= m_imageLength)
                break;
            const quint16 word = reg(kChunk + 2 + k / 2);
            // High byte first: byte 5 is the low half of the third data register, kChunk + 4.
            m_image[at] = char(k % 2 == 0 ? word >> 8 : word & 0xFF);
            m_received[at] = 1;
        }
    }
    if (writes(r, kFwControl)) {
        switch (reg(kFwControl)) {
        case 1: {
            // Beginning again during a transfer discards what had arrived. The length and CRC are
            // kept apart from the registers, so later writes to those do not alter a running
            // transfer.
            m_transferActive = true;
            m_imageLength = joinWords(reg(kFwLength), reg(kFwLength + 1));
            m_imageCrc = joinWords(reg(kFwCrc), reg(kFwCrc + 1));
            QByteArray version = rawText(kFwVersion, 16);
            if (const qsizetype end = version.indexOf('\0'); end >= 0)
                version.truncate(end);
            m_imageVersion = QString::fromLatin1(version).trimmed();
            m_image = QByteArray(int(m_imageLength), char(0xFF));
            m_received = QByteArray(int(m_imageLength), '\0');
            break;
        }
        case 2:
            m_transferActive = false;
            // The image is set aside here, but the new version shows only after restart(), which
            // the caller runs because of the flag below.
            m_committedImage = m_image;
            m_committedVersion = m_imageVersion;
            effects->restart = true;
            break;
        // check() lets through 1 to 3 only, so this is 3.
        default: // abort
            m_transferActive = false;
            m_image.clear();
            m_received.clear();
            break;
        }
    }
    if (writes(r, kCommand))
        startCommand(reg(kCommand), nowMs, effects);
}

// A new command takes the place of one still running, along with its deadline. Effects are raised
// at once; the status stays 0 until advance() sees the deadline pass.
void HubRegisters::startCommand(quint16 code, qint64 nowMs, Effects *effects)
{
    m_commandCode = code;
    m_commandStatus = 0;
    m_commandDueMs = nowMs + std::max(0, m_cfg.commandDelayMs);
    switch (code) {
    case 1:
        ++m_locateSteps;
        break;
    case 2:
        factoryReset();
        // The reset has just rewritten the sample rate register, so the tick must take up that
        // rate.
        rebaseTick(nowMs);
        break;
    case 3:
        effects->attach = true;
        effects->port = reg(kServer);
        // The field is 2 * 8 = 16 bytes, padded with blanks or NULs; both are removed.
        effects->host = QString::fromUtf8(rawText(kServer + 1, 2 * (kServerCount - 1))).trimmed().remove(QChar(0));
        break;
    case 4:
        effects->detach = true;
        break;
    default:
        break;
    }
}

void HubRegisters::factoryReset()
{
    ++m_factoryResets;
    setReg(kSampleRate, 50);
    // 96 bytes clear both 48-byte texts at once; the next line does the same for network name and
    // password.
    writeText(kNames, QString(), 96);
    writeText(kWifi, QString(), 96);
    // Starts at the policies, so the power and data line coils in use keep their state.
    for (int a = kPolicies; a < kCoilEnd; ++a)
        setCoil(a, false);
}

qint64 HubRegisters::nextDeadline() const
{
    // Negative while no command is running.
    return m_commandDueMs;
}

void HubRegisters::advance(qint64 nowMs)
{
    if (m_commandDueMs < 0 || nowMs < m_commandDueMs)
        return;
    // Cleared first, so that a command finishes once however often this is called.
    m_commandDueMs = -1;
    // The configuration can script a result for each command code; without one the status is 1.
    quint16 status = m_cfg.commandResults.value(m_commandCode, 1);
    // An attach without a server address cannot succeed.
    if (m_commandCode == 3 && reg(kServer) == 0 && !m_cfg.commandResults.contains(3))
        status = 2;
    m_commandStatus = status;
}

quint16 HubRegisters::commandStatus() const
{
    return m_commandStatus;
}

void HubRegisters::restart(qint64 nowMs)
{
    ++m_restarts;
    // Taken over once and before writeIdentity(), which copies the version into the registers. An
    // empty version leaves the old one in place.
    if (!m_committedVersion.isEmpty()) {
        m_cfg.firmwareVersion = m_committedVersion;
        m_committedVersion.clear();
    }
    writeIdentity();
    // The channels come up in their default state, not the one they had before.
    for (int i = 0; i < m_cfg.channelCount; ++i) {
        setCoil(kPower + i, coil(kDefaultPower + i));
        setCoil(kDataLine + i, coil(kDefaultData + i));
    }
    m_transferActive = false;
    m_image.clear();
    m_received.clear();
    // A command cut off by the restart does not finish later, and an unfinished transfer has to
    // begin again.
    m_commandDueMs = -1;
    m_commandStatus = 1;
    m_tickBase = 0;
    m_tickOriginMs = nowMs;
}

HubConfig HubRegisters::config() const
{
    // The mapping holds what the console has changed since the start, so those fields are read
    // from it; the rest comes from the stored configuration.
    HubConfig c = m_cfg;
    c.sampleRateHz = reg(kSampleRate);
    c.name = readText(kNames, 48);
    c.address = readText(kNames + 24, 48);
    c.wifiSsid = readText(kWifi, 32);
    c.wifiPassword = readText(kWifi + 16, 64);
    c.interlock = coil(kPolicies);
    c.keyLock = coil(kPolicies + 1);
    c.powerSave = coil(kPolicies + 2);
    for (int i = 0; i < 8; ++i) {
        c.defaultPower[i] = coil(kDefaultPower + i);
        c.defaultData[i] = coil(kDefaultData + i);
        c.power[i] = coil(kPower + i);
        c.dataLine[i] = coil(kDataLine + i);
    }
    return c;
}

void HubRegisters::setPower(int channel, bool on)
{
    // Channels that the hub does not have are ignored, so their coils stay off.
    if (channel >= 0 && channel < m_cfg.channelCount)
        setCoil(kPower + channel, on);
}

void HubRegisters::setDataLine(int channel, bool on)
{
    if (channel >= 0 && channel < m_cfg.channelCount)
        setCoil(kDataLine + channel, on);
}

void HubRegisters::setChannelValues(int channel, HubChannelValues values)
{
    // The bound is the list's eight entries, not channelCount. Values for a missing channel are
    // kept but do not show in the measurements.
    if (channel >= 0 && channel < 8)
        m_cfg.channels[channel] = values;
}

void HubRegisters::setWaveform(int periodMs, quint16 voltageSwingMv, quint16 currentSwingMa)
{
    // A period of 0 turns the wave off and leaves steady values, whatever the swings are.
    m_cfg.waveformPeriodMs = std::max(0, periodMs);
    m_cfg.voltageSwingMv = voltageSwingMv;
    m_cfg.currentSwingMa = currentSwingMa;
}

void HubRegisters::raiseEvent(quint16 code, quint16 errorFlags)
{
    // Counts up even when the same code is raised again, so that a reader can tell a repeat from
    // an old event. Only the latest code and flags are kept.
    ++m_eventSeq;
    m_eventCode = code;
    m_errorFlags = errorFlags;
}
