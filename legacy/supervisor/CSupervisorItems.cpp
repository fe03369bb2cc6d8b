// The supervisor's startup items: read from the built-in table or the tree (loaded from
// "startup.rsc" and "oneshot.rsc", changed through "appl.startup"), counted and carried out.
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "legacy/platform/CFileList.h"
#include "legacy/platform/CQueue.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/FileHelpers.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/platform/SysLog.h"
#include "legacy/resourcetree/CClientResourceTree.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/supervisor/AppDirectories.h"
#include "legacy/supervisor/CAppContainer.h"
#include "legacy/supervisor/CDLLContainer.h"
#include "legacy/supervisor/CSupervisor.h"
#include "legacy/supervisor/CSupvFactory.h"
#include "legacy/supervisor/CTaskContainer.h"
#include "legacy/supervisor/SupvResources.h"
#include "legacy/supervisor/detail/ChildProcess.h"
#include "legacy/supervisor/detail/ListGuards.h"
#include "legacy/supervisor/detail/SafeFiles.h"
#include "legacy/supervisor/detail/SupervisorState.h"
#include "legacy/supervisor/detail/TreeNodes.h"

namespace VREX {

namespace {

namespace fs = std::filesystem;

using supervisor_detail::AddAndOpen;
using supervisor_detail::AddNode;
using supervisor_detail::Debug;
using supervisor_detail::OpenNode;
using supervisor_detail::ScopedIdentity;
using supervisor_detail::State;

constexpr const char kFnLoadStartupTree[] =
    "ULONG VREX::CSupervisor::LoadStartupTree(const char *, USHORT, const VREX::SupvItem *, const char *, "
    "VREX::CResourcePath *)";
// RunItem compares its prefix with this text to choose the wording of the fatal log line, so
// ProcessDefaults must pass exactly this string.
constexpr const char kFnProcessDefaults[] = "ULONG VREX::CSupervisor::ProcessDefaults()";
constexpr const char kFnProcessItem[] =
    "ULONG VREX::CSupervisor::ProcessItem(VREX::CResource *, const VREX::CResourcePath &)";
constexpr const char kStartupPath[] = "appl.startup";
constexpr const char kSystemPathMarker[] = "$SYSTEMPATH";
constexpr unsigned short kItemsFactoryUser = 5;
// Counts characters without the terminator. UpdateProgress adds one for it, so at most 32 bytes of
// its message hold the name.
constexpr std::size_t kProgressNameLength = 31;

// Turns a null pointer into an empty string, so that optional item fields can be logged and copied
// without a check at each call.
std::string ItemText(const char* text) {
    return text != nullptr ? text : "";
}

// Exact, case-sensitive comparison, used for item types: "TASK" matches and "task" does not. Null
// matches nothing.
bool Is(const char* text, const char* expected) {
    return text != nullptr && std::strcmp(text, expected) == 0;
}

// Actions ignore case, unlike types, so "init" and "INIT" both select the same branch in the
// handlers. Null matches no action.
bool IsAction(const char* action, const char* expected) {
    return action != nullptr && ::strcasecmp(action, expected) == 0;
}

// Replaces the first marker only and leaves a path without one as it is. With the folder
// "/opt/bin", "$SYSTEMPATH/libfoo.so" becomes "/opt/bin/libfoo.so". A null path gives an empty
// string.
std::string ReplaceSystemPath(const char* path, const char* folder) {
    std::string text = ItemText(path);
    const std::size_t at = text.find(kSystemPathMarker);
    if (at != std::string::npos)
        text.replace(at, std::strlen(kSystemPathMarker), folder);
    return text;
}

// Gives a mutable, terminated copy for calls that take a non-const char pointer. "abc" yields four
// bytes; null yields one byte, the terminator, so data() can still be passed on as an empty
// string.
std::vector<char> Writable(const char* text) {
    const std::string copy = ItemText(text);
    return std::vector<char>(copy.c_str(), copy.c_str() + copy.size() + 1);
}

// Built on first use and kept until the process exits. Callers get a reference to a shared object
// and must not delete it.
CSupvFactory& BaseFactory() {
    static CSupvFactory factory;
    return factory;
}

// The given factory, else the supervisor's own, else the base factory.
CSupvFactory* FactoryOr(CSupvFactory* factory, CSupvFactory* own) {
    if (factory != nullptr)
        return factory;
    return own != nullptr ? own : &BaseFactory();
}

// The node name of a startup list read from a file: the file's last path element without its
// extension (node names cannot hold dots).
CResourcePath ListNameOfFile(const char* file) {
    // "/opt/lib/my.plugin.so" has the stem "my.plugin" and so becomes "my_plugin". Files in
    // different folders with the same stem get the same node name.
    std::string name = fs::path(ItemText(file)).stem().string();
    for (char& c : name) {
        if (c == '.')
            c = '_';
    }
    return CResourcePath(name.empty() ? "startup" : name.c_str());
}

unsigned InstanceCount(CResource* list) {
    return list != nullptr ? list->GetChildCount() : 0;
}

}  // namespace

// One pending insert item, opened.
struct CSupervisor::InsertItem {
    // An open node held as a raw pointer: whoever takes the item out of the pending list must
    // close it. The texts below are copies, so matching does not read the tree again.
    CResource* node = nullptr;
    std::string name;
    std::string action;
    std::string param1;
};

// --- The startup tree --------------------------------------------------------------------------------

// Without a file: "startup.rsc", then "oneshot.rsc" (which is used once) from the system
// folder, each only from a trusted folder. Their hash lines are checked with demand 1: that
// finds corrupted files, not where they come from, which the folder checks decide.
unsigned CSupervisor::LoadStartupFiles(const std::string& subfolder) {
    CResourceTree* tree = GetLocalResourceTree();
    if (tree == nullptr)
        return ERR_UNINITIALIZED;
    // Lives until the function returns, so opening the registry and both reloads happen within its
    // scope.
    ScopedIdentity factory(kItemsFactoryUser);
    OpenNode registry;
    if (const unsigned opened = tree->OpenResource(CResourcePath("registry"), registry.out(), nullptr);
        opened != ERR_OK)
        return opened;
    const std::string folder = std::string(getSysPath()) + "/" + subfolder;
    unsigned result = ERR_OK;
    // The order matters: "oneshot.rsc" is reloaded into the same registry node after
    // "startup.rsc". The returned value is that of the last file reloaded, or ERR_OK when neither
    // was.
    for (const char* file : {"startup.rsc", "oneshot.rsc"}) {
        const std::string path = folder + "/" + file;
        std::error_code error;
        // The error_code overload keeps a file system error from throwing; such a file is then
        // treated as absent. A file skipped here is not deleted either.
        if (!fs::exists(path, error) || !supervisor_detail::IsTrustedFile(path))
            continue;
        result = tree->Reload(registry.get(), path.c_str(), CResourceTree::HASH_TYPE_ANY, nullptr,
                              CResourceTree::INFO_TYPE_SILENT, nullptr);
        if (std::strcmp(file, "oneshot.rsc") == 0) {
            Debug("SUPV loaded one-shot items");
            // Deleted after the reload whatever that returned, so that a later start does not load
            // the same items a second time.
            fdelete(path.c_str());
        } else {
            Debug("SUPV loaded startup item settings");
        }
    }
    return result;
}

// Builds the nodes under "appl.startup", or under a child of it named after the file when one is
// given. Returns 0 when the "list" node got instances from the registry, and 1 when it did not or
// the nodes could not be opened; 1 therefore means that the tree holds no list to replace the
// table.
unsigned CSupervisor::LoadStartupTree(const char* name, unsigned short, const SupvItem* items, const char* file,
                                      CResourcePath* outPath) {
    CResourceTree* tree = GetLocalResourceTree();
    if (tree == nullptr)
        return 1;
    // Must come before the lists are created below: CreateFromRegistry fills them from the
    // registry node that these files are loaded into.
    if (file == nullptr)
        LoadStartupFiles(supervisor_detail::Subfolder(name));

    {
        // The container is destroyed at the end of this block, so it exists only for the length of
        // its Init call. A failure is logged and does not stop the loading.
        std::unique_ptr<CLibContainer> debugTree(FactoryOr(nullptr, mpFactory)->Create("CLibDebugTree"));
        if (!debugTree || debugTree->Init() != ERR_OK)
            SysLogExt::PrintF(3, "%sFailed to Init debug tree", kFnLoadStartupTree);
    }

    OpenNode appl;
    tree->OpenResource(CResourcePath("appl"), appl.out(), nullptr);
    OpenNode startup;
    AddAndOpen(appl.get(), new CServerResource("startup", CResource::RES_TYPE_ENTRY, CResource::RES_ATTR_ADD_DEFAULTS),
               startup);
    if (file != nullptr) {
        OpenNode own;
        AddAndOpen(startup.get(),
                   new CServerResource(ListNameOfFile(file), CResource::RES_TYPE_ENTRY, CResource::RES_ATTR_ADD_DEFAULTS),
                   own);
        // From here on "startup" is the file's own node, and the parent is given up with "own" at
        // the end of the block. If the child could not be opened, "startup" becomes null, outPath
        // stays untouched and the function returns 1 below.
        std::swap(*startup.out(), *own.out());
        if (outPath != nullptr && startup.get() != nullptr)
            tree->GetAbsolutePath(startup.get(), *outPath, nullptr);
    }
    if (startup.get() == nullptr)
        return 1;

    OpenNode registry;
    tree->OpenResource(CResourcePath("registry"), registry.out(), nullptr);
    unsigned builtIn = 0;
    // The table ends at the first entry whose type is null; a null table counts as empty.
    for (const SupvItem* item = items; item != nullptr && item->type != nullptr; ++item)
        ++builtIn;
    unsigned count = 0;
    unsigned result = 1;
    // The names are fixed points for other methods: CheckRemoved opens "remove",
    // OpenFirstInsertItem opens "insert", and ProcessDllItems runs "list", "add" and "oneshot".
    CServerResource* lists[] = {new CResSupvList("list"), new CResSupvList("add"), new CResSupvListInsertItem("insert"),
                                new CResSupvRemove("remove"), new CResSupvList("oneshot")};
    for (CServerResource* list : lists) {
        CResourcePath listName;
        // The name is read before the node is handed to AddAndOpen, because the pointer is not
        // used again after that call.
        list->GetName(listName);
        OpenNode added;
        if (AddAndOpen(startup.get(), list, added) != ERR_OK)
            continue;
        if (registry.get() != nullptr)
            tree->CreateFromRegistry(added.get(), registry.get(), nullptr);
        const unsigned instances = InstanceCount(added.get());
        if (listName.Compare("list") == 0) {
            result = instances != 0 ? 0 : 1;
            // Instances in the tree replace the built-in table in the count instead of adding to
            // it. With 12 built-in items, an empty "list", 2 in "add" and 1 in "insert" the count
            // is 15 and the result 1; with 4 instances in "list" it is 7 and the result 0.
            count += instances != 0 ? instances : builtIn;
        } else if (listName.Compare("remove") != 0) {
            // "remove" instances are left out because they name items rather than being items.
            // CheckRemoved lowers the total by one each time such an item is met.
            count += instances;
        }
    }
    if (file != nullptr) {
        // A file's items are added to the existing total, since the status nodes are made only in
        // the branch without a file. A total of 15 and a library with 5 items give 20.
        CountItems(static_cast<int>(count));
    } else {
        OpenNode status;
        AddAndOpen(startup.get(),
                   new CServerResource("status", CResource::RES_TYPE_ENTRY, CResource::RES_ATTR_ADD_DEFAULTS), status);
        OpenNode number;
        AddAndOpen(status.get(), new CServerResource("currentItemNum", CResourceValue(0), CResource::RES_ATTR_ADD_DEFAULTS),
                   number);
        OpenNode current;
        AddAndOpen(status.get(),
                   new CServerResource("currentItemName", CResourceValue("(idle)"), CResource::RES_ATTR_ADD_DEFAULTS),
                   current);
        AddNode(status.get(), new CServerResource("numItems", CResourceValue(static_cast<int>(count)),
                                                  CResource::RES_ATTR_ADD_DEFAULTS));
        // The member takes over the open node, so that Process can go on writing to it after this
        // function returns. When a node is already held, the swap is skipped and the earlier one
        // stays in use.
        if (mpCurrentItemNum == nullptr)
            std::swap(mpCurrentItemNum, *number.out());
        if (mpCurrentItemName == nullptr)
            std::swap(mpCurrentItemName, *current.out());
    }
    // Processed items are recorded only in debug mode; CreateProcessedItem tests the same flag
    // before it looks for this node.
    if (GetDebug())
        AddNode(startup.get(), new CResSupvItemStatus("itemStatus"));
    return result;
}

// Adds delta to the published total, so a removed item passes -1 and turns 15 into 14. A zero
// delta, no local tree or no numItems node leaves everything as it is.
void CSupervisor::CountItems(int delta) {
    CResourceTree* tree = GetLocalResourceTree();
    OpenNode count;
    if (delta == 0 || tree == nullptr ||
        tree->OpenResource(CResourcePath("appl.startup.status.numItems"), count.out(), nullptr) != ERR_OK)
        return;
    const int now = supervisor_detail::ReadInt(count.get(), nullptr);
    supervisor_detail::WriteValue(count.get(), nullptr, CResourceValue(now + delta));
}

// --- Running the lists --------------------------------------------------------------------------------

// One item with its timing and its fatal failure logged.
unsigned CSupervisor::RunItem(const char* type, const char* name, const char* action, const char* param1,
                              unsigned param2, unsigned param3, unsigned param4, unsigned param5,
                              const char* startupPath, CSupvFactory* factory, const char* prefix) {
    const unsigned started = GetTickCount();
    const unsigned result =
        Process(type, name, action, param1, param2, param3, param4, param5, startupPath, factory);
    if (GetMeasureInitTime() && IsAction(action, "INIT"))
        SysLogExt::PrintF(4, "supv-init: name:%s: act:%s: time:%d", ItemText(name).c_str(), ItemText(action).c_str(),
                          static_cast<int>(GetTickCount() - started));
    // Only the fatal code is logged here. Other failures are passed back to the caller, and
    // Process itself writes a debug line for them.
    if (result == kItemFatal) {
        const char* text = std::strcmp(prefix, kFnProcessDefaults) == 0
                               ? "%s[%p]:() Failed to start: %s, res:0x%08x. errno:%d Appcore will fail to start!"
                               : "%s[%p]:() Failed to process item: %s, res:0x%08x. errno:%d";
        SysLogExt::PrintF(2, text, prefix, static_cast<void*>(this), ItemText(name).c_str(), result, errno);
    }
    return result;
}

// Returns an open node that the caller must close, or null when there is no tree, no "insert" list
// or no instance in it. The list node is only needed for this lookup.
CResource* CSupervisor::OpenFirstInsertItem(const CResourcePath& startupPath) {
    CResourceTree* tree = GetLocalResourceTree();
    OpenNode list;
    if (tree == nullptr ||
        tree->OpenResource(Append(startupPath, CResourcePath("insert")), list.out(), nullptr) != ERR_OK)
        return nullptr;
    CResource* first = nullptr;
    list.get()->OpenChild(CResource::CHILD_FIRST, &first, nullptr);
    return first;
}

// Leaves the given item open. CollectInsertItems relies on this, since it has already stored that
// node in the pending list.
CResource* CSupervisor::OpenNextInsertItem(CResource* item) {
    CResource* next = nullptr;
    if (item == nullptr || item->Iterate(&next, nullptr) != ERR_OK)
        return nullptr;
    return next;
}

// Opens every insert item before any item runs, so that ProcessDefaults can compare them with each
// table entry. The nodes stay open in the list, and ProcessDefaults closes them.
void CSupervisor::CollectInsertItems(std::vector<InsertItem>& pending) {
    for (CResource* node = OpenFirstInsertItem(CResourcePath(kStartupPath)); node != nullptr;) {
        // The "before" child describes the table entry that the insert item goes in front of; what
        // is to be run is read later from the node itself, by ProcessItem.
        OpenNode before;
        node->OpenChild(CResourcePath("before"), before.out(), nullptr);
        pending.push_back(InsertItem{node, supervisor_detail::ReadText(before.get(), "name"),
                                     supervisor_detail::ReadText(before.get(), "action"),
                                     supervisor_detail::ReadText(before.get(), "param1")});
        node = OpenNextInsertItem(node);
    }
}

bool CSupervisor::MatchInsertItem(const SupvItem& item, const InsertItem& insert) {
    // A table entry without a name or action can never be matched, so no insert item can be placed
    // in front of it.
    if (item.name == nullptr || item.action == nullptr)
        return false;
    if (insert.name != item.name || ::strcasecmp(insert.action.c_str(), item.action) != 0)
        return false;
    // Only the table's side can be a wildcard. A table entry with an empty param1 matches whatever
    // the insert item gives; a table entry with "foo" needs "foo" in the insert item too, and an
    // empty value there does not match.
    return item.param1 == nullptr || *item.param1 == '\0' || insert.param1 == item.param1;
}

// Runs the built-in table in order, each entry preceded by the insert items that match it. An
// ordinary failure does not stop the run and is overwritten by the next result, so the caller gets
// the result of the last item run, or kItemFatal.
unsigned CSupervisor::ProcessDefaults() {
    unsigned result = ERR_OK;
    const SupvItem* items = mpDefaultItems;
    bool hasMount = false;
    for (const SupvItem* item = items; item != nullptr && item->type != nullptr; ++item)
        hasMount = hasMount || Is(item->type, "MOUNT");
    // A table without its own MOUNT entry gets one ahead of all other items, unless IsRoot answers
    // true. It has no name, so it takes no item number and is not checked for removal.
    if (!hasMount && !IsRoot())
        result = RunItem("MOUNT", nullptr, nullptr, nullptr, 0, 0, 0, 0, kStartupPath, nullptr, kFnProcessDefaults);

    std::vector<InsertItem> pending;
    CollectInsertItems(pending);
    for (const SupvItem* item = items; item != nullptr && item->type != nullptr; ++item) {
        // A fatal insert item ends the start as a fatal built-in item does: neither the insert
        // items after it nor the item itself run.
        for (auto it = pending.begin(); it != pending.end() && result != kItemFatal;) {
            if (!MatchInsertItem(*item, *it)) {
                ++it;
                continue;
            }
            result = ProcessItem(it->node, CResourcePath(kStartupPath));
            // Closed before the erase, which drops the only pointer to the node.
            it->node->Close();
            it = pending.erase(it);
        }
        if (result == kItemFatal)
            break;
        result = RunItem(item->type, item->name, item->action, item->param1, item->param2, item->param3,
                         item->param4, item->param5, kStartupPath, nullptr, kFnProcessDefaults);
        if (result == kItemFatal)
            break;
    }
    // Also reached after a fatal item, when the insert items left over may simply not have had
    // their turn yet.
    if (!pending.empty())
        SysLogExt::PrintF(1, "%s[%p]: Not all '.appl.startup.insert.<x>' items was processed!", kFnProcessDefaults,
                          static_cast<void*>(this));
    // Items that matched nothing, or were not reached, still hold open nodes.
    for (InsertItem& left : pending)
        left.node->Close();
    SysLogExt::PrintF(4, "supv-init: Total inittime:%d ms", static_cast<int>(GetTickCount() - mStartTick.load()));
    return result;
}

// Runs a table with the given factory, which is how the items of a plug-in library are started.
// Returns the result of the last item run, ends early on a fatal one, and answers ERR_BAD_POINTER
// for a null table.
unsigned CSupervisor::ProcessItems(SupvItem* items, const char* startupPath, CSupvFactory* factory) {
    if (items == nullptr)
        return ERR_BAD_POINTER;
    unsigned result = ERR_OK;
    for (const SupvItem* item = items; item->type != nullptr; ++item) {
        result = Process(item->type, item->name, item->action, item->param1, item->param2, item->param3,
                         item->param4, item->param5, startupPath, factory);
        if (result == kItemFatal)
            break;
    }
    return result;
}

// Runs the instances of one list in order and goes on after ordinary failures. Results of OK, 5,
// OK and then fatal return 5, so a caller cannot rely on seeing kItemFatal. An empty list gives
// ERR_OK; a list that cannot be opened gives the error of the open call.
unsigned CSupervisor::ProcessList(const CResourcePath& listPath) {
    CResourceTree* tree = GetLocalResourceTree();
    if (tree == nullptr)
        return ERR_OK;
    OpenNode list;
    if (const unsigned opened = tree->OpenResource(listPath, list.out(), nullptr); opened != ERR_OK)
        return opened;
    CResourcePath startupPath(listPath);
    // The parent of the list is the startup path of its items: "appl.startup.add" gives
    // "appl.startup", and CheckRemoved then looks in "appl.startup.remove".
    startupPath.StripName();
    unsigned first = ERR_OK;
    OpenNode item;
    if (list.get()->OpenChild(CResource::CHILD_FIRST, item.out(), nullptr) != ERR_OK)
        return ERR_OK;
    while (item.get() != nullptr) {
        const unsigned result = ProcessItem(item.get(), startupPath);
        if (first == ERR_OK)
            first = result;
        // A fatal item ends the list; the answer is still the first failure.
        if (result == kItemFatal)
            return first;
        OpenNode next;
        if (item.get()->Iterate(next.out(), nullptr) != ERR_OK)
            break;
        // The next node is opened from the current one before that is given up; after the swap
        // "next" holds the old node and releases it at the end of the pass.
        std::swap(*item.out(), *next.out());
    }
    return first;
}

unsigned CSupervisor::ProcessPath(const char* listPath) {
    return ProcessList(CResourcePath(ItemText(listPath).c_str()));
}

// Reads one item from the tree and runs it. The local strings own the texts for the length of the
// RunItem call, and the handlers get empty strings rather than null pointers. No factory is
// passed, so FactoryOr falls back to the supervisor's own or the base factory.
unsigned CSupervisor::ProcessItem(CResource* itemNode, const CResourcePath& startupPath) {
    if (itemNode == nullptr)
        return ERR_BAD_POINTER;
    using supervisor_detail::ReadInt;
    using supervisor_detail::ReadText;
    const std::string type = ReadText(itemNode, "type");
    const std::string name = ReadText(itemNode, "name");
    const std::string action = ReadText(itemNode, "action");
    const std::string param1 = ReadText(itemNode, "param1");
    return RunItem(type.c_str(), name.c_str(), action.c_str(), param1.c_str(),
                   static_cast<unsigned>(ReadInt(itemNode, "param2")), static_cast<unsigned>(ReadInt(itemNode, "param3")),
                   static_cast<unsigned>(ReadInt(itemNode, "param4")), static_cast<unsigned>(ReadInt(itemNode, "param5")),
                   startupPath.AsChar(), nullptr, kFnProcessItem);
}

unsigned CSupervisor::Process(const char* type, const char* name, const char* action, const char* param1,
                              unsigned param2, unsigned param3, unsigned param4, unsigned param5,
                              const char* startupPath) {
    return Process(type, name, action, param1, param2, param3, param4, param5, startupPath, nullptr);
}

// The single path that all items take: record, removal check, numbering, progress, then the
// handler for the type. The record is null outside debug mode, and SetItemValue then does nothing,
// so its results are not checked here.
unsigned CSupervisor::Process(const char* type, const char* name, const char* action, const char* param1,
                              unsigned param2, unsigned param3, unsigned param4, unsigned param5,
                              const char* startupPath, CSupvFactory* factory) {
    OpenNode record;
    CreateProcessedItem(record.out());
    SetItemValue(record.get(), "name", CResourceValue(ItemText(name).c_str()));
    if (name != nullptr && *name != '\0') {
        // Checked before the number is taken, so a removed item uses up no number, sends no
        // progress and reaches no handler. It counts as a success.
        if (CheckRemoved(name, startupPath)) {
            SetItemValue(record.get(), "info", CResourceValue("removed"));
            return ERR_OK;
        }
        // fetch_add returns the value before the addition, so adding one gives this item's own
        // number: the first item gets 1. The counter is shared by the built-in items and those of
        // plug-in libraries.
        const unsigned number = mlCurrentItemNum.fetch_add(1) + 1;
        SetItemValue(record.get(), "itemNo", CResourceValue(static_cast<int>(number)));
        if (mpCurrentItemNum != nullptr)
            mpCurrentItemNum->Set(CResourceValue(static_cast<int>(number)), CResource::RES_WAIT_NONE, 0, nullptr);
        if (mpCurrentItemName != nullptr)
            mpCurrentItemName->Set(CResourceValue(name), CResource::RES_WAIT_NONE, 0, nullptr);
    }
    // Only types that bring in code or a program are shown as progress; MOUNT, POST and SETPRI
    // pass without it. The result is ignored, so a missing progress display does not hold up the
    // start.
    if (Is(type, "TASK") || Is(type, "LIB") || Is(type, "APP") || Is(type, "DLL"))
        UpdateProgress(name);

    unsigned result = ERR_OK;
    if (Is(type, "TASK")) {
        result = HandleTask(name, action, param1, param2, param3, param4, param5, factory);
    } else if (Is(type, "LIB")) {
        result = HandleLib(name, action, param1, factory);
    } else if (Is(type, "APP")) {
        result = HandleApp(name, action, param1);
    } else if (Is(type, "DLL")) {
        result = HandleDLL(name, action);
    } else if (Is(type, "POST") || Is(type, "SETPRI")) {
        // Accepted without any action, so that tables containing these types do not end up in the
        // unknown branch. A named one still takes an item number.
        result = ERR_OK;
    } else if (Is(type, "MOUNT")) {
        if (CClientResourceTree* global = mpGlobalResourceTree.load()) {
            if (MountResourceTree(global) != ERR_OK) {
                // Deferred, not failed: the event loop connects and mounts again later (as it
                // does when the first connection did not come).
                mpGlobalResourceTree.store(nullptr);
                delete global;
            } else if (CServerResourceTree* local = mpLocalResourceTree.load()) {
                // Tells the subscribers of the local tree that loading is done, and only once the
                // mount has succeeded.
                local->CallSubscr(CServerResourceTree::EVENT_LOADED, CResource::RES_CAUSE_SET, nullptr, nullptr);
            }
        }
    } else {
        // An unknown type is only reported in the debug output; the result stays ERR_OK and the
        // start goes on.
        Debug("SUPV Unknown: %s", ItemText(type).c_str());
    }
    SetItemValue(record.get(), "info", CResourceValue(ItemText(type).c_str()));
    if (result != ERR_OK) {
        SetItemValue(record.get(), "status", CResourceValue(static_cast<int>(result)));
        Debug("SUPV Cannot handle %s::%s", ItemText(name).c_str(), ItemText(action).c_str());
    }
    // Set after each item that was not removed, whatever its result, so the state is already
    // RUNNING while later items are still to come.
    meState.store(RUNNING);
    return result;
}

// --- Handlers ------------------------------------------------------------------------------------------

unsigned CSupervisor::HandleTask(const char* className, const char* action, const char* taskName, unsigned param2,
                                 unsigned param3, unsigned param4, unsigned param5) {
    return HandleTask(className, action, taskName, param2, param3, param4, param5, nullptr);
}

// INIT creates and lists a task, START starts one that was initialised. Ordinary failures are kept
// in the task's state and answered with ERR_OK; only kItemFatal from Init is passed on. Any other
// action does nothing.
unsigned CSupervisor::HandleTask(const char* className, const char* action, const char* taskName, unsigned param2,
                                 unsigned param3, unsigned param4, unsigned param5, CSupvFactory* factory) {
    if (IsAction(action, "INIT")) {
        // A task found here comes with a reference, so each way out below must release it. A newly
        // made one has no other holder yet and must be either deleted or listed.
        CTaskContainer* task = GetTask(taskName);
        const bool found = task != nullptr;
        if (!found) {
            CLibContainer* made = FactoryOr(factory, mpFactory)->Create(className);
            task = dynamic_cast<CTaskContainer*>(made);
            if (task == nullptr) {
                // The factory may have returned null or a container that is not a task. Deleting
                // null is harmless, and the other container is not listed anywhere.
                delete made;
                Debug("HandleTask %s %s => %s, cannot find", ItemText(className).c_str(), ItemText(action).c_str(),
                      ItemText(taskName).c_str());
                return ERR_OK;
            }
        }
        // Only a task never initialised is initialised: one that has got further (started,
        // stopped, ...) would refuse a second Init and be marked failed while its thread runs on,
        // and a later stop or resume would pass it over.
        const CLibContainer::STATE_T state = task->GetState();
        if (state != CLibContainer::UNDEFINED && state != CLibContainer::CREATED &&
            state != CLibContainer::INIT_FAILED) {
            Debug("HandleTask %s %s => %s, state = %d", ItemText(className).c_str(), ItemText(action).c_str(),
                  ItemText(taskName).c_str(), static_cast<int>(task->GetState()));
            if (found)
                task->Release();
            return ERR_OK;
        }
        std::vector<char> name = Writable(taskName);
        const unsigned result = task->Init(name.data(), param2, param3, param4);
        Debug("HandleTask %s %s => %s, res = %x", ItemText(className).c_str(), ItemText(action).c_str(),
              ItemText(taskName).c_str(), result);
        if (result == kItemFatal || result == kItemNotAllowed) {
            if (result == kItemNotAllowed)
                SysLogExt::PrintF(4, "Task:%s reported that it is not allowed to be started", ItemText(taskName).c_str());
            // A listed task stays listed and is only released: destroying it here would free a
            // container the task list and its other holders still reach.
            if (found)
                task->Release();
            else
                delete task;
            return result == kItemFatal ? kItemFatal : ERR_OK;
        }
        if (result != ERR_OK) {
            task->SetState(CLibContainer::INIT_FAILED);
            // A failed task is listed too, under its task name. INIT_FAILED passes the state test
            // above, so a later INIT of that name can try again.
            task->SetName(taskName);
        } else {
            task->SetState(CLibContainer::INITED);
        }
        if (found)
            task->Release();
        else
            AddToList(mpLoadedTasks, task, CLibContainer::UNDEFINED, false);
        return ERR_OK;
    }
    if (IsAction(action, "START")) {
        CTaskContainer* task = GetTask(taskName);
        if (task == nullptr) {
            Debug("HandleTask %s %s => %s, cannot find", ItemText(className).c_str(), ItemText(action).c_str(),
                  ItemText(taskName).c_str());
            return ERR_OK;
        }
        const bool ready = task->GetState() == CLibContainer::INITED;
        // Start gets the name and not this pointer, so the reference is given up before the call.
        task->Release();
        if (ready) {
            // START passes on all four numeric parameters, while Init above takes only the first
            // three.
            unsigned long long args[4] = {param2, param3, param4, param5};
            const unsigned result = Start(taskName, args);
            Debug("HandleTask %s %s => %s, res = %x", ItemText(className).c_str(), ItemText(action).c_str(),
                  ItemText(taskName).c_str(), result);
        }
    }
    return ERR_OK;
}

unsigned CSupervisor::HandleLib(const char* className, const char* action, const char* libName) {
    return HandleLib(className, action, libName, nullptr);
}

// Libraries know only INIT. Unlike a task, each call makes a new container without looking for one
// already listed under the name.
unsigned CSupervisor::HandleLib(const char* className, const char* action, const char* libName,
                                CSupvFactory* factory) {
    if (!IsAction(action, "INIT")) {
        Debug("HandleLib %s, unknown action %s", ItemText(className).c_str(), ItemText(action).c_str());
        return ERR_OK;
    }
    std::unique_ptr<CLibContainer> lib(FactoryOr(factory, mpFactory)->Create(className));
    if (!lib) {
        Debug("HandleLib %s, factory can't create %s", ItemText(className).c_str(), ItemText(className).c_str());
        return ERR_OK;
    }
    // The class name stands in when the item gives no library name, so that the listed container
    // has a name in either case.
    lib->SetName(libName != nullptr && *libName != '\0' ? libName : className);
    const unsigned result = lib->Init();
    // The unique_ptr destroys the library on this way out, so after a fatal Init it is not listed.
    if (result == kItemFatal)
        return kItemFatal;
    lib->SetState(result != ERR_OK ? CLibContainer::INIT_FAILED : CLibContainer::INITED);
    // Ownership passes to the list here. The state has to be set before this, as the pointer is no
    // longer held afterwards.
    AddToList(mpLoadedLibs, lib.release(), CLibContainer::UNDEFINED, false);
    return ERR_OK;
}

unsigned CSupervisor::HandleApp(const char* path, const char* action, const char* args) {
    // Applications are looked up by this expanded path in both actions, so INIT and START must
    // give paths that expand to the same text.
    const std::string program = ReplaceSystemPath(path, getExecutablePath());
    if (IsAction(action, "INIT")) {
        CAppContainer* app = GetApp(program.c_str());
        const bool found = app != nullptr;
        if (!found)
            app = new CAppContainer();
        // As for tasks, only an application never initialised is initialised: one initialised
        // or further (started, stopped, ...) would be marked INITED again, and a later START
        // would launch a second copy of a program that runs, the first no longer reached.
        const CLibContainer::STATE_T state = app->GetState();
        if (state == CLibContainer::UNDEFINED || state == CLibContainer::CREATED ||
            state == CLibContainer::INIT_FAILED) {
            const unsigned result = app->Init(program.c_str(), args, 0);
            if (result == kItemFatal) {
                if (found)
                    app->Release();
                else
                    delete app;
                return kItemFatal;
            }
            app->SetState(result != ERR_OK ? CLibContainer::INIT_FAILED : CLibContainer::INITED);
        }
        if (found)
            app->Release();
        else
            AddToList(mpLoadedApps, app, CLibContainer::UNDEFINED, false);
        return ERR_OK;
    }
    if (IsAction(action, "START")) {
        // Held until the block ends, so the lookup and the launch below both happen under the list
        // lock. Without the lock nothing is started, and the answer is still ERR_OK.
        ReadGuard guard(*this);
        if (!guard.ok())
            return ERR_OK;
        auto* app = static_cast<CAppContainer*>(FindLockedByName(mpLoadedApps, program.c_str()));
        if (app == nullptr)
            return ERR_OK;
        // A later START finds STARTED or START_FAILED here and does not launch the program again;
        // neither does one for an application whose Init failed.
        if (app->GetState() == CLibContainer::INITED) {
            app->SetState(CLibContainer::STARTED);
            if (app->Start() != ERR_OK)
                app->SetState(CLibContainer::START_FAILED);
        }
        app->Release();
    }
    return ERR_OK;
}

unsigned CSupervisor::HandleDLL(const char* path, const char* action) {
    const std::string library = ReplaceSystemPath(path, getBinaryPath());
    if (IsAction(action, "INIT")) {
        std::string resolved;
        // A path that fails this check is neither loaded nor listed, and the item still counts as
        // a success. A later START then reports that the library was not initiated.
        if (!supervisor_detail::IsInCodeFolder(library, resolved))
            return ERR_OK;
        CText wide(library.c_str());
        void* handle = FLoadLibrary(wide.AsWChar());
        if (handle == nullptr) {
            SysLogExt::PrintF(4, "Failed to load dll %s during %s, err 0x%x", library.c_str(), ItemText(action).c_str(),
                              static_cast<unsigned>(errno));
        }
        // A library that did not load is listed all the same: it has no InitDLL, so it is
        // left failed.
        auto* dll = new CDLLContainer(handle);
        dll->SetName(library.c_str());
        unsigned result = ERR_OK;
        if (auto init = reinterpret_cast<InitDLLFunction>(dll->GetFunction("InitDLL"))) {
            result = init();
            dll->SetState(result != ERR_OK ? CLibContainer::INIT_FAILED : CLibContainer::INITED);
        } else {
            SysLogExt::PrintF(4, "Failed to find InitDLL in %s during %s", library.c_str(), ItemText(action).c_str());
            dll->SetState(CLibContainer::INIT_FAILED);
        }
        AddToList(mpLoadedDLLs, dll, CLibContainer::UNDEFINED, false);
        // Only a fatal result is passed on, and by then the library is already listed, whereas a
        // task or LIB item with a fatal Init is not added to its list.
        return result == kItemFatal ? kItemFatal : ERR_OK;
    }
    if (IsAction(action, "START")) {
        CDLLContainer* dll = GetDLL(library.c_str());
        // Covers both a library that was never listed and one in another state, such as
        // INIT_FAILED or already STARTED. GetDLL may have handed out a reference, which is
        // released before leaving.
        if (dll == nullptr || dll->GetState() != CLibContainer::INITED) {
            SysLogExt::PrintF(4, "Can not start %s if not initiated", library.c_str());
            if (dll != nullptr)
                dll->Release();
            return ERR_OK;
        }
        const unsigned result = ProcessDllItems(dll, library.c_str());
        // The outcome of the start is kept in the state only; the caller sees ERR_OK, so a plug-in
        // that fails to start does not end the run.
        dll->SetState(result != ERR_OK ? CLibContainer::START_FAILED : CLibContainer::STARTED);
        Debug("res = 0x%x", result);
        dll->Release();
        return ERR_OK;
    }
    // The other handlers answer ERR_OK to an action they do not know; this one reports it, and
    // Process then records the failure.
    return ERR_NOT_FOUND;
}

// The START of a plug-in library: its factory settings, its own startup subtree and items,
// then its StartDLL.
unsigned CSupervisor::ProcessDllItems(CDLLContainer* dll, const char* path) {
    // This entry point is optional, while GetDLLFactory and GetDLLItems below are required. The
    // settings are loaded first, before the startup tree is built and before any item of the
    // library runs.
    if (auto confPath = reinterpret_cast<GetDLLConfPathFunction>(dll->GetFunction("GetDLLConfPath"))) {
        // With "$SYSTEMPATH/foo" from the library, the binary path "/opt/bin" and the subfolder
        // "x", the folder is "/opt/bin/foo/x/factory.d".
        const std::string folder = ReplaceSystemPath(confPath(), getBinaryPath()) + "/" +
                                   supervisor_detail::Subfolder(mLocalTreeName.AsChar()) + "/factory.d";
        LoadFactoryConfig(nullptr, nullptr, 0, folder.c_str());
    }
    auto getFactory = reinterpret_cast<GetDLLFactoryFunction>(dll->GetFunction("GetDLLFactory"));
    if (getFactory == nullptr) {
        SysLogExt::PrintF(4, "Failed to find GetDLLFactory in %s during %s", path, "START");
        return ERR_NOT_FOUND;
    }
    auto getItems = reinterpret_cast<GetDLLItemsFunction>(dll->GetFunction("GetDLLItems"));
    if (getItems == nullptr) {
        SysLogExt::PrintF(4, "Failed to find GetDLLItems in %s during %s", path, "START");
        return ERR_NOT_FOUND;
    }
    CSupvFactory* factory = getFactory();
    SupvItem* items = getItems();
    CResourcePath startupPath;
    // The non-null path makes this load the library's own subtree, add its items to the total and
    // fill startupPath. The result is not used; the number of list instances is read again below.
    LoadStartupTree(mLocalTreeName.AsChar(), musLocalTreePort.load(), items, path, &startupPath);
    Debug("Open startup list from '%s'", startupPath.AsChar());
    unsigned result = ERR_OK;
    OpenNode list;
    CResourceTree* tree = GetLocalResourceTree();
    const CResourcePath listPath = Append(startupPath, CResourcePath("list"));
    const unsigned listed = tree != nullptr && tree->OpenResource(listPath, list.out(), nullptr) == ERR_OK
                                ? InstanceCount(list.get())
                                : 0;
    if (listed != 0) {
        Debug("Found %u list items under '%s'", listed, startupPath.AsChar());
        // Instances in the tree replace the library's own table completely, just as they do in the
        // item count.
        result = ProcessList(listPath);
    } else {
        // A library without an item table has nothing to start: ProcessItems answers that.
        result = ProcessItems(items, startupPath.AsChar(), factory);
    }
    // These two run after the main items whichever source those came from, and their results do
    // not affect the state of the library.
    ProcessList(Append(startupPath, CResourcePath("add")));
    ProcessList(Append(startupPath, CResourcePath("oneshot")));
    if (auto start = reinterpret_cast<StartDLLFunction>(dll->GetFunction("StartDLL"))) {
        // Called even when items failed, but its result only counts when they all went well; an
        // earlier failure is the one returned.
        const unsigned started = start();
        if (result == ERR_OK)
            result = started;
    }
    return result;
}

// --- Removal and progress -----------------------------------------------------------------------------

// An item is known by the last element of its path: "remove" instances and pre-removed names
// name "libfoo.so", not "$SYSTEMPATH/libfoo.so".
bool CSupervisor::CheckRemoved(const char* name, const char* startupPath) {
    if (name == nullptr)
        return false;
    const char* slash = std::strrchr(name, '/');
    const std::string last = slash != nullptr ? slash + 1 : name;
    bool removed = false;
    {
        // Read under the list lock, as the lists are; without the lock nothing is read from it.
        ReadGuard guard(*this);
        for (const CFileList::Filename* entry = guard.ok() ? mPreRemovedItems.Head() : nullptr;
             entry != nullptr && !removed; entry = entry->next)
            removed = last == entry->name;
    }
    if (!removed) {
        CResourceTree* tree = GetLocalResourceTree();
        // A null or empty path falls back to "appl.startup". For a plug-in library the path is its
        // own node, so its items are checked against that node's "remove" list and not against the
        // main one.
        const CResourcePath base(startupPath != nullptr && *startupPath != '\0' ? startupPath : kStartupPath);
        OpenNode list;
        if (tree != nullptr && tree->OpenResource(Append(base, CResourcePath("remove")), list.out(), nullptr) == ERR_OK) {
            OpenNode instance;
            if (list.get()->OpenChild(CResource::CHILD_FIRST, instance.out(), nullptr) == ERR_OK) {
                while (instance.get() != nullptr && !removed) {
                    const std::string removedName = supervisor_detail::ReadText(instance.get(), "name");
                    removed = ::strcasecmp(removedName.c_str(), last.c_str()) == 0;
                    OpenNode next;
                    if (instance.get()->Iterate(next.out(), nullptr) != ERR_OK)
                        break;
                    std::swap(*instance.out(), *next.out());
                }
            }
        }
    }
    if (removed)
        CountItems(-1);
    return removed;
}

// Must be called before the item's turn comes, since CheckRemoved is asked only once, as Process
// takes up the item. The name has to be the bare last path element: a stored "dir/libfoo.so" would
// never equal the "libfoo.so" it is compared with.
unsigned CSupervisor::PreRemoveItem(const char* name) {
    if (name == nullptr)
        return ERR_OK;
    WriteGuard guard(*this);
    if (!guard.ok())
        return guard.result();
    mPreRemovedItems.Add(name, false);
    return ERR_OK;
}

unsigned CSupervisor::UpdateProgress(const char* name) {
    // Both 0 and -1 count as no event. The event is set before the queue is tried, so it is
    // signalled even when there is no queue to attach to.
    if (mhProgressEvent != 0 && mhProgressEvent != static_cast<HANDLE>(-1))
        FSetEvent(mhProgressEvent);
    CQueue progress;
    if (const unsigned attached = progress.Attach(L"ProgressQ"); attached != ERR_OK)
        return attached;
    // Shortens the name for display: "$SYSTEMPATH/libfoo.so" becomes "libfoo.so", "CLibDebugTree"
    // becomes "DebugTree" and "CFoo" becomes "Foo". The "CLib" test has to come before the "C"
    // test, which would otherwise match first and leave "LibDebugTree".
    std::string display = ItemText(name);
    if (const std::size_t slash = display.rfind('/'); slash != std::string::npos)
        display = display.substr(slash + 1);
    else if (display.compare(0, 4, "CLib") == 0)
        display = display.substr(4);
    else if (display.compare(0, 1, "C") == 0)
        display = display.substr(1);
    // All 64 bytes are sent whatever the length of the name, so the array is zeroed to keep stray
    // stack contents out of the message. A name of 40 characters is cut to its first 31.
    char message[64] = {};
    std::snprintf(message, kProgressNameLength + 1, "%s", display.c_str());
    return progress.Send(reinterpret_cast<unsigned*>(message), sizeof message);
}

unsigned CSupervisor::RemoveProgress() {
    const HANDLE kill = FCreateEvent(nullptr, 0, 0, L"ProgressAppKill");
    // The event can come back as 0 or -1 on failure, the same two values that UpdateProgress tests
    // for; neither may be set or closed.
    if (kill == 0 || kill == static_cast<HANDLE>(-1))
        return static_cast<unsigned>(-1);
    FSetEvent(kill);
    FCloseEvent(kill);
    return ERR_OK;
}

// Leaves the record null on each early return, and outside debug mode that goes with ERR_OK.
// Process ignores the result and relies on the null.
unsigned CSupervisor::CreateProcessedItem(CResource** record) {
    *record = nullptr;
    if (!GetDebug())
        return ERR_OK;
    CResourceTree* tree = GetLocalResourceTree();
    if (tree == nullptr)
        return ERR_BAD_POINTER;
    OpenNode list;
    // The path is fixed, so the items of plug-in libraries are recorded in the same list as the
    // built-in ones.
    if (const unsigned opened = tree->OpenResource(CResourcePath("appl.startup.itemStatus"), list.out(), nullptr);
        opened != ERR_OK)
        return opened;
    return list.get()->Create(record, CResource::RES_WAIT_NONE, 0, nullptr);
}

// Outside debug mode this succeeds without writing. In debug mode a null record, left by a failed
// CreateProcessedItem, gives ERR_BAD_POINTER and is not touched.
unsigned CSupervisor::SetItemValue(CResource* record, const char* child, const CResourceValue& value) {
    if (!GetDebug())
        return ERR_OK;
    if (record == nullptr)
        return ERR_BAD_POINTER;
    return supervisor_detail::WriteValue(record, child, value);
}

}  // namespace VREX
