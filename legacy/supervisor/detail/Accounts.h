#pragma once
// The stored user accounts: their node layout and the key of their obfuscated texts.

#include <string>

#include "legacy/resourcetree/CResource.h"

namespace VREX::supervisor_detail {

// The key of the obfuscated "user" and "passwd" texts. This is obfuscation, not encryption:
// the key is fixed and known to every copy of the program; it keeps the texts from being read
// at a glance in a dump, nothing more.
inline constexpr const char kAccountKey[] = "appl.userAccount";

// The plain text of an obfuscated text, or of the text node child (empty when it cannot be
// read or decoded).
std::string Deobfuscated(const std::string& scrambled);
std::string DeobfuscatedChild(CResource* node, const char* child);

// Adds an account to the user table and stores it below the list "users"; with a full table
// the account stored longest ago goes first.
unsigned AddUserTo(CResource* users, const char* user, const char* passwd, const wchar_t* displayName);
// The external-user request below "appl.userAccount".
unsigned AddExternalUserAt(CResource* userAccount, const char* user, const char* passwd,
                           const wchar_t* displayName);

}  // namespace VREX::supervisor_detail
