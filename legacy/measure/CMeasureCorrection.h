#pragma once
// The interface of an optional measurement-correction library: a library that an application
// registers with the supervisor under the name "measureCorrection" and that corrects raw
// samples and calculation rectangles of spots and boxes. Nothing in this system provides one;
// without it the functions read the frame buffer themselves.

#include "legacy/supervisor/CLibContainer.h"
#include "legacy/systemimage/CSystemImage.h"

namespace VREX {
class CVrexRect;
}
class CSystemImageContainer;

class CMeasureCorrection : public VREX::CLibContainer {
public:
    // The name under which the library is registered.
    static constexpr const char* kLibraryName = "measureCorrection";

    // Tells the library which image its functions measure.
    virtual unsigned int Attach(CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type) = 0;
    // The corrected raw value at a pixel of the frame buffer; 0 means no correction.
    virtual unsigned short Sample(int x, int y, const unsigned short* pixels) = 0;
    // The smallest rectangle a function's calculation covers.
    virtual unsigned int GetMinCalcRect(VREX::CVrexRect& rect) = 0;

    // The registered library, attached to the image and held open for the caller (who gives it
    // back with Release); null when the supervisor has none or the library under that name
    // is not a correction library.
    static CMeasureCorrection* Find(CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type);
    // Makes `held` hold the same library as `other` with a reference of its own.
    static void Share(CMeasureCorrection*& held, CMeasureCorrection* other);
    // Gives back a held library and clears the pointer.
    static void Drop(CMeasureCorrection*& held);
};
