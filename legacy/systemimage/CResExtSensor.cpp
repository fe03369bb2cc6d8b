/*
 * Presents the fields of one external-sensor reading as separate resource nodes that share one
 * access path. A get or set reaches CResExtSensorBase, which opens the image's external-sensor
 * part under a read or write lock, finds the reading by sensor type and id, and hands it to the
 * node's own Read or Write. The status from Write separates stored, nothing stored and refused,
 * and the base turns it into a notice to the part and an answer for the caller. Fields set in
 * pairs, such as x and y, are fetched together so that the other half survives. AddExtSensorNodes
 * builds the set below a folder.
 */
#include "legacy/systemimage/CResExtSensor.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "legacy/measure/CMeasureFunc.h"
#include "legacy/platform/ErrList.h"
#include "legacy/systemimage/CExternalSensorData.h"
#include "legacy/systemimage/CResSysimgNodes.h"
#include "legacy/systemimage/CSystemImagePart.h"

namespace {

// One attribute word for the whole family: the base constructor passes it up, so the node classes
// cannot differ in it.
constexpr unsigned int kExtSensorReadingNodeAttr = 0x44333;

// A value without ASCII text counts as empty text, so callers need no null check. The result is a
// copy; in calls like TextOf(value).c_str() the temporary lives until the full expression ends, so
// the pointer must not be kept beyond it.
std::string TextOf(const VREX::CResourceValue& value) {
    return value.GetAscii() != nullptr ? value.GetAscii() : "";
}

// Stores a field through a setter that always stores, when the value differs: 0, or
// 0x640B0002 (nothing stored). changed tells which.
template <typename T, typename Setter>
unsigned int StoreIfDifferent(const T& present, const T& written, bool& changed, Setter set) {
    // Needs only operator== of T. With doubles a NaN equals nothing, itself included, so writing
    // NaN counts as different even when NaN is held.
    changed = !(present == written);
    if (!changed) {
        return ERR_NO_CHANGE;
    }
    set(written);
    return ERR_OK;
}

// A setter's answer (0 or 0x640B0002) as a reported change.
unsigned int Reported(unsigned int status, bool& changed) {
    // A refusal also clears changed, because only ERR_OK means that the field took a new value.
    changed = status == ERR_OK;
    return status;
}

// Eight hex bytes separated by colons, most significant first; false for anything else.
bool ParseSensorId(const std::string& text, std::uint64_t& id) {
    // Builds the id in a local, so the caller's id stays untouched when the text turns out to be
    // malformed halfway through.
    std::uint64_t parsed = 0;
    std::size_t position = 0;
    for (int byte = 0; byte < 8; ++byte) {
        // The separator is demanded before bytes 1 to 7 only, so a leading colon fails in the
        // digit check and a missing one fails here.
        if (byte > 0) {
            if (position >= text.size() || text[position] != ':') {
                return false;
            }
            ++position;
        }
        unsigned int value = 0;
        int digits = 0;
        // Takes one or two digits per byte, in either case: "1:2:3:4:5:6:7:8" gives
        // 0x0102030405060708. A third digit stays unread and then fails as a missing colon or as
        // trailing text. The unsigned char casts keep negative char values out of isxdigit and
        // tolower, where they would be undefined.
        while (position < text.size() && digits < 2 && std::isxdigit(static_cast<unsigned char>(text[position]))) {
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[position])));
            // After tolower a digit sorts before the letters, so one comparison picks the branch.
            // "a5" gives 10, then 10 * 16 + 5 = 165.
            value = value * 16 + static_cast<unsigned int>(c <= '9' ? c - '0' : c - 'a' + 10);
            ++digits;
            ++position;
        }
        // Catches empty text, two colons in a row and a colon at the end.
        if (digits == 0) {
            return false;
        }
        parsed = (parsed << 8) | value;
    }
    // Text left over after the eighth byte, even a single space, refuses the whole id.
    if (position != text.size()) {
        return false;
    }
    id = parsed;
    return true;
}

// A state outside the four enumerators falls out of the switch and reads as "(error)", so a read
// still yields a text. CResExtSensorState::Write ignores that text if it is written back.
const char* StateName(ES_GENERAL_STATE state) {
    switch (state) {
    case ES_STATE_LIVE: return "LIVE";
    case ES_STATE_GRABBED: return "GRABBED";
    case ES_STATE_RECALL_LIVE: return "RECALL_LIVE";
    case ES_STATE_RECALL_GRABBED: return "RECALL_GRABBED";
    }
    return "(error)";
}

}  // namespace

// The binding is copied into the node, so the caller's one may go once the constructor returns.
CResExtSensorBase::CResExtSensorBase(const VREX::CResourcePath& path, VREX::CResourceValue::VALUE_TYPE_T valueType,
                                     const Binding& binding)
    : CResSysimgBase(path, valueType, kExtSensorReadingNodeAttr), mBinding(binding) {}

namespace {

// The external-sensor part of a binding, with the image lock taken for the scope.
SysimgPartBinding PartBinding(const CResExtSensorBase::Binding& binding) {
    SysimgPartBinding part;
    part.container = binding.container;
    part.type = binding.type;
    // Fixes the part that both accesses ask for; their dynamic_cast to CExternalSensorData relies
    // on it.
    part.part = CSystemImage::SYSIMG_EXT_SENSORS;
    part.lock = true;
    return part;
}

}  // namespace

// The lookup is repeated on each get, so no pointer to a reading outlives the call. access has to
// stay in scope until Read is done, because it holds the lock under which the reading is used.
unsigned int CResExtSensorBase::GetImpl(VREX::CResourceValue& value) const {
    const SysimgAccess access(PartBinding(mBinding), SysimgAccess::Read);
    const auto* part = dynamic_cast<const CExternalSensorData*>(access.Part());
    bool active = false;
    // The dynamic_cast gives null both for a reading that was not found and for one that is not a
    // CEGeneral, so the two cases share one answer. The active flag is filled by the lookup but
    // not used here.
    const auto* reading =
        part != nullptr ? dynamic_cast<const CEGeneral*>(part->GetExtSensor(mBinding.sensorType, mBinding.id, active))
                        : nullptr;
    return reading != nullptr ? Read(*reading, value) : ERR_NOT_FOUND;
}

// Runs the node's Write under the write lock, which also covers nodes that first fetch a pair of
// fields and then store it with one half replaced. changed is not initialised here: a node that
// does not report changes leaves the caller's value as it was.
unsigned int CResExtSensorBase::SetImpl(VREX::CResourceValue& value, bool& changed) {
    const SysimgAccess access(PartBinding(mBinding), SysimgAccess::Write);
    auto* part = dynamic_cast<CExternalSensorData*>(access.Part());
    bool active = false;
    auto* reading =
        part != nullptr ? dynamic_cast<CEGeneral*>(part->GetExtSensor(mBinding.sensorType, mBinding.id, active)) : nullptr;
    if (reading == nullptr) {
        return ERR_NOT_FOUND;
    }
    const unsigned int status = Write(*reading, value, changed);
    // Only a real store is announced. An unchanged value or a refusal must not reach the part as
    // an update. The call comes while access still holds the lock.
    if (status == ERR_OK) {
        part->Updated(this);
    }
    return status == ERR_NO_CHANGE ? ERR_OK : status;  // accepted, nothing stored
}

// valueType is pasted behind VREX::CResourceValue::, so the argument is the bare enumerator name.
// It has to suit what the class's Read sets and its Write gets.
#define CALVORA_EXT_SENSOR_CONSTRUCTOR(ClassName, valueType)                                  \
    ClassName::ClassName(const VREX::CResourcePath& path, const Binding& binding)             \
        : CResExtSensorBase(path, VREX::CResourceValue::valueType, binding) {}

CALVORA_EXT_SENSOR_CONSTRUCTOR(CResExtSensorActive, VALUE_TYPE_BOOL)
// The label and the name carry their text length limits for every reader to see.
CResExtSensorLabel::CResExtSensorLabel(const VREX::CResourcePath& path, const Binding& binding)
    : CResExtSensorBase(path, VREX::CResourceValue::VALUE_TYPE_UNICODE, binding) {
    StoredValue().SetLimits(32u);
}
CALVORA_EXT_SENSOR_CONSTRUCTOR(CResExtSensorState, VALUE_TYPE_ASCII)
CALVORA_EXT_SENSOR_CONSTRUCTOR(CResExtSensorQuantity, VALUE_TYPE_ASCII)
CALVORA_EXT_SENSOR_CONSTRUCTOR(CResExtSensorAuxInfo, VALUE_TYPE_ASCII)
CALVORA_EXT_SENSOR_CONSTRUCTOR(CResExtSensorMeasInfo, VALUE_TYPE_ASCII)
CResExtSensorName::CResExtSensorName(const VREX::CResourcePath& path, const Binding& binding)
    : CResExtSensorBase(path, VREX::CResourceValue::VALUE_TYPE_ASCII, binding) {
    StoredValue().SetLimits(15u);
}
CALVORA_EXT_SENSOR_CONSTRUCTOR(CResExtSensorId, VALUE_TYPE_ASCII)
CALVORA_EXT_SENSOR_CONSTRUCTOR(CResExtSensorTime, VALUE_TYPE_DOUBLE)
CALVORA_EXT_SENSOR_CONSTRUCTOR(CResExtSensorCount, VALUE_TYPE_INT32)
CALVORA_EXT_SENSOR_CONSTRUCTOR(CResExtSensorDValue, VALUE_TYPE_DOUBLE)
CALVORA_EXT_SENSOR_CONSTRUCTOR(CResExtSensorDValueValid, VALUE_TYPE_BOOL)
CALVORA_EXT_SENSOR_CONSTRUCTOR(CResExtSensorPrec, VALUE_TYPE_INT32)
CALVORA_EXT_SENSOR_CONSTRUCTOR(CResExtSensorProtoVer, VALUE_TYPE_INT32)
CALVORA_EXT_SENSOR_CONSTRUCTOR(CResExtSensorUnitPrefix, VALUE_TYPE_INT32)
CALVORA_EXT_SENSOR_CONSTRUCTOR(CResExtSensorChannelIndex, VALUE_TYPE_INT32)
CALVORA_EXT_SENSOR_CONSTRUCTOR(CResExtSensorIsDiff, VALUE_TYPE_BOOL)
CALVORA_EXT_SENSOR_CONSTRUCTOR(CResExtSensorXPos, VALUE_TYPE_INT32)
CALVORA_EXT_SENSOR_CONSTRUCTOR(CResExtSensorYPos, VALUE_TYPE_INT32)
CALVORA_EXT_SENSOR_CONSTRUCTOR(CResExtSensorMeasFuncType, VALUE_TYPE_ASCII)
CALVORA_EXT_SENSOR_CONSTRUCTOR(CResExtSensorMeasFuncId, VALUE_TYPE_INT32)

#undef CALVORA_EXT_SENSOR_CONSTRUCTOR

// --- Reading and state ----------------------------------------------------------------------

unsigned int CResExtSensorActive::Read(const CEGeneral& reading, VREX::CResourceValue& value) const {
    return value.Set(reading.IsActive());
}
unsigned int CResExtSensorActive::Write(CEGeneral& reading, VREX::CResourceValue& value, bool& changed) {
    // SetActive answers with a bool, not a status, so the result is translated here instead of
    // through Reported.
    changed = reading.SetActive(value.GetBool());
    return changed ? ERR_OK : ERR_NO_CHANGE;
}

unsigned int CResExtSensorLabel::Read(const CEGeneral& reading, VREX::CResourceValue& value) const {
    return value.Set(reading.GetLabel());
}
unsigned int CResExtSensorLabel::Write(CEGeneral& reading, VREX::CResourceValue& value, bool&) {
    // A value without Unicode text clears the label. The setter's status goes back unchanged and
    // the changed flag is left alone, hence the unnamed parameter.
    return reading.SetLabel(value.GetUnicode() != nullptr ? value.GetUnicode() : L"");
}

unsigned int CResExtSensorState::Read(const CEGeneral& reading, VREX::CResourceValue& value) const {
    return value.Set(StateName(reading.GetState()));
}
unsigned int CResExtSensorState::Write(CEGeneral& reading, VREX::CResourceValue& value, bool& changed) {
    const std::string text = TextOf(value);
    // Stricter than Read: the two RECALL names can be read but not set. Writing back a
    // "RECALL_LIVE" that was just read succeeds and leaves the state as it is.
    if (text != "LIVE" && text != "GRABBED") {
        changed = false;
        return ERR_NO_CHANGE;  // accepted and ignored
    }
    return Reported(reading.SetState(text == "LIVE" ? ES_STATE_LIVE : ES_STATE_GRABBED), changed);
}

// --- Names ----------------------------------------------------------------------------------

unsigned int CResExtSensorQuantity::Read(const CEGeneral& reading, VREX::CResourceValue& value) const {
    return value.Set(CExtSensor::ESQuantityToString(reading.GetQuantity()));
}
unsigned int CResExtSensorQuantity::Write(CEGeneral& reading, VREX::CResourceValue& value, bool& changed) {
    const ES_QUANTITY code = CExtSensor::ESStringToQuantity(TextOf(value).c_str());
    // Code 0 stands for no match, so an unknown name cannot wipe the quantity held. The auxiliary
    // and measurement info nodes lack this test and pass their code to the setter whatever it is.
    if (code == 0) {
        changed = false;
        return ERR_NO_CHANGE;  // accepted and ignored
    }
    return Reported(reading.SetQuantity(code), changed);
}

unsigned int CResExtSensorAuxInfo::Read(const CEGeneral& reading, VREX::CResourceValue& value) const {
    return value.Set(CExtSensor::ESAuxToString(reading.GetAuxInfo()));
}
unsigned int CResExtSensorAuxInfo::Write(CEGeneral& reading, VREX::CResourceValue& value, bool& changed) {
    return Reported(reading.SetAuxInfo(CExtSensor::ESStringToAux(TextOf(value).c_str())), changed);
}

unsigned int CResExtSensorMeasInfo::Read(const CEGeneral& reading, VREX::CResourceValue& value) const {
    return value.Set(CExtSensor::ESMeasInfoToString(reading.GetMeasInfo()));
}
unsigned int CResExtSensorMeasInfo::Write(CEGeneral& reading, VREX::CResourceValue& value, bool& changed) {
    return Reported(reading.SetMeasInfo(CExtSensor::ESStringToMeasInfo(TextOf(value).c_str())), changed);
}

unsigned int CResExtSensorName::Read(const CEGeneral& reading, VREX::CResourceValue& value) const {
    return value.Set(reading.GetSensorName());
}
unsigned int CResExtSensorName::Write(CEGeneral& reading, VREX::CResourceValue& value, bool&) {
    // SetSensor takes name and id together, so the id held is handed back with the new name.
    // CResExtSensorId::Write does the reverse.
    return reading.SetSensor(TextOf(value).c_str(), reading.GetSensorId());
}

unsigned int CResExtSensorId::Read(const CEGeneral& reading, VREX::CResourceValue& value) const {
    const std::uint64_t id = reading.GetSensorId();
    char text[24];
    // Eight two-digit bytes and seven colons make 23 characters, which with the terminator fill
    // the 24-byte buffer exactly. The shift binds tighter than the mask, so each argument is one
    // byte: 0x0102030405060708 prints as "01:02:03:04:05:06:07:08", a form that ParseSensorId
    // reads back to the same id.
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x", static_cast<unsigned>(id >> 56 & 0xFF),
                  static_cast<unsigned>(id >> 48 & 0xFF), static_cast<unsigned>(id >> 40 & 0xFF),
                  static_cast<unsigned>(id >> 32 & 0xFF), static_cast<unsigned>(id >> 24 & 0xFF),
                  static_cast<unsigned>(id >> 16 & 0xFF), static_cast<unsigned>(id >> 8 & 0xFF),
                  static_cast<unsigned>(id & 0xFF));
    return value.Set(static_cast<const char*>(text));
}
unsigned int CResExtSensorId::Write(CEGeneral& reading, VREX::CResourceValue& value, bool& changed) {
    std::uint64_t id = 0;
    // Malformed text is refused before the reading is touched, unlike an unknown state or quantity
    // name, which is accepted and ignored.
    if (!ParseSensorId(TextOf(value), id)) {
        return ERR_BAD_DATA;
    }
    // The id is stored and reported on every write, also when it is the one held.
    const std::string name = reading.GetSensorName();
    changed = true;
    // The name comes from a local copy, so the pointer passed in does not depend on the reading
    // that the call is changing.
    return reading.SetSensor(name.c_str(), id);
}

// --- Time and value -------------------------------------------------------------------------

unsigned int CResExtSensorTime::Read(const CEGeneral& reading, VREX::CResourceValue& value) const {
    std::uint32_t seconds = 0;
    std::uint32_t milliseconds = 0;
    reading.GetTime(seconds, milliseconds);
    // 12 seconds and 500 milliseconds read as 12.5. The division is done in double; an integer
    // division would lose the fraction.
    return value.Set(static_cast<double>(seconds) + static_cast<double>(milliseconds) / 1000.0);
}
unsigned int CResExtSensorTime::Write(CEGeneral& reading, VREX::CResourceValue& value, bool&) {
    // The range must be checked before the casts below, since converting a double that does not
    // fit into an unsigned integer is undefined. The upper bound is 2^32, the first whole second
    // that no longer fits in 32 bits.
    const double time = value.GetDouble();
    // The time splits into two unsigned 32-bit counts; other values have none.
    if (!std::isfinite(time) || time < 0.0 || time >= 4294967296.0) {
        return ERR_BAD_DATA;
    }
    // The part after the whole seconds is at least 0 and below 1, and the cast drops what is left
    // below a millisecond. 12.5 splits into 12 and 0.5 * 1000 = 500.
    const double whole = std::floor(time);
    const auto milliseconds = static_cast<std::uint32_t>((time - whole) * 1000.0);
    return reading.SetTime(static_cast<std::uint32_t>(whole), milliseconds);
}

unsigned int CResExtSensorCount::Read(const CEGeneral& reading, VREX::CResourceValue& value) const {
    return value.Set(static_cast<int>(reading.GetCount()));
}
unsigned int CResExtSensorCount::Write(CEGeneral& reading, VREX::CResourceValue& value, bool&) {
    // The count is unsigned but travels as a signed 32-bit integer. Writing -1 stores 4294967295,
    // and that count reads back as -1.
    return reading.SetCount(static_cast<std::uint32_t>(value.GetInt()));
}

unsigned int CResExtSensorDValue::Read(const CEGeneral& reading, VREX::CResourceValue& value) const {
    // The reading hands its value out as a CResourceValue of its own; this node passes on the
    // double taken from it.
    VREX::CResourceValue held;
    reading.GetValue(held);
    return value.Set(held.GetDouble());
}
unsigned int CResExtSensorDValue::Write(CEGeneral& reading, VREX::CResourceValue& value, bool& changed) {
    VREX::CResourceValue held;
    reading.GetValue(held);
    // The comparison is between doubles, so the type in which the reading held its value plays no
    // part in deciding whether to store.
    return StoreIfDifferent(held.GetDouble(), value.GetDouble(), changed,
                            [&](double written) { reading.SetValue(VREX::CResourceValue(written)); });
}

unsigned int CResExtSensorDValueValid::Read(const CEGeneral& reading, VREX::CResourceValue& value) const {
    return value.Set(reading.GetValueValid());
}
unsigned int CResExtSensorDValueValid::Write(CEGeneral& reading, VREX::CResourceValue& value, bool& changed) {
    return StoreIfDifferent(reading.GetValueValid(), value.GetBool(), changed,
                            [&](bool written) { reading.SetValueValid(written); });
}

unsigned int CResExtSensorPrec::Read(const CEGeneral& reading, VREX::CResourceValue& value) const {
    return value.Set(static_cast<int>(reading.GetValuePrec()));
}
unsigned int CResExtSensorPrec::Write(CEGeneral& reading, VREX::CResourceValue& value, bool& changed) {
    // The mask keeps the low 16 bits instead of refusing larger numbers: 65537 stores 1, and -1
    // stores 65535.
    return Reported(reading.SetValuePrec(static_cast<std::uint16_t>(value.GetInt() & 0xFFFF)), changed);
}

unsigned int CResExtSensorProtoVer::Read(const CEGeneral& reading, VREX::CResourceValue& value) const {
    return value.Set(static_cast<int>(reading.GetProtocolVer()));
}
unsigned int CResExtSensorProtoVer::Write(CEGeneral& reading, VREX::CResourceValue& value, bool& changed) {
    // StoreIfDifferent deduces one type T from both arguments, so the cast has to match the
    // getter's type exactly or the call does not compile. The same holds for the unit prefix and
    // the channel index.
    return StoreIfDifferent(reading.GetProtocolVer(), static_cast<std::int32_t>(value.GetInt()), changed,
                            [&](std::int32_t written) { reading.SetProtocolVer(written); });
}

unsigned int CResExtSensorUnitPrefix::Read(const CEGeneral& reading, VREX::CResourceValue& value) const {
    return value.Set(static_cast<int>(reading.GetUnitPrefix()));
}
unsigned int CResExtSensorUnitPrefix::Write(CEGeneral& reading, VREX::CResourceValue& value, bool& changed) {
    return StoreIfDifferent(reading.GetUnitPrefix(), static_cast<std::int32_t>(value.GetInt()), changed,
                            [&](std::int32_t written) { reading.SetUnitPrefix(written); });
}

unsigned int CResExtSensorChannelIndex::Read(const CEGeneral& reading, VREX::CResourceValue& value) const {
    return value.Set(static_cast<int>(reading.GetChannelIndex()));
}
unsigned int CResExtSensorChannelIndex::Write(CEGeneral& reading, VREX::CResourceValue& value, bool& changed) {
    // The index is unsigned, so a negative number wraps to a large index before the comparison and
    // is stored that way.
    return StoreIfDifferent(reading.GetChannelIndex(), static_cast<std::uint32_t>(value.GetInt()), changed,
                            [&](std::uint32_t written) { reading.SetChannelIndex(written); });
}

unsigned int CResExtSensorIsDiff::Read(const CEGeneral& reading, VREX::CResourceValue& value) const {
    return value.Set(reading.GetIsDiff());
}
unsigned int CResExtSensorIsDiff::Write(CEGeneral& reading, VREX::CResourceValue& value, bool& changed) {
    return Reported(reading.SetIsDiff(value.GetBool()), changed);
}

// --- Position and function ------------------------------------------------------------------

unsigned int CResExtSensorXPos::Read(const CEGeneral& reading, VREX::CResourceValue& value) const {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    // GetPos fills both coordinates at once; the one not wanted is dropped.
    reading.GetPos(x, y);
    return value.Set(static_cast<int>(x));
}
unsigned int CResExtSensorXPos::Write(CEGeneral& reading, VREX::CResourceValue& value, bool&) {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    reading.GetPos(x, y);
    // SetPos takes the pair, so y is fetched first and handed back as it was. Only the low 16 bits
    // of the new x count: 70000 becomes 70000 - 65536 = 4464.
    return reading.SetPos(static_cast<std::uint16_t>(value.GetInt() & 0xFFFF), y);
}

unsigned int CResExtSensorYPos::Read(const CEGeneral& reading, VREX::CResourceValue& value) const {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    reading.GetPos(x, y);
    return value.Set(static_cast<int>(y));
}
unsigned int CResExtSensorYPos::Write(CEGeneral& reading, VREX::CResourceValue& value, bool&) {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    reading.GetPos(x, y);
    // The mirror image of the x node: x is the half that goes back unchanged.
    return reading.SetPos(x, static_cast<std::uint16_t>(value.GetInt() & 0xFFFF));
}

unsigned int CResExtSensorMeasFuncType::Read(const CEGeneral& reading, VREX::CResourceValue& value) const {
    MFUNC_TYPE_T type = MFUNC_NONE;
    std::uint32_t id = 0;
    reading.GetMeasFunc(type, id);
    const char* name = CMeasureFunc::MFTypeToResName(type);
    // A type without a resource name reads as empty text, so no null pointer reaches Set.
    return value.Set(name != nullptr ? name : "");
}
// The check calls CServerResource::SetImpl by its qualified name. The override in
// CResExtSensorBase would find the reading again and call this Write once more, without end.
unsigned int CResExtSensorMeasFuncType::Write(CEGeneral& reading, VREX::CResourceValue& value, bool& changed) {
    // The node's own checks of the value come first.
    if (const unsigned int status = VREX::CServerResource::SetImpl(value, changed); status != ERR_OK) {
        // A value that fails the check leaves the reading as it was, and
        // CResExtSensorBase::SetImpl does not notify the part.
        return status;
    }
    MFUNC_TYPE_T type = MFUNC_NONE;
    std::uint32_t id = 0;
    reading.GetMeasFunc(type, id);
    // Type and id are stored as a pair, so the id fetched above goes back with the new type.
    return reading.SetMeasFunc(CMeasureFunc::ResNameToMFType(TextOf(value).c_str()), id);
}

unsigned int CResExtSensorMeasFuncId::Read(const CEGeneral& reading, VREX::CResourceValue& value) const {
    MFUNC_TYPE_T type = MFUNC_NONE;
    std::uint32_t id = 0;
    reading.GetMeasFunc(type, id);
    return value.Set(static_cast<int>(id));
}
unsigned int CResExtSensorMeasFuncId::Write(CEGeneral& reading, VREX::CResourceValue& value, bool&) {
    MFUNC_TYPE_T type = MFUNC_NONE;
    std::uint32_t id = 0;
    reading.GetMeasFunc(type, id);
    // Keeps the type and replaces the id. As with the count, a negative number wraps to a large
    // unsigned id, which reads back as the same negative number.
    return reading.SetMeasFunc(type, static_cast<std::uint32_t>(value.GetInt()));
}

// --- Building -------------------------------------------------------------------------------

void AddExtSensorNodes(VREX::CServerResource& folder, const CResExtSensorBase::Binding& binding) {
    // A new field needs its class in the header, a constructor, Read and Write above, and an entry
    // here; without the entry the node does not appear in the tree. Each node copies the binding,
    // so the caller's may be a temporary.
    VREX::CServerResource* const nodes[] = {
        new CResExtSensorActive("active", binding),
        new CResExtSensorLabel("label", binding),
        new CResExtSensorState("state", binding),
        new CResExtSensorQuantity("quantity", binding),
        new CResExtSensorAuxInfo("auxInfo", binding),
        new CResExtSensorMeasInfo("measInfo", binding),
        new CResExtSensorName("name", binding),
        new CResExtSensorId("id", binding),
        new CResExtSensorTime("time", binding),
        new CResExtSensorCount("count", binding),
        new CResExtSensorDValue("dValue", binding),
        new CResExtSensorDValueValid("dValueValid", binding),
        new CResExtSensorPrec("prec", binding),
        new CResExtSensorProtoVer("protocolVersion", binding),
        new CResExtSensorUnitPrefix("unitPrefix", binding),
        new CResExtSensorChannelIndex("channelIndex", binding),
        new CResExtSensorIsDiff("isDiff", binding),
        new CResExtSensorXPos("x", binding),
        new CResExtSensorYPos("y", binding),
        new CResExtSensorMeasFuncType("measFuncType", binding),
        new CResExtSensorMeasFuncId("measFuncId", binding),
    };
    for (VREX::CServerResource* node : nodes) {
        CSystemImagePart::AddNode(&folder, node);
    }
}
