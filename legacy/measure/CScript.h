#pragma once
// The script engine of the script measurement functions: a compiler of Pawn scripts into
// programs for the Pawn abstract machine, and that machine. Neither is part of this system and
// no library is opened for them, so the engine is always absent: every engine operation
// answers 0x64060000 ("unsupported") and nothing is compiled, loaded or run. The object keeps
// its script type and is ready to hold the handles and program an engine would give it.

#include <cstdint>
#include <vector>

#include "legacy/platform/CText.h"

namespace VREX {

class CResourceValueSet;

class CScript {
public:
    enum SCRIPT_TYPE_T : std::uint32_t {
        SCRIPT_TYPE_NONE = 0,
        SCRIPT_TYPE_MEASURE = 1,  // the script measurement functions' type
    };

    explicit CScript(SCRIPT_TYPE_T type);
    ~CScript();
    CScript(const CScript&) = delete;
    CScript& operator=(const CScript&) = delete;

    SCRIPT_TYPE_T Type() const { return mType; }
    // 0 when both the compiler and the machine are at hand; here 0x64060000.
    unsigned int Init();
    // Compiles a source file into a program and loads it; 0x64060000 without a compiler.
    unsigned int Compile(const CText& sourcePath);
    // Loads a compiled program from a file or from memory; 0x64060000 without a machine.
    unsigned int LoadProgram(const char* path);
    unsigned int SetCode(const void* program, unsigned int size);
    // The loaded program (the engine's own copy, valid until the program changes) and its size;
    // 0x64060000 when there is none. A null program asks for the size only.
    unsigned int GetCode(void** program, unsigned int& size);
    unsigned int GetCode(void** program, unsigned int& size) const;
    // A machine is loaded and the machine library is at hand.
    bool IsCompiled() const;
    // Runs a public function (the main entry point for an empty name) with the values of the
    // set as arguments; 0x64060000 without a loaded machine.
    unsigned int Execute(const char* publicName, CResourceValueSet& arguments);
    // Frees the machine.
    void DeallocAMX();

private:
    SCRIPT_TYPE_T mType;
    void* mpCompilerLib = nullptr;  // never opened: the engine is absent
    void* mpMachineLib = nullptr;
    void* mpMachine = nullptr;
    std::vector<unsigned char> mProgram;
};

}  // namespace VREX
