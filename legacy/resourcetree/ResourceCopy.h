#pragma once
// Copying nodes between subtrees: the children of one node made again below another (as plain
// nodes or as nodes that store only changes), the values of named children carried over, and
// one value node copied under a new name.
//
// The destination of the forms that take a node must be open; the node handed in is not closed.
// Results are 32-bit status codes.

#include "legacy/resourcetree/CServerResource.h"

namespace VREX {

class CResourceTree;

// A group id of the user and group table; 5 ("invalid") stands for any group here.
using GROUP_ID = unsigned short;
inline constexpr GROUP_ID kAnyGroup = 5;

// Makes again below dst every child of src owned by group (every child for kAnyGroup), with
// its subtree: containers as nodes of the same kind, value nodes with their values (as filter
// nodes of their type when filtered; other value types are then left out). The new nodes get
// attr, or the source's attribute word when attr is 0. A child that cannot be added is logged
// and left out. Returns 0.
unsigned int CopyChildren(CServerResource* dst, CResource* src, GROUP_ID group, unsigned int attr, bool filtered);
// The same from the node at srcPath in tree (the status of opening it when that fails).
unsigned int CopyChildren(CServerResource* dst, CResourceTree* tree, const CResourcePath& srcPath, GROUP_ID group,
                          unsigned int attr, bool filtered);
// For each name of the null-terminated list, the child of that name in dst takes the value of
// the child of that name in src; names missing on either side are skipped. Returns 0.
unsigned int CopyChildren(CResource* dst, CResource* src, const char** names);
// Adds below dst a value node called name with the value of the node at srcPath in tree, with
// attr (the source's word when 0). The status of opening the source, of adding the node (which
// is then not kept) or of writing its value.
unsigned int CopyResource(CServerResource* dst, CResourceTree* tree, const CResourcePath& srcPath,
                          const CResourcePath& name, unsigned int attr);

}  // namespace VREX
