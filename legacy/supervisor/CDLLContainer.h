#pragma once
// A library container that holds a plug-in library loaded at run time; destroying the
// container closes the library.

#include "legacy/platform/OsLayer.h"
#include "legacy/supervisor/CLibContainer.h"

namespace VREX {

class CDLLContainer : public CLibContainer {
public:
    CDLLContainer() = default;
    // Takes over a library opened with FLoadLibrary (may be null).
    explicit CDLLContainer(void* library) : mLibrary(library) {}
    ~CDLLContainer() override = default;

    void* GetLibrary() const { return mLibrary.get(); }
    // The function (or data) the library exports under that name; null when none.
    void* GetFunction(const char* name) const {
        return mLibrary ? FGetProcAddress(mLibrary.get(), name) : nullptr;
    }

private:
    LibraryHandle mLibrary;
};

}  // namespace VREX

namespace VREX {

class CSupvFactory;
struct SupvItem;

// What a plug-in library of a DLL startup item exports (with C linkage), each optional:
//   "InitDLL"        unsigned InitDLL();          run by the item's INIT; 0xA0010000 is fatal
//   "GetDLLConfPath" const char* GetDLLConfPath(); a folder ("$SYSTEMPATH" allowed) whose
//                                                 factory settings are loaded at START
//   "GetDLLFactory"  CSupvFactory* GetDLLFactory(); the factory of the library's own items
//   "GetDLLItems"    SupvItem* GetDLLItems();      the library's built-in items
//   "StartDLL"       unsigned StartDLL();          run last by the item's START
using InitDLLFunction = unsigned (*)();
using StartDLLFunction = unsigned (*)();
using GetDLLConfPathFunction = const char* (*)();
using GetDLLFactoryFunction = CSupvFactory* (*)();
using GetDLLItemsFunction = SupvItem* (*)();

}  // namespace VREX
