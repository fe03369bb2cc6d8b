#pragma once
// The readings of external measurement instruments linked to the camera (meters that send a
// quantity, a value, a unit prefix and a time), as markers of the external-sensor part.
// CExtSensor is the base of every kind of reading; CEGeneral, the general reading (sensor
// type 1), is the only kind there is. A reading that carries data is an active marker.
//
// The name tables translate the quantity, aux-info and meas-info codes that files carry to
// the names the resource nodes show.

#include <cstdint>

#include "legacy/measure/CMarkerBase.h"
#include "legacy/measure/MeasureTypes.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/systemimage/CSystemImage.h"

namespace VREX {
class CServerResource;
}

// The kind of a reading, held as its marker's function type.
enum EXT_SENSOR_TYPE_T : std::uint32_t {
    ES_TYPE_NONE = 0,
    ES_TYPE_GENERAL = 1,
};

// The state of a general reading: live and grabbed as produced, the recall states as read
// from a file.
enum ES_GENERAL_STATE : std::uint32_t {
    ES_STATE_LIVE = 1,
    ES_STATE_GRABBED = 2,
    ES_STATE_RECALL_LIVE = 3,
    ES_STATE_RECALL_GRABBED = 4,
};

typedef std::int32_t ES_QUANTITY;   // index of CExtSensor::QuantityNames
typedef std::int32_t ES_AUX_INFO;   // index of CExtSensor::AuxNames
typedef std::int32_t ES_MEAS_INFO;  // index of CExtSensor::MeasNames

class CExtSensor : public CMarkerBase {
public:
    static constexpr unsigned int kNumQuantities = 93;
    static constexpr unsigned int kNumAux = 20;
    static constexpr unsigned int kNumMeas = 12;
    static const char* const QuantityNames[kNumQuantities];
    static const char* const AuxNames[kNumAux];
    static const char* const MeasNames[kNumMeas];

    // Closes the reading's node, if any.
    ~CExtSensor() override;

    // Sets type and id, makes the reading inactive and labels it with the id in decimal. With
    // a parent node the reading's node is the parent's child named by the id; when there is
    // none and `created` is given, a new index node is made, kept and handed back through
    // *created so that the caller fills it. Returns 0.
    unsigned int InitFunc(EXT_SENSOR_TYPE_T type, VREX::CServerResource* parent, CSystemImageContainer* container,
                          CSystemImage::SYSIMG_TYPE_T sysimgType, unsigned int id, VREX::CServerResource** created);

    // Unchanged: false; otherwise stores the flag, true.
    bool SetActive(bool active) override;
    // Readings keep no saved settings: 0.
    unsigned int SyncContent(const VREX::CResourcePath& prefix) override;
    // The bytes of the reading in a file entry: the record and its value.
    virtual unsigned int GetDataSize() const = 0;

    CSystemImageContainer* GetContainer() const { return mpContainer; }
    CSystemImage::SYSIMG_TYPE_T GetSysimgType() const { return mSysimgType; }
    VREX::CServerResource* GetResource() const { return mpResource; }

    // The table's name of a code; the empty name for a code outside the table.
    static const char* ESQuantityToString(ES_QUANTITY code);
    static const char* ESAuxToString(ES_AUX_INFO code);
    static const char* ESMeasInfoToString(ES_MEAS_INFO code);
    // The first code whose name is exactly the text; 0 when none is.
    static ES_QUANTITY ESStringToQuantity(const char* text);
    static ES_AUX_INFO ESStringToAux(const char* text);
    static ES_MEAS_INFO ESStringToMeasInfo(const char* text);

protected:
    CExtSensor() = default;
    // Takes the other reading's marker fields (not the list link), image link and node (one
    // reference each).
    void CopyBase(const CExtSensor& other);

    CSystemImageContainer* mpContainer = nullptr;
    CSystemImage::SYSIMG_TYPE_T mSysimgType = CSystemImage::SYSIMG_TYPE_MAIN;
    VREX::CServerResource* mpResource = nullptr;  // one open reference
};

class CEGeneral : public CExtSensor {
public:
    // Sensor names hold at most this many characters and a terminating zero.
    static constexpr unsigned int kSensorNameLength = 15;

    // The value takes the given value whole, type included (a reading read without a double
    // holds an empty value).
    CEGeneral(VREX::CServerResource* parent, CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T sysimgType,
              unsigned int id, ES_GENERAL_STATE state, ES_QUANTITY quantity, ES_AUX_INFO auxInfo, ES_MEAS_INFO measInfo,
              const char* sensorName, std::uint64_t sensorId, std::uint32_t seconds, std::uint32_t milliseconds,
              std::uint32_t count, std::uint16_t x, std::uint16_t y, MFUNC_TYPE_T measFuncType,
              std::uint32_t measFuncId, const VREX::CResourceValue& value, std::uint16_t valuePrecision, bool isDiff,
              bool valueValid, std::int32_t protocolVersion, std::int32_t unitPrefix, std::uint32_t channelIndex);

    // Another general reading's content but the list link; another marker copies nothing
    // (0x64070000).
    unsigned int CopyContent(const CMarkerBase* other) override;
    CMarkerBase* AllocCopy() const override;
    unsigned int SyncContent(const VREX::CResourcePath& prefix) override;
    // 72 plus the bytes of the value in its transparent form.
    unsigned int GetDataSize() const override;

    ES_GENERAL_STATE GetState() const { return mState; }
    ES_QUANTITY GetQuantity() const { return mQuantity; }
    ES_AUX_INFO GetAuxInfo() const { return mAuxInfo; }
    ES_MEAS_INFO GetMeasInfo() const { return mMeasInfo; }
    void GetTime(std::uint32_t& seconds, std::uint32_t& milliseconds) const;
    std::uint32_t GetCount() const { return mCount; }
    std::uint16_t GetValuePrec() const { return mValuePrecision; }
    bool GetIsDiff() const { return mIsDiff; }
    void GetMeasFunc(MFUNC_TYPE_T& type, std::uint32_t& id) const;
    std::int32_t GetProtocolVer() const { return mProtocolVersion; }
    std::int32_t GetUnitPrefix() const { return mUnitPrefix; }
    std::uint32_t GetChannelIndex() const { return mChannelIndex; }
    void GetSensor(char* name, std::uint64_t& id) const;  // name: room for 16 characters
    const char* GetSensorName() const { return mSensorName; }
    std::uint64_t GetSensorId() const { return mSensorId; }
    // The out value takes the reading's value type and value.
    void GetValue(VREX::CResourceValue& value) const;
    bool GetValueValid() const { return mValueValid; }
    void GetPos(std::uint16_t& x, std::uint16_t& y) const;

    // 0x640B0002 when the value is the held one, else 0 after storing it.
    unsigned int SetQuantity(ES_QUANTITY quantity);
    unsigned int SetAuxInfo(ES_AUX_INFO auxInfo);
    unsigned int SetMeasInfo(ES_MEAS_INFO measInfo);
    unsigned int SetState(ES_GENERAL_STATE state);
    unsigned int SetValuePrec(std::uint16_t precision);
    unsigned int SetIsDiff(bool isDiff);
    // Each differing half is stored; 0x640B0002 only when both were equal.
    unsigned int SetPos(std::uint16_t x, std::uint16_t y);
    unsigned int SetMeasFunc(MFUNC_TYPE_T type, std::uint32_t id);
    // Copies at most 15 characters and a terminating zero (null counts as empty); stores the
    // id. Returns 0; so do the setters below, which always store.
    unsigned int SetSensor(const char* name, std::uint64_t id);
    unsigned int SetTime(std::uint32_t seconds, std::uint32_t milliseconds);
    unsigned int SetCount(std::uint32_t count);
    unsigned int SetValue(const VREX::CResourceValue& value);
    unsigned int SetValueValid(bool valid);
    unsigned int SetProtocolVer(std::int32_t version);
    unsigned int SetUnitPrefix(std::int32_t prefix);
    unsigned int SetChannelIndex(std::uint32_t index);

private:
    // Fills a new reading folder with the reading's nodes (CResExtSensor.h).
    void CreateValueNodes(VREX::CServerResource* folder);

    ES_GENERAL_STATE mState = ES_STATE_LIVE;
    ES_QUANTITY mQuantity = 0;
    ES_AUX_INFO mAuxInfo = 0;
    ES_MEAS_INFO mMeasInfo = 0;
    char mSensorName[kSensorNameLength + 1] = {};
    std::uint64_t mSensorId = 0;
    std::uint32_t mSeconds = 0;
    std::uint32_t mMilliseconds = 0;
    std::uint32_t mCount = 0;
    std::uint16_t mX = 0;
    std::uint16_t mY = 0;
    MFUNC_TYPE_T mMeasFuncType = MFUNC_NONE;
    std::uint32_t mMeasFuncId = 0;
    VREX::CResourceValue mValue{0.0};
    bool mValueValid = false;
    std::uint16_t mValuePrecision = 0;
    bool mIsDiff = false;
    std::int32_t mProtocolVersion = 0;
    std::int32_t mUnitPrefix = 0;
    std::uint32_t mChannelIndex = 0;
};
