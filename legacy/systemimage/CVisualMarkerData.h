#pragma once
// The visual and infrared marker parts (parts 9 "visualMarkers" and 10 "irMarkers", FFF tags
// 0x26 and 0x27): drawn spots, arrows and boxes (CVisualMarker) whose coordinates refer to the
// visual or the infrared image.
//
// The set of markers is fixed at Init: the configuration gives the number per kind (shared by
// the process, mNumFun) and a marker is made for every slot, inactive. A record only changes
// those markers: its entries update the markers of their kind in record order (ids are
// renumbered from 1), every other marker becomes inactive.
//
// Record (revision 256; 256 to 511 are read), 16-bit fields in the writer's byte order: the
// block head {byteOrder 1, headerSize 8, funcHeaderSize 16, 0}, then one entry per active
// marker: {entrySize (0 in the last), revision 256, dataSize, labelSize, extOffset,
// funcType, funcId, 0}, the position (spot x, y; arrow x1, y1, x2, y2, end1, end2; box x, y,
// width, height), the label as 32-bit characters padded with zeros ((4 x length + 8) rounded
// down to a multiple of 8 bytes) and one colour record {1, 0, R, G, B, 0}. Entries, labels and
// extension records are read only inside the block. Coordinates are written mapped back
// through the stored rescale factor and offsets; a marker outside the valid area is left out
// (an arrow with one end inside is written with its ends clamped); with every active marker
// left out the record is its block header alone, and without an active marker none is written.
//
// The part keeps the record it took (bytes and revision) and writes it back unchanged for as
// long as the record it would build equals the one it would have built right after the
// insert, so that entries it passed over are not lost on open -> save; a change of a marker
// (through a setter, a node or Pop) makes it write its own record. SetInvalid drops the kept
// record.
//
// The part takes no lock: its callers (and the marker nodes) hold the image lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "legacy/measure/CMarkerBase.h"
#include "legacy/platform/CText.h"
#include "legacy/platform/CVrexRect.h"
#include "legacy/systemimage/CSystemImagePart.h"
#include "legacy/systemimage/CVisualMarker.h"

class CVisualMarkerData : public CSystemImagePart {
public:
    static constexpr std::uint32_t kRevision = 256;
    static constexpr unsigned int kNumKinds = 4;
    // Bytes of position data in a record entry, by kind (index 0: no kind).
    static const std::uint16_t mVisualMarkerDataSize[kNumKinds];
    // Entry revision written, by kind.
    static const std::uint16_t mVisualMarkerRev[kNumKinds];

    CVisualMarkerData();
    ~CVisualMarkerData() override;

    // The plain part initialisation: the base initialisation only.
    using CSystemImagePart::Init;
    // Initialises the part with the sub-path of its configuration ("visualMarkers" or
    // "irMarkers"), the rectangle of its coordinates and the rectangle of the record's
    // coordinates: registers the configuration (unless the image ignores it), reads the marker
    // counts of the capabilities, makes the markers (and, with a part node, the group and
    // marker nodes) and the standard nodes. The status of CreatePart.
    unsigned int Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node, unsigned int queueId,
                      const char* subPath, const VREX::CVrexRect& rect, const VREX::CVrexRect& rect2,
                      CSystemImage* image, CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type);
    // Releases the markers and closes the group nodes.
    unsigned int Unload() override;
    // A record of revision 256 to 511 and at least its 8-byte head; anything else 0x64070000
    // (logged) and the markers do not change.
    unsigned int InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T lockNotify) override;
    // The kept record while it stands, else the part's own record at revision 256;
    // 0x640D0000 when no marker is active.
    unsigned int ExtractDataBlock(VREX::CResourceValue& block, unsigned int revision,
                                  CSystemImage::EXTRACT_STATE_T state) override;
    // The kept record's size while it stands, else the block header and an entry for every
    // active marker (a written record is shorter by the markers it leaves out), with revision
    // 256 (or the kept one) and present true when not 0; 0x64070000 without a marker list.
    unsigned int GetDataBlockInfo(unsigned int& revision, unsigned int& size, bool& present);
    // Push brings the pushed copy of the markers in line with them; Pop makes that copy the
    // current markers (0x64090000 unless pushed) and drops the kept record.
    unsigned int Push() override;
    unsigned int Pop() override;
    // Every marker inactive; the kept record is dropped. 0.
    unsigned int SetInvalid() override;
    // Only for the visual pixels part (6): every active marker is rescaled, and with rescaling
    // active the factor and offsets are kept for writing. A factor that is not finite and
    // positive is refused (0x64070001) and nothing changes. 0 otherwise.
    unsigned int SetRescaleFactor(CSystemImage::SYSIMG_PART_NAME_T part, double factor, int xOffset,
                                  int yOffset) override;
    // Passed to every active marker (which do not turn); 0.
    unsigned int SetRotate(int angle) override;
    unsigned int SetFlip(int flip) override;

    // The marker of that kind and id with its active flag; null when there is none.
    CVisualMarker* GetVMarker(std::uint32_t kind, std::uint32_t id, bool& active) const;
    CVSpot* GetVSpot(std::uint32_t id, bool& active) const;
    CVArrow* GetVArrow(std::uint32_t id, bool& active) const;
    CVBox* GetVBox(std::uint32_t id, bool& active) const;
    const CMarkerBaseList* GetMarkerList() const { return mpMarkers.get(); }

    // The process-wide number of markers of a kind (0 until configured); Init reads it from
    // the capabilities.
    static std::uint16_t GetNumFun(std::uint32_t kind);
    static void SetNumFun(std::uint32_t kind, std::uint16_t count);

    const CText& GetSubPath() const { return mSubPath; }
    const VREX::CVrexRect& GetRect() const { return mRect; }
    double GetRescaleFactor() const { return mRescaleFactor; }
    bool IsRescaleActive() const { return mRescaleActive; }

private:
    // The number of markers of each kind, shared by every image of the process.
    static std::atomic<std::uint16_t> mNumFun[kNumKinds];
    void RegisterConfiguration(CSystemImage* image) const;
    void ReadCountsFromCapabilities() const;
    void CreateMarkers(CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type);
    void CloseGroupNodes();
    // The group node of a kind (1 to 3).
    VREX::CServerResource*& GroupNode(unsigned int kind);
    // The record the markers give now; empty when no entry would be written.
    std::vector<std::uint8_t> BuildRecord() const;

    std::unique_ptr<CMarkerBaseList> mpMarkers;
    std::unique_ptr<CMarkerBaseList> mpPushedMarkers;
    // The group nodes "spot", "arrow" and "box", kept open; null without a part node or markers.
    VREX::CServerResource* mpSpotNode = nullptr;
    VREX::CServerResource* mpArrowNode = nullptr;
    VREX::CServerResource* mpBoxNode = nullptr;
    CText mSubPath;
    VREX::CVrexRect mRect;
    double mRescaleFactor = 1.0;
    std::int32_t mRescaleOffsetX = 0;
    std::int32_t mRescaleOffsetY = 0;
    bool mRescaleActive = false;
    sysimg::detail::CarriedRecord mKept;
};
