#pragma once
// The records whose content is a resource-tree text dump behind a 12-byte head (text
// comments, tag 0x23, and visible parameters, tag 0x2E). With a resource tree the parts keep
// that content as nodes: a record is loaded into a node of ".registry" first and the part's
// list is rebuilt from there; a record is written as the dump of the list.
//
// Text from a file is data: it is loaded only below its own registry node. A line of type
// "chainload", or a path that does not name steps below the node it is loaded into, makes
// the whole text unacceptable.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace VREX {
class CResource;
class CServerResource;
class CServerResourceTree;
}  // namespace VREX

namespace sysimg::detail {

// The bytes of the head before the text.
inline constexpr std::size_t kTextRecordHead = 12;
inline constexpr std::uint16_t kTextRecordEndianTest = 53;
inline constexpr std::uint16_t kTextRecordMaxStrLen = 100;

// The length of the text of a record: every byte after the head (a zero byte ends only the text
// of its own line). 0 for a record shorter than the head.
std::size_t RecordTextLength(const std::uint8_t* record, std::size_t size);

// True when every line of the text is empty, a comment, or a node line whose path names
// only non-empty steps below the node the text is loaded into and whose type is not
// "chainload".
bool IsContainedText(const char* text, std::size_t length);

// Makes ".registry" + steps exist (each missing step a plain folder), deletes the children of
// that node, loads the text below it and rebuilds target's children from it. The status of
// the first failure: opening ".registry", a step that cannot be made, the load or the
// rebuild. Text that IsContainedText refuses gives 0x64070000 before anything changes.
unsigned int ReloadThroughRegistry(VREX::CServerResourceTree& tree, VREX::CResource* target,
                                   std::initializer_list<const char*> steps, const char* text, std::size_t length);

// Takes every instance below the node out of the tree (CServerResourceTree::DetachInstances),
// with the rights of the tree's owner: the node's owner clears its own entries, whoever caused
// it. An entry that a reader or a request holds open leaves all the same and stays valid for
// its holder; the nodes below the node leave the image root's list of subscribed nodes first,
// and any that a subscription listed meanwhile leaves it once the instances are out.
// The first failure (0 when every instance left); a null node: 0.
unsigned int DeleteChildren(VREX::CServerResourceTree& tree, VREX::CResource* node);
// The same for the child of parent named name; nothing (0) when there is none.
unsigned int DeleteChildrenOf(VREX::CServerResourceTree& tree, VREX::CServerResource& parent, const char* name);

// Adds a new node below parent and keeps it open; when parent already has a child of that
// name, that child is kept open instead (and made is deleted). Null when neither works.
VREX::CServerResource* AddKeptOpen(VREX::CServerResource& parent, VREX::CServerResource* made);
// Closes a node kept open and forgets it.
void CloseKept(VREX::CServerResource*& node);

// What the head of a written record says.
struct TextRecordHead {
    std::uint16_t format = 0;
    std::uint16_t entries = 0;
    std::uint16_t maxStrLen = 0;
};

// The record of the node's children: the 12-byte head (53, format 1, the number of children,
// 100, four zero bytes), the dump of the node with paths relative to it and no hash line
// (ending in its NUL byte), then zero bytes up to a multiple of 4. Readers take the text up to
// its first zero byte, so records written without the NUL read the same. A node without children gives 0x640D0000 (head
// format 0) and an empty record; a failed dump its status.
unsigned int BuildDumpRecord(VREX::CServerResourceTree& tree, VREX::CResource* node, TextRecordHead& head,
                             std::vector<std::uint8_t>& record);

// The record without the comment lines of its text (a dump's head carries the time it was
// made), so that two dumps of the same nodes compare equal.
std::vector<std::uint8_t> WithoutCommentLines(const std::vector<std::uint8_t>& record);

}  // namespace sysimg::detail
