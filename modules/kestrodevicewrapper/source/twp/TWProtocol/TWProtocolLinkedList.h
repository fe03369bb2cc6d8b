#pragma once
// A first-in first-out queue of opaque item pointers. The list does not own its items: the
// caller frees them, or passes a cleanup function that does. Items are never null. A list
// belongs to the record that holds it and takes no locks.

#include <cstdint>

struct TWProtocolLinkedListNode {
    void* item;
    TWProtocolLinkedListNode* next;
};

struct TWProtocolLinkedList {
    TWProtocolLinkedListNode* head;  // null when empty
    TWProtocolLinkedListNode* tail;  // null when empty
};

typedef void (*TWProtocolLinkedListItemCleanupCallback)(void* item);

struct TWProtocolFileDescriptorMap;

// Allocates an empty list, stores it in the holder's list field (its first field) and returns
// it (null when memory is short, or when there is no holder).
TWProtocolLinkedList* TWProtocol_LinkedList_createList(TWProtocolFileDescriptorMap* holder) noexcept;

// Appends the item at the tail. Returns 0, or -1 when the item is null or memory is short.
int32_t TWProtocol_LinkedList_enqueueItem(void* item, TWProtocolLinkedList* list) noexcept;

// Unlinks the first node holding the item and returns the item; null when it is not there.
void* TWProtocol_LinkedList_removeFirstOccurrenceOfItem(void* item, TWProtocolLinkedList* list) noexcept;

// Removes the head and returns its item; null for a null or empty list.
void* TWProtocol_LinkedList_dequeueItem(TWProtocolLinkedList* list) noexcept;

// Removes every node from the head on, calling the cleanup (when given) on each item after its
// node is freed.
void TWProtocol_LinkedList_dequeueAllItems(TWProtocolLinkedList* list,
                                           TWProtocolLinkedListItemCleanupCallback listItemCleanupCallback) noexcept;

// Empties the list as dequeueAllItems does, frees it and sets the caller's pointer to null.
void TWProtocol_LinkedList_destroyList(TWProtocolLinkedList** list,
                                       TWProtocolLinkedListItemCleanupCallback listItemCleanupCallback) noexcept;
