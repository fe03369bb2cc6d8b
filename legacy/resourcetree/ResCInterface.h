#pragma once
// Plain functions over resource trees for command-line tools and error reports: the text of a
// status code, a node found from a path text (with parent steps, child numbers and an optional
// match of misspelt names), a node's value set from a text, and listing lines of nodes on
// standard output.
//
// Path texts: an optional leading ".", then names separated by "."; ".." in place of a
// separator goes to the parent ("a..b" is b beside a); a name "##" followed by a decimal
// number is the child with that index ("a.##2").
//
// Listing levels: 0 the value only; 1 the name and value; 2 and more the long form (rights,
// subscribers, persistence, open count, owner, group, type) with a second line of limits or
// transparent size; 3 and more doubles with "%lf" and the text of mount points; 4 and more, for
// a client tree, its protocol version in headings (" [protver 12]") and below each node the
// server that really holds it ("-> host:PORT (mount path)", the port in hexadecimal).
//
// Every function returns a 32-bit status code; nodes opened during a walk are closed on every
// path, and a node handed out is opened for the caller.

#include "legacy/resourcetree/CResource.h"

namespace VREX {
class CResourceTree;
}

extern "C" {

// The text of a status code (the known codes, then the generic code of its class). 0 and the
// text, or ERR_NOT_FOUND with text untouched.
unsigned int res_interpret_errcode(unsigned int code, const char** text);
// Opens the node a path text names, from the tree's root. With fuzzy, a name without an exact
// match opens the child whose name is most like it (then "fuzzy: <path>" is printed).
// ERR_BAD_DATA for an empty path; the status of the step that failed.
unsigned int res_path_parse(VREX::CResourceTree* tree, const char* path, VREX::CResource** node, int fuzzy);
// Opens the child of parent whose name is most like name: equal but for case scores 95, else
// the share of matching characters; below 75 (or no child at all) gives ERR_BAD_DATA.
unsigned int res_open_best_child(VREX::CResource* parent, const VREX::CResourcePath& name, VREX::CResource** child);
// Sets the node's value from a text of its type: "true", "yes" or "on" (any case) for true;
// decimal or "0x" hexadecimal numbers; text as it is; wide text with the escapes of
// ASCIIToUnicode; bytes as blank-separated "0x.." items. ERR_BAD_DATA for a text that does not
// read as the type; else the status of the write.
unsigned int res_handle_set(VREX::CResource* node, const char* text, VREX::CResource::RES_WAIT_T wait);
// Prints a value node, or the listing of a node's children (with a heading at level 2 or when
// recursive; recursive also lists the subtrees below).
unsigned int res_handle_get(VREX::CResourceTree* tree, VREX::CResource* node, int level, int raw, int recursive,
                            int copy, int hexdump);
// Prints the listing line of one node. raw shows values without their hints, copy reads
// transparent values as a copy, hexdump lists their bytes (level 2 and more).
unsigned int res_print(VREX::CResource* node, int level, int raw, int copy, int hexdump);

}  // extern "C"
