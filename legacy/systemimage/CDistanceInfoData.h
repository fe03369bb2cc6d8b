#pragma once
// The distance information part (part 26, FFF tag 0x32): distance sources of the image, looked
// up by kind and number. Until its record layout is built it keeps its record as opaque bytes
// (COpaqueRecordPart), so the record travels unchanged from open to save. Built already: the
// process-wide source limits, and the scalar sources (one distance at a pixel position), made
// inactive at Init with ids 1 to the scalar limit, which the measurement functions read.

#include <cstdint>
#include <memory>
#include <vector>

#include "legacy/systemimage/COpaqueRecordPart.h"

// The kinds of distance sources.
enum DISourceType : std::uint32_t {
    DI_SOURCE_SCALAR = 0,
    DI_SOURCE_MAP = 1,
};

// One distance source of a part: kind, id (from 1), active flag and validity word.
class CDistanceInfoSource {
public:
    CDistanceInfoSource(DISourceType type, std::uint32_t id) : mType(type), mId(id) {}
    virtual ~CDistanceInfoSource() = default;
    CDistanceInfoSource(const CDistanceInfoSource&) = delete;
    CDistanceInfoSource& operator=(const CDistanceInfoSource&) = delete;

    DISourceType GetSourceType() const { return mType; }
    std::uint32_t GetId() const { return mId; }
    bool IsActive() const { return mActive; }
    // True when the flag changed.
    bool SetActive(bool active);
    void GetValid(unsigned short& valid) const { valid = mValid; }
    // 1 when the value changed, else 0.
    int SetValid(unsigned short valid);

private:
    DISourceType mType;
    std::uint32_t mId;
    bool mActive = false;
    std::uint16_t mValid = 0;
};

// A distance at a pixel position, trusted within a radius.
class CDISourceScalar : public CDistanceInfoSource {
public:
    explicit CDISourceScalar(std::uint32_t id) : CDistanceInfoSource(DI_SOURCE_SCALAR, id) {}

    void GetDistance(float& distance, short& x, short& y) const;
    void SetDistance(float distance, short x, short y);
    void GetValidRadius(unsigned short& radius) const { radius = mValidRadius; }
    void SetValidRadius(unsigned short radius) { mValidRadius = radius; }

private:
    float mDistance = 0.0f;
    std::int16_t mX = -1;
    std::int16_t mY = -1;
    std::uint16_t mValidRadius = 0;
};

class CDistanceInfoData : public COpaqueRecordPart {
public:
    // Kinds of distance sources.
    static constexpr unsigned int kNumSourceKinds = 2;

    ~CDistanceInfoData() override;

    // The base initialisation, then one inactive scalar source per id up to the scalar limit
    // (distance 0, position (-1, -1), valid radius 0, valid 0).
    unsigned int Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node, unsigned int queueId,
                      const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer, CSystemImage* image,
                      CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type) override;
    // Drops the sources.
    unsigned int Unload() override;
    // Also makes every source inactive.
    unsigned int SetInvalid() override;

    // The source of that kind and id, with its active flag (false when there is none); no
    // lock.
    CDistanceInfoSource* GetDISource(DISourceType type, std::uint32_t id, bool& active) const;

    // Raises the process-wide number of sources of a kind (0 or 1) to count when it is lower;
    // other kinds are ignored. Safe from any thread.
    static void SetDISourceCount(unsigned int kind, std::uint16_t count);
    // The number of sources of a kind; 0 for other kinds.
    static std::uint16_t GetDISourceCount(unsigned int kind);

private:
    std::vector<std::unique_ptr<CDistanceInfoSource>> mSources;
};
