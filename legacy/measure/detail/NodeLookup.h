#pragma once
// Lookups of the nodes that measurement and result functions keep open, and reads of the
// settings saved for a node in another branch of its tree (the registry copy).

#include <vector>

namespace VREX {
class CResource;
class CResourcePath;
class CServerResource;
}  // namespace VREX

namespace measure_detail {

// The child of that name, opened; null when there is none (or it is not a server node).
VREX::CServerResource* OpenServerChild(VREX::CServerResource* parent, const char* name);

// The node of a function below a part node: the group named by the function type, then the
// child named by the id in decimal. The tree's status when either is missing.
unsigned int OpenFunctionNode(VREX::CServerResource* part, const char* typeName, unsigned int id,
                              VREX::CServerResource** node);

// The node at prefix followed by the absolute path of node, in node's tree, opened (the
// settings saved for node below prefix, "registry" for instance); null when node is null or
// there is no such node. status, when given, receives the status of the lookup.
VREX::CResource* OpenSaved(const VREX::CResource* node, const VREX::CResourcePath& prefix,
                           unsigned int* status = nullptr);

// Reads of the child `name` of a node of saved settings. Each is true only when the child
// exists, can be read and holds a value of the kind asked for; out is untouched otherwise.
bool ReadSavedInt(VREX::CResource* node, const char* name, int& out);
bool ReadSavedBool(VREX::CResource* node, const char* name, bool& out);
// A double, or an int32 taken as a double.
bool ReadSavedDouble(VREX::CResource* node, const char* name, double& out);
// A narrow text.
bool ReadSavedAscii(VREX::CResource* node, const char* name, std::vector<char>& out);
// A wide text, or a narrow one taken as UTF-8.
bool ReadSavedText(VREX::CResource* node, const char* name, std::vector<wchar_t>& out);
// True for a finite double that a float can hold (NaN and infinities give false).
bool FitsFloat(double value);
// Transparent bytes; the status of opening or reading the child is given through status.
bool ReadSavedBytes(VREX::CResource* node, const char* name, std::vector<unsigned char>& out,
                    unsigned int& status);

}  // namespace measure_detail
