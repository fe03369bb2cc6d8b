#pragma once
// The open files of one side while its link is up: path entries in a list, each with the
// descriptor the sled gave (0 and not valid while an open is pending), the open mode and the
// owner's context. Paths are compared on their first 1024 characters, exactly. Lookups by
// descriptor consider only entries whose descriptor is valid; the first match in list order
// wins.

#include <cstdint>

#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolLinkedList.h"

// Called for every entry still in the map when it is destroyed or emptied.
typedef void (*TWProtocolFileDescriptorCleanupHandler)(void* device, const char* path, int32_t descriptor,
                                                       int32_t descriptorIsValid, int32_t mode, void* context);

struct TWProtocolFileDescriptorMap {
    TWProtocolLinkedList* descriptorPairList;
    void* device;
    TWProtocolFileDescriptorCleanupHandler cleanupHandler;
};

struct TWProtocolFileDescriptorPathEntry {
    void* device;
    void* context;
    char* path;  // a private copy
    int32_t descriptor;
    int32_t descriptorIsValid;
    TWProtocolFileDescriptorCleanupHandler cleanupHandler;
    int32_t mode;  // the TWProtocolFileOpenMode character
};

// A map with an empty list; null when memory is short.
TWProtocolFileDescriptorMap* TWProtocol_FileDescriptorMap_createNewMap(void* device,
                                                                        TWProtocolFileDescriptorCleanupHandler cleanupHandler) noexcept;

// Runs the cleanup handler for every entry in list order, frees everything and sets *map to null.
void TWProtocol_FileDescriptorMap_destroyMap(TWProtocolFileDescriptorMap** map) noexcept;

// Empties the map as destroying does, keeping the map.
void TWProtocol_FileDescriptorMap_removeAllDescriptors(TWProtocolFileDescriptorMap* map) noexcept;

// Adds a pending entry. Returns 0, or -1 without adding when the first entry for the path with
// a valid descriptor holds a descriptor of 0 or more (or memory is short).
int32_t TWProtocol_FileDescriptorMap_addPathWithModeAndContext(const char* path, int32_t mode, void* context,
                                                               TWProtocolFileDescriptorMap* map) noexcept;

// Gives the first entry for the path the descriptor. Returns it, or -1 when no entry has the path.
int32_t TWProtocol_FileDescriptorMap_updateDescriptorForPath(const char* path, int32_t descriptor,
                                                             TWProtocolFileDescriptorMap* map) noexcept;

// The valid descriptor of the first such entry for the path, or -1.
int32_t TWProtocol_FileDescriptorMap_getDescriptorForPath(const char* path, TWProtocolFileDescriptorMap* map) noexcept;

// For the first entry with the path (pending or not): stores its context and returns its
// descriptor (0 while pending); -1 when there is none.
int32_t TWProtocol_FileDescriptorMap_getContextForPath(const char* path, void** context,
                                                       TWProtocolFileDescriptorMap* map) noexcept;

// Stores the context of the entry with that valid descriptor and returns the descriptor; -1 when none.
int32_t TWProtocol_FileDescriptorMap_getContextForDescriptor(int32_t descriptor, void** context,
                                                             TWProtocolFileDescriptorMap* map) noexcept;

// The mode of the entry with that valid descriptor, or -1.
int32_t TWProtocol_FileDescriptorMap_getModeForDescriptor(int32_t descriptor, TWProtocolFileDescriptorMap* map) noexcept;

// 1 if any entry has the path (pending or not), else 0.
int32_t TWProtocol_FileDescriptorMap_hasEntryWithPath(const char* path, TWProtocolFileDescriptorMap* map) noexcept;

// 1 if an entry has that valid descriptor, else 0.
int32_t TWProtocol_FileDescriptorMap_descriptorExists(int32_t descriptor, TWProtocolFileDescriptorMap* map) noexcept;

// Unlinks and frees the entry with that valid descriptor without its cleanup. Returns 1, or 0.
int32_t TWProtocol_FileDescriptorMap_removeDescriptor(int32_t descriptor, TWProtocolFileDescriptorMap* map) noexcept;

// Unlinks and frees the first entry with the path without its cleanup. Returns the descriptor
// it held (0 while pending), or -1 when there is none.
int32_t TWProtocol_FileDescriptorMap_removeDescriptorForPath(const char* path, TWProtocolFileDescriptorMap* map) noexcept;
