#pragma once
// The gimbal part (part 27, "gimbal", FFF tag 0x34): the attitude of the camera's gimbal and of
// the carrier that flies it, as one fixed 40-byte record of revision 100 in host byte order.
// The system image initialises it when the capability "system.externalSensors" exists.
//
// A record longer than 40 bytes is refused with 0x64070000 and the part keeps the record it
// has. Any other record clears the part first: one that is empty or of a revision outside 100
// to 199 is then refused with 0x64070000 and leaves a zero record (the system image writes a
// refused record back in its place). A shorter record fills the start of the record; the
// fields it does not reach are 0.
//
// The part takes no lock: its callers hold the image lock.

#include <cstddef>
#include <cstdint>

#include "legacy/systemimage/CSystemImagePart.h"

typedef struct _gimbal_data_t {
    float absoluteAltitude;
    float relativeAltitude;
    float gimbalRollDegree;
    float gimbalYawDegree;
    float gimbalPitchDegree;
    float flightRollDegree;   // the carrier's attitude
    float flightYawDegree;
    float flightPitchDegree;
    std::uint16_t camReverse;
    std::uint16_t gimbalReverse;
    std::uint16_t rtkFlag;
    std::uint16_t dataValid;
} GIMBAL_DATA_T;

static_assert(sizeof(GIMBAL_DATA_T) == 40, "the gimbal record is 40 bytes");
static_assert(offsetof(GIMBAL_DATA_T, camReverse) == 32 && offsetof(GIMBAL_DATA_T, dataValid) == 38,
              "gimbal record layout");

// The description of GIMBAL_DATA_T (every field writable).
extern const SI_STRUCT_METADATA_T META_GIMBAL_DATA[];

class CGimbalData : public CSystemImagePart {
public:
    static constexpr std::uint32_t kRevision = 100;

    // Base initialisation, the standard nodes and the "gimbalData" field nodes; the first
    // failure is returned.
    unsigned int Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node, unsigned int queueId,
                      const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer, CSystemImage* image,
                      CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type) override;
    unsigned int Unload() override;
    // Takes a record of at most 40 bytes and revision 100 to 199 (no byte-order conversion).
    // A longer one: 0x64070000 and the record does not change; an empty one or one of another
    // revision: 0x64070000 with the record cleared.
    unsigned int InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T lockNotify) override;
    // A copy of the 40 bytes at revision 100, whatever revision is asked.
    unsigned int ExtractDataBlock(VREX::CResourceValue& block, unsigned int revision,
                                  CSystemImage::EXTRACT_STATE_T state) override;
    void* GetDataBlockBasePtr() override { return &mGimbal; }
    std::size_t GetDataBlockSize() override { return sizeof mGimbal; }
    // Clears the record. 0.
    unsigned int SetInvalid() override;
    unsigned int Push() override;
    // 0x64090000 unless pushed.
    unsigned int Pop() override;
    // "GIMBAL_DATA_T {", the fields one level deeper, "};".
    unsigned int PrintData(unsigned int level, PRINT_FUNC_T print) override;
    using CSystemImagePart::PrintData;

    const GIMBAL_DATA_T& GetGimbal() const { return mGimbal; }

private:
    GIMBAL_DATA_T mGimbal{};
    GIMBAL_DATA_T mPushedGimbal{};
    VREX::CServerResource* mpGimbalNode = nullptr;  // "gimbalData", open until Unload; null without a tree
};
