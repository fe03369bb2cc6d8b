/*
 * Keeps readings from sensors, each with a quantity, value, time, position and source, and ties a
 * reading to a numbered folder in the resource tree. Construction sets the shared fields first,
 * opening or creating that folder, then fills in the reading and hangs the value nodes below a
 * folder it has just made. A reading holds one open reference to its folder; copying swaps that
 * reference and destruction closes it. Three name tables translate between numeric codes and text.
 * Part of the setters tell a changed value from an unchanged one by their result, the others
 * simply store. Nothing here takes a lock.
 */
#include "legacy/systemimage/CExtSensor.h"

#include <cstring>
#include <cwchar>
#include <memory>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CResourcePath.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/systemimage/CResExtSensor.h"

// The position in the table is the code, so an entry may be added at the end but not inserted or
// removed: TEMPERATURE is 13, and the empty entry after it keeps 14 occupied so that TIME stays
// 15. An empty entry is a code without a name.
const char* const CExtSensor::QuantityNames[kNumQuantities] = {
    "", "CURRENT", "VOLTAGE", "RESISTANCE", "REACTANCE", "IMPEDANCE", "CONDUCTANCE", "CAPACITANCE", "INDUCTANCE",
    "EL_FIELD", "MAG_FIELD", "MAG_FLUX", "CHARGE", "TEMPERATURE", "",
    // 15 to 43
    "TIME", "FREQUENCY", "MASS", "FORCE", "PRESSURE", "MOMENTUM", "TORQUE", "SPEED", "ACCELERATION", "ENERGY",
    "POWER", "ENTHALPY", "RELHUMIDITY", "ABSHUMIDITY", "RELMOISTURE", "DISTANCE", "ANGLE", "RADIOACTIVITY",
    "RAD_EXPOSURE", "RAD_ABS_DOSE", "RAD_EQ_DOSE", "MASS-MASSFRAC", "MASS-VOLFRAC", "VOL-VOLFRAC", "RAD_FLUX",
    "LUM_FLUX", "LUM_INTENSITY", "ILLUMINANCE", "POWER FACTOR", "", "",
    // 46 to 92
    "ADMITTANCE", "RPM", "DUTYCYCLE", "TEST VOLTAGE", "POLAR_INDEX", "DAR", "EBOND_TEST_VOLT", "EBOND_TEST", "20MA",
    "PHASE", "HARMONIC LEV", "HARMONIC THD", "CREST", "QUALITY FACTOR", "DISSIPATION", "ESR", "AC_TESTER_LOAD",
    "AC_TESTER_UNLOAD_VOLT", "AC_TESTER_LOAD_VOLT", "AC_TESTER_DROP", "RECEPTACLE_TEST", "AFCI", "GFCI",
    "GFCI_TRIP_CURR", "GFCI_TRIP_TIME", "EDP_TRIP_CURR", "NEUTRAL_GROUND", "HOT_IMPEDANCE", "NEUTRAL_IMPEDANCE",
    "GROUND_IMPEDANCE", "SHORT_CIRC_CURRENT", "EMISSIVITY", "RESMOISTURE", "GROUP", "CAPMOISTURE", "SOILMOISTURE",
    "AREA", "VOLUME", "EMFFREQ", "EMFSTRENGTH", "WEIGHT", "IRRADIANCE", "BEARING", "PITCH", "LATITUDE", "LONGITUDE",
    "ALTITUDE",
};

// Indexed by code like the quantities; the two empty entries after EXT hold codes 5 and 6, so that
// DEW stays 7.
const char* const CExtSensor::AuxNames[kNumAux] = {
    "", "DC", "AC", "INT", "EXT", "", "", "DEW", "AIR", "IR", "K", "COND", "DB", "WB", "WME", "AC+DC", "VFD", "THD",
    "PF", "WGBT",
};

const char* const CExtSensor::MeasNames[kNumMeas] = {
    "", "MIN", "MAX", "PEAKMIN", "PEAKMAX", "PEAKTOPEAK", "MEAN", "RMS", "MEDIAN", "ALARM", "HOLD", "ERROR",
};

namespace {

// The folder of a reading below "general": an index of numbered instances.
constexpr unsigned int kReadingNodeAttr = 0x80044000u;

// Turns a code into its table text. A code outside the table, negative ones included, yields entry
// 0, the empty text, so callers get no error for an unknown code.
template <unsigned int N>
const char* NameOf(const char* const (&table)[N], std::int32_t code) {
    // The sign is tested before the cast; a negative code would otherwise turn into a huge
    // unsigned number.
    return code >= 0 && static_cast<unsigned int>(code) < N ? table[code] : table[0];
}

// Searches the table from the front for an exact, case-sensitive match and answers its index; null
// or unknown text gives 0. Empty text stops at entry 0, so unnamed codes do not survive a round
// trip: auxiliary code 5 becomes "" and comes back as 0, while "AC" comes back as 2.
template <unsigned int N>
std::int32_t CodeOf(const char* const (&table)[N], const char* text) {
    for (unsigned int code = 0; text != nullptr && code < N; ++code) {
        if (std::strcmp(table[code], text) == 0) {
            return static_cast<std::int32_t>(code);
        }
    }
    return 0;
}

// Stores value in field; 0x640B0002 when it was there already.
template <typename T>
unsigned int StoreChanged(T& field, const T& value) {
    if (field == value) {
        return ERR_NO_CHANGE;
    }
    field = value;
    return ERR_OK;
}

}  // namespace

// --- CExtSensor -------------------------------------------------------------------------------

CExtSensor::~CExtSensor() {
    if (mpResource != nullptr) {
        mpResource->Close();
        mpResource = nullptr;
    }
}

// Sets the fields shared by all readings and links the reading to the child of parent named by id.
// An existing child is opened and reused; a missing one is made only when the caller passes
// created. That pointer receives a node only if this call made it, which tells the caller that the
// folder is still empty. The result is ERR_OK on every path, even when the child could not be
// added; the reading then simply has no node.
unsigned int CExtSensor::InitFunc(EXT_SENSOR_TYPE_T type, VREX::CServerResource* parent,
                                  CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T sysimgType,
                                  unsigned int id, VREX::CServerResource** created) {
    mFuncType = type;
    mId = id;
    mActive = false;
    mpContainer = container;
    mSysimgType = sysimgType;
    wchar_t label[kLabelLength + 1];
    // The default label is the id in decimal; 11 characters fit the largest 32-bit id, 4294967295,
    // and its terminator.
    std::swprintf(label, 11, L"%u", id);
    SetLabel(label);
    if (created != nullptr) {
        *created = nullptr;
    }
    if (parent == nullptr) {
        return ERR_OK;
    }
    VREX::CResource* child = nullptr;
    if (parent->OpenChild(VREX::CResourcePath(id), &child, nullptr) == ERR_OK && child != nullptr) {
        mpResource = static_cast<VREX::CServerResource*>(child);  // keeps the open reference
        return ERR_OK;
    }
    if (created == nullptr) {
        return ERR_OK;
    }
    auto node = std::make_unique<VREX::CServerResource>(VREX::CResourcePath(id), VREX::CResource::RES_TYPE_INDEX,
                                                        kReadingNodeAttr);
    // On success the tree has the node, so the unique_ptr must let go of it; on failure it still
    // owns the node and deletes it.
    if (parent->AddChild(node.get(), nullptr) == ERR_OK) {
        mpResource = node.release();
        // Takes the reading's own reference, which the destructor closes. The path above needs no
        // such call because OpenChild already opened the node.
        mpResource->Open();
        *created = mpResource;
    }
    return ERR_OK;
}

bool CExtSensor::SetActive(bool active) {
    if (active == mActive) {
        return false;
    }
    mActive = active;
    return true;
}

unsigned int CExtSensor::SyncContent(const VREX::CResourcePath&) {
    return ERR_OK;
}

// Copies identity as well as state: id, owner, label and container are overwritten, so afterwards
// this reading stands for the same folder as the other one.
void CExtSensor::CopyBase(const CExtSensor& other) {
    mFuncType = other.mFuncType;
    mId = other.mId;
    mOwnerType = other.mOwnerType;
    mOwnerId = other.mOwnerId;
    std::memcpy(mLabel, other.mLabel, sizeof mLabel);
    mActive = other.mActive;
    mpContainer = other.mpContainer;
    mSysimgType = other.mSysimgType;
    // One reference per holder: the node is opened again only when it changes, so a merge that
    // copies a reading sharing its folder leaks no reference on every insert.
    if (other.mpResource != mpResource) {
        if (mpResource != nullptr) {
            mpResource->Close();
        }
        mpResource = other.mpResource;
        if (mpResource != nullptr) {
            mpResource->Open();
        }
    }
}

const char* CExtSensor::ESQuantityToString(ES_QUANTITY code) {
    return NameOf(QuantityNames, code);
}
const char* CExtSensor::ESAuxToString(ES_AUX_INFO code) {
    return NameOf(AuxNames, code);
}
const char* CExtSensor::ESMeasInfoToString(ES_MEAS_INFO code) {
    return NameOf(MeasNames, code);
}
ES_QUANTITY CExtSensor::ESStringToQuantity(const char* text) {
    return CodeOf(QuantityNames, text);
}
ES_AUX_INFO CExtSensor::ESStringToAux(const char* text) {
    return CodeOf(AuxNames, text);
}
ES_MEAS_INFO CExtSensor::ESStringToMeasInfo(const char* text) {
    return CodeOf(MeasNames, text);
}

// --- CEGeneral --------------------------------------------------------------------------------

CEGeneral::CEGeneral(VREX::CServerResource* parent, CSystemImageContainer* container,
                     CSystemImage::SYSIMG_TYPE_T sysimgType, unsigned int id, ES_GENERAL_STATE state,
                     ES_QUANTITY quantity, ES_AUX_INFO auxInfo, ES_MEAS_INFO measInfo, const char* sensorName,
                     std::uint64_t sensorId, std::uint32_t seconds, std::uint32_t milliseconds, std::uint32_t count,
                     std::uint16_t x, std::uint16_t y, MFUNC_TYPE_T measFuncType, std::uint32_t measFuncId,
                     const VREX::CResourceValue& value, std::uint16_t valuePrecision, bool isDiff, bool valueValid,
                     std::int32_t protocolVersion, std::int32_t unitPrefix, std::uint32_t channelIndex) {
    // Stays null when the folder already existed or there is no parent, so value nodes are not
    // added a second time to a folder in use.
    VREX::CServerResource* folder = nullptr;
    // Has to come before CreateValueNodes, which binds the nodes with the id, container and image
    // type set here.
    InitFunc(ES_TYPE_GENERAL, parent, container, sysimgType, id, &folder);
    mState = state;
    mQuantity = quantity;
    mAuxInfo = auxInfo;
    mMeasInfo = measInfo;
    SetSensor(sensorName, sensorId);
    mSeconds = seconds;
    mMilliseconds = milliseconds;
    mCount = count;
    mX = x;
    mY = y;
    mMeasFuncType = measFuncType;
    mMeasFuncId = measFuncId;
    mValue = value;
    mValuePrecision = valuePrecision;
    mIsDiff = isDiff;
    mValueValid = valueValid;
    mProtocolVersion = protocolVersion;
    mUnitPrefix = unitPrefix;
    mChannelIndex = channelIndex;
    // The folder stays open: the reading holds it as its node and closes it in its destructor or
    // on a copy, and a folder closed here would be closed once more there.
    if (folder != nullptr) {
        CreateValueNodes(folder);
    }
}

void CEGeneral::CreateValueNodes(VREX::CServerResource* folder) {
    // The binding carries the reading's type, id, container and image type, but no pointer to this
    // object.
    AddExtSensorNodes(*folder, CResExtSensorBase::Binding{ES_TYPE_GENERAL, Id(), mpContainer, mSysimgType});
}

// Takes over everything from another general reading, its node and id included. Null or a reading
// of another class fails the cast and gives ERR_BAD_DATA before any field is touched.
unsigned int CEGeneral::CopyContent(const CMarkerBase* other) {
    const auto* general = dynamic_cast<const CEGeneral*>(other);
    if (general == nullptr) {
        return ERR_BAD_DATA;
    }
    if (general == this) {
        return ERR_OK;
    }
    CopyBase(*general);
    mState = general->mState;
    mQuantity = general->mQuantity;
    mAuxInfo = general->mAuxInfo;
    mMeasInfo = general->mMeasInfo;
    std::memcpy(mSensorName, general->mSensorName, sizeof mSensorName);
    mSensorId = general->mSensorId;
    mSeconds = general->mSeconds;
    mMilliseconds = general->mMilliseconds;
    mCount = general->mCount;
    mX = general->mX;
    mY = general->mY;
    mMeasFuncType = general->mMeasFuncType;
    mMeasFuncId = general->mMeasFuncId;
    mValue = general->mValue;
    mValueValid = general->mValueValid;
    mValuePrecision = general->mValuePrecision;
    mIsDiff = general->mIsDiff;
    mProtocolVersion = general->mProtocolVersion;
    mUnitPrefix = general->mUnitPrefix;
    mChannelIndex = general->mChannelIndex;
    return ERR_OK;
}

// Builds a blank reading without a parent, so the constructor leaves the tree alone, then lets
// CopyContent fill every field and open a reference of its own to the same node. The caller owns
// the result.
CMarkerBase* CEGeneral::AllocCopy() const {
    auto* copy = new CEGeneral(nullptr, nullptr, CSystemImage::SYSIMG_TYPE_MAIN, 0, ES_STATE_LIVE, 0, 0, 0, "", 0, 0, 0,
                               0, 0, 0, MFUNC_NONE, 0, VREX::CResourceValue(0.0), 0, false, false, 0, 0, 0);
    copy->CopyContent(this);
    return copy;
}

unsigned int CEGeneral::SyncContent(const VREX::CResourcePath&) {
    return ERR_OK;
}

// A fixed 72 bytes plus the length of the value in transparent form: a value of 8 bytes gives 80.
// If the conversion fails, only the 72 are counted.
unsigned int CEGeneral::GetDataSize() const {
    char* bytes = nullptr;
    unsigned int length = 0;
    if (mValue.GetAsTransparent(&bytes, length, VREX::CResourceValue::COPY_TYPE_COPY) != ERR_OK) {
        length = 0;
    }
    // COPY_TYPE_COPY hands over an array that has to be freed here; deleting null is harmless when
    // none was made.
    delete[] bytes;
    return 72 + length;
}

void CEGeneral::GetTime(std::uint32_t& seconds, std::uint32_t& milliseconds) const {
    seconds = mSeconds;
    milliseconds = mMilliseconds;
}

void CEGeneral::GetMeasFunc(MFUNC_TYPE_T& type, std::uint32_t& id) const {
    type = mMeasFuncType;
    id = mMeasFuncId;
}

// Copies the whole name array, whatever the length of the name, so the caller's buffer must be at
// least as large as mSensorName. Pass null to get the id alone.
void CEGeneral::GetSensor(char* name, std::uint64_t& id) const {
    if (name != nullptr) {
        std::memcpy(name, mSensorName, sizeof mSensorName);
    }
    id = mSensorId;
}

void CEGeneral::GetValue(VREX::CResourceValue& value) const {
    // Hands out the stored value even while mValueValid is false; the caller has to check that
    // flag separately.
    value = mValue;
}

void CEGeneral::GetPos(std::uint16_t& x, std::uint16_t& y) const {
    x = mX;
    y = mY;
}

// This setter and those down to SetMeasFunc answer ERR_NO_CHANGE when the value was already
// stored. That code is not ERR_OK, so a caller must not take it for a failure.
unsigned int CEGeneral::SetQuantity(ES_QUANTITY quantity) {
    return StoreChanged(mQuantity, quantity);
}
unsigned int CEGeneral::SetAuxInfo(ES_AUX_INFO auxInfo) {
    return StoreChanged(mAuxInfo, auxInfo);
}
unsigned int CEGeneral::SetMeasInfo(ES_MEAS_INFO measInfo) {
    return StoreChanged(mMeasInfo, measInfo);
}
unsigned int CEGeneral::SetState(ES_GENERAL_STATE state) {
    return StoreChanged(mState, state);
}
unsigned int CEGeneral::SetValuePrec(std::uint16_t precision) {
    return StoreChanged(mValuePrecision, precision);
}
unsigned int CEGeneral::SetIsDiff(bool isDiff) {
    return StoreChanged(mIsDiff, isDiff);
}

unsigned int CEGeneral::SetPos(std::uint16_t x, std::uint16_t y) {
    // Both stores run before the results are compared. Joined in one && expression, a changed x
    // would skip the store of y. Moving from (5, 7) to (5, 9) leaves x unchanged, stores y and
    // answers ERR_OK.
    const unsigned int a = StoreChanged(mX, x);
    const unsigned int b = StoreChanged(mY, y);
    return a == ERR_NO_CHANGE && b == ERR_NO_CHANGE ? ERR_NO_CHANGE : ERR_OK;
}

unsigned int CEGeneral::SetMeasFunc(MFUNC_TYPE_T type, std::uint32_t id) {
    // As in SetPos, both fields are stored first; a new type with the same id still counts as a
    // change.
    const unsigned int a = StoreChanged(mMeasFuncType, type);
    const unsigned int b = StoreChanged(mMeasFuncId, id);
    return a == ERR_NO_CHANGE && b == ERR_NO_CHANGE ? ERR_NO_CHANGE : ERR_OK;
}

// Clears the array, then copies at most kSensorNameLength characters, so a longer name is cut and
// no rest of the old one remains. Null leaves the name empty. The text must not lie in mSensorName
// itself, as it is wiped before the copy.
unsigned int CEGeneral::SetSensor(const char* name, std::uint64_t id) {
    std::memset(mSensorName, 0, sizeof mSensorName);
    if (name != nullptr) {
        std::strncpy(mSensorName, name, kSensorNameLength);
    }
    mSensorId = id;
    return ERR_OK;
}

// From here on the setters store without comparing and answer ERR_OK even for an equal value.
// Milliseconds are kept as given, with no carry into seconds: 1500 stays 1500.
unsigned int CEGeneral::SetTime(std::uint32_t seconds, std::uint32_t milliseconds) {
    mSeconds = seconds;
    mMilliseconds = milliseconds;
    return ERR_OK;
}
unsigned int CEGeneral::SetCount(std::uint32_t count) {
    mCount = count;
    return ERR_OK;
}
// Leaves mValueValid as it was; a caller that stores a first usable value must also call
// SetValueValid.
unsigned int CEGeneral::SetValue(const VREX::CResourceValue& value) {
    mValue = value;
    return ERR_OK;
}
unsigned int CEGeneral::SetValueValid(bool valid) {
    mValueValid = valid;
    return ERR_OK;
}
unsigned int CEGeneral::SetProtocolVer(std::int32_t version) {
    mProtocolVersion = version;
    return ERR_OK;
}
unsigned int CEGeneral::SetUnitPrefix(std::int32_t prefix) {
    mUnitPrefix = prefix;
    return ERR_OK;
}
unsigned int CEGeneral::SetChannelIndex(std::uint32_t index) {
    mChannelIndex = index;
    return ERR_OK;
}
