#pragma once
// The measurement-result part (part 4, FFF tag 0x25): writes the current results of the
// image's active measurement functions into the result record, reads such a record back into
// a pool of result functions (one spot result and one box result per pool slot), and puts the
// record into a radiometric JPEG's EXIF maker data (GenerateEXIF).
//
// Record (revision 0x105; every field in the writer's byte order, written little-endian):
//   header: six uint16 {byte-order mark 1 (0x0100 read means the other order), header size
//     12, entry header size 36, 0, 0, 0};
//   entries back to back: twelve uint16 {entry size 36 + data (0 in the last), revision, data
//     size, 0, 0, type, id, owner type, owner id, calc mask, priority, local parameter mask}
//     and three float32 {emissivity, distance, reflected temperature}, then the data:
//     spot (16): value K, signal, state, raw result, 0;
//     box, circle, line, polyline (88): value, max, min (float32 K, uint32 signal, uint32
//       state each), max x, y and min x, y (uint16), avg, sdev, median (as value), isotherm
//       coverage (uint16), raw result (uint16), coverage state (uint32);
//     isotherm (24): high and low limit (K, signal, state); difference (8): K, state.
//
// The writer takes the functions owner first from a local order and never reorders the
// image's list. An owner need only be in the list (inactive or of a type not written is
// enough); a function is left out when its owner is missing from the list or left out itself,
// or when it is in a cycle of owners. The block is sized for every active function of a
// written type: one left out leaves its room zero-filled after the last entry. The reader
// bounds every size by what is left of the block; a misfit ends the walk without a word, and
// the pool is always brought up to date. States of 8 or more read as 0; temperatures are taken
// as stored, with their states.
//
// The part's default visibility (0x34) does not match the store road's masks, so a saved FFF
// file does not carry the record; a JPEG writer puts it into the EXIF maker data.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "legacy/measure/MeasureTypes.h"
#include "legacy/systemimage/CSystemImagePart.h"

class CMarkerBaseList;
class CMeasureFuncResult;

class CMeasureResult : public CSystemImagePart {
public:
    static constexpr unsigned int kRecordRevision = 261;
    // The capacity of the EXIF record's maker buffer; a record must be shorter.
    static constexpr unsigned int kExifCapacity = 1024;
    // Result data size of an entry by function type.
    static const std::uint16_t mMeasDataSize[kNumMFuncTypes];

    CMeasureResult();
    // Unloads a part that is still initialised.
    ~CMeasureResult() override;

    // Builds the pool: spot results 1 .. n and box results 1 .. m by the process-wide counts.
    unsigned int Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node, unsigned int queueId,
                      const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer, CSystemImage* image,
                      CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type) override;
    // Deletes the pool and the pushed copy. Returns 0.
    unsigned int Unload() override;
    // Deactivates every result function (a new image starts without results). Returns 0.
    unsigned int SetInvalid() override;
    // Reads a record into the pool: 0; 0x64070000 for no bytes or a revision outside
    // 0x100..0x1FF; the value's status when it is not transparent.
    unsigned int InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T lockNotify) override;
    // Writes the record of the live functions of the image's measurement data part (the value
    // takes the bytes); 0x64070000 without that part or its list.
    unsigned int ExtractDataBlock(VREX::CResourceValue& block, unsigned int revision,
                                  CSystemImage::EXTRACT_STATE_T state) override;
    // Revision 261 and the record's size; 0x64070000 (size 12) without the measurement data.
    unsigned int GetDataBlockInfo(unsigned int& revision, unsigned int& size, bool& present);
    // Copies the record into the EXIF record's maker buffer (its length in makerBlobLength):
    // 0x64040000 and nothing stored for a record of 1024 bytes or more.
    unsigned int GenerateEXIF(_exif_data_t& exif, CSystemImage::EXTRACT_TYPE_T type,
                              CSystemImage::EXTRACT_STATE_T state) override;
    // Push mirrors the pool into a pushed copy; Pop makes it the pool again (0x64090000 when
    // nothing was pushed).
    unsigned int Push() override;
    unsigned int Pop() override;

    CMarkerBaseList* GetMFuncList() const { return mpResults.get(); }
    // The result function of that type and id; null when there is none.
    CMeasureFuncResult* GetMFunc(MFUNC_TYPE_T type, unsigned int id) const;

    // Raises the number of result slots of a function type (0 to 13) to count; never lowers
    // it; other types are ignored. Safe from any thread.
    static void SetMFuncCount(MFUNC_TYPE_T type, std::uint16_t count);
    static std::uint16_t GetMFuncCount(MFUNC_TYPE_T type);

private:
    // The pool size per function type, shared by every image of the process.
    static std::atomic<std::uint16_t> mNumFun[kNumMFuncTypes];
    // The record of the image's live functions; false without the measurement data part.
    bool Build(std::vector<std::uint8_t>& bytes) const;

    std::unique_ptr<CMarkerBaseList> mpResults;
    std::unique_ptr<CMarkerBaseList> mpPushed;
    // The group node of that name below the part node (opened), made when missing; null without
    // a part node or a pool.
    static VREX::CServerResource* OpenGroup(VREX::CServerResource* part, const char* name, unsigned int count);

    VREX::CServerResource* mpSpotGroup = nullptr;  // nodes of the resource tree; null without one
    VREX::CServerResource* mpBoxGroup = nullptr;
};
