#pragma once

// CFileList: a singly linked list of file names, each with a short second text,
// kept in insertion order or sorted by name.

namespace VREX {

class CFileList {
public:
    struct Filename {
        char name[255];   // terminated, at most 254 bytes
        char extra[41];   // terminated, at most 39 bytes; empty when none
        Filename* next;   // null at the end
    };

    CFileList() noexcept = default;
    ~CFileList();
    CFileList(const CFileList&) = delete;
    CFileList& operator=(const CFileList&) = delete;

    // Frees every node. Returns 0.
    int DeleteList();

    // Adds `name` (cut to 254 bytes) with `extra` (cut to 39 bytes). With
    // `sorted` the node goes before the first whose name is equal or greater
    // (byte order), else at the end. 0, or -1 for a null name.
    int Add(const char* name, bool sorted, const char* extra = nullptr);
    // The same with a node made by the caller with new; the list takes it over.
    int Add(Filename* node, bool sorted);
    // The name converted to multibyte text of the current locale; -1 when it
    // cannot be converted.
    int Add(const wchar_t* name, bool sorted, const char* extra = nullptr);

    // Adds, sorted, the name of every entry that is not a directory of a
    // directory or of a directory and a wildcard pattern ("dir/*.txt"). Returns 0 (-1 for a null
    // pattern).
    int Sort(const wchar_t* pattern);
    int Sort(const char* pattern);

    // The first node; null when the list is empty.
    const Filename* Head() const noexcept { return head_; }

private:
    Filename* head_ = nullptr;
};

static_assert(sizeof(CFileList::Filename) == 304, "file list nodes keep their layout");

}  // namespace VREX
