#pragma once
// Private helpers of the resource server task: the error codes of failed
// opens, the list and mount sections of a read, and the check of file names from the wire.

#include <cstdint>
#include <string>

#include "legacy/resourcetree/CResource.h"
#include "legacy/resourcetree/ResWireBytes.h"
#include "legacy/resourcetree/detail/OpenedNode.h"

namespace VREX {

class CResourceTree;

namespace detail {

inline constexpr unsigned char kReplyOutOfMemory = 0xAE;

// The error code of a failed open: 0xAA for a refused identity, else 0xA0. Out of memory is 0xAE in the
// handlers that tell it apart (memoryCode: setting attributes, reading limits, verifying, renaming,
// subscribing and mounting), 0xA0 in the others.
unsigned char OpenFailureCode(unsigned int status, bool memoryCode);

// The value section of an entry or index: 0x02, type and its children's names, each with its
// zero (a single 0 when it has none). 0, or the error code: 0xAA when the identity may not open
// children, 0xA5 when the names do not fit maxSize.
unsigned char AppendChildList(CResourceTree& tree, CResource* node, unsigned char type, std::uint32_t maxSize,
                              const CResource::USER_IDENT_T* ident, ResWire::Bytes& out);

// The value section of a mount point: 0x02, 9, host, port and kind of the mounted tree. 0, or
// the error code (0xA5).
unsigned char AppendMountSection(CResource* node, std::uint32_t maxSize, const CResource::USER_IDENT_T* ident,
                                 ResWire::Bytes& out);

// Whether a file name from the wire stays below the directory it is taken relative to: not
// empty, not absolute, no empty, "." or ".." part, no backslash and no control character.
bool IsContainedRelativeName(const std::string& name);

}  // namespace detail
}  // namespace VREX
