#include "legacy/measure/CMScript.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "legacy/platform/CVrexRect.h"
#include "legacy/platform/ErrList.h"
#include "legacy/measure/CResMFuncNodes.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/resourcetree/CServerResource.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

}  // namespace

CMScript::CMScript() {
    InitFunc(MFUNC_SCRIPT, nullptr, nullptr, CSystemImage::SYSIMG_TYPE_MAIN, nullptr, 0);
}

CMScript::CMScript(VREX::CServerResource* group, CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type,
                   CMeasureData* data, unsigned int id, const CText& script, const void* code, unsigned int codeSize,
                   const CText& parameters, const CBasicImageData* basicData) {
    InitFunc(MFUNC_SCRIPT, &group, container, type, data, id);
    mEngine.Init();
    if (Fits(0, parameters.GetLength())) {
        mParameters = parameters;
    }
    if (code != nullptr && codeSize != 0) {
        mEngine.SetCode(code, codeSize);
        if (Fits(script.GetLength(), mParameters.GetLength())) {
            mScript = script;
        }
    } else if (!script.IsEmpty()) {
        SetScript(script);
    }
    SetDefault(basicData);
    if (group != nullptr) {
        CreateNodes(group);
    }
}

void CMScript::CreateNodes(VREX::CServerResource* created) {
    using V = VREX::CResourceValue;
    CSystemImageContainer* c = GetContainer();
    const auto t = GetSysimgType();
    CMeasureData* o = GetOwner();
    constexpr unsigned int kDef = 0x445333;
    AddNode(created, new CResMFuncActive("active", MFUNC_SCRIPT, Id(), c, t, o, V(false), kDef));
    AddNode(created, new CResMFuncLabel("label", MFUNC_SCRIPT, Id(), c, t, o, V(L"", kLabelLength), kDef));
    AddNode(created, new CResMScriptText("scriptText", MFUNC_SCRIPT, Id(), c, t, o,
                                         V(V::VALUE_TYPE_TRANSPARENT), kDef));
    AddNode(created, new CResMScriptFile("scriptFile", MFUNC_SCRIPT, Id(), c, t, o, V(""), kDef));
    AddNode(created, new VREX::CServerResource(VREX::CResourcePath("paramIn"), VREX::CResource::RES_TYPE_ENTRY,
                                               0x80044000u));
    if (IsEmbedded()) {
        return;
    }
    AddCommandNodes(created, false);
    // States written by the function itself: the owner writes, everyone reads.
    AddNode(created, new VREX::CServerResource(VREX::CResourcePath("scriptValid"), V(IsScriptValid()), 0x404113));
    AddNode(created, new VREX::CServerResource(VREX::CResourcePath("scriptInitDone"), V(false), 0x404113));
    AddNode(created, new VREX::CServerResource(VREX::CResourcePath("paramOut"), VREX::CResource::RES_TYPE_ENTRY,
                                               0x80000000u));
}

void CMScript::SetStateNode(const char* name, bool value) {
    VREX::CResource* node = nullptr;
    if (GetResource() != nullptr && GetResource()->OpenChild(VREX::CResourcePath(name), &node, nullptr) == ERR_OK) {
        node->Set(VREX::CResourceValue(value), VREX::CResource::RES_WAIT_NONE, 0, nullptr);
        node->Close();
    }
}

CMScript::~CMScript() = default;

// --- Texts --------------------------------------------------------------------------------

unsigned int CMScript::SetScript(const CText& script) {
    if (!Fits(script.GetLength(), mParameters.GetLength())) {
        return ERR_BAD_DATA;
    }
    SetStateNode("scriptInitDone", false);
    mScript = script;
    // Compiling needs the engine; without it no file is written and nothing compiles.
    const unsigned int status = mEngine.Init() != ERR_OK ? ERR_UNSUPPORTED : mEngine.Compile(mScriptFile);
    SetStateNode("scriptValid", status == ERR_OK);
    return status;
}

unsigned int CMScript::SetScriptFile(const CText& path) {
    struct stat info {};
    if (path.IsEmpty() || ::stat(path.AsChar(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 ||
        !Fits(static_cast<unsigned int>(std::min<long long>(info.st_size, kMaxTextBytes + 1LL)),
              mParameters.GetLength())) {
        return ERR_BAD_DATA;
    }
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.AsChar(), "rb"));
    if (file == nullptr) {
        return ERR_BAD_DATA;
    }
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    if (std::fread(text.data(), 1, text.size(), file.get()) != text.size()) {
        return ERR_CANT_READ_FILE;
    }
    SetStateNode("scriptInitDone", false);
    mScript = CText(text.c_str());
    mScriptFile = path;
    const unsigned int status = mEngine.Init() != ERR_OK ? ERR_UNSUPPORTED : mEngine.Compile(path);
    SetStateNode("scriptValid", status == ERR_OK);
    return status;
}

unsigned int CMScript::GetScript(CText& script) const {
    script = mScript;
    return ERR_OK;
}

unsigned int CMScript::GetScriptFile(CText& path) const {
    path = mScriptFile;
    return ERR_OK;
}

unsigned int CMScript::GetScriptParameters(CText& parameters) const {
    parameters = mParameters;
    return ERR_OK;
}

unsigned int CMScript::SetScriptParameters(const CText& parameters) {
    if (parameters.IsEmpty()) {
        return ERR_OK;
    }
    if (!Fits(mScript.GetLength(), parameters.GetLength())) {
        return ERR_BAD_DATA;
    }
    mParameters = parameters;
    return ERR_OK;
}

unsigned int CMScript::CleanParameters() {
    return ERR_OK;
}

unsigned int CMScript::GetScriptCode(VREX::CResourceValue& code) const {
    code.SetType(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    const void* program = nullptr;
    unsigned int size = 0;
    if (mEngine.GetCode(&program, size) == ERR_OK) {
        return code.Set(static_cast<const char*>(program), size, VREX::CResourceValue::COPY_TYPE_COPY, 0);
    }
    return ERR_OK;
}

unsigned int CMScript::ExecuteScript(const CText& publicName, VREX::CResourceValueSet& arguments) {
    return mEngine.Execute(publicName.AsChar(), arguments);
}

// --- Function -----------------------------------------------------------------------------

unsigned int CMScript::SetDefault(const CBasicImageData* data) {
    CMeasureFunc::SetDefault(data);
    mPrioResult = MFR_VALUE;
    mCalcMask = kValidCalcMask & 0xFDFF;
    mResult = 0.0;
    mResultState = MFR_STATE_UNDEF;
    return ERR_OK;
}

unsigned int CMScript::GetMinCalcRect(VREX::CVrexRect& rect) const {
    rect.SetEmpty();
    return ERR_OK;
}

unsigned int CMScript::CopyContent(const CMarkerBase* other) {
    const auto* script = dynamic_cast<const CMScript*>(other);
    if (script == nullptr) {
        return ERR_BAD_DATA;
    }
    if (script == this) {
        return ERR_OK;
    }
    PassResources(script);
    CopyBaseContent(*script);
    mResult = script->mResult;
    mResultState = script->mResultState;
    mNodePath = script->mNodePath;
    mScriptFile = script->mScriptFile;
    mParameters = script->mParameters;
    mScript = CText();
    mEngine.DeallocAMX();
    mEngine.Init();
    if (!script->mScript.IsEmpty()) {
        SetScript(script->mScript);
    }
    return ERR_OK;
}

CMarkerBase* CMScript::AllocCopy() const {
    auto* copy = new CMScript();
    copy->CopyContent(this);
    return copy;
}

unsigned int CMScript::PreCalc(CBasicImageData*, CMeasureConv*, unsigned short*, const CMarkerBaseList*) {
    return 2;
}

unsigned int CMScript::CommitResult(bool) {
    return ERR_OK;  // no result nodes
}

unsigned int CMScript::CommitInactive() {
    return ERR_OK;  // no result nodes
}
