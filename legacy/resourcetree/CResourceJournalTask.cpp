#include "legacy/resourcetree/CResourceJournalTask.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "legacy/platform/CQueue.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/Events.h"
#include "legacy/platform/FileHelpers.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/platform/SysLog.h"
#include "legacy/platform/Utf.h"
#include "legacy/resourcetree/CResourcePath.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/resourcetree/ResText.h"
#include "legacy/supervisor/AppDirectories.h"
#include "legacy/supervisor/CSupervisor.h"

namespace VREX {

namespace {

constexpr const char kFnAppend[] = "bool VREX::CResourceJournalTask::Append(const std::string &, const char *)";
constexpr const char kFnTaskbody[] = "virtual ULONG VREX::CResourceJournalTask::taskbody(ULONGLONG *)";

constexpr std::size_t kMessageSize = sizeof(CResource::SubscrMsg);
constexpr std::size_t kPathOffset = 16;
constexpr std::size_t kPathBytes = 256;
constexpr std::size_t kValueOffset = 272;
constexpr std::size_t kControlValueOffset = 16;
constexpr unsigned kEntryAttr = CResource::RES_ATTR_ADD_DEFAULTS | CResource::RES_ATTR_OWNER_DELETE;
constexpr unsigned kJournalEvents = CServerResourceTree::EVENT_PERSISTENT | CServerResourceTree::DELIVERY_BLOCKING;
constexpr unsigned kRestoreEvents = CServerResourceTree::EVENT_RESTORE_POINT | CServerResourceTree::DELIVERY_BLOCKING;
constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;
// How often the task looks whether the deliveries under way after a loss have ended.
constexpr DWORD kCatchUpLookMs = 10;

const unsigned char* BytesOf(const CResource::SubscrMsg& message) {
    return reinterpret_cast<const unsigned char*>(&message);
}

std::string MessagePath(const CResource::SubscrMsg& message) {
    const auto* text = reinterpret_cast<const char*>(BytesOf(message) + kPathOffset);
    return std::string(text, strnlen(text, kPathBytes));
}

std::string ParentOf(const std::string& path) {
    const std::size_t dot = path.find_last_of('.');
    return dot == 0 || dot == std::string::npos ? std::string(".") : path.substr(0, dot);
}

std::vector<std::string> NamesOf(const std::string& path) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('.', start), path.size());
        if (end > start) {
            names.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return names;
}

// Whether a tree notification's path fills the message's field: a longer path arrives cut
// there, so the text names a node (if any) that may not be the one that changed.
bool FillsPathField(const std::string& path) {
    return path.size() >= kPathBytes - 1;
}

std::string ChildPath(const std::string& parent, const std::string& name) {
    return parent == "." ? "." + name : parent + "." + name;
}

bool HoldsChildren(CResource::RES_TYPE_T type) {
    return type == CResource::RES_TYPE_ENTRY || type == CResource::RES_TYPE_INDEX;
}

// Calls visit(child, name) for each child of node, in order; each is open during its call.
template <typename Visit>
void ForEachChild(CResource* node, Visit&& visit) {
    CResource* child = nullptr;
    if (node->OpenChild(CResource::CHILD_FIRST, &child, nullptr) != ERR_OK) {
        child = nullptr;
    }
    while (child != nullptr) {
        CResourcePath name;
        child->GetName(name);
        visit(child, std::string(name.AsChar() != nullptr ? name.AsChar() : ""));
        CResource* next = nullptr;
        if (child->Iterate(&next, nullptr) != ERR_OK) {
            next = nullptr;
        }
        child->Close();
        child = next;
    }
}

// The value carried by a tree notification.
CResourceValue MessageValue(const CResource::SubscrMsg& message) {
    const unsigned char* field = BytesOf(message) + kValueOffset;
    const std::size_t room = kMessageSize - kValueOffset;
    switch (message.valueType) {
    case CResourceValue::VALUE_TYPE_BOOL: return CResourceValue(field[0] != 0);
    case CResourceValue::VALUE_TYPE_INT32: {
        int number = 0;
        std::memcpy(&number, field, sizeof number);
        return CResourceValue(number);
    }
    case CResourceValue::VALUE_TYPE_DOUBLE: {
        double number = 0;
        std::memcpy(&number, field, sizeof number);
        return CResourceValue(number);
    }
    case CResourceValue::VALUE_TYPE_ASCII: {
        const auto* text = reinterpret_cast<const char*>(field);
        return CResourceValue(std::string(text, strnlen(text, room - 1)).c_str());
    }
    case CResourceValue::VALUE_TYPE_UNICODE: {
        std::vector<wchar_t> text(room / sizeof(wchar_t) + 1, 0);
        std::memcpy(text.data(), field, (room / sizeof(wchar_t)) * sizeof(wchar_t));
        return CResourceValue(text.data());
    }
    default: return CResourceValue(static_cast<CResourceValue::VALUE_TYPE_T>(message.valueType));
    }
}

// A node's value line as the ".rsc" dump writes it, so that a reload or a replay reads the
// journal's values back exactly; the time stamp is added by the caller (for a transparent value
// it ends the last continuation line). A type without a value field gives the path alone.
std::string ValueLine(const std::string& path, const CResourceValue& value) {
    std::string line = path + " ";
    const std::size_t bare = line.size();
    ResText::AppendValueField(line, value);
    if (line.size() == bare) {
        line.pop_back();
    }
    return line;
}

}  // namespace

CResourceJournalTask::CResourceJournalTask() = default;

CResourceJournalTask::~CResourceJournalTask() {
    Unload();
}

unsigned CResourceJournalTask::SetQueueSize(unsigned long size) {
    if (size == 0 || mQueue) {
        return ERR_UNSUPPORTED;
    }
    mQueueSize = static_cast<unsigned>(size);
    return ERR_OK;
}

std::uint32_t CResourceJournalTask::QueueId() const {
    return mQueue ? mQueue->GetQueueID() : CQueue::kNoQueue;
}

unsigned CResourceJournalTask::Init(char* name, unsigned prio, unsigned param, unsigned flags) {
    CTaskContainer::Init(name, prio, param, flags);
    // The queue's name is the task's name read as escaped text.
    wchar_t* converted = nullptr;
    ASCIIToUnicode(name != nullptr ? name : "", &converted);
    const std::unique_ptr<wchar_t[]> wideName(converted);
    auto queue = std::make_unique<CQueue>();
    const unsigned created = queue->Init(wideName ? wideName.get() : L"", mQueueSize, kMessageSize, 0, true);
    if (created != ERR_OK) {
        return created;
    }
    mQueue = std::move(queue);
    mpQueue = mQueue.get();
    mShadow.reset();
    mLineCount.store(0);
    mRestoreAddress = 0;
    mActive.store(true);
    if (mpLiveTree == nullptr) {
        mpLiveTree = dynamic_cast<CServerResourceTree*>(CSupervisor().GetLocalResourceTree());
    }
    return mpLiveTree != nullptr ? ERR_OK : 1;
}

unsigned CResourceJournalTask::Unload() {
    if (mQueue) {
        mQueue->Delete();
        mpQueue = nullptr;
        mQueue.reset();
    }
    mShadow.reset();
    return ERR_OK;
}

std::string CResourceJournalTask::Head() const {
    return mRestoreMode == kModeRestore ? kRestoreHead : kJournalHead;
}

void CResourceJournalTask::ReplaceShadow() {
    mShadow = std::make_unique<CServerResourceTree>(nullptr);
    mUnwrittenPaths.clear();  // no path is recorded: each is written again
}

// ---- Lines ----

std::string CResourceJournalTask::Timestamp() {
    long seconds = 0;
    unsigned milliseconds = 0;
    unixmillitime(&seconds, &milliseconds);
    LOC_TIME_T local{};
    getloctime(seconds, &local);
    char text[64];
    std::snprintf(text, sizeof text, " # %04ld-%02ld-%02ld %02ld:%02ld:%02ld.%03d\r\n", static_cast<long>(local.year),
                  static_cast<long>(local.month), static_cast<long>(local.day), static_cast<long>(local.hour),
                  static_cast<long>(local.minute), static_cast<long>(local.second), static_cast<int>(milliseconds));
    return text;
}

void CResourceJournalTask::Timestamp(FILE* file) {
    if (file != nullptr) {
        const std::string stamp = Timestamp();
        std::fwrite(stamp.data(), 1, stamp.size(), file);
    }
}

bool CResourceJournalTask::Append(const std::string& text, const char* what) {
    const char* path = mJournalPath.AsChar();
    const int fd = path != nullptr ? ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kOwnerOnly) : -1;
    bool written = fd >= 0;
    struct stat before {};
    const bool sized = written && ::fstat(fd, &before) == 0;
    std::size_t done = 0;
    while (written && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        written = n > 0;
        done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    const int error = errno;
    if (!written && done > 0 && sized) {
        // A line written in part would run into the next one: it is taken back whole.
        if (::ftruncate(fd, before.st_size) != 0) {
            SysLogExt::PrintF(2, "%s[%p](): a line cut short stays in %s", kFnAppend, static_cast<void*>(this), path);
        }
    }
    if (fd >= 0) {
        written = FSyncFno(fd) == 0 && written;
        written = ::close(fd) == 0 && written;
    }
    if (!written) {
        mLostLines.fetch_add(1);
        SysLogExt::PrintF(2, "%s[%p](): journal line lost (%s), file %s, errno=%d", kFnAppend,
                          static_cast<void*>(this), what, path != nullptr ? path : "(none)", error);
    }
    return written;
}

bool CResourceJournalTask::AppendChange(const std::string& text, const char* what) {
    if (!Append(mUnwrittenPaths + text, what)) {
        return false;
    }
    mUnwrittenPaths.clear();
    return true;
}

bool CResourceJournalTask::CreateJournal() {
    mLineCount.store(0);
    return Append(Head(), "head");
}

std::string CResourceJournalTask::RecordPath(const std::string& path, bool creation) {
    if (!mShadow) {
        ReplaceShadow();
    }
    CResource* existing = nullptr;
    if (mShadow->OpenResource(path.c_str(), &existing, nullptr) == ERR_OK) {
        existing->Close();
        return {};
    }
    auto* current = static_cast<CServerResource*>(mShadow->OpenRoot());
    std::string walked;
    std::string lines;
    const std::vector<std::string> names = NamesOf(path);
    for (std::size_t i = 0; i < names.size(); ++i) {
        walked += "." + names[i];
        CResource* child = nullptr;
        if (current->OpenChild(CResourcePath(names[i].c_str()), &child, nullptr) != ERR_OK || child == nullptr) {
            auto* entry = new CServerResource(CResourcePath(names[i].c_str()), CResource::RES_TYPE_ENTRY, kEntryAttr);
            if (current->AddChild(entry, nullptr) != ERR_OK) {
                delete entry;
                break;
            }
            entry->Open();
            child = entry;
            if (mRestoreMode == kModeJournal) {
                lines += creation && i + 1 == names.size() ? walked + " index" + Timestamp() : walked + " entry\r\n";
            }
        }
        current->Close();
        current = static_cast<CServerResource*>(child);
    }
    current->Close();
    return lines;
}

unsigned CResourceJournalTask::CachePath(SubscrMsg* message) {
    const bool creation = message->cause == CResource::RES_CAUSE_CREATED;
    const std::string full = MessagePath(*message);
    const std::string lines = RecordPath(creation ? full : ParentOf(full), creation);
    if (!lines.empty() && !AppendChange(lines, "path")) {
        // The names stay recorded, and their lines go before the next line written: a line
        // below a name missing from the file would stop a reload of the journal there, and
        // every line after it would be lost.
        mUnwrittenPaths += lines;
        return ERR_CANT_WRITE_FILE;
    }
    return ERR_OK;
}

unsigned CResourceJournalTask::NodeExists(SubscrMsg* message) {
    if (!mShadow || message == nullptr) {
        return 0;
    }
    CResource* node = nullptr;
    if (mShadow->OpenResource(MessagePath(*message).c_str(), &node, nullptr) != ERR_OK) {
        return 0;
    }
    node->Close();
    return 1;
}

unsigned CResourceJournalTask::CacheNode(SubscrMsg* message) {
    const std::string path = MessagePath(*message);
    CResource* parent = nullptr;
    const unsigned opened = mShadow->OpenResource(ParentOf(path).c_str(), &parent, nullptr);
    if (opened != ERR_OK) {
        return opened;
    }
    const std::vector<std::string> names = NamesOf(path);
    auto* node = new CServerResource(CResourcePath(names.empty() ? "" : names.back().c_str()),
                                     CResource::RES_TYPE_VALUE, CResource::RES_ATTR_ADD_DEFAULTS);
    const unsigned added = static_cast<CServerResource*>(parent)->AddChild(node, nullptr);
    if (added != ERR_OK) {
        delete node;
    }
    parent->Close();
    return added;
}

unsigned CResourceJournalTask::DeleteNode(SubscrMsg* message) {
    const std::string path = MessagePath(*message);
    if (mShadow) {
        CResource* node = nullptr;
        if (mShadow->OpenResource(path.c_str(), &node, nullptr) == ERR_OK) {
            const unsigned deleted = node->DeleteAll(CResource::RES_WAIT_NONE, 0, nullptr);
            if (deleted != ERR_OK) {
                node->Close();
                return deleted;
            }
            node->Close();
            delete static_cast<CServerResource*>(node);
        }
    }
    return AppendChange(path + " delete" + Timestamp(), "delete") ? ERR_OK : ERR_CANT_WRITE_FILE;
}

unsigned CResourceJournalTask::DumpNode(SubscrMsg* message) {
    const std::string path = MessagePath(*message);
    if (FillsPathField(path)) {
        return DumpCutPath(*message);
    }
    CResourceValue value = MessageValue(*message);
    bool whole = !CServerResourceTree::FillsTreeMessage(value);
    if (mRestoreMode == kModeRestore && mpLiveTree != nullptr && !whole) {
        // The value before the change, kept whole by the tree for this message: the live node
        // already holds the new one. Taken even when the node is recorded already (as it is for
        // a change ignored while the task is switched off), so that none is left behind.
        CResourceValue before;
        before.SetCopyType(CResourceValue::COPY_TYPE_COPY);
        if (mpLiveTree->TakeRestoreValue(*message, before)) {
            value = before;
            whole = true;
        }
    }
    if (mRestoreMode == kModeRestore && NodeExists(message) != 0) {
        return ERR_OK;  // each node is recorded once
    }
    // A change is handed over after the locks taken for it are released, so a creation or a
    // write may arrive after its node has been deleted (or renamed) and that journalled: a line
    // of it after the "delete" line would bring the node back at the next start. Such a change
    // is not written; the journal already holds what followed it.
    CResource* node = nullptr;
    bool live = false;
    // Why the node's value could not be taken from the tree, when it could not.
    unsigned readStatus = ERR_UNINITIALIZED;
    if (mRestoreMode == kModeJournal && mpLiveTree != nullptr &&
        (message->cause == CResource::RES_CAUSE_CREATED || message->cause == CResource::RES_CAUSE_SET)) {
        readStatus = mpLiveTree->OpenResource(path.c_str(), &node, nullptr);
        if (readStatus == ERR_RES_NO_SUCH_CHILD) {
            return ERR_OK;
        }
        live = readStatus == ERR_OK;
    }
    switch (message->cause) {
    case CResource::RES_CAUSE_DELETED: return DeleteNode(message);
    case CResource::RES_CAUSE_CREATED:
        if (live) {
            node->Close();
        }
        return CachePath(message);
    case CResource::RES_CAUSE_SET: break;
    default: return ERR_OK;
    }
    CachePath(message);
    // Writers of one node hand their changes over after releasing its lock, so their messages
    // may come in the other order than their changes: the node's current value is read from the
    // tree, and when it is not the message's it gets a line too, so that the last line written
    // for the node holds its latest value.
    CResourceValue latest;
    bool hasLatest = false;
    bool readWhole = false;
    if (live) {
        CResourceValue read;
        read.SetCopyType(CResourceValue::COPY_TYPE_COPY);
        readStatus = node->Get(read, nullptr);
        if (readStatus == ERR_OK) {
            if (whole) {
                latest = read;
                hasLatest = true;
            } else {
                // A text that fills the message may have been cut, and a transparent value
                // is not in it: the node's whole value is written.
                value = read;
                readWhole = true;
            }
        }
        node->Close();
    }
    if (!whole && mRestoreMode == kModeRestore) {
        // Without the whole value a replay would put a wrong one back: the node is recorded
        // without a line, so that no later value is taken for its old one either.
        SysLogExt::PrintF(2, "restore point: the value of %s before the change is not known whole", path.c_str());
        CacheNode(message);
        mLostLines.fetch_add(1);
        return ERR_CANT_WRITE_FILE;
    }
    if (!whole && !readWhole && value.Type() == CResourceValue::VALUE_TYPE_TRANSPARENT) {
        // The message carries none of the bytes: written from it, the value would be an empty
        // one, which a reload or a replay would set on the node. The change is reported lost.
        mLostLines.fetch_add(1);
        SysLogExt::PrintF(2, "journal: %s cannot be read (0x%X): its value is not written", path.c_str(),
                          readStatus);
        return ERR_CANT_WRITE_FILE;
    }
    const std::string line = ValueLine(path, value);
    std::string text = line + Timestamp();
    if (hasLatest) {
        if (const std::string current = ValueLine(path, latest); current != line) {
            text += current + Timestamp();
        }
    }
    const bool written = AppendChange(text, "value");
    if (mRestoreMode == kModeRestore) {
        CacheNode(message);
    }
    return written ? ERR_OK : ERR_CANT_WRITE_FILE;
}

// ---- Changes taken from the live tree ----

unsigned CResourceJournalTask::DumpCutPath(const SubscrMsg& message) {
    const std::string cut = MessagePath(message);
    if (mRestoreMode == kModeRestore) {
        // The value before the change is known, but not the node it belongs to, and a replay
        // that set it on another node (the one the cut path names) would be worse than none:
        // nothing is recorded, and the loss is reported.
        CResourceValue kept;
        if (mpLiveTree != nullptr) {
            mpLiveTree->TakeRestoreValue(message, kept);  // none is left behind
        }
        mLostLines.fetch_add(1);
        SysLogExt::PrintF(2, "restore point: a change below %s is not recorded: its path is longer than a "
                             "notification carries", ParentOf(cut).c_str());
        return ERR_CANT_WRITE_FILE;
    }
    // The changed node is a child of the parent whose name begins with the rest of the text, or
    // lies below such a child: those subtrees are taken as the live tree holds them now. Any
    // change of theirs still queued arrives cut in the same way and takes them again, so the
    // journal ends with their latest state.
    const std::size_t dot = cut.find_last_of('.');
    const LiveScope scope{ParentOf(cut), cut.substr(dot == std::string::npos ? 0 : dot + 1)};
    switch (message.cause) {
    case CResource::RES_CAUSE_DELETED: {
        // What is gone shows only against the merged state: a compaction takes the subtrees.
        const unsigned compacted = Compact(&scope);
        if (compacted != ERR_OK) {
            mLostLines.fetch_add(1);
            SysLogExt::PrintF(2, "journal: a deletion below %s is lost (0x%X)", scope.parent.c_str(), compacted);
        }
        return compacted;
    }
    case CResource::RES_CAUSE_CREATED:
    case CResource::RES_CAUSE_SET: break;
    default: return ERR_OK;
    }
    std::string lines;
    LiveLines(scope, lines);
    if (lines.empty()) {
        return ERR_OK;  // nothing persistent is there any more: its deletion follows
    }
    const std::string paths = RecordPath(scope.parent, false);
    if (!AppendChange(paths + lines, "value")) {
        mUnwrittenPaths += paths;
        return ERR_CANT_WRITE_FILE;
    }
    return ERR_OK;
}

void CResourceJournalTask::LiveLines(const LiveScope& scope, std::string& lines) {
    CResource* parent = nullptr;
    if (mpLiveTree == nullptr || mpLiveTree->OpenResource(scope.parent.c_str(), &parent, nullptr) != ERR_OK) {
        return;
    }
    if (HoldsChildren(parent->Type())) {
        ForEachChild(parent, [&](CResource* child, const std::string& name) {
            if (name.compare(0, scope.stem.size(), scope.stem) == 0) {
                LiveNodeLines(child, ChildPath(scope.parent, name), lines);
            }
        });
    }
    parent->Close();
}

void CResourceJournalTask::LiveNodeLines(CResource* node, const std::string& path, std::string& lines) {
    // Only what is persistent up to the root is journalled; a mounted tree is another's.
    const CResource::RES_TYPE_T type = node->Type();
    if (!node->IsPersistent() || type == CResource::RES_TYPE_MOUNT) {
        return;
    }
    if (HoldsChildren(type)) {
        std::string below;
        ForEachChild(node, [&](CResource* child, const std::string& name) {
            LiveNodeLines(child, ChildPath(path, name), below);
        });
        // An instance is written as its creation is; an entry only as the way to what is below.
        if (type == CResource::RES_TYPE_INDEX) {
            lines += path + " index" + Timestamp();
        } else if (!below.empty()) {
            lines += path + " entry\r\n";
        }
        lines += below;
        return;
    }
    CResourceValue value;
    value.SetCopyType(CResourceValue::COPY_TYPE_COPY);
    const unsigned read = node->Get(value, nullptr);
    if (read != ERR_OK) {
        mLostLines.fetch_add(1);
        SysLogExt::PrintF(2, "journal: %s cannot be read (0x%X): its value is not written", path.c_str(), read);
        return;
    }
    lines += ValueLine(path, value) + Timestamp();
}

void CResourceJournalTask::StaleLines(CResource* recorded, const std::string& path, CResource* liveParent,
                                      std::string& lines) {
    CResourcePath name;
    recorded->GetName(name);
    CResource* live = nullptr;
    const unsigned opened =
        liveParent != nullptr ? liveParent->OpenChild(name, &live, nullptr) : ERR_RES_NO_SUCH_CHILD;
    if (opened == ERR_RES_NO_SUCH_CHILD) {
        lines += path + " delete" + Timestamp();
        return;
    }
    if (opened != ERR_OK || live == nullptr) {
        return;  // what the live tree holds there is not known: the merged state keeps it
    }
    const CResource::RES_TYPE_T liveType = live->Type();
    const bool container = HoldsChildren(recorded->Type());
    if (liveType != CResource::RES_TYPE_MOUNT && HoldsChildren(liveType) != container) {
        lines += path + " delete" + Timestamp();  // another kind of node now: made again from the live tree
    } else if (container && HoldsChildren(liveType)) {
        ForEachChild(recorded, [&](CResource* child, const std::string& childName) {
            StaleLines(child, ChildPath(path, childName), live, lines);
        });
    }
    live->Close();
}

unsigned CResourceJournalTask::TakeLiveScope(CResource* root, const LiveScope& scope) {
    CResource* live = nullptr;
    const unsigned liveOpened = mpLiveTree != nullptr
                                    ? mpLiveTree->OpenResource(scope.parent.c_str(), &live, nullptr)
                                    : static_cast<unsigned>(ERR_UNINITIALIZED);
    if (liveOpened != ERR_OK && liveOpened != ERR_RES_NO_SUCH_CHILD) {
        return liveOpened;  // what is gone cannot be told
    }
    std::string lines;
    CResource* recorded = nullptr;
    if (mShadow->OpenResource(scope.parent.c_str(), &recorded, nullptr) == ERR_OK) {
        if (HoldsChildren(recorded->Type())) {
            CResource* liveParent = live != nullptr && HoldsChildren(live->Type()) ? live : nullptr;
            ForEachChild(recorded, [&](CResource* child, const std::string& name) {
                if (name.compare(0, scope.stem.size(), scope.stem) == 0) {
                    StaleLines(child, ChildPath(scope.parent, name), liveParent, lines);
                }
            });
        }
        recorded->Close();
    }
    if (live != nullptr) {
        live->Close();
    }
    LiveLines(scope, lines);
    if (lines.empty()) {
        return ERR_OK;
    }
    return mShadow->ReloadMemory(root, lines.data(), static_cast<unsigned>(lines.size()), 0,
                                 CResourceTree::HASH_TYPE_NONE, nullptr, CResourceTree::INFO_TYPE_SILENT, nullptr);
}

void CResourceJournalTask::CatchUpLostNotifications() {
    if (mpLiveTree == nullptr || !mQueue) {
        return;
    }
    if (mRestoreMode == kModeRestore) {
        // The values those changes replaced are known nowhere else.
        if (const unsigned lost = mpLiveTree->ResumeNotifications(QueueId()); lost != 0) {
            mLostLines.fetch_add(lost);
            SysLogExt::PrintF(2, "restore point: %u changes did not reach it and are not recorded", lost);
        }
        return;
    }
    bool settled = false;
    mCatchingUp = mpLiveTree->LostNotifications(QueueId(), settled) != 0;
    if (!mCatchingUp || !settled) {
        return;  // deliveries still under way may put older changes into the queue
    }
    // Later changes are held back and none is under way: what the queue holds is older than the
    // tree's state taken below, so it is handled first; the changes that follow the resume are
    // journalled on top of that state, as they are on top of any compaction.
    DrainQueue();
    const unsigned lost = mpLiveTree->ResumeNotifications(QueueId());
    mCatchingUp = false;
    if (!mActive.load()) {
        // Switched off since: nothing is journalled now, and the journal catches up with nothing
        // when it is switched on again.
        mLostLines.fetch_add(lost);
        SysLogExt::PrintF(2, "journal: %u changes did not reach it and are not journalled", lost);
        return;
    }
    SysLogExt::PrintF(3, "journal: %u changes did not reach it: the tree's persistent state is taken", lost);
    const LiveScope whole{".", ""};
    if (const unsigned compacted = Compact(&whole); compacted != ERR_OK) {
        mLostLines.fetch_add(lost);
        SysLogExt::PrintF(2, "journal: %u changes that did not reach it are lost (0x%X)", lost, compacted);
    }
}

void CResourceJournalTask::HandleMessage(SubscrMsg& message) {
    switch (message.kind) {
    case CServerResource::RES_NOTIFY: HandleControl(message); break;
    case CServerResource::RES_REPLY_REQUEST: CServerResource::SendReply(message); break;
    case CServerResource::RES_TREE_NOTIFY: HandleTreeNotification(message); break;
    case 7: PingReceived(*reinterpret_cast<PING_MESSAGE_T*>(&message)); break;
    default: break;
    }
}

void CResourceJournalTask::DrainQueue() {
    SubscrMsg message{};
    while (mQueue->Receive(reinterpret_cast<unsigned*>(&message), 0, 0, sizeof message) == ERR_OK) {
        HandleMessage(message);
        message = SubscrMsg{};
    }
}

// ---- Compaction ----

unsigned CResourceJournalTask::CompactJournal() {
    return Compact(nullptr);
}

unsigned CResourceJournalTask::Compact(const LiveScope* scope) {
    SysLogExt::PrintF(4, "Compacting journal");
    ReplaceShadow();
    const std::string snapshot = mSnapshotPath.AsChar() != nullptr ? mSnapshotPath.AsChar() : "";
    const std::string journal = mJournalPath.AsChar() != nullptr ? mJournalPath.AsChar() : "";
    // Merge: the snapshot (its hash checked), then the journal on top. A snapshot that is there
    // but does not load stops the compaction: a snapshot written without its content would
    // lose it, so both files are kept as they are.
    CResource* root = mShadow->OpenRoot();
    unsigned result = root != nullptr ? ERR_OK : ERR_UNINITIALIZED;
    if (result == ERR_OK && ::access(snapshot.c_str(), F_OK) == 0) {
        result = mShadow->Reload(root, snapshot.c_str(), CResourceTree::HASH_TYPE_ANY, nullptr,
                                 CResourceTree::INFO_TYPE_SILENT, nullptr);
    }
    if (result == ERR_OK && ::access(journal.c_str(), F_OK) == 0) {
        CutTornLine(journal);
        result = mShadow->Reload(root, journal.c_str(), CResourceTree::HASH_TYPE_NONE, nullptr,
                                 CResourceTree::INFO_TYPE_SILENT, nullptr);
    }
    if (result == ERR_OK && scope != nullptr) {
        result = TakeLiveScope(root, *scope);
    }
    // The new snapshot is written and synced beside the old one and renamed over it once
    // complete, and the journal goes only after that: a crash at any moment leaves either the
    // old snapshot with the whole journal, or the new snapshot (with or without the journal,
    // whose lines it already holds).
    const std::string fresh = snapshot + ".new";
    unsigned dumped = ERR_OK;
    // Nothing left (every node deleted): there is no snapshot to write, and the old one must not
    // stay, or a start would load the deleted nodes from it once the journal is retired.
    const bool empty = result == ERR_OK && root->GetChildCount() == 0;
    if (result == ERR_OK && !empty) {
        // The snapshot is made owner-only before a byte of it is written (the dump keeps the
        // mode of the file it empties), so others never read the configuration meanwhile.
        const int made = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kOwnerOnly);
        if (made < 0 || ::fchmod(made, kOwnerOnly) != 0) {
            dumped = ERR_CANT_WRITE_FILE;
        }
        if (made >= 0) {
            ::close(made);
        }
        if (dumped == ERR_OK) {
            dumped = mShadow->Dump(root, fresh.c_str(), nullptr, CResourceTree::PATH_TYPE_BASE, nullptr, nullptr,
                                   CResourceTree::PERSISTENCE_ALL, CResourceTree::DEFAULT_WRITE, nullptr,
                                   CResourceTree::GID_FILTER_NONE, 0);
        }
        if (dumped == ERR_OK) {
            dumped = FSyncPath(fresh.c_str()) == 0 ? ERR_OK : ERR_CANT_WRITE_FILE;
        }
        if (dumped == ERR_OK) {
            dumped = fmove(fresh.c_str(), snapshot.c_str()) == 0 ? ERR_OK : ERR_CANT_WRITE_FILE;
        }
    }
    if (root != nullptr) {
        root->Close();
    }
    ReplaceShadow();
    if (result != ERR_OK || dumped != ERR_OK) {
        std::remove(fresh.c_str());
        SysLogExt::PrintF(2, "Compacting journal failed (0x%X, 0x%X): snapshot and journal are kept", result,
                          dumped);
        return result != ERR_OK ? result : dumped;
    }
    if (empty) {
        // Its ".old" name goes too: a start loads that one when the snapshot is missing.
        for (const std::string& gone : {snapshot, snapshot + ".old", fresh}) {
            if (std::remove(gone.c_str()) != 0 && errno != ENOENT) {
                SysLogExt::PrintF(2, "Compacting journal failed: %s cannot be removed (errno=%d): the journal is kept",
                                  gone.c_str(), errno);
                return ERR_CANT_WRITE_FILE;
            }
        }
    }
    FSyncPath(snapshot.c_str());
    // The snapshot's new entry (or its removal) reaches the disk before the journal is retired.
    const std::size_t slash = snapshot.find_last_of('/');
    FSyncDirectory(slash == std::string::npos ? "." : snapshot.substr(0, slash == 0 ? 1 : slash).c_str());
    const std::string old = journal + ".old";
    std::remove(old.c_str());
    fmove(journal.c_str(), old.c_str());
    FSyncPath(journal.c_str());
    CreateJournal();
    return ERR_OK;
}

void CResourceJournalTask::CutTornLine(const std::string& path) {
    // Only the last line can be incomplete (a crash while it was written): it was never
    // acknowledged, and read as a line it could set a value cut short.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat info {};
    off_t end = ::fstat(fd, &info) == 0 ? info.st_size : 0;
    char last = '\n';
    while (end > 0 && ::pread(fd, &last, 1, end - 1) == 1 && last != '\n') {
        --end;
    }
    if (end != info.st_size) {
        SysLogExt::PrintF(3, "journal %s ends in a line cut short: %ld bytes dropped", path.c_str(),
                          static_cast<long>(info.st_size - end));
        if (::ftruncate(fd, end) == 0) {
            FSyncFno(fd);
        }
    }
    ::close(fd);
}

unsigned CResourceJournalTask::ReplayJournal() {
    // The restore point's values are set onto the nodes that still exist; nothing is created
    // or deleted.
    CResource* root = mpLiveTree != nullptr ? mpLiveTree->OpenRoot() : nullptr;
    if (root == nullptr) {
        return ERR_UNINITIALIZED;
    }
    const unsigned result =
        mpLiveTree->Replay(root, mJournalPath.AsChar(), CResourceTree::INFO_TYPE_SILENT, nullptr);
    root->Close();
    return result;
}

// ---- Subscriptions ----

unsigned CResourceJournalTask::Subscribe(const char* path, unsigned id) {
    CSupervisor supervisor;
    CResourceTree* tree = supervisor.GetGlobalResourceTree();
    // A global tree reached over the network (a client tree) refuses queue subscriptions: a
    // queue lives in this process. The control nodes of the live tree serve then.
    if (dynamic_cast<CServerResourceTree*>(tree) == nullptr) {
        tree = mpLiveTree != nullptr ? mpLiveTree : supervisor.GetLocalResourceTree();
    }
    if (tree == nullptr || !mQueue) {
        return ERR_BAD_DATA;
    }
    CResource* node = nullptr;
    const unsigned opened = tree->OpenResource(path, &node, nullptr);
    if (opened != ERR_OK) {
        return opened;
    }
    const auto reply = id <= CONTROL_FLUSH ? CResource::EVENT : CResource::NOREPLY;
    const unsigned result = node->AddSubscr(CResource::QUEUE_FOREVER, QueueId(), 0, id,
                                            static_cast<unsigned long>(GetTid()), reply, 0, 0, nullptr);
    node->Close();
    return result;
}

unsigned CResourceJournalTask::SubscribeLiveTree() {
    if (mpLiveTree == nullptr) {
        return ERR_UNINITIALIZED;
    }
    if (mRestoreMode == kModeRestore) {
        return mpLiveTree->AddSubscr(kRestoreEvents, CResource::QUEUE_FOREVER, QueueId(), 0, GetTid(),
                                     mRestoreAddress, nullptr);
    }
    const unsigned result =
        mpLiveTree->AddSubscr(kJournalEvents, CResource::QUEUE_FOREVER, QueueId(), 0, GetTid(), 0, nullptr);
    // After a change is lost the journal catches up with the tree's state; no notification older
    // than that state may reach it afterwards.
    mpLiveTree->HoldBackAfterLoss(QueueId());
    return result;
}

unsigned CResourceJournalTask::UnsubscribeLiveTree() {
    if (mpLiveTree == nullptr) {
        return ERR_UNINITIALIZED;
    }
    const unsigned bit = mRestoreMode == kModeRestore ? CServerResourceTree::EVENT_RESTORE_POINT
                                                      : CServerResourceTree::EVENT_PERSISTENT;
    return mpLiveTree->RemoveSubscr(bit, CResource::QUEUE_FOREVER, QueueId(), 0, nullptr);
}

// ---- The task ----

void CResourceJournalTask::HandleControl(const SubscrMsg& message) {
    const unsigned char* value = BytesOf(message) + kControlValueOffset;
    switch (message.param) {
    case CONTROL_ACTIVE: {
        const bool active = value[0] != 0;
        const bool was = mActive.exchange(active);
        if (active && !was) {
            if (::access(mJournalPath.AsChar(), R_OK) != 0) {
                CreateJournal();
            }
            SubscribeLiveTree();
        } else if (!active && was) {
            UnsubscribeLiveTree();
        }
        break;
    }
    case CONTROL_COMPACT:
        CompactJournal();
        break;
    case CONTROL_CLEAR:
        std::remove(mJournalPath.AsChar());
        ReplaceShadow();
        mLineCount.store(0);
        if (mActive.load()) {
            CreateJournal();
        }
        break;
    case CONTROL_ADDRESS: {
        const auto* text = reinterpret_cast<const char*>(value);
        const std::string address(text, strnlen(text, kMessageSize - kControlValueOffset));
        // Any form inet_addr reads ("127.0.7" too); a text that is no address gives
        // 255.255.255.255, which no client has.
        mRestoreAddress = ::inet_addr(address.c_str());
        if (mRestoreMode == kModeRestore && mActive.load()) {
            UnsubscribeLiveTree();
            SubscribeLiveTree();
        }
        break;
    }
    case CONTROL_REPLAY:
        if (mRestoreMode == kModeRestore) {
            const unsigned replayed = ReplayJournal();
            if (replayed == ERR_OK) {
                std::remove(mJournalPath.AsChar());
            } else {
                SysLogExt::PrintF(2, "Replaying the restore point failed (0x%X): the file is kept", replayed);
            }
            ReplaceShadow();
            mActive.store(false);
            UnsubscribeLiveTree();
            CResource* node = nullptr;
            if (mpLiveTree != nullptr && mpLiveTree->OpenResource("appl.restore.active", &node, nullptr) == ERR_OK) {
                node->Set(CResourceValue(false), CResource::RES_WAIT_NONE, 0, nullptr);
                node->Close();
            }
        }
        break;
    default:
        break;  // flush and higher ids: every line is synced as it is written
    }
}

void CResourceJournalTask::HandleTreeNotification(SubscrMsg& message) {
    if (!mActive.load()) {
        // A change queued before the task was switched off (or before a replay) is not recorded,
        // but the old value the tree kept for it is taken all the same: while another
        // restore-point receiver is subscribed, nothing else would drop it.
        if (mRestoreMode == kModeRestore && mpLiveTree != nullptr &&
            (message.param & CServerResourceTree::EVENT_RESTORE_POINT) != 0) {
            CResourceValue kept;
            mpLiveTree->TakeRestoreValue(message, kept);
        }
        return;
    }
    if ((message.param & CServerResourceTree::EVENT_PERSISTENT) != 0) {
        if (DumpNode(&message) == ERR_OK) {
            mWrittenChanges.fetch_add(1);
        }
        if (mLineCount.fetch_add(1) + 1 > mLineLimit) {
            CompactJournal();
        }
    } else if ((message.param & CServerResourceTree::EVENT_RESTORE_POINT) != 0) {
        if (DumpNode(&message) == ERR_OK) {
            mWrittenChanges.fetch_add(1);
        }
    }
}

unsigned CResourceJournalTask::taskbody(unsigned long long* args) {
    std::unique_ptr<char[]> journalName(reinterpret_cast<char*>(args[0]));
    std::unique_ptr<char[]> snapshotName(reinterpret_cast<char*>(args[1]));
    mLineLimit = static_cast<unsigned>(args[2]);
    mRestoreMode = static_cast<unsigned>(args[3]) == kModeRestore ? kModeRestore : kModeJournal;
    const std::string directory = getJournalPath() != nullptr ? getJournalPath() : ".";
    mJournalPath = (directory + "/" + (journalName ? journalName.get() : "journal.rsc")).c_str();
    mSnapshotPath = (directory + "/" + (snapshotName ? snapshotName.get() : "default.rsc")).c_str();
    CText wideDirectory(directory.c_str());
    _wfmkdir(wideDirectory.AsWChar());
    FSyncPath(directory.c_str());

    const int probe = ::open(mJournalPath.AsChar(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kOwnerOnly);
    if (probe < 0) {
        SysLogExt::PrintF(2, "Failed to open Journal.rsc. Journal will not be written!");
        return ERR_CANT_OPEN_FILE;
    }
    ::close(probe);

    if (mRestoreMode == kModeRestore) {
        ReplaceShadow();
        Subscribe("appl.restore.active", CONTROL_ACTIVE);
        Subscribe("appl.restore.address", CONTROL_ADDRESS);
        Subscribe("appl.restore.replay", CONTROL_REPLAY);
        Subscribe("appl.restore.clear", CONTROL_CLEAR);
        mActive.store(false);
    } else {
        SubscribeLiveTree();
        Subscribe("appl.journal.active", CONTROL_ACTIVE);
        Subscribe("appl.journal.compact", CONTROL_COMPACT);
        Subscribe("appl.journal.clear", CONTROL_CLEAR);
        Subscribe("appl.journal.flush", CONTROL_FLUSH);
        CompactJournal();
        if (mLineCount.load() == 0 && ::access(mJournalPath.AsChar(), F_OK) == 0 &&
            fsize(mJournalPath.AsChar()) == 0) {
            CreateJournal();
        }
    }

    for (;;) {
        HANDLE events[2] = {mQueue->GetHandle(), GetStopEvent()};
        // While it waits for the deliveries under way to end after a loss, the task looks again
        // shortly even when nothing arrives.
        const DWORD woken = FWaitForMultipleObjects(2, events, 0, mCatchingUp ? kCatchUpLookMs : kInfiniteWait);
        if (woken == kWaitObject0 + 1) {
            if (StopReceived() == kTaskMustEnd) {
                break;
            }
            continue;
        }
        if (woken == kWaitFailed) {
            SysLogExt::PrintF(1, "%s[%p](): wait failed", kFnTaskbody, static_cast<void*>(this));
            break;
        }
        DrainQueue();
        CatchUpLostNotifications();
    }
    UnsubscribeLiveTree();
    return ERR_OK;
}

}  // namespace VREX
