#pragma once
// The external-sensor part (part 19, "extSensors", FFF tag 0x2C): the readings of external
// instruments linked to the camera. The part always holds eight general readings (ids 1 to
// 8); a reading that carries data is active. Only the readings change between records; the
// reading objects live from Init to Unload.
//
// The block (revision 256 written, 256 to 511 read), in the writer's byte order (a byte-order
// word of 256 means the other order; every field is then converted by its width, labels as
// 4-byte characters):
//   header (8 bytes): byte-order word 1, header length 8, entry-header length 16, reserved;
//   per active general reading: entry header (16 bytes: entry length (0 in the last entry),
//   revision 257, data length 72 + value length, label length, reserved, sensor type 1,
//   sensor id, reserved), the 72-byte reading record, the value's bytes (8 for a double),
//   and the label (4-byte characters, a zero, padded to 8).
// Every header, record, value and label is bounded by the block's end before it is read; one
// that runs past the end refuses the whole block (0x64070000) and leaves the part unchanged,
// since the block is parsed before the merge. An entry length (the offset of the next entry)
// that runs past the end only ends the walk: that entry and those before it are kept. A
// reading's double is taken only when the entry's data length covers it. Entries the part
// skips (other sensor types or major revisions, beyond the eighth reading) are carried: the
// block is written back as it came while the part's own block is still the one it made right
// after reading it.
//
// The part takes no lock: its callers hold the image's lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "legacy/systemimage/CExtSensor.h"
#include "legacy/systemimage/CSystemImagePart.h"

class CMarkerBaseList;

class CExternalSensorData : public CSystemImagePart {
public:
    // The block revision written.
    static constexpr unsigned int kBlockRevision = 256;
    // Entry revision by sensor type.
    static const std::uint16_t mExtSensRev[3];

    CExternalSensorData();
    // Unloads a part that is still initialised.
    ~CExternalSensorData() override;

    // The base initialisation; the number of general readings becomes 8 when it is still 0;
    // with a part node, the folder "general"; then the readings with ids 1 to that number,
    // inactive, with a double value 0.0 and precision 1. Returns the status of the part's
    // standard nodes (0 without a node).
    unsigned int Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node, unsigned int queueId,
                      const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer, CSystemImage* image,
                      CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type) override;
    // Releases the readings (and the pushed copy) and closes "general". Returns 0.
    unsigned int Unload() override;

    CMarkerBaseList* GetExtSensorList() const { return mpReadings.get(); }
    // The reading of that type and id with its active flag; null (active untouched) when
    // there is none.
    CExtSensor* GetExtSensor(EXT_SENSOR_TYPE_T type, unsigned int id, bool& active) const;
    CEGeneral* GetGeneralExtSens(unsigned int id, bool& active) const;

    // The revision and byte size of the block the part writes; present when there is one.
    // 0x64070000 without a list.
    unsigned int GetDataBlockInfo(unsigned int& revision, unsigned int& size, bool& present) const;
    // Writes the block (the value takes the bytes); 0x640D0000 and the value left alone when
    // no reading is active (and nothing is carried).
    unsigned int ExtractDataBlock(VREX::CResourceValue& block, unsigned int revision,
                                  CSystemImage::EXTRACT_STATE_T state) override;
    // Reads a block (see the file comment): 0; a block of no bytes changes nothing (0: taken by
    // copy, a value holds no data only when it holds no bytes); 0x64070000 for a revision
    // outside 256..511 or a malformed block; the value's
    // status when it cannot be read. The part is unchanged on failure.
    unsigned int InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T lockNotify) override;
    // Push copies the readings aside; Pop makes the copy the readings again (0x64090000
    // unless pushed).
    unsigned int Push() override;
    unsigned int Pop() override;
    // Deactivates every reading. Returns 0.
    unsigned int SetInvalid() override;

    // The maximum number of readings of a sensor type (0 to 2).
    static std::uint16_t GetSensorCount(EXT_SENSOR_TYPE_T type);

private:
    // The maximum number of readings of each sensor type, shared by every image of the process.
    static std::atomic<std::uint16_t> mNumFun[3];
    class BlockReader;

    // The block the part writes from its own readings; empty when none is active.
    std::vector<std::uint8_t> BuildBlock() const;

    std::unique_ptr<CMarkerBaseList> mpReadings;
    std::unique_ptr<CMarkerBaseList> mpPushedReadings;
    VREX::CServerResource* mpGeneralNode = nullptr;  // open
    sysimg::detail::CarriedRecord mCarried;
    sysimg::detail::CarriedRecord mPushedCarried;
};
