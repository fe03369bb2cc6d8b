/*
 * Finds the optional correction library through the supervisor and keeps its references balanced
 * between the functions that hold it.
 */
#include "legacy/measure/CMeasureCorrection.h"

#include "legacy/supervisor/CSupervisor.h"

CMeasureCorrection* CMeasureCorrection::Find(CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type) {
    VREX::CSupervisor supervisor;
    VREX::CLibContainer* library = supervisor.GetLib(kLibraryName);
    if (library == nullptr) {
        return nullptr;
    }
    auto* correction = dynamic_cast<CMeasureCorrection*>(library);
    if (correction == nullptr) {
        // The reference from GetLib is given back here, because a caller who gets null has nothing
        // to release.
        library->Release();
        return nullptr;
    }
    correction->Attach(container, type);
    return correction;
}

void CMeasureCorrection::Share(CMeasureCorrection*& held, CMeasureCorrection* other) {
    if (held == other) {
        return;
    }
    // The equal case has returned, so this cannot release the library about to be locked.
    Drop(held);
    if (other != nullptr) {
        other->Lock();
        held = other;
    }
}

void CMeasureCorrection::Drop(CMeasureCorrection*& held) {
    if (held != nullptr) {
        held->Release();
        held = nullptr;
    }
}
