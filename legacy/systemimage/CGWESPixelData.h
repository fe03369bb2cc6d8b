#pragma once
// The GWES pixel parts (part 23 "irGwesPixels" and part 24 "visualGwesPixels"; made only when
// their frame-buffer description is present): a snapshot of the pixel record that the first
// node of the description holds, taken at Push. The system image never writes these parts to a
// file nor fills them from one.
//
// The part takes no lock: its callers hold the image lock.

#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/systemimage/CSystemImagePart.h"

class CGWESPixelData : public CSystemImagePart {
public:
    // The description of the geometric header (the basic image data's table).
    static const SI_STRUCT_METADATA_T* const mMetaGeomInfo;

    CGWESPixelData();
    ~CGWESPixelData() override;

    // Takes and opens the six nodes of the description and the visual rectangle's size. 0.
    unsigned int Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node, unsigned int queueId,
                      const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer, CSystemImage* image,
                      CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type) override;
    // Closes the six nodes and the "geometricInfo" folder. 0.
    unsigned int Unload() override;
    // Snapshots the first node's record; the read's status.
    unsigned int Push() override;
    // Nothing to restore: 0 when pushed, else 0x64090000.
    unsigned int Pop() override;
    // Empties the snapshot.
    unsigned int ResetPushed() override;
    // A copy of the snapshot; 0x64090000 unless pushed.
    unsigned int ExtractDataBlock(VREX::CResourceValue& block, unsigned int revision,
                                  CSystemImage::EXTRACT_STATE_T state) override;
    // The snapshot when pushed and longer than 32 bytes; else null.
    void* GetDataBlockBasePtr() override;
    std::size_t GetDataBlockSize() override;

    int GetWidth() const { return mWidth; }
    int GetHeight() const { return mHeight; }

private:
    VREX::CResourceValue mSnapshot{VREX::CResourceValue::VALUE_TYPE_TRANSPARENT};
    VREX::CServerResource* mpNodes[6] = {};  // the first, second and third nodes, then the visual ones
    VREX::CServerResource* mpGeomNode = nullptr;  // "geometricInfo"; null without a part node
    int mWidth = 0;
    int mHeight = 0;
};
