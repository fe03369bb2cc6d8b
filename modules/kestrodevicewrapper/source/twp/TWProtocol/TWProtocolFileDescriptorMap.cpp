/*
 * Tracks files that a side has open or is opening, as a linked list of heap entries searched
 * linearly by path or by descriptor. An entry starts pending when a path is added, and becomes
 * valid once updateDescriptorForPath stores the answer to the open. Entries leave in one of two
 * ways: the remove functions unlink and free a single entry silently, while emptying or destroying
 * the map first runs the owner's cleanup handler on what is left. There is no locking here, so
 * calls that share a map must not overlap.
 */
#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolFileDescriptorMap.h"

#include <cstdlib>
#include <cstring>

#include "modules/kestrodevicewrapper/source/twp/TWProtocol/detail/TWProtocolInternal.h"

#define TWP_SOURCE_FILE "TWProtocolFileDescriptorMap"

namespace {

constexpr size_t twpComparedPathLength = 1024;

// Paths that differ only after the limit count as the same file: a first difference at index 1023
// separates them, one at index 1024 does not.
bool twpPathsMatch(const char* a, const char* b) noexcept {
    return std::strncmp(a, b, twpComparedPathLength) == 0;
}

TWProtocolFileDescriptorPathEntry* twpEntryOf(const TWProtocolLinkedListNode* node) noexcept {
    return static_cast<TWProtocolFileDescriptorPathEntry*>(node->item);
}

// Ignores descriptorIsValid, so it also finds pending entries and ones whose stored descriptor is
// negative. Several entries can share a path, and then list order decides.
TWProtocolFileDescriptorPathEntry* twpFirstEntryWithPath(const char* path, const TWProtocolFileDescriptorMap* map) noexcept {
    for (const TWProtocolLinkedListNode* node = map->descriptorPairList->head; node != nullptr; node = node->next) {
        if (twpPathsMatch(twpEntryOf(node)->path, path)) return twpEntryOf(node);
    }
    return nullptr;
}

TWProtocolFileDescriptorPathEntry* twpEntryWithDescriptor(int32_t descriptor, const TWProtocolFileDescriptorMap* map) noexcept {
    for (const TWProtocolLinkedListNode* node = map->descriptorPairList->head; node != nullptr; node = node->next) {
        const TWProtocolFileDescriptorPathEntry* entry = twpEntryOf(node);
        // A pending entry holds descriptor 0 from its zeroed allocation; without the validity
        // test, a search for descriptor 0 would return it.
        if (entry->descriptorIsValid && entry->descriptor == descriptor) return twpEntryOf(node);
    }
    return nullptr;
}

// Frees the memory only and never calls the cleanup handler, so the context stays the caller's
// business. The entry must already be unlinked, or never have been in the list.
void twpFreePathEntry(TWProtocolFileDescriptorPathEntry* entry) noexcept {
    std::free(entry->path);
    std::free(entry);
}

// The list's cleanup of one entry: the owner's cleanup handler, then the entry's memory.
void twpCleanUpPathEntry(void* item) noexcept {
    auto* entry = static_cast<TWProtocolFileDescriptorPathEntry*>(item);
    // The handler runs before the free, so the path it receives is valid only during the call.
    // Pending entries get here too, with descriptorIsValid 0, so the handler must look at that
    // flag before using the descriptor.
    if (entry->cleanupHandler != nullptr) {
        entry->cleanupHandler(entry->device, entry->path, entry->descriptor, entry->descriptorIsValid, entry->mode,
                              entry->context);
    }
    twpFreePathEntry(entry);
}

bool twpMapIsUsable(const TWProtocolFileDescriptorMap* map) noexcept {
    return map != nullptr && map->descriptorPairList != nullptr;
}

}  // namespace

TWProtocolFileDescriptorMap* TWProtocol_FileDescriptorMap_createNewMap(void* device,
                                                                        TWProtocolFileDescriptorCleanupHandler cleanupHandler) noexcept {
    auto* map = static_cast<TWProtocolFileDescriptorMap*>(TWP_ALLOCATE_ZEROED(sizeof(TWProtocolFileDescriptorMap)));
    if (map == nullptr) return nullptr;
    if (TWProtocol_LinkedList_createList(map) == nullptr) {
        std::free(map);
        return nullptr;
    }
    map->device = device;
    map->cleanupHandler = cleanupHandler;
    return map;
}

void TWProtocol_FileDescriptorMap_destroyMap(TWProtocolFileDescriptorMap** map) noexcept {
    // A map pointer that is already null is accepted quietly, which makes a second destroy through
    // the same variable harmless.
    if (!TWP_CHECK(map != NULL) || *map == nullptr) return;
    TWProtocol_LinkedList_destroyList(&(*map)->descriptorPairList, &twpCleanUpPathEntry);
    std::free(*map);
    *map = nullptr;
}

void TWProtocol_FileDescriptorMap_removeAllDescriptors(TWProtocolFileDescriptorMap* map) noexcept {
    if (!TWP_CHECK(twpMapIsUsable(map))) return;
    // The device and handler stay set, so new paths can be added straight afterwards.
    TWProtocol_LinkedList_dequeueAllItems(map->descriptorPairList, &twpCleanUpPathEntry);
}

int32_t TWProtocol_FileDescriptorMap_addPathWithModeAndContext(const char* path, int32_t mode, void* context,
                                                               TWProtocolFileDescriptorMap* map) noexcept {
    if (!TWP_CHECK(path != NULL) || !TWP_CHECK(twpMapIsUsable(map))) return -1;
    // Only the first valid entry for the path decides. If it holds descriptor 7, the add is
    // refused; if it holds -1, stored after a failed open, the loop stops and a second entry is
    // added. Pending entries are passed over, so adding the same path twice before an answer
    // leaves two entries.
    for (const TWProtocolLinkedListNode* node = map->descriptorPairList->head; node != nullptr; node = node->next) {
        const TWProtocolFileDescriptorPathEntry* entry = twpEntryOf(node);
        if (entry->descriptorIsValid && twpPathsMatch(entry->path, path)) {
            if (entry->descriptor >= 0) return -1;
            break;
        }
    }
    // The zeroed memory is what makes the entry pending: descriptor and descriptorIsValid both
    // start at 0.
    auto* entry = static_cast<TWProtocolFileDescriptorPathEntry*>(TWP_ALLOCATE_ZEROED(sizeof(TWProtocolFileDescriptorPathEntry)));
    if (entry == nullptr) return -1;
    entry->path = TWProtocolAllocAndCopyString(path);
    if (entry->path == nullptr) {
        std::free(entry);
        return -1;
    }
    // Device and handler are copied into the entry because the list's cleanup function is given
    // only the item and cannot reach the map.
    entry->device = map->device;
    entry->context = context;
    entry->cleanupHandler = map->cleanupHandler;
    entry->mode = mode;
    if (TWProtocol_LinkedList_enqueueItem(entry, map->descriptorPairList) != 0) {
        // The entry never joined the list, so it is freed here without the handler, and the caller
        // still owns the context.
        twpFreePathEntry(entry);
        return -1;
    }
    return 0;
}

int32_t TWProtocol_FileDescriptorMap_updateDescriptorForPath(const char* path, int32_t descriptor,
                                                             TWProtocolFileDescriptorMap* map) noexcept {
    if (!TWP_CHECK(path != NULL) || !TWP_CHECK(twpMapIsUsable(map))) return -1;
    TWProtocolFileDescriptorPathEntry* entry = twpFirstEntryWithPath(path, map);
    if (entry == nullptr) return -1;
    // Negative values are stored as well and marked valid. Storing -1 therefore returns -1, the
    // same result as an unknown path, but the entry has changed and its path can be added again.
    entry->descriptor = descriptor;
    entry->descriptorIsValid = 1;
    return descriptor;
}

int32_t TWProtocol_FileDescriptorMap_getDescriptorForPath(const char* path, TWProtocolFileDescriptorMap* map) noexcept {
    if (!TWP_CHECK(path != NULL) || !TWP_CHECK(twpMapIsUsable(map))) return -1;
    // Does not use twpFirstEntryWithPath, because the first entry with the path may be pending
    // while a later one is valid.
    for (const TWProtocolLinkedListNode* node = map->descriptorPairList->head; node != nullptr; node = node->next) {
        const TWProtocolFileDescriptorPathEntry* entry = twpEntryOf(node);
        if (entry->descriptorIsValid && twpPathsMatch(entry->path, path)) return entry->descriptor;
    }
    return -1;
}

int32_t TWProtocol_FileDescriptorMap_getContextForPath(const char* path, void** context,
                                                       TWProtocolFileDescriptorMap* map) noexcept {
    if (!TWP_CHECK(path != NULL) || !TWP_CHECK(context != NULL) || !TWP_CHECK(twpMapIsUsable(map))) return -1;
    const TWProtocolFileDescriptorPathEntry* entry = twpFirstEntryWithPath(path, map);
    // Without a match, the caller's context variable is left untouched. A stored descriptor of -1
    // returns the same value but does write the context.
    if (entry == nullptr) return -1;
    *context = entry->context;
    return entry->descriptor;
}

int32_t TWProtocol_FileDescriptorMap_getContextForDescriptor(int32_t descriptor, void** context,
                                                             TWProtocolFileDescriptorMap* map) noexcept {
    if (!TWP_CHECK(context != NULL) || !TWP_CHECK(twpMapIsUsable(map))) return -1;
    const TWProtocolFileDescriptorPathEntry* entry = twpEntryWithDescriptor(descriptor, map);
    if (entry == nullptr) return -1;
    *context = entry->context;
    return entry->descriptor;
}

int32_t TWProtocol_FileDescriptorMap_getModeForDescriptor(int32_t descriptor, TWProtocolFileDescriptorMap* map) noexcept {
    if (!TWP_CHECK(twpMapIsUsable(map))) return -1;
    const TWProtocolFileDescriptorPathEntry* entry = twpEntryWithDescriptor(descriptor, map);
    // Modes are character codes, such as 119 for 'w', so -1 cannot be mistaken for one.
    return entry == nullptr ? -1 : entry->mode;
}

int32_t TWProtocol_FileDescriptorMap_hasEntryWithPath(const char* path, TWProtocolFileDescriptorMap* map) noexcept {
    if (!TWP_CHECK(path != NULL) || !TWP_CHECK(twpMapIsUsable(map))) return 0;
    return twpFirstEntryWithPath(path, map) != nullptr ? 1 : 0;
}

int32_t TWProtocol_FileDescriptorMap_descriptorExists(int32_t descriptor, TWProtocolFileDescriptorMap* map) noexcept {
    if (!TWP_CHECK(twpMapIsUsable(map))) return 0;
    return twpEntryWithDescriptor(descriptor, map) != nullptr ? 1 : 0;
}

int32_t TWProtocol_FileDescriptorMap_removeDescriptor(int32_t descriptor, TWProtocolFileDescriptorMap* map) noexcept {
    if (!TWP_CHECK(twpMapIsUsable(map))) return 0;
    TWProtocolFileDescriptorPathEntry* entry = twpEntryWithDescriptor(descriptor, map);
    if (entry == nullptr) return 0;
    // Unlinking comes before freeing so that the list never points at released memory. The context
    // is dropped without being handed back; a caller that still needs it must fetch it with
    // getContextForDescriptor first.
    TWProtocol_LinkedList_removeFirstOccurrenceOfItem(entry, map->descriptorPairList);
    twpFreePathEntry(entry);
    return 1;
}

int32_t TWProtocol_FileDescriptorMap_removeDescriptorForPath(const char* path, TWProtocolFileDescriptorMap* map) noexcept {
    if (!TWP_CHECK(path != NULL) || !TWP_CHECK(twpMapIsUsable(map))) return -1;
    TWProtocolFileDescriptorPathEntry* entry = twpFirstEntryWithPath(path, map);
    if (entry == nullptr) return -1;
    // Saved now because the entry is gone by the time the value is returned.
    const int32_t descriptor = entry->descriptor;
    TWProtocol_LinkedList_removeFirstOccurrenceOfItem(entry, map->descriptorPairList);
    twpFreePathEntry(entry);
    return descriptor;
}

#undef TWP_SOURCE_FILE
