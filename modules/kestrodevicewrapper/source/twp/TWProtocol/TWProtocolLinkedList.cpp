/*
 * Keeps a queue of item pointers in singly linked nodes, with a head to take from and a tail that
 * lets an append go without a walk. Head and tail are either both null or both set, and the
 * functions that link or unlink a node restore that before they return. Emptying and destroying
 * both go through the dequeue function one node at a time.
 */
#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolLinkedList.h"

#include <cstdlib>

#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolFileDescriptorMap.h"
#include "modules/kestrodevicewrapper/source/twp/TWProtocol/detail/TWProtocolInternal.h"

#define TWP_SOURCE_FILE "TWProtocolLinkedList"

TWProtocolLinkedList* TWProtocol_LinkedList_createList(TWProtocolFileDescriptorMap* holder) noexcept {
    if (!TWP_CHECK(holder != NULL)) return nullptr;
    auto* list = static_cast<TWProtocolLinkedList*>(TWP_ALLOCATE_ZEROED(sizeof(TWProtocolLinkedList)));
    // A failed allocation stores null here too. A list already in the field is overwritten without
    // being freed, so the field must not hold a live one.
    holder->descriptorPairList = list;
    return list;
}

int32_t TWProtocol_LinkedList_enqueueItem(void* item, TWProtocolLinkedList* list) noexcept {
    if (!TWP_CHECK(list != NULL) || !TWP_CHECK(item != NULL)) return -1;
    auto* node = static_cast<TWProtocolLinkedListNode*>(TWP_ALLOCATE(sizeof(TWProtocolLinkedListNode)));
    if (node == nullptr) return -1;
    node->item = item;
    node->next = nullptr;
    if (list->tail == nullptr) {
        list->head = node;
    } else {
        list->tail->next = node;
    }
    list->tail = node;
    return 0;
}

void* TWProtocol_LinkedList_removeFirstOccurrenceOfItem(void* item, TWProtocolLinkedList* list) noexcept {
    if (!TWP_CHECK(list != NULL)) return nullptr;
    TWProtocolLinkedListNode* previous = nullptr;
    for (TWProtocolLinkedListNode* node = list->head; node != nullptr; previous = node, node = node->next) {
        if (node->item != item) continue;
        if (previous == nullptr) {
            list->head = node->next;
        } else {
            previous->next = node->next;
        }
        // When the last node goes, the one before it becomes the tail. For a sole node `previous`
        // is null, which leaves head and tail both null.
        if (list->tail == node) list->tail = previous;
        std::free(node);
        return item;
    }
    return nullptr;
}

void* TWProtocol_LinkedList_dequeueItem(TWProtocolLinkedList* list) noexcept {
    if (list == nullptr || list->head == nullptr) return nullptr;
    TWProtocolLinkedListNode* node = list->head;
    void* item = node->item;
    list->head = node->next;
    // Without this the tail would still point at the node freed below, and the next enqueue would
    // write through it.
    if (list->head == nullptr) list->tail = nullptr;
    std::free(node);
    return item;
}

void TWProtocol_LinkedList_dequeueAllItems(TWProtocolLinkedList* list,
                                           TWProtocolLinkedListItemCleanupCallback listItemCleanupCallback) noexcept {
    if (!TWP_CHECK(list != NULL)) return;
    // A null item would end this loop with nodes still linked; enqueue's refusal of null items
    // rules that out.
    while (void* item = TWProtocol_LinkedList_dequeueItem(list)) {
        if (listItemCleanupCallback != nullptr) listItemCleanupCallback(item);
    }
}

void TWProtocol_LinkedList_destroyList(TWProtocolLinkedList** list,
                                       TWProtocolLinkedListItemCleanupCallback listItemCleanupCallback) noexcept {
    if (!TWP_CHECK(list != NULL) || *list == nullptr) return;
    TWProtocol_LinkedList_dequeueAllItems(*list, listItemCleanupCallback);
    std::free(*list);
    *list = nullptr;
}

#undef TWP_SOURCE_FILE
