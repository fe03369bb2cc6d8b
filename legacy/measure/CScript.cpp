/*
 * Answers engine operations with ERR_UNSUPPORTED, as nothing here sets the library and machine
 * handles that Init, GetCode and IsCompiled test.
 */
#include "legacy/measure/CScript.h"

#include "legacy/platform/ErrList.h"

namespace VREX {

CScript::CScript(SCRIPT_TYPE_T type) : mType(type) {}

CScript::~CScript() {
    DeallocAMX();
}

unsigned int CScript::Init() {
    return mpCompilerLib != nullptr && mpMachineLib != nullptr ? ERR_OK : ERR_UNSUPPORTED;
}

unsigned int CScript::Compile(const CText&) {
    return ERR_UNSUPPORTED;  // no compiler library
}

unsigned int CScript::LoadProgram(const char*) {
    return ERR_UNSUPPORTED;  // no machine library
}

unsigned int CScript::SetCode(const void*, unsigned int) {
    return ERR_UNSUPPORTED;  // no machine library
}

unsigned int CScript::GetCode(void** program, unsigned int& size) {
    // The cast to const picks the other overload; without it this call would recurse without end.
    return static_cast<const CScript&>(*this).GetCode(program, size);
}

unsigned int CScript::GetCode(void** program, unsigned int& size) const {
    if (mpMachine == nullptr || mProgram.empty()) {
        // Both outputs stay unwritten here, so a caller must check the status before it uses size.
        return ERR_UNSUPPORTED;
    }
    if (program != nullptr) {
        *program = const_cast<unsigned char*>(mProgram.data());
    }
    size = static_cast<unsigned int>(mProgram.size());
    return ERR_OK;
}

bool CScript::IsCompiled() const {
    return mpMachine != nullptr && mpMachineLib != nullptr;
}

unsigned int CScript::Execute(const char*, CResourceValueSet&) {
    return ERR_UNSUPPORTED;  // no loaded machine
}

// Ends the validity of any pointer GetCode gave out; a repeated call, such as the destructor's,
// changes nothing more.
void CScript::DeallocAMX() {
    mpMachine = nullptr;
    mProgram.clear();
}

}  // namespace VREX
