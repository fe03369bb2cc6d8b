// Writing ".rsc" text: the dump of a subtree to a file or into memory, its head and hash line,
// the selection of nodes (persistence, defaults, owner groups, sets) and the walk that writes
// one line per node. The line forms themselves are in ResText.
#include "legacy/resourcetree/CServerResourceTree.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "legacy/platform/CCrc32.h"
#include "legacy/platform/CHashFunc.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/platform/SysLog.h"
#include "legacy/resourcetree/CResourceSet.h"
#include "legacy/resourcetree/ResText.h"
#include "legacy/resourcetree/detail/RscFiles.h"
#include "legacy/resourcetree/detail/ServerResourceInternals.h"

namespace VREX {

namespace {

// Matched exactly and with case, and it switches the hash line off altogether; a null id does not
// do that but selects CRC32.
constexpr char kNoHashId[] = "NONE";
constexpr char kCrc32Id[] = "CRC32";
// Characters of a hash id that go into the hash line.
constexpr std::size_t kHashIdTextChars = 9;

constexpr char kFnDumpRelative[] =
    "ULONG VREX::CServerResourceTree::DumpRelative(VREX::CResource *, VREX::CResource *, const "
    "std::function<void (const char *, unsigned long)> &, const char *, "
    "VREX::CResourceTree::PATH_TYPE_T, const char *, const char *, "
    "VREX::CResourceTree::PERSISTENCE_T, VREX::CResourceTree::DEFAULT_T, const "
    "CResource::USER_IDENT_T *, VREX::CResourceTree::GID_FILTER_T, ULONG, "
    "VREX::CServerResourceTree *)";
constexpr char kFnDumpNode[] =
    "ULONG VREX::CServerResourceTree::DumpNode(VREX::CResource *, VREX::CResource *, const "
    "std::function<void (const char *, unsigned long)> &, const CResource::USER_IDENT_T *)";

// Room for the usual line (path, type word and value) without growing.
constexpr std::size_t kDumpLineReserve = 128;

// Types whose children the walk descends into. A mount point is left out because its children
// belong to another tree, which DumpRelative sends to a file of its own.
bool IsDumpContainer(CResource::RES_TYPE_T type) {
    return type == CResource::RES_TYPE_ENTRY || type == CResource::RES_TYPE_INDEX;
}

// Opens the next sibling of child and closes child; null at the end.
CResource* NextClosing(CResource* child, const CResource::USER_IDENT_T* ident) {
    CResource* next = nullptr;
    // The sibling is looked up while child is still open, and only then is child closed. A failing
    // Iterate ends the walk in the same way as reaching the last sibling.
    if (child->Iterate(&next, ident) != ERR_OK) {
        next = nullptr;
    }
    child->Close();
    return next;
}

// The hash that ends a dump and the id text of its line; null for "NONE".
std::unique_ptr<CHashFunc> ChooseHash(const char* hashId, std::string& idText) {
    if (hashId != nullptr && std::strcmp(hashId, kNoHashId) == 0) {
        return nullptr;
    }
    // An id that StrToNew does not know falls through to CRC32, and the hash line then names CRC32
    // rather than the id that was asked for.
    if (hashId != nullptr) {
        if (std::unique_ptr<CHashFunc> named(CHashFunc::StrToNew(hashId)); named) {
            // The lookup uses the whole id but only the first nine characters are printed, so a
            // twelve-character id loses its last three in the line. This also keeps the text
            // within the buffer of HashLine.
            idText.assign(hashId, strnlen(hashId, kHashIdTextChars));
            return named;
        }
    }
    idText = kCrc32Id;
    return std::make_unique<CCrc32>(CCrc32::kStandardPolynomial, false);
}

std::string HashLine(const char* idText, unsigned int value) {
    char line[64];
    // The longest line is 2 + 9 + 1 + 8 + 2 = 22 characters, so the buffer is not outgrown and
    // length is the true text length. For CRC32 and the value 0x1a2b the text is "# CRC32
    // 00001a2b" plus the line end.
    const int length = std::snprintf(line, sizeof line, "# %s %08x\r\n", idText, value);
    return std::string(line, static_cast<std::size_t>(length));
}

void WriteHead(const CServerResourceTree::Writer& writer, const char* id) {
    LOC_TIME_T now{};
    getloctime(static_cast<long>(static_cast<std::uint32_t>(unixtime(nullptr))), &now);
    char generated[96];
    const int length = std::snprintf(generated, sizeof generated,
                                     "#\r\n# Generated at %lu-%02lu-%02lu %02lu:%02lu:%02lu\r\n",
                                     static_cast<unsigned long>(now.year), static_cast<unsigned long>(now.month),
                                     static_cast<unsigned long>(now.day), static_cast<unsigned long>(now.hour),
                                     static_cast<unsigned long>(now.minute), static_cast<unsigned long>(now.second));
    writer(generated, static_cast<std::size_t>(length));
    if (id != nullptr) {
        const std::string line = std::string("# ID ") + id + "\r\n";
        writer(line.data(), line.size());
    }
    // Closes the head with an empty comment line; 3 is the length of the text without its
    // terminating zero.
    writer("#\r\n", 3);
}

// The mounted tree of a mount point, when one is mounted and reachable.
CResourceTree* MountedTreeOf(CResource* node, const CResource::USER_IDENT_T* ident, unsigned int* status) {
    // Returns null both on failure and when nothing is mounted, so a caller that must tell the two
    // apart has to look at status. A node that is not a CServerResource counts as having nothing
    // mounted, with ERR_OK.
    auto* mount = dynamic_cast<CServerResource*>(node);
    if (mount == nullptr) {
        *status = ERR_OK;
        return nullptr;
    }
    CClientResourceTree* client = nullptr;
    *status = mount->GetMntPt(&client, ident);
    if (*status != ERR_OK || client == nullptr) {
        return nullptr;
    }
    return detail::AsResourceTree(client);
}

// Appends node's path relative to base to out (empty), the way GetRelativePath gives it; a
// base above the node is taken off the front of the node's path directly, and the root (whose
// path is ".") takes nothing off without its path being read.
unsigned int AppendRelativePath(CServerResourceTree& tree, CResource* node, CResource* base, bool baseIsRoot,
                                std::string& out, const CResource::USER_IDENT_T* ident) {
    const auto* server = dynamic_cast<const CServerResource*>(node);
    const auto* serverBase = dynamic_cast<const CServerResource*>(base);
    // The short way needs two different server nodes; a node dumped relative to itself, or a
    // proxy, goes to GetRelativePath below.
    if (server != nullptr && serverBase != nullptr && server != serverBase) {
        server->AppendPath(out);
        if (baseIsRoot) {
            return ERR_OK;
        }
        std::string basePath;
        serverBase->AppendPath(basePath);
        const std::size_t baseLength = basePath.size();
        if (basePath == ".") {
            return ERR_OK;
        }
        // The dot after the prefix makes sure that whole names are compared. With base ".a.b", the
        // node ".a.b.c" becomes ".c", while ".a.bc.d" has a "c" at that position and is not cut.
        if (out.size() > baseLength && out.compare(0, baseLength, basePath) == 0 && out[baseLength] == '.') {
            out.erase(0, baseLength);
            return ERR_OK;
        }
        // The path read so far is dropped, because the result of GetRelativePath is appended below
        // and would otherwise follow the full path.
        out.clear();
    }
    CResourcePath relative;
    const unsigned int status = tree.GetRelativePath(node, base, relative, ident);
    out += relative.AsChar();
    return status;
}

}  // namespace

// --- Entry points --------------------------------------------------------------------------

unsigned int CServerResourceTree::Dump(CResource* node, const char* fileName, CResourceSet* nodes,
                                       PATH_TYPE_T pathType, const char* hashId, const char* id,
                                       PERSISTENCE_T persistence, DEFAULT_T defaults, const USER_IDENT_T* ident,
                                       GID_FILTER_T gidFilter, unsigned int gidMask) {
    // Without a base from the caller, paths are taken relative to the root, which has to stay open
    // until the dump is done.
    CResource* root = OpenRoot();
    const unsigned int status = Dump(root, node, fileName, nodes, pathType, hashId, id, persistence, defaults,
                                     ident, gidFilter, gidMask);
    root->Close();
    return status;
}

unsigned int CServerResourceTree::Dump(CResource* base, CResource* node, const char* fileName,
                                       CResourceSet* nodes, PATH_TYPE_T pathType, const char* hashId,
                                       const char* id, PERSISTENCE_T persistence, DEFAULT_T defaults,
                                       const USER_IDENT_T* ident, GID_FILTER_T gidFilter, unsigned int gidMask) {
    if (fileName == nullptr) {
        return ERR_BAD_PARAMETER;
    }
    detail::OutputFile file(fileName);
    if (!file.IsOpen()) {
        return ERR_RES_CANT_OPEN_FILE;
    }
    // Both lambdas hold references to locals of this call, so DumpImpl may use them only while it
    // runs and must not store them.
    const Writer writer = [&file](const char* text, std::size_t length) { file.Write(text, length); };
    // Closes the file, hashes it by name, then reopens it to add the line, so the hash line is not
    // part of the hashed bytes. If closing or reopening fails, no hash line is written.
    const Hasher hasher = [&file, fileName](CHashFunc& hash, const char* idText) {
        // The hash covers the file as it lies on disk.
        if (!file.Close()) {
            return;
        }
        const unsigned int value = hash.CalcFile(fileName);
        if (file.Reopen(fileName)) {
            const std::string line = HashLine(idText, value);
            file.Write(line.data(), line.size());
        }
    };
    const unsigned int status = DumpImpl(base, node, writer, hasher, fileName, nodes, pathType, hashId, id,
                                         persistence, defaults, ident, gidFilter, gidMask);
    // The writer drops the result of each Write, so the result of this Close is what tells a
    // failed file from a good one. An error from the dump itself takes precedence over a write
    // error.
    const bool written = file.Close();
    if (status == ERR_OK && !written) {
        SysLogExt::PrintF(2, "%s: writing %s failed", "CServerResourceTree::Dump", fileName);
        return ERR_CANT_WRITE_FILE;
    }
    return status;
}

unsigned int CServerResourceTree::DumpMemory(CResource* node, std::vector<char>& out, CResourceSet* nodes,
                                             PATH_TYPE_T pathType, const char* hashId, const char* id,
                                             PERSISTENCE_T persistence, DEFAULT_T defaults,
                                             const USER_IDENT_T* ident, GID_FILTER_T gidFilter,
                                             unsigned int gidMask) {
    CResource* root = OpenRoot();
    const unsigned int status = DumpMemory(root, node, out, nodes, pathType, hashId, id, persistence, defaults,
                                           ident, gidFilter, gidMask);
    root->Close();
    return status;
}

unsigned int CServerResourceTree::DumpMemory(CResource* base, CResource* node, std::vector<char>& out,
                                             CResourceSet* nodes, PATH_TYPE_T pathType, const char* hashId,
                                             const char* id, PERSISTENCE_T persistence, DEFAULT_T defaults,
                                             const USER_IDENT_T* ident, GID_FILTER_T gidFilter,
                                             unsigned int gidMask) {
    // Keeps out zero-terminated after each piece: the old terminator is taken off, the text added
    // and a new one set. Writing "a" and then "b" gives 'a', 0 and then 'a', 'b', 0. Text that out
    // already held is kept in front.
    const Writer writer = [&out](const char* text, std::size_t length) {
        if (!out.empty() && out.back() == '\0') {
            out.pop_back();
        }
        out.insert(out.end(), text, text + length);
        out.push_back('\0');
    };
    const Hasher hasher = [&out](CHashFunc& hash, const char* idText) {
        // The value is taken while the terminating zero is still in place, so that zero is among
        // the hashed bytes. Moving the pop_back above this line would change the hash of the same
        // dump.
        const unsigned int value = hash.Calc(out.data(), out.size());
        if (!out.empty() && out.back() == '\0') {
            out.pop_back();
        }
        const std::string line = HashLine(idText, value);
        out.insert(out.end(), line.begin(), line.end());
        out.push_back('\0');
    };
    // The special name stands in for a file name and lets DumpImpl and DumpRelative recognise a
    // dump that cannot branch into further files.
    return DumpImpl(base, node, writer, hasher, detail::kInMemoryName, nodes, pathType, hashId, id, persistence,
                    defaults, ident, gidFilter, gidMask);
}

// --- The body ------------------------------------------------------------------------------

unsigned int CServerResourceTree::DumpImpl(CResource* base, CResource* node, const Writer& writer,
                                           const Hasher& hasher, const char* fileName, CResourceSet* nodes,
                                           PATH_TYPE_T pathType, const char* hashId, const char* id,
                                           PERSISTENCE_T persistence, DEFAULT_T defaults,
                                           const USER_IDENT_T* ident, GID_FILTER_T gidFilter,
                                           unsigned int gidMask) {
    // Chooses who writes the dump: another tree for a foreign node, the mounted tree for a mount
    // point, or this tree. The first two return before the head, so this tree adds neither head
    // nor hash line to what the other tree writes.
    if (base == nullptr || node == nullptr) {
        return ERR_BAD_PARAMETER;
    }
    const bool inMemory = detail::IsInMemoryName(fileName);
    if (dynamic_cast<CServerResource*>(node) == nullptr || node->GetTree() != this) {
        // A node of another tree (a client proxy) is dumped by its own tree, which writes a
        // file of its own: text in memory cannot take it.
        CResourceTree* own = node->GetTree();
        // Without another tree to hand over to there is nothing to write, and this counts as
        // success.
        if (own == nullptr || own == this) {
            return ERR_OK;
        }
        if (inMemory) {
            return ERR_UNSUPPORTED;
        }
        // The overload without a base is called, since base belongs to the caller's view and not
        // to the tree that takes over.
        return own->Dump(node, fileName, nodes, pathType, hashId, id, persistence, defaults, ident, gidFilter,
                         gidMask);
    }
    if (node->Type() == CResource::RES_TYPE_MOUNT) {
        unsigned int status = ERR_OK;
        CResourceTree* mounted = MountedTreeOf(node, ident, &status);
        if (status != ERR_OK) {
            return status;
        }
        // A mount point with nothing mounted gives no text at all, not even a head, and is not an
        // error.
        if (mounted == nullptr) {
            return ERR_OK;
        }
        if (inMemory) {
            return ERR_UNSUPPORTED;
        }
        CResource* root = mounted->OpenRoot();
        if (root == nullptr) {
            return ERR_RES_NOT_OPEN;
        }
        status = mounted->Dump(root, fileName, nodes, pathType, hashId, id, persistence, defaults, ident,
                               gidFilter, gidMask);
        root->Close();
        return status;
    }

    std::string idText;
    const std::unique_ptr<CHashFunc> hash = ChooseHash(hashId, idText);
    WriteHead(writer, id);
    // With PATH_TYPE_BASE paths start at base, otherwise at the dumped node. For the node ".a.b"
    // under the root, its child c is written as ".a.b.c" in the first case and as ".c" in the
    // second.
    CResource* pathBase = pathType == PATH_TYPE_BASE ? base : node;
    // DumpRelative starts with the children of node, so the lines for the nodes from base down to
    // node itself have to come first. For the node ".a.b" under the root these are ".a" and
    // ".a.b". With a set, DumpSet writes such lines for each chosen value.
    if (nodes == nullptr && pathType == PATH_TYPE_BASE) {
        DumpPrelude(node, base, writer, nullptr, ident);
    }
    if (nodes != nullptr) {
        DumpSet(nodes, pathBase, writer, persistence, defaults, ident, gidFilter, gidMask);
    } else {
        DumpRelative(node, pathBase, writer, fileName, pathType, hashId, id, persistence, defaults, ident,
                     gidFilter, gidMask, nullptr);
    }
    // Has to stay the last step, because the hash is taken over what has been written up to here.
    if (hash) {
        hasher(*hash, idText.c_str());
    }
    return ERR_OK;
}

unsigned int CServerResourceTree::DumpNode(CResource* node, CResource* base, const Writer& writer,
                                           const USER_IDENT_T* ident) {
    // The line starts with the node's path, read straight into it.
    std::string line;
    line.reserve(kDumpLineReserve);
    // Passing whether base is the root spares reading the root's path for each line.
    if (const unsigned int status = AppendRelativePath(*this, node, base, base == mRoot, line, ident);
        status != ERR_OK) {
        return status;
    }
    // A name holding a line break cannot be written as one line; the node is left out rather
    // than let its name start lines of its own.
    if (std::strpbrk(line.c_str(), "\r\n") != nullptr) {
        SysLogExt::PrintF(3, "%s: node left out, its path holds a line break", kFnDumpNode);
        return ERR_OK;
    }
    // A deleted node gives two lines: ".a.b delete" and then ".a.b" again with its type or value.
    // The path is copied first because line is extended before the path is needed a second time.
    if ((node->GetAttr() & CResource::RES_ATTR_DELETED) != 0) {
        const std::string path = line;
        line += " delete\r\n";
        line += path;
    }
    line += ' ';
    switch (node->Type()) {
    case CResource::RES_TYPE_VALUE: {
        CResourceValue value;
        // A value that cannot be read still gets its line, with the status in hex in place of the
        // value, and the dump goes on. The text has 13 + 8 = 21 characters, which fits the buffer.
        if (const unsigned int status = node->Get(value, ident); status != ERR_OK) {
            char unreadable[32];
            const int length = std::snprintf(unreadable, sizeof unreadable, "unreadable 0x%08x", status);
            line.append(unreadable, static_cast<std::size_t>(length));
        } else {
            ResText::AppendValueField(line, value);
        }
        break;
    }
    // A mount point is written like a plain entry, so this line tells nothing about a tree mounted
    // there; the chainload line for that comes from DumpRelative.
    case CResource::RES_TYPE_ENTRY:
    case CResource::RES_TYPE_MOUNT:
        line += "entry";
        break;
    case CResource::RES_TYPE_INDEX:
        line += "index";
        break;
    default:
        line += "unknown";
        break;
    }
    line += "\r\n";
    writer(line.data(), line.size());
    return ERR_OK;
}

// Writes one line for each node on the way from base, which is left out, down to node, which is
// included. When written is given, nodes already in it are passed through without a second line,
// so several calls can share their upper levels.
unsigned int CServerResourceTree::DumpPrelude(CResource* node, CResource* base, const Writer& writer,
                                              CResourceSet* written, const USER_IDENT_T* ident) {
    if (node == nullptr || base == nullptr || !OwnsNode(node) || !OwnsNode(base)) {
        return ERR_OK;
    }
    // A node on the same level as base or above it, base itself included, has no way down from
    // base and gives no lines.
    if (GetLevelsDown(node) <= GetLevelsDown(base)) {
        return ERR_OK;
    }
    CResourcePath relative;
    if (GetRelativePath(node, base, relative, ident) != ERR_OK) {
        return ERR_OK;
    }
    // An extra open on base, so that the loop can close whatever current points to without
    // treating the first step differently.
    base->Open();
    CResource* current = base;
    const std::string names(relative.AsChar());
    // Skips the leading dot so that the first name is not empty. For ".a.b" the loop takes "a"
    // from 1 to 2 and "b" from 3 to 4; start is then 5, past the size of 4, and the loop ends.
    std::size_t start = !names.empty() && names[0] == '.' ? 1 : 0;
    while (start <= names.size()) {
        std::size_t end = names.find('.', start);
        if (end == std::string::npos) {
            end = names.size();
        }
        CResource* child = nullptr;
        const CResourcePath name(names.substr(start, end - start).c_str());
        const unsigned int status = current->OpenChild(name, &child, nullptr);
        // The parent is closed only after its child has been opened. Setting current to null keeps
        // the cleanup below from closing it a second time when the loop breaks off.
        current->Close();
        current = nullptr;
        if (status != ERR_OK || child == nullptr) {
            break;
        }
        // A duplicate only loses its line; the walk still goes through it. For ".a.b" and then
        // ".a.c" the lines are ".a", ".a.b" and ".a.c".
        if (written == nullptr || written->Add(child) != ERR_SET_DUPLICATE) {
            DumpNode(child, base, writer, ident);
        }
        current = child;
        start = end + 1;
    }
    if (current != nullptr) {
        current->Close();
    }
    return ERR_OK;
}

unsigned int CServerResourceTree::DumpSet(CResourceSet* nodes, CResource* base, const Writer& writer,
                                          PERSISTENCE_T persistence, DEFAULT_T defaults, const USER_IDENT_T* ident,
                                          GID_FILTER_T gidFilter, unsigned int gidMask) {
    CResourceSet written(false);
    // DumpPrelude relies on Add answering ERR_SET_DUPLICATE; without the unique check, shared
    // parents would be written again for each value.
    written.SetUniqueCheck(true);
    nodes->ResetIteration();
    CResource* node = nullptr;
    while (nodes->Iterate(&node) == ERR_OK) {
        // Only values are chosen from the set. Entries and indexes get their lines as parents of a
        // chosen value, so one that stands in the set without such a value is not written.
        if (node == nullptr || node->Type() != CResource::RES_TYPE_VALUE) {
            continue;
        }
        if (persistence != PERSISTENCE_ALL && !IsRealPersistent(node, defaults == DEFAULT_WRITE)) {
            continue;
        }
        // IsRealPersistent already turns defaults away, so this test matters when persistence is
        // PERSISTENCE_ALL and that call is skipped.
        if (defaults != DEFAULT_WRITE && (node->GetAttr() & CResource::RES_ATTR_DEFAULT) != 0) {
            continue;
        }
        // The owner test applies to the value alone; its parents are written whatever group owns
        // them.
        if (!GIDIsOKToDump(node->OwnerGID(), gidFilter, gidMask)) {
            continue;
        }
        DumpPrelude(node, base, writer, &written, ident);
    }
    return ERR_OK;
}

// Writes everything below node, but not node itself, depth first and with paths relative to base.
// Mounted trees go to files of their own. With GID_FILTER_ONLY the chosen nodes are first gathered
// in a temporary tree and written from there at the end.
unsigned int CServerResourceTree::DumpRelative(CResource* node, CResource* base, const Writer& writer,
                                               const char* fileName, PATH_TYPE_T pathType, const char* hashId,
                                               const char* id, PERSISTENCE_T persistence, DEFAULT_T defaults,
                                               const USER_IDENT_T* ident, GID_FILTER_T gidFilter,
                                               unsigned int gidMask, CServerResourceTree* copyTree) {
    std::unique_ptr<CServerResourceTree> ownCopy;
    // A node of a wanted group may lie under parents of other groups, and CopyNode adds those
    // parents too, so the copy yields a complete path for each chosen node. Recursive calls get
    // the same copyTree, so only the outermost call creates and later writes it.
    if (gidFilter == GID_FILTER_ONLY && copyTree == nullptr) {
        ownCopy = std::make_unique<CServerResourceTree>(nullptr);
        copyTree = ownCopy.get();
    }
    CResource* child = nullptr;
    if (OpenResource(node, CResource::CHILD_FIRST, &child, ident) != ERR_OK) {
        child = nullptr;
    }
    // The step closes the current child, so a continue in the body needs no Close of its own,
    // while leaving the loop early would leave a child open.
    for (; child != nullptr; child = NextClosing(child, ident)) {
        if (persistence != PERSISTENCE_ALL && !IsRealPersistent(child, defaults == DEFAULT_WRITE)) {
            continue;
        }
        const CResource::RES_TYPE_T type = child->Type();
        if (type == CResource::RES_TYPE_MOUNT) {
            unsigned int status = ERR_OK;
            if (CResourceTree* mounted = MountedTreeOf(child, ident, &status); mounted != nullptr) {
                CResourcePath absolute;
                GetAbsolutePath(child, absolute, ident);
                const char* rel = absolute.AsChar()[0] == '.' ? absolute.AsChar() + 1 : absolute.AsChar();
                std::string derived;
                // A mounted tree needs a file name derived from fileName and the mount path. In
                // memory, or when no name can be derived, it is logged and skipped, and the rest
                // of the walk goes on.
                if (detail::IsInMemoryName(fileName) || !detail::DerivedMountFileName(fileName, rel, derived)) {
                    SysLogExt::PrintF(3, "%s: mounted tree at %s not dumped: no file of its own beside %s",
                                      kFnDumpRelative, absolute.AsChar(), fileName);
                    continue;
                }
                // The path here is absolute whatever pathType says, and only the last part of the
                // derived file name is written, without its directory. The line goes straight to
                // writer, so with GID_FILTER_ONLY it stands before the lines of the gathered
                // nodes.
                const std::string line =
                    std::string(".") + rel + " chainload " + detail::LastPathComponent(derived) + "\r\n";
                writer(line.data(), line.size());
                if (CResource* root = mounted->OpenRoot(); root != nullptr) {
                    mounted->Dump(root, derived.c_str(), nullptr, pathType, hashId, id, persistence, defaults, ident,
                                  gidFilter, gidMask);
                    root->Close();
                }
            }
            continue;
        }
        // The owner group must fit for all types, but only the remaining types, such as values,
        // can be dropped for holding their default. Entries and indexes pass that test regardless
        // of the attribute.
        const bool selected =
            GIDIsOKToDump(child->OwnerGID(), gidFilter, gidMask) &&
            (type == CResource::RES_TYPE_ENTRY || defaults == DEFAULT_WRITE || type == CResource::RES_TYPE_INDEX ||
             (child->GetAttr() & CResource::RES_ATTR_DEFAULT) == 0);
        if (selected) {
            if (gidFilter == GID_FILTER_ONLY) {
                CopyNode(child, base, copyTree, ident);
            } else {
                DumpNode(child, base, writer, ident);
            }
        }
        // The descent does not depend on selected, since a container of an unwanted group can hold
        // nodes of a wanted one.
        if (IsDumpContainer(type)) {
            DumpRelative(child, base, writer, fileName, pathType, hashId, id, persistence, defaults, ident, gidFilter,
                         gidMask, copyTree);
        }
    }
    // True only in the outermost call, once the whole walk is done. In the copy, the root takes
    // the place of base, so node is found there by the same relative path.
    if (ownCopy) {
        CResourcePath relative;
        CResource* copyRoot = copyTree->OpenRoot();
        CResource* copyNode = nullptr;
        if (GetRelativePath(node, base, relative, ident) == ERR_OK) {
            // When node is base, the copy's root is both start and base. It is opened a second
            // time because copyNode and copyRoot are each closed below.
            if (relative.Compare(".") == 0) {
                copyRoot->Open();
                copyNode = copyRoot;
            } else if (copyTree->OpenResource(copyRoot, relative, &copyNode, nullptr) != ERR_OK) {
                copyNode = nullptr;
            }
        }
        if (copyNode != nullptr) {
            // The group filter is off because the copy holds only chosen nodes and their parents;
            // leaving GID_FILTER_ONLY on would start another copy. Persistence and defaults are
            // tested again on the copies, which is why CopyNode has to carry over the attributes
            // exactly.
            copyTree->DumpRelative(copyNode, copyRoot, writer, fileName, pathType, hashId, id, persistence,
                                   defaults, ident, GID_FILTER_NONE, 0, nullptr);
            copyNode->Close();
        }
        copyRoot->Close();
    }
    return ERR_OK;
}

// Walks down from base to node in the source and in the copy side by side and adds each level that
// the copy lacks. Afterwards the copy holds node with its parents, though not their other
// children.
unsigned int CServerResourceTree::CopyNode(CResource* node, CResource* base, CServerResourceTree* copyTree,
                                           const USER_IDENT_T* ident) {
    if (node == nullptr || base == nullptr || copyTree == nullptr) {
        return ERR_BAD_PARAMETER;
    }
    CResourcePath relative;
    unsigned int status = GetRelativePath(node, base, relative, ident);
    if (status != ERR_OK) {
        return status;
    }
    const std::string names(relative.AsChar());
    CResource* source = base;
    // The loop closes source at each step, so base gets an extra open here to keep the caller's
    // own one intact.
    source->Open();
    CResource* copy = copyTree->OpenRoot();
    std::size_t start = !names.empty() && names[0] == '.' ? 1 : 0;
    // A relative path of "." means node is base, which the copy's root already represents, so
    // there is nothing to add.
    while (relative.Compare(".") != 0 && start <= names.size()) {
        std::size_t end = names.find('.', start);
        if (end == std::string::npos) {
            end = names.size();
        }
        const CResourcePath name(names.substr(start, end - start).c_str());
        start = end + 1;
        CResource* sourceChild = nullptr;
        status = source->OpenChild(name, &sourceChild, ident);
        source->Close();
        // Set to null once closed, so that a break on a failed OpenChild does not lead to a second
        // Close below.
        source = nullptr;
        if (status != ERR_OK) {
            break;
        }
        source = sourceChild;
        CResource* copyChild = nullptr;
        // A level that an earlier call already added is reused, so siblings share one copied
        // parent.
        if (copy->OpenChild(name, &copyChild, nullptr) != ERR_OK) {
            copyChild = nullptr;
            const unsigned int attr = source->GetAttr();
            CServerResource* made = nullptr;
            const CResource::RES_TYPE_T type = source->Type();
            if (IsDumpContainer(type) || type == CResource::RES_TYPE_MOUNT) {
                made = new CServerResource(name, type, attr);
            } else if (type == CResource::RES_TYPE_VALUE) {
                CResourceValue value;
                status = source->Get(value, ident);
                if (status == ERR_OK) {
                    made = new CServerResource(name, value, attr);
                }
            }
            // Reached when the value could not be read, with that status, or when the type has no
            // copy form, in which case status is still ERR_OK and the node is left out without an
            // error.
            if (made == nullptr) {
                break;
            }
            // The copy keeps the source's word exactly (construction marks new values as
            // holding their default).
            made->SetAttr(attr, CResource::RES_NOT_RECURSIVE, CResource::RES_OP_ASSIGN, nullptr);
            status = static_cast<CServerResource*>(copy)->AddChild(made, nullptr);
            if (status != ERR_OK) {
                // Until AddChild succeeds the new node belongs to this method and has to be
                // deleted here; after that it is part of the copy tree and must not be.
                delete made;
                break;
            }
            // Matches a child obtained from OpenChild, which also comes back open, so the Close of
            // copy in the next step or at the end is balanced.
            made->Open();
            copyChild = made;
        }
        copy->Close();
        copy = copyChild;
    }
    if (source != nullptr) {
        source->Close();
    }
    if (copy != nullptr) {
        copy->Close();
    }
    return status;
}

// Tells whether a node is worth writing in a dump of persistent nodes. A persistent entry or index
// counts only if something below it does, so an empty one, or one holding only non-persistent
// nodes, is left out. Without withDefaults, values at their default do not count either.
bool CServerResourceTree::IsRealPersistent(CResource* node, bool withDefaults) {
    if (node == nullptr) {
        return false;
    }
    if (IsDumpContainer(node->Type()) && node->IsPersistent()) {
        CResource* child = nullptr;
        if (node->OpenChild(CResource::CHILD_FIRST, &child, nullptr) != ERR_OK) {
            return false;
        }
        for (; child != nullptr; child = NextClosing(child, nullptr)) {
            if (IsRealPersistent(child, withDefaults)) {
                // Returning skips the NextClosing step, so the child has to be closed here.
                child->Close();
                return true;
            }
        }
        return false;
    }
    if (!withDefaults && (node->GetAttr() & CResource::RES_ATTR_DEFAULT) != 0) {
        return false;
    }
    return node->IsPersistent();
}

bool CServerResourceTree::GIDIsOKToDump(unsigned short gid, GID_FILTER_T gidFilter, unsigned int gidMask) {
    // The mask has 32 bits, so group ids that are equal modulo 32 share one: 35 % 32 = 3 gives the
    // bit 0x8, the same as for group 3. The remainder also keeps the shift within the width of the
    // type.
    const unsigned int bit = 1u << (gid % 32u);
    switch (gidFilter) {
    case GID_FILTER_NONE: return true;
    case GID_FILTER_EXCLUDE: return (gidMask & bit) == 0;
    case GID_FILTER_ONLY: return (gidMask & bit) != 0;
    // A filter value outside the three known ones lets no node through.
    default: return false;
    }
}

}  // namespace VREX
