/*
 * Builds a linked list of file names that the list owns node by node. The text overloads of Add
 * turn their input into a new Filename and pass it to the node overload, the one place where links
 * are changed. Both Sort overloads open a CDirectory for the pattern and let addEntries feed it
 * through the sorted Add. Nodes live until DeleteList, which the destructor also runs.
 */
#include "legacy/platform/CFileList.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "legacy/platform/CDirectory.h"
#include "legacy/platform/CText.h"

namespace VREX {

namespace {

// Copies at most size - 1 bytes and terminates.
void copyCut(char* target, size_t size, const char* source) {
    // The scan stops at size - 1, which leaves room for the terminator; a null source gives an
    // empty text.
    const size_t length = source != nullptr ? strnlen(source, size - 1) : 0;
    if (length > 0) {
        std::memcpy(target, source, length);
    }
    target[length] = '\0';
}

int addEntries(CFileList& list, CDirectory& directory) {
    CText name;
    for (; directory.IsValid(); directory.FindNext()) {
        if (!directory.IsDirectory() && directory.GetCurrentFile(name) == 0) {
            // The name as the platform gave it (UTF-8), whatever the locale: converted with the
            // locale's conversion, a non-ASCII name would be lost or garbled in the C locale.
            list.Add(name.AsChar(), true);
        }
    }
    return 0;
}

}  // namespace

CFileList::~CFileList() {
    DeleteList();
}

int CFileList::DeleteList() {
    while (head_ != nullptr) {
        Filename* next = head_->next;
        delete head_;
        head_ = next;
    }
    return 0;
}

int CFileList::Add(const char* name, bool sorted, const char* extra) {
    if (name == nullptr) {
        return -1;
    }
    auto* node = new Filename;
    copyCut(node->name, sizeof(node->name), name);
    copyCut(node->extra, sizeof(node->extra) - 1, extra);  // 39 bytes and a terminator
    return Add(node, sorted);
}

int CFileList::Add(Filename* node, bool sorted) {
    if (node == nullptr) {
        return -1;
    }
    // A node made by the caller may lack terminators, and strcmp below needs them.
    node->name[sizeof(node->name) - 1] = '\0';
    node->extra[sizeof(node->extra) - 1] = '\0';
    Filename** link = &head_;
    // Stops at an equal name too, so a second "b" lands before the first. Holding the address of
    // the link makes inserting at the head no special case.
    while (*link != nullptr && (!sorted || std::strcmp((*link)->name, node->name) < 0)) {
        link = &(*link)->next;
    }
    node->next = *link;
    *link = node;
    return 0;
}

int CFileList::Add(const wchar_t* name, bool sorted, const char* extra) {
    if (name == nullptr) {
        return -1;
    }
    // This first call just measures; the extra byte below holds the terminator.
    const size_t length = std::wcstombs(nullptr, name, 0);
    if (length == static_cast<size_t>(-1)) {
        return -1;
    }
    std::string narrow(length + 1, '\0');
    std::wcstombs(&narrow[0], name, narrow.size());
    return Add(narrow.c_str(), sorted, extra);
}

int CFileList::Sort(const wchar_t* pattern) {
    if (pattern == nullptr) {
        return -1;
    }
    CDirectory directory{CText(pattern)};
    return addEntries(*this, directory);
}

int CFileList::Sort(const char* pattern) {
    if (pattern == nullptr) {
        return -1;
    }
    CDirectory directory{CText(pattern)};
    return addEntries(*this, directory);
}

}  // namespace VREX
