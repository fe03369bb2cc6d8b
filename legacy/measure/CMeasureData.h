#pragma once
// The measurement-function part (part 3, FFF tag 0x21). Until the function pool and its record
// are built it keeps its record as opaque bytes (COpaqueRecordPart), so the record travels
// unchanged from open to save. Built already: the process-wide pool limits, the reference
// relation with its temperature delta, and the frame-buffer rectangle in which functions are
// placed.

#include <cstdint>

#include "legacy/measure/MeasureTypes.h"
#include "legacy/platform/CVrexRect.h"
#include "legacy/systemimage/COpaqueRecordPart.h"
#include "legacy/systemimage/CTemperature.h"

class CMeasureData : public COpaqueRecordPart {
public:
    // setMember: the store of a measurement set rather than an image's part.
    explicit CMeasureData(bool setMember);

    // The base initialisation; the frame-buffer rectangle from the description's first
    // rectangle; no reference function; delta 0 K.
    unsigned int Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node, unsigned int queueId,
                      const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer, CSystemImage* image,
                      CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type) override;
    // Also clears the reference function and delta.
    unsigned int SetInvalid() override;
    // Also save and restore the reference function and delta.
    unsigned int Push() override;
    unsigned int Pop() override;

    bool IsSetMember() const { return mSetMember; }

    // The reference function; type 0 clears it. Returns 0.
    unsigned int SetReferenceFunc(std::uint32_t type, std::uint32_t id);
    void GetReferenceFunc(std::uint32_t& type, std::uint32_t& id) const;
    unsigned int SetReferenceTempDelta(const CTemperature& delta);
    // The stored delta while a reference function is set; 0 K otherwise.
    unsigned int GetReferenceTempDelta(CTemperature& delta) const;

    void GetFramebufRect(VREX::CVrexRect& rect) const { rect = mFramebufRect; }
    unsigned int SetFramebufRect(const VREX::CVrexRect& rect);

    // Process-wide limits, safe from any thread. The pool size per function type (0 to 13) is
    // only ever raised; other types and smaller counts are ignored.
    static void SetMFuncCount(MFUNC_TYPE_T type, std::uint16_t count);
    static std::uint16_t GetMFuncCount(MFUNC_TYPE_T type);
    // The calc mask of new pool functions; 0 leaves the present one.
    static void SetDefaultCalcMask(std::uint16_t mask);
    static std::uint16_t GetDefaultCalcMask();
    // Bit n allows isotherm type n.
    static void SetAllowedIsoTypes(std::uint32_t mask);
    static std::uint32_t GetAllowedIsoTypes();

private:
    struct Reference {
        std::uint32_t type = 0;
        std::uint32_t id = 0;
        CTemperature delta{0.0};
    };

    bool mSetMember;
    Reference mReference;
    Reference mPushedReference;
    VREX::CVrexRect mFramebufRect;
};
