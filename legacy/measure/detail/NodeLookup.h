#pragma once
// Lookups of the nodes that measurement and result functions keep open.

namespace VREX {
class CResource;
class CServerResource;
}  // namespace VREX

namespace measure_detail {

// The child of that name, opened; null when there is none (or it is not a server node).
VREX::CServerResource* OpenServerChild(VREX::CServerResource* parent, const char* name);

// The node of a function below a part node: the group named by the function type, then the
// child named by the id in decimal. The tree's status when either is missing.
unsigned int OpenFunctionNode(VREX::CServerResource* part, const char* typeName, unsigned int id,
                              VREX::CServerResource** node);

}  // namespace measure_detail
