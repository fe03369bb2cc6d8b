#include "legacy/measure/CMScript.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "legacy/platform/CVrexRect.h"
#include "legacy/platform/ErrList.h"
#include "legacy/measure/CResMFuncNodes.h"
#include "legacy/resourcetree/CResourcePath.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "legacy/systemimage/detail/TextDumpRecord.h"

namespace {

// Attributes of the registry folders made on the way to a function's "paramIn".
constexpr unsigned int kRegistryFolderAttr = 0x8;

// Closes a file descriptor when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) noexcept : mFd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (mFd >= 0) {
            ::close(mFd);
        }
    }
    int Get() const noexcept { return mFd; }

private:
    int mFd;
};

// Bytes of the text's UTF-8 as a record stores it; GetLength counts characters on a text with a
// wide form.
unsigned int Bytes(const CText& text) {
    return static_cast<unsigned int>(std::min<std::size_t>(text.GetLength(CText::CHAR_TYPE_NARROW), UINT_MAX));
}

}  // namespace

CMScript::CMScript() {
    InitFunc(MFUNC_SCRIPT, nullptr, nullptr, CSystemImage::SYSIMG_TYPE_MAIN, nullptr, 0);
}

CMScript::CMScript(VREX::CServerResource* group, CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type,
                   CMeasureData* data, unsigned int id, const CText& script, const void* code, unsigned int codeSize,
                   const CText& parameters, const MeasureDefaults* defaults) {
    InitFunc(MFUNC_SCRIPT, &group, container, type, data, id);
    if (GetResource() != nullptr) {
        VREX::CResourcePath path;
        GetResource()->GetPath(path);
        mNodePath = path;
    }
    mEngine.Init();
    // Parameters over the bound are not taken: a function holding them could not be given a
    // script, nor be stored again beside a label (the reader logs the drop). Nor are those
    // "paramIn" would refuse as unsafe, so that they cost the script no room.
    if (Fits(0, Bytes(parameters)) && IsLoadable(parameters)) {
        mParameters = parameters;
    }
    if (code != nullptr && codeSize != 0) {
        mEngine.SetCode(code, codeSize);
        if (Fits(Bytes(script), Bytes(mParameters))) {
            mScript = script;
        }
    } else if (!script.IsEmpty() && Fits(Bytes(script), Bytes(mParameters))) {
        // Checked against the parameters kept, which are loaded below: "paramIn", which
        // SetScript would ask, does not exist yet or was emptied by the record's reader.
        SetStateNode("scriptInitDone", false);
        mScript = script;
        Compile(mScriptFile);
    }
    SetDefault(defaults);
    if (group != nullptr) {
        CreateNodes(group);
    }
    if (!mParameters.IsEmpty()) {
        LoadParameters(mParameters);  // with a node the parameters live in "paramIn"
    }
    if (!mScript.IsEmpty() && ParameterTree() != nullptr && !Fits(Bytes(mScript), Bytes(CurrentParameters()))) {
        // As "paramIn" gives the parameters back (line ends, entries the load made) they can
        // be longer than the text given. A script they leave no room for is dropped here, so
        // that a copy of this function, which sets its script beside that text, keeps it.
        mScript = CText();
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
    AddNode(created, new CResMScriptText("scriptText", Id(), c, t, o,
                                         V(V::VALUE_TYPE_TRANSPARENT), kDef));
    AddNode(created, new CResMScriptFile("scriptFile", Id(), c, t, o, V(""), kDef));
    AddNode(created, new VREX::CServerResource(VREX::CResourcePath("paramIn"), VREX::CResource::RES_TYPE_ENTRY,
                                               0x80044000u));
    if (IsEmbedded()) {
        return;
    }
    AddCommandNodes(created, false);
    // States written by the function itself (SetStateNode) and read-only to everyone else, the
    // owner included: nobody may mark a script valid that never compiled.
    AddNode(created, new VREX::CServerResource(VREX::CResourcePath("scriptValid"), V(IsScriptValid()), 0x404111));
    AddNode(created, new VREX::CServerResource(VREX::CResourcePath("scriptInitDone"), V(false), 0x404111));
    AddNode(created, new VREX::CServerResource(VREX::CResourcePath("paramOut"), VREX::CResource::RES_TYPE_ENTRY,
                                               0x80000000u));
}

void CMScript::SetStateNode(const char* name, bool value) {
    VREX::CResource* node = nullptr;
    if (GetResource() != nullptr && GetResource()->OpenChild(VREX::CResourcePath(name), &node, nullptr) == ERR_OK) {
        // The node is read-only to the tree's users; the function writes it as the code that
        // made it.
        if (auto* server = dynamic_cast<VREX::CServerResource*>(node); server != nullptr) {
            server->SetAsOwner(VREX::CResourceValue(value), VREX::CResource::RES_WAIT_NONE, 0);
        }
        node->Close();
    }
}

CMScript::~CMScript() = default;

// --- Texts --------------------------------------------------------------------------------

unsigned int CMScript::SetScript(const CText& script) {
    const CText kept = CurrentParameters();
    if (!Fits(Bytes(script), Bytes(kept))) {
        return ERR_BAD_DATA;
    }
    SetStateNode("scriptInitDone", false);
    // The new script is in place before the parameters are written back: they are bounded
    // beside it (checked above), not beside the script it replaces, which may have left them
    // no room and would lose them.
    mScript = script;
    CleanParameters();
    SetScriptParameters(kept);
    return Compile(mScriptFile);
}

unsigned int CMScript::Compile(const CText& path) {
    // Compiling needs the engine; without it no file is written and nothing compiles.
    const unsigned int status = mEngine.Init() != ERR_OK ? ERR_UNSUPPORTED : mEngine.Compile(path);
    SetStateNode("scriptValid", status == ERR_OK);
    return status;
}

unsigned int CMScript::SetScriptFile(const CText& path) {
    // With a node the parameters are cleared below, so the file is bounded alone; without one
    // the parameter text stays beside it.
    const unsigned int staying = ParameterTree() != nullptr ? 0 : Bytes(mParameters);
    const auto refused = [this, staying](const struct stat& info) {
        return !S_ISREG(info.st_mode) || info.st_size <= 0 ||
               !Fits(static_cast<unsigned int>(std::min<long long>(info.st_size, kMaxTextBytes + 1LL)), staying);
    };
    struct stat info {};
    if (path.IsEmpty() || ::stat(path.AsChar(), &info) != 0 || refused(info)) {
        return ERR_BAD_DATA;
    }
    // The caller holds the image's write lock. The entry may be swapped for a pipe after the
    // stat: opened without O_NONBLOCK, that open would wait for a writer while every access to
    // the image waits on the lock. So it is opened non-blocking and judged again by what the
    // descriptor itself is, never by the path's earlier stat.
    const Descriptor file(::open(path.AsChar(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.Get() < 0 || ::fstat(file.Get(), &info) != 0 || refused(info)) {
        return ERR_BAD_DATA;
    }
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t got = ::read(file.Get(), text.data() + done, text.size() - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return ERR_CANT_READ_FILE;
        }
        done += static_cast<std::size_t>(got);
    }
    SetStateNode("scriptInitDone", false);
    CleanParameters();
    mScript = CText(text.c_str());
    mScriptFile = path;
    return Compile(path);
}

unsigned int CMScript::GetScript(CText& script) const {
    script = mScript;
    return ERR_OK;
}

unsigned int CMScript::GetScriptFile(CText& path) const {
    path = mScriptFile;
    return ERR_OK;
}

VREX::CServerResourceTree* CMScript::ParameterTree() const {
    return GetResource() != nullptr ? GetResource()->GetServerTree() : nullptr;
}

CText CMScript::CurrentParameters() const {
    CText parameters;
    GetScriptParameters(parameters);
    return parameters;
}

unsigned int CMScript::GetScriptParameters(CText& parameters) const {
    VREX::CServerResourceTree* tree = ParameterTree();
    if (tree == nullptr) {
        parameters = mParameters;
        return ERR_OK;
    }
    VREX::CResource* in = nullptr;
    if (const unsigned int status = GetResource()->OpenChild(VREX::CResourcePath("paramIn"), &in, nullptr);
        status != ERR_OK) {
        return status;
    }
    std::vector<char> dump;
    const unsigned int status =
        tree->DumpMemory(in, dump, nullptr, VREX::CResourceTree::PATH_TYPE_NODE, "NONE", nullptr,
                         VREX::CResourceTree::PERSISTENCE_ALL, VREX::CResourceTree::DEFAULT_WRITE, nullptr,
                         VREX::CResourceTree::GID_FILTER_NONE, 0);
    in->Close();
    if (status != ERR_OK) {
        return status;
    }
    // The comment lines of a dump (the time it was made) are left out: the same parameters
    // give the same text.
    std::string text;
    const char* end = dump.data() + std::strlen(dump.data());
    for (const char* line = dump.data(); line < end;) {
        const char* next = static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
        next = next != nullptr ? next + 1 : end;
        const char* c = line;
        while (c < next && (*c == ' ' || *c == '\t')) {
            ++c;
        }
        if (c == next || *c != '#') {
            text.append(line, next);
        }
        line = next;
    }
    parameters = CText(text.c_str());
    return ERR_OK;
}

unsigned int CMScript::SetScriptParameters(const CText& parameters) {
    if (parameters.IsEmpty()) {
        return ERR_OK;
    }
    if (!Fits(Bytes(mScript), Bytes(parameters))) {
        return ERR_BAD_DATA;
    }
    VREX::CServerResourceTree* tree = ParameterTree();
    if (tree == nullptr) {
        mParameters = parameters;
        return ERR_OK;
    }
    if (!IsLoadable(parameters)) {
        return ERR_BAD_DATA;
    }
    const char* text = parameters.AsChar();
    const std::size_t length = std::strlen(text);
    mParameters = parameters;
    // The registry's copy of the parameters starts empty; the function's own "paramIn" is
    // loaded from the text.
    const CSystemImageContainer* container = GetContainer();
    const bool second = container != nullptr && container->GetCurrentSysimgType() == CSystemImage::SYSIMG_TYPE_SECOND;
    VREX::CResource* node = nullptr;
    if (tree->OpenResource(VREX::CResourcePath(".registry"), &node, nullptr) == ERR_OK && node != nullptr) {
        const std::string id = std::to_string(Id());
        bool reached = true;
        for (const char* step : {"image", "sysimgInstances", second ? "ref" : "main", "measureFuncs", "script",
                                 id.c_str(), "paramIn"}) {
            VREX::CResource* child = nullptr;
            if (node->OpenChild(VREX::CResourcePath(step), &child, nullptr) != ERR_OK || child == nullptr) {
                auto* parent = dynamic_cast<VREX::CServerResource*>(node);
                auto* made = new VREX::CServerResource(VREX::CResourcePath(step), VREX::CResource::RES_TYPE_ENTRY,
                                                       kRegistryFolderAttr);
                if (parent == nullptr || parent->AddChild(made, nullptr) != ERR_OK) {
                    delete made;
                    reached = false;
                    break;
                }
                made->Open();
                child = made;
            }
            node->Close();
            node = child;
        }
        if (reached) {
            sysimg::detail::DeleteChildren(*tree, node);
        }
        node->Close();
    }
    VREX::CResource* in = nullptr;
    if (GetResource()->OpenChild(VREX::CResourcePath("paramIn"), &in, nullptr) == ERR_OK && in != nullptr) {
        tree->ReloadMemory(in, text, static_cast<unsigned int>(length), 0, VREX::CResourceTree::HASH_TYPE_NONE, nullptr,
                           VREX::CResourceTree::INFO_TYPE_SILENT, nullptr);
        in->Close();
    }
    return ERR_OK;
}

bool CMScript::IsLoadable(const CText& parameters) const {
    // The text is data (it comes with records): it may only make nodes below "paramIn".
    const char* text = parameters.AsChar();
    return ParameterTree() == nullptr || sysimg::detail::IsContainedText(text, std::strlen(text));
}

void CMScript::LoadParameters(const CText& parameters) {
    // "paramIn" takes parameters that it does not hold yet, so that what the function
    // publishes (and a record made from it) is what it was given.
    if (ParameterTree() != nullptr && std::strcmp(CurrentParameters().AsChar(), parameters.AsChar()) != 0) {
        CleanParameters();
        SetScriptParameters(parameters);
    }
}

unsigned int CMScript::CleanParameters() {
    VREX::CServerResourceTree* tree = ParameterTree();
    if (tree == nullptr) {
        return ERR_OK;
    }
    sysimg::detail::DeleteChildrenOf(*tree, *GetResource(), "paramIn");
    sysimg::detail::DeleteChildrenOf(*tree, *GetResource(), "paramOut");
    return ERR_OK;
}

unsigned int CMScript::GetScriptCode(VREX::CResourceValue& code) const {
    code.SetType(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    void* program = nullptr;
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

unsigned int CMScript::SetDefault(const MeasureDefaults* defaults) {
    CMeasureFunc::SetDefault(defaults);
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
    // The other's parameters: its "paramIn" as text when it has a node, its text otherwise.
    const CText parameters = script->CurrentParameters();
    mParameters = parameters;
    mScript = CText();
    mEngine.DeallocAMX();
    mEngine.Init();
    if (!script->mScript.IsEmpty()) {
        // SetScript loads the parameters into "paramIn" again. Parameters grown in the tree
        // may leave the script no room: it is refused, the copy keeps the parameters without
        // it, and the dropped script is reported rather than answered as a full copy.
        if (SetScript(script->mScript) == ERR_BAD_DATA) {
            LoadParameters(parameters);
            return ERR_BAD_DATA;
        }
    } else {
        LoadParameters(parameters);
    }
    return ERR_OK;
}

CMarkerBase* CMScript::AllocCopy() const {
    // A copy that had to drop the script is no copy of this function: none is made, so that the
    // list mirroring this one (a push) answers the failure instead of holding a function that
    // lost its script.
    auto copy = std::make_unique<CMScript>();
    if (copy->CopyContent(this) != ERR_OK) {
        return nullptr;
    }
    return copy.release();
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
