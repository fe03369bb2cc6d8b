#pragma once
// The box measurement function (type 2, "mbox"): a rectangle of frame-buffer pixels with the
// statistics of CMArea, radiated power and power loss, dimensions in length units, the
// measurement grid of the image and an optional free-form mask of its own, and the moves,
// resizes, rotations, flips and rescales of the rectangle with its mask.
//
// The walk reads only pixels inside both the valid area of the image and a frame-buffer
// rectangle that fits the infrared block; a box that reaches beyond reads state 4 and only its
// clipped part is walked. The free-form map is walked only when it has the box's size (state
// "valid") and calc-mask bit 15 is set.
//
// In a published image the box's own node holds "x", "y", "width", "height" (bounded by the
// valid area of its image's infrared geometry: that of the defaults the constructor is given,
// which a part copies from its own image, or without them that of its image in the container),
// its definition nodes, and, outside a measurement set, the area's result nodes and the
// free-form nodes "freeFormMask", "freeFormState", "freeFormCmd" and "freeFormAutoResize", which
// the box keeps open: every change of the map first announces "formChanging" on "freeFormState"
// and then writes the state that results there when it differs from the state before; a map that
// is resized or turned is written into "freeFormMask".

#include <atomic>
#include <cstdint>
#include <vector>

#include "legacy/measure/CMArea.h"

class CMBox : public CMArea {
public:
    enum FREE_FORM_STATE_T : std::uint32_t {
        FREE_FORM_INVALID = 0,
        FREE_FORM_VALID = 1,
        FREE_FORM_WRONG_SIZE = 2,
        FREE_FORM_CHANGING = 3,  // only announced while the map is replaced
    };
    enum FREE_FORM_CMD_T : std::uint32_t {
        FREE_FORM_CMD_RESIZE = 1,
        FREE_FORM_CMD_CLEAR = 2,
    };
    // Calc-mask bit 15: walk through the free-form map.
    static constexpr std::uint16_t kFreeFormBit = 0x8000;
    // A SetPos argument that keeps the current value.
    static constexpr int kKeep = 100000;
    // The Stefan-Boltzmann constant in W m^-2 K^-4.
    static constexpr float kStefanBoltzmann = 5.67e-8f;

    CMBox(VREX::CServerResource* parent, CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type,
          CMeasureData* data, unsigned int id, int x, int y, int width, int height,
          const MeasureDefaults* defaults);
    ~CMBox() override;

    // Left, top, width and height.
    unsigned int GetPos(int& x, int& y, int& width, int& height) const;
    // Moves (x, y) and resizes (width, height) the box; 100000 keeps a value. The box must lie
    // in the frame-buffer rectangle counted from 0 (0x64070003, nothing changes); 0x640B0002
    // when nothing changes. With auto-resize the free-form map follows the new size.
    unsigned int SetPos(int x, int y, int width, int height);
    const VREX::CVrexRect& GetRect() const { return mRect; }

    // Free-form mask: one bit per pixel of the box in row order, least significant bit first,
    // (width x height + 7) / 8 bytes.
    FREE_FORM_STATE_T GetFreeFormState() const;
    // Builds the map from a mask of at least the needed length (0x64070000 otherwise); the
    // same mask again changes nothing.
    unsigned int CreateFreeFormMap(const unsigned char* mask, std::size_t length);
    // The packed mask, owned by the box and valid until the map changes; mask may be null.
    // 0x64070000 unless the state is valid. The mask is packed whenever the map changes, so
    // reading it changes nothing (readers share the image's read lock).
    unsigned int ConvertFreeFormMapToMask(unsigned char** mask, unsigned int& length);
    unsigned int GetFreeFormMask(unsigned char** mask, unsigned int& length);
    // A mask with its length replaces the map; null and 0 clear it; only one of them is
    // refused with 0x64070000 and nothing changes.
    unsigned int SetFreeFormMask(const unsigned char* mask, unsigned int length);
    // "resize" fits a map of the wrong size to the box; "clear" drops it; another command is
    // refused with 0x64070001.
    unsigned int SetFreeFormCommand(FREE_FORM_CMD_T command);
    bool GetFreeFormAutoResize() const { return mFreeFormAutoResize; }
    void SetFreeFormAutoResize(bool on) { mFreeFormAutoResize = on; }

    static std::uint16_t GetAllowedCalcMask();
    // Stores mask AND the area's valid mask; true when it changed.
    static bool SetAllowedCalcMask(std::uint16_t mask);

    // The area's InitFunc, the free-form nodes closed and the map's rectangle emptied, then
    // the correction library looked up when the box has none yet.
    unsigned int InitFunc(MFUNC_TYPE_T type, VREX::CServerResource** node, CSystemImageContainer* container,
                          CSystemImage::SYSIMG_TYPE_T sysimgType, CMeasureData* owner, unsigned int id) override;
    unsigned int PassResources(const CMeasureFunc* other) override;
    // The free-form nodes and then the area's result nodes below "mbox" and the id in the
    // image of the current type; the status of finding that node.
    unsigned int SysimgTypeChanged() override;
    // "x", "y", "width", "height" (a missing one keeps its value) and "prioRes" kept for the
    // box, applied through SetPos (a refusal changes nothing), then "freeFormMask" through
    // SetFreeFormMask, then the common settings.
    unsigned int SyncContent(const VREX::CResourcePath& prefix) override;

    unsigned int SetDefault(const MeasureDefaults* defaults) override;
    std::uint16_t GetValidCalcMask() const override;
    unsigned int GetMinCalcRect(VREX::CVrexRect& rect) const override;
    // Copies another box's definition and results; this box keeps its default rectangle and
    // auto-resize flag and takes the other's mask when that one is valid. A marker of another
    // class copies nothing (0x64070000).
    unsigned int CopyContent(const CMarkerBase* other) override;
    CMarkerBase* AllocCopy() const override;
    // The walk, power and dimensions. Returns 2.
    unsigned int PreCalc(CBasicImageData* data, CMeasureConv* conv, unsigned short* pixels,
                         const CMarkerBaseList* functions) override;

    // In the frame-buffer rectangle F: rotate by 90 or -90 (the map turns with the box),
    // flip 1 horizontally, 2 vertically, 3 both (a valid map is mirrored with the box),
    // rescale each edge by factor plus offset (the map follows with auto-resize). Other angles
    // and modes give 0x64060000.
    unsigned int SetRotate(int angle) override;
    unsigned int SetFlip(int flip) override;
    unsigned int SetRescaleFactor(double factor, int xOffset, int yOffset) override;

    // Results of the last power calculation (also read through GetResult kinds 11 and 12).
    double GetPower() const { return mPower; }
    double GetPowerLoss() const { return mPowerLoss; }

private:
    // The calculations a function of this class may do (SetAllowedCalcMask), for the process.
    static std::atomic<std::uint16_t> musAllowedCalcMask;
    // The box's nodes below its own node (created null: the result handles of an existing node).
    void CreateNodes(VREX::CServerResource* created, const MeasureDefaults* defaults);
    // The four free-form nodes below a newly made node, opened into their handles; made after
    // the result nodes, before "referenceTempDelta" and "minRect".
    void AddFreeFormNodes(VREX::CServerResource* created);
    // An empty box for AllocCopy.
    CMBox();
    void LookUpCorrection();
    // Resizes a valid-sized map to rect's size through the image rescalers; 0 when there is
    // nothing to do.
    unsigned int ResizeFreeFormMap(const VREX::CVrexRect& rect);
    unsigned int RotateFreeFormMap(int angle);
    void FlipFreeFormMap(int flip);
    void DropFreeFormMap();
    // Installs a new map with its packed mask.
    void KeepFreeFormMap(std::vector<std::uint8_t> map);
    // When the state differs from previous: true without a "freeFormState" node, otherwise
    // whether writing the state's name into it worked. False when the state is unchanged.
    bool CheckAndNotifyFreeFormChanged(FREE_FORM_STATE_T previous);
    // "formChanging" into "freeFormState", when there is that node.
    void AnnounceFreeFormChanging();
    bool WriteFreeFormState(FREE_FORM_STATE_T state);
    // The packed mask of a valid map into "freeFormMask", when there is that node.
    void PublishFreeFormMask();
    static constexpr int kFreeFormNodes = 4;
    // Mask, state, command and auto-resize node, by index.
    VREX::CServerResource** FreeFormNode(int index);
    void CloseFreeFormNodes();
    void ComputePower(const CBasicImageData* data, float positive, float negative, float positive4,
                      float negative4);
    void ComputeDimensions(const CBasicImageData* data, const VREX::CVrexRect& walked);

    // The free-form nodes, kept open; null without them.
    VREX::CServerResource* mpResFreeFormMask = nullptr;
    VREX::CServerResource* mpResFreeFormState = nullptr;
    VREX::CServerResource* mpResFreeFormCmd = nullptr;
    VREX::CServerResource* mpResFreeFormAutoResize = nullptr;
    std::vector<std::uint8_t> mFreeFormMap;   // one byte per pixel of mFreeFormRect
    std::vector<std::uint8_t> mFreeFormMask;  // the packed map, made with it; empty without a map
    VREX::CVrexRect mFreeFormRect;
    bool mFreeFormAutoResize = true;
    VREX::CVrexRect mDefaultRect;
    VREX::CVrexRect mRect;
};
