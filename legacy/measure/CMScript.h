#pragma once
// The script measurement function (type 11, "script"): a measurement computed by a user script
// that an engine compiles and runs (VREX::CScript). The engine is absent in this system, so a
// script never becomes valid and the function produces no results; the function still keeps
// its script text, script file path and parameter text, copies them, and the measurement
// function record stores them.
//
// No temporary file is written: compiling would need one, and there is no compiler. In a
// published image the function has the nodes "active", "label", "scriptText", "scriptFile" and
// the folder "paramIn"; outside a measurement set also the calculation commands, the states
// "scriptValid" and "scriptInitDone" (set by SetScript and SetScriptFile) and the folder
// "paramOut". There the parameters are the subtree of "paramIn": SetScriptParameters loads
// the text into it, GetScriptParameters gives its nodes as resource text (without comment
// lines), CleanParameters empties "paramIn" and "paramOut". Without a node the parameter text
// lives in the function.
//
// Texts are bounded: a script or parameter text is taken (set, read from a file, given to
// the constructor as from a record) only while the script and the parameters together hold
// at most kMaxTextBytes bytes, so that the function fits one record entry whatever its label.
// Parameters that grow in the tree (nodes a client adds below "paramIn") are not bounded, and
// a copy takes them as they are (a script they leave no room for is not copied, and the copy
// answers 0x64070000, so that a push fails rather than keep a copy without the script): a
// function whose entry they push past 65,535 bytes is left out of the record, logged.

#include <cstdint>

#include "legacy/measure/CMeasureFunc.h"
#include "legacy/measure/CScript.h"
#include "legacy/platform/CText.h"

namespace VREX {
class CResourceValue;
class CResourceValueSet;
class CServerResourceTree;
}  // namespace VREX

class CMScript : public CMeasureFunc {
public:
    static constexpr std::uint16_t kValidCalcMask = 0x0202;
    // Bytes of script and parameter text together (without their terminating zeros).
    static constexpr unsigned int kMaxTextBytes = 65385;

    CMScript();
    // With code and a size the code goes to the engine and the script text is kept; otherwise
    // a non-empty script is set and compiled as SetScript does. Both are bounded beside the
    // parameters kept (none when they are over the bound or, with a node, refused as unsafe),
    // and with a node also beside those parameters as "paramIn" gives them back: a script
    // without room is dropped, the parameters kept. A node found in place, given no parameters
    // (or none that are kept), keeps what "paramIn" and "paramOut" hold, so a pool built again
    // on kept nodes keeps the parameters of its inactive scripts; given parameters other than
    // those "paramIn" holds, it empties both and loads them. A record's reader empties them
    // before its function takes the node over.
    CMScript(VREX::CServerResource* group, CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type,
             CMeasureData* data, unsigned int id, const CText& script, const void* code, unsigned int codeSize,
             const CText& parameters, const MeasureDefaults* defaults);
    ~CMScript() override;

    // Keeps the text and compiles it: without an engine 0x64060000 (the text is kept). A text
    // that does not fit beside the parameters: 0x64070000, nothing changes.
    unsigned int SetScript(const CText& script);
    // Reads a regular file of at most the room left beside the parameters that stay (none
    // with a node, whose "paramIn" it clears) and compiles it.
    // Not a regular file, empty, unopenable or too long: 0x64070000; a read that fails or
    // ends short: 0x6401000A; otherwise as SetScript (text and path kept).
    unsigned int SetScriptFile(const CText& path);
    unsigned int GetScript(CText& script) const;
    unsigned int GetScriptFile(CText& path) const;
    // The parameter text: with a node the resource text of the "paramIn" subtree (the status
    // of opening "paramIn" or of the dump when that fails), without one the text kept.
    unsigned int GetScriptParameters(CText& parameters) const;
    // An empty text changes nothing; a text that does not fit beside the script gives
    // 0x64070000. With a node the text is loaded below "paramIn" (after the registry's copy of
    // the parameters has been emptied); a text with a "chainload" line or a path that does not
    // stay below "paramIn" is refused with 0x64070000 before anything changes. Returns 0.
    unsigned int SetScriptParameters(const CText& parameters);
    // With a node: every child of "paramIn" and of "paramOut" is removed. Returns 0.
    unsigned int CleanParameters();
    // Makes the value transparent and copies the engine's program into it when there is one.
    unsigned int GetScriptCode(VREX::CResourceValue& code) const;
    unsigned int ExecuteScript(const CText& publicName, VREX::CResourceValueSet& arguments);
    bool IsScriptValid() const { return mEngine.IsCompiled(); }

    unsigned int SetDefault(const MeasureDefaults* defaults) override;
    std::uint16_t GetValidCalcMask() const override { return kValidCalcMask; }
    unsigned int GetMinCalcRect(VREX::CVrexRect& rect) const override;
    // Copies another script function's definition and texts and sets its script again. A
    // marker of another class copies nothing (0x64070000); a script the copied parameters
    // leave no room for is dropped, the rest copied, and the answer is 0x64070000.
    unsigned int CopyContent(const CMarkerBase* other) override;
    // Null when the copy would drop the script (see CopyContent).
    CMarkerBase* AllocCopy() const override;
    // Gathers nothing; returns 2.
    unsigned int PreCalc(CBasicImageData* data, CMeasureConv* conv, unsigned short* pixels,
                         const CMarkerBaseList* functions) override;
    unsigned int CommitResult(bool notify) override;
    unsigned int CommitInactive() override;

private:
    void CreateNodes(VREX::CServerResource* created);
    // The tree of the function's node; null without one.
    VREX::CServerResourceTree* ParameterTree() const;
    // GetScriptParameters' text (empty when it fails).
    CText CurrentParameters() const;
    // False when the function has a node and the text would make nodes outside "paramIn" or
    // hold a "chainload" line.
    bool IsLoadable(const CText& parameters) const;
    // With a node: "paramIn" emptied and loaded from parameters unless it holds them already.
    void LoadParameters(const CText& parameters);
    // Compiles the kept script (the engine's status) and sets "scriptValid" from the result.
    unsigned int Compile(const CText& path);
    // Sets the state node "scriptValid" or "scriptInitDone" when the function has a node.
    void SetStateNode(const char* name, bool value);
    bool Fits(unsigned int scriptBytes, unsigned int parameterBytes) const {
        return static_cast<std::uint64_t>(scriptBytes) + parameterBytes <= kMaxTextBytes;
    }

    CTemperature mResult{CTemperature::TEMP_UNIT_KELVIN, false};
    MFR_RES_STATE_T mResultState = MFR_STATE_UNDEF;
    CText mNodePath;  // the function node's path; empty without a resource tree
    CText mScript;
    CText mScriptFile;
    VREX::CScript mEngine{VREX::CScript::SCRIPT_TYPE_MEASURE};
    CText mParameters;
};
