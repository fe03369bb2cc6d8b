/*
 * Moves lists of tree nodes into and out of records that hold them as dump text. On the way in,
 * the text is screened line by line, loaded below a cleared node of ".registry", and only then
 * copied onto the target list. On the way out, the node's children are dumped behind a fixed head
 * and padded. Both directions work on nodes that are held open while in use, so each path that
 * opens one must close it or hand it to the caller.
 */
#include "legacy/systemimage/detail/TextDumpRecord.h"

#include <cstring>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/SysLog.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/systemimage/CSystemImageRoot.h"

namespace sysimg::detail {

namespace {

// Attributes of the registry folders made on the way to a record's node.
constexpr unsigned int kRegistryFolderAttr = 0x8;

bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A path of non-empty names; one leading dot is allowed (paths are read relative to the node
// either way).
bool NamesOnlySteps(const char* begin, const char* end) {
    // One leading dot is skipped, so ".a.b" and "a.b" are judged alike, while "." alone has no
    // name left and is refused.
    if (begin != end && *begin == '.') {
        ++begin;
    }
    if (begin == end) {
        return false;
    }
    const char* name = begin;
    for (const char* c = begin;; ++c) {
        if (c == end || *c == '.') {
            // A separator or the end found right where a name should start means an empty name. In
            // "a..b" the second dot is met at the new name's start, and in "a." the end is, so
            // both are refused.
            if (c == name) {
                return false;
            }
            if (c == end) {
                return true;
            }
            name = c + 1;
        }
    }
}

// Splits off the first two words of the line, path and type, and ignores the rest. Blank lines and
// comments pass, since they name no node. A carriage return counts as a space, so lines ending in
// CR LF are judged like those ending in LF.
bool IsContainedLine(const char* c, const char* end) {
    while (c != end && IsSpace(*c)) {
        ++c;
    }
    if (c == end || *c == '#') {
        return true;
    }
    const char* path = c;
    while (c != end && !IsSpace(*c)) {
        ++c;
    }
    const char* pathEnd = c;
    while (c != end && IsSpace(*c)) {
        ++c;
    }
    const char* type = c;
    while (c != end && !IsSpace(*c)) {
        ++c;
    }
    static constexpr char kChainload[] = "chainload";
    // The length is compared first, so memcmp reads no further than the word itself, which need
    // not be followed by a zero byte.
    const bool chain = static_cast<std::size_t>(c - type) == sizeof kChainload - 1 &&
                       std::memcmp(type, kChainload, sizeof kChainload - 1) == 0;
    return !chain && NamesOnlySteps(path, pathEnd);
}

}  // namespace

// The result includes any padding after the text: a record of 40 bytes gives 28.
std::size_t RecordTextLength(const std::uint8_t* record, std::size_t size) {
    if (record == nullptr || size <= kTextRecordHead) {
        return 0;
    }
    return size - kTextRecordHead;
}

bool IsContainedText(const char* text, std::size_t length) {
    const char* end = text + length;
    for (const char* line = text; line < end;) {
        const char* lineEnd = static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
        // The last line may lack its newline; it then runs to the end of the text and is checked
        // like the others.
        if (lineEnd == nullptr) {
            lineEnd = end;
        }
        // A zero byte ends the text of its line, as the loader reads it.
        const auto* zero = static_cast<const char*>(std::memchr(line, '\0', static_cast<std::size_t>(lineEnd - line)));
        if (!IsContainedLine(line, zero != nullptr ? zero : lineEnd)) {
            return false;
        }
        line = lineEnd + 1;
    }
    return true;
}

// Target is handed to the tree only in the last step, CreateFromMaster, so an earlier failure does
// not rebuild it. The registry node may already be cleared or partly loaded by then.
unsigned int ReloadThroughRegistry(VREX::CServerResourceTree& tree, VREX::CResource* target,
                                   std::initializer_list<const char*> steps, const char* text, std::size_t length) {
    if (target == nullptr) {
        return ERR_BAD_PARAMETER;
    }
    if (!IsContainedText(text, length)) {
        return ERR_BAD_DATA;
    }
    VREX::CResource* node = nullptr;
    unsigned int status = tree.OpenResource(VREX::CResourcePath(".registry"), &node, nullptr);
    if (status != ERR_OK) {
        return status;
    }
    for (const char* step : steps) {
        VREX::CResource* child = nullptr;
        if (node->OpenChild(VREX::CResourcePath(step), &child, nullptr) != ERR_OK || child == nullptr) {
            auto* parent = dynamic_cast<VREX::CServerResource*>(node);
            auto* made = new VREX::CServerResource(VREX::CResourcePath(step), VREX::CResource::RES_TYPE_ENTRY,
                                                   kRegistryFolderAttr);
            // The new folder belongs to this function until AddChild succeeds, which is why the
            // failure branch deletes it. A parent that is no server resource takes the same branch
            // with ERR_UNSUPPORTED.
            status = parent != nullptr ? parent->AddChild(made, nullptr) : ERR_UNSUPPORTED;
            if (status != ERR_OK) {
                delete made;
                node->Close();
                return status;
            }
            // Matches the hold OpenChild gives on an existing step, so the Close calls below
            // balance for both cases.
            made->Open();
            child = made;
        }
        // The parent is released only once its child is held, so one node of the path stays open
        // throughout the walk.
        node->Close();
        node = child;
    }
    // The registry copy of the last record goes first: what the new text does not name must not
    // come back with it.
    status = DeleteChildren(tree, node);
    if (status == ERR_OK && length != 0) {
        status = tree.ReloadMemory(node, text, static_cast<unsigned int>(length), 0,
                                   VREX::CResourceTree::HASH_TYPE_NONE, nullptr, VREX::CResourceTree::INFO_TYPE_SILENT,
                                   nullptr);
    }
    // An empty text leaves the emptied target as it is.
    if (status == ERR_OK && node->GetChildCount() != 0) {
        status = tree.CreateFromMaster(target, node, nullptr);
    }
    node->Close();
    return status;
}

unsigned int DeleteChildren(VREX::CServerResourceTree& tree, VREX::CResource* node) {
    auto* server = dynamic_cast<VREX::CServerResource*>(node);
    if (server == nullptr) {
        return ERR_OK;
    }
    // The root comes back opened and may be null when no image root lies above the node; the
    // subscription steps are then skipped and only the detaching is done.
    CSystemImageRoot* root = OpenImageRootAbove(*server);
    if (root != nullptr) {
        root->RemoveSubscribedBelow(*server);
    }
    const VREX::CResource::USER_IDENT_T owner{0, 0};
    const unsigned int status = tree.DetachInstances(server, &owner);
    if (root != nullptr) {
        // A subscription on its way may have listed a node between the two steps; it left with
        // its entry and is taken out now, and its subtree goes once nobody else holds it.
        if (root->RemoveLeft() != 0) {
            tree.DestroyDetached();
        }
        root->Close();
    }
    // A partial failure is logged here and also returned, after the root has been closed.
    if (status != ERR_OK) {
        VREX::CResourcePath path;
        server->GetPath(path);
        VREX::SysLogExt::PrintF(2, "%s(): not every entry below %s left the tree, 0x%X", "sysimg::detail::DeleteChildren",
                                path.AsChar(), status);
    }
    return status;
}

unsigned int DeleteChildrenOf(VREX::CServerResourceTree& tree, VREX::CServerResource& parent, const char* name) {
    VREX::CResource* folder = nullptr;
    if (name == nullptr || parent.OpenChild(VREX::CResourcePath(name), &folder, nullptr) != ERR_OK ||
        folder == nullptr) {
        return ERR_OK;
    }
    const unsigned int status = DeleteChildren(tree, folder);
    folder->Close();
    return status;
}

// Takes over made in every case, so the caller must go on with the returned pointer and not with
// made. The result is held open and is meant to be released through CloseKept.
VREX::CServerResource* AddKeptOpen(VREX::CServerResource& parent, VREX::CServerResource* made) {
    if (parent.AddChild(made, nullptr) == ERR_OK) {
        made->Open();
        return made;
    }
    // The name is copied out before made is deleted, because the lookup of the existing child
    // still needs it.
    VREX::CResourcePath name;
    made->GetName(name);
    delete made;
    VREX::CResource* existing = nullptr;
    if (parent.OpenChild(name, &existing, nullptr) != ERR_OK || existing == nullptr) {
        return nullptr;
    }
    auto* server = dynamic_cast<VREX::CServerResource*>(existing);
    if (server == nullptr) {
        // Null tells the caller there is nothing to close, so a child of another type has to be
        // released here.
        existing->Close();
    }
    return server;
}

// Clearing the caller's pointer makes a second call on the same variable do nothing.
void CloseKept(VREX::CServerResource*& node) {
    if (node != nullptr) {
        node->Close();
        node = nullptr;
    }
}

unsigned int BuildDumpRecord(VREX::CServerResourceTree& tree, VREX::CResource* node, TextRecordHead& head,
                             std::vector<std::uint8_t>& record) {
    record.clear();
    head = TextRecordHead{};
    const unsigned int children = node != nullptr ? node->GetChildCount() : 0;
    if (children == 0) {
        return ERR_NOT_FOUND;
    }
    head.format = 1;
    // The count field has 16 bits, so larger counts are capped: 70000 children are written as
    // 65535.
    head.entries = static_cast<std::uint16_t>(children > 0xFFFFu ? 0xFFFFu : children);
    head.maxStrLen = kTextRecordMaxStrLen;
    std::vector<char> dump;
    const unsigned int status = tree.DumpMemory(node, dump, nullptr, VREX::CResourceTree::PATH_TYPE_NODE, "NONE",
                                                nullptr, VREX::CResourceTree::PERSISTENCE_ALL,
                                                VREX::CResourceTree::DEFAULT_WRITE, nullptr,
                                                VREX::CResourceTree::GID_FILTER_NONE, 0);
    if (status != ERR_OK) {
        return status;
    }
    // The dump ends in its NUL byte, which the record keeps before the padding.
    const std::size_t text = dump.size();
    const std::uint16_t fields[4] = {kTextRecordEndianTest, head.format, head.entries, head.maxStrLen};
    // Rounds up to a multiple of 4: 10 bytes of text give (12 + 10 + 3) / 4 * 4 = 24, so two zero
    // bytes follow the text, while 12 bytes of text give 24 with no padding. The zero fill also
    // supplies head bytes 8 to 11, as the four fields cover only the first 8.
    record.resize((kTextRecordHead + text + 3) / 4 * 4, 0);
    std::memcpy(record.data(), fields, sizeof fields);
    std::memcpy(record.data() + kTextRecordHead, dump.data(), text);
    return ERR_OK;
}

// Drops only the unbroken run of comment lines at the start of the text. The first other line,
// even a blank one, ends the run, and comments after it stay in the result. The head is kept as it
// is, so records that differ there still compare unequal.
std::vector<std::uint8_t> WithoutCommentLines(const std::vector<std::uint8_t>& record) {
    if (record.size() <= kTextRecordHead) {
        return record;
    }
    const auto* text = reinterpret_cast<const char*>(record.data() + kTextRecordHead);
    const char* end = reinterpret_cast<const char*>(record.data() + record.size());
    const char* body = text;
    while (body < end) {
        const char* c = body;
        while (c < end && (*c == ' ' || *c == '\t')) {
            ++c;
        }
        if (c == end || *c != '#') {
            break;
        }
        const char* lineEnd = static_cast<const char*>(std::memchr(c, '\n', static_cast<std::size_t>(end - c)));
        // A comment without a newline reaches to the end of the record, which leaves the head
        // alone.
        body = lineEnd != nullptr ? lineEnd + 1 : end;
    }
    std::vector<std::uint8_t> kept(record.begin(), record.begin() + kTextRecordHead);
    kept.insert(kept.end(), reinterpret_cast<const std::uint8_t*>(body), record.data() + record.size());
    return kept;
}

}  // namespace sysimg::detail
