// Reading ".rsc" text into the server tree: the line parser, the check of a file's hash line,
// the reload that builds and replaces nodes line by line (from a file or from memory), the
// markers of deleted nodes, and the replay of a journal onto existing nodes.
#include "legacy/resourcetree/CServerResourceTree.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "legacy/platform/CHashFunc.h"
#include "legacy/platform/ChecksumPolicy.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/platform/SysLog.h"
#include "legacy/platform/Utf.h"
#include "legacy/resourcetree/ResText.h"
#include "legacy/resourcetree/detail/RscFiles.h"
#include "legacy/resourcetree/detail/RscLines.h"
#include "legacy/resourcetree/detail/ServerResourceInternals.h"

namespace VREX {

namespace {

constexpr char kFnReloadImpl[] =
    "ULONG VREX::CServerResourceTree::ReloadImpl(VREX::CResource *, const std::function<char *(char *, int)> &, "
    "const WCHAR *, FILE *, ULONG, VREX::CResourceTree::HASH_TYPE_T, const char *, "
    "VREX::CResourceTree::INFO_TYPE_T, const CResource::USER_IDENT_T *)";
constexpr wchar_t kInMemoryWideName[] = L"<inmemory>";

// Attribute words of the nodes a reload makes.
constexpr unsigned int kContainerAttr = 0x1033Bu;  // entries, indexes and deletion markers
constexpr unsigned int kValueAttr = 0x1011Bu;
// A reload checks the file's hash in chunks of 4032 bytes (whole 64-byte blocks of the keyed
// hashes) through a buffer of 8065 bytes.
constexpr unsigned int kHashChunkBytes = 4032;
constexpr std::size_t kHashBufferBytes = 8065;
// A value node made by a reload for a network peer: its owner's rights alone.
constexpr unsigned int kPeerValueAttr =
    kValueAttr & ~(CResource::RES_ATTR_GROUP_GET | CResource::RES_ATTR_OTHER_GET);
// The owner of the value nodes a reload for a network peer makes: the application.
constexpr unsigned short kApplicationUid = 0;
constexpr unsigned short kApplicationGid = 0;

// The bytes a transparent value may announce; larger counts are refused before anything is
// allocated.
constexpr unsigned long kMaxTransparentBytes = 256ul * 1024 * 1024;

struct ReloadFileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, ReloadFileCloser>;

std::string Narrow(const wchar_t* text) {
    return text != nullptr ? std::string(CText(text).AsChar()) : std::string();
}

std::wstring Wide(const char* text) {
    std::vector<wchar_t> wide(std::strlen(text) + 1, L'\0');
    wutf8towcs(wide.data(), text, wide.size());
    wide.back() = L'\0';
    return std::wstring(wide.data());
}

bool IsValueTypeWord(const char* word) {
    static const char* const kWords[] = {"bool", "int32", "double", "text", "chainload", "unicode", "transp"};
    for (const char* known : kWords) {
        if (std::strcmp(word, known) == 0) {
            return true;
        }
    }
    return false;
}

// White space as isspace knows it in the "C" locale.
inline bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The characters IsSpace knows.
constexpr char kSpaces[] = " \t\n\v\f\r";

// Copies the word at c (up to white space or the end of the text) to out, terminated; returns
// where the word ends.
const char* CopyWord(const char* c, char* out) {
    const char* end = c + std::strcspn(c, kSpaces);
    const auto length = static_cast<std::size_t>(end - c);
    std::memcpy(out, c, length);
    out[length] = '\0';
    return end;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Where the digits of a continuation line begin ("# TR %s" reads them); null for any other
// line.
const char* ContinuationDigits(const char* c) {
    if (*c != '#') {
        return nullptr;
    }
    for (++c; IsSpace(*c); ++c) {
    }
    if (c[0] != 'T' || c[1] != 'R') {
        return nullptr;
    }
    for (c += 2; IsSpace(*c); ++c) {
    }
    return c;
}

// Reads the continuation lines of a transparent value of count bytes into value.
unsigned int ReadTransparent(detail::LineSource* source, unsigned long count, CResourceValue& value,
                             unsigned int& lineNumber) {
    std::vector<char> bytes;
    bytes.reserve(count < 4096 ? count : 4096);
    std::string line;
    while (bytes.size() < count) {
        if (source == nullptr) {
            return ERR_BAD_DATA;
        }
        // A line that is no continuation line is left to be read as a line of its own.
        source->Mark();
        if (source->Next(line) != detail::LineSource::kLine) {
            return ERR_BAD_DATA;
        }
        const char* c = ContinuationDigits(line.c_str());
        if (c == nullptr) {
            source->Rewind();
            return ERR_BAD_DATA;
        }
        ++lineNumber;
        const char* end = c + std::strcspn(c, kSpaces);
        if (end == c) {
            return ERR_BAD_DATA;
        }
        for (; c < end && bytes.size() < count; c += 2) {
            const int high = HexDigit(c[0]);
            if (high < 0) {
                return ERR_BAD_DATA;
            }
            // An odd last digit counts alone.
            if (c + 1 == end) {
                bytes.push_back(static_cast<char>(high));
                break;
            }
            const int low = HexDigit(c[1]);
            if (low < 0) {
                return ERR_BAD_DATA;
            }
            bytes.push_back(static_cast<char>(high * 16 + low));
        }
    }
    value.SetType(CResourceValue::VALUE_TYPE_TRANSPARENT);
    if (count > 0) {
        char* adopted = new char[count];
        std::memcpy(adopted, bytes.data(), count);
        value.Set(adopted, static_cast<unsigned int>(count), CResourceValue::COPY_TYPE_ADOPT, 0);
    }
    return ERR_OK;
}

// The byte count of a "transp" line: decimal digits, at most kMaxTransparentBytes.
bool ReadByteCount(const char* text, unsigned long& count) {
    if (std::isdigit(static_cast<unsigned char>(*text)) == 0) {
        return false;
    }
    count = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)) != 0; ++text) {
        count = count * 10 + static_cast<unsigned long>(*text - '0');
        if (count > kMaxTransparentBytes) {
            return false;
        }
    }
    return true;
}

// A path whose names are all non-empty (a leading dot is allowed).
bool HasOnlyNamedSteps(const char* path) {
    const char* c = *path == '.' ? path + 1 : path;
    if (*c == '\0') {
        return false;
    }
    for (const char* name = c;; ++c) {
        if (*c == '.' || *c == '\0') {
            if (c == name) {
                return false;
            }
            if (*c == '\0') {
                return true;
            }
            name = c + 1;
        }
    }
}

// The type words a line may carry.
enum class TypeWord { kBool, kInt32, kDouble, kText, kChainload, kUnicode, kTransp, kEntry, kIndex, kDelete, kOther };

// The type word, told apart by its first letter and one comparison.
TypeWord TypeWordOf(const char* word) {
    const auto is = [word](const char* known) { return std::strcmp(word, known) == 0; };
    switch (word[0]) {
    case 'b': return is("bool") ? TypeWord::kBool : TypeWord::kOther;
    case 'c': return is("chainload") ? TypeWord::kChainload : TypeWord::kOther;
    case 'd': return is("double") ? TypeWord::kDouble : is("delete") ? TypeWord::kDelete : TypeWord::kOther;
    case 'e': return is("entry") ? TypeWord::kEntry : TypeWord::kOther;
    case 'i': return is("int32") ? TypeWord::kInt32 : is("index") ? TypeWord::kIndex : TypeWord::kOther;
    case 't': return is("text") ? TypeWord::kText : is("transp") ? TypeWord::kTransp : TypeWord::kOther;
    case 'u': return is("unicode") ? TypeWord::kUnicode : TypeWord::kOther;
    default: return TypeWord::kOther;
    }
}

// The parsing of one line with the continuation lines of a transparent value read from source;
// word tells the type word read.
unsigned int ParseLineFrom(detail::LineSource* source, const char* line, char* path, char* typeWord, char* valueText,
                           CResourceValue& value, unsigned int& fields, unsigned int& lineNumber, const char* prefix,
                           unsigned int prefixLength, TypeWord& word) {
    fields = 0;
    word = TypeWord::kOther;
    ++lineNumber;
    // The path and the type word: the first two words.
    const char* c = line;
    while (IsSpace(*c)) {
        ++c;
    }
    if (*c == '\0') {
        return 1;
    }
    c = CopyWord(c, path);
    fields = 1;
    while (IsSpace(*c)) {
        ++c;
    }
    c = CopyWord(c, typeWord);
    if (*typeWord != '\0') {
        fields = 2;
    }
    word = TypeWordOf(typeWord);
    if (path[0] == '#') {
        return 2;
    }
    if (prefixLength != 0 && prefix != nullptr && std::strncmp(path, prefix, prefixLength) != 0) {
        return 3;
    }
    if (fields < 2) {
        return 4;
    }
    // The value field.
    while (IsSpace(*c)) {
        ++c;
    }
    *valueText = '\0';
    if (*c == '\0') {
        return ERR_OK;
    }
    if (*c == '#') {
        // A comment in the place of the value (a time stamp): the line carries no value.
        return ERR_OK;
    }
    fields = 3;
    std::string quoted;
    if (word == TypeWord::kText && c[0] == '\\' && c[1] == '"' && ResText::ReadQuotedText(c, quoted)) {
        std::memcpy(valueText, quoted.c_str(), quoted.size() + 1);
    } else if (*c == '"') {
        const bool closed =
            word == TypeWord::kText ? ResText::ReadQuotedText(c, quoted) : ResText::ReadQuotedRaw(c, quoted);
        if (!closed) {
            return ERR_BAD_DATA;
        }
        std::memcpy(valueText, quoted.c_str(), quoted.size() + 1);
    } else {
        CopyWord(c, valueText);
    }

    switch (word) {
    case TypeWord::kBool:
        value = std::strcmp(valueText, "true") == 0;
        break;
    case TypeWord::kInt32: {
        const bool hex = valueText[0] == '0' && (valueText[1] == 'x' || valueText[1] == 'X');
        // As atoi and strtol read it on this platform: the low 32 bits of the number.
        const long long number = std::strtoll(valueText, nullptr, hex ? 0 : 10);
        value = static_cast<int>(static_cast<unsigned int>(static_cast<unsigned long long>(number)));
        break;
    }
    case TypeWord::kDouble:
        value = std::strtod(valueText, nullptr);
        break;
    // The texts lie outside the value, so they are stored without a copy of their own first.
    case TypeWord::kText:
    case TypeWord::kChainload:
        value.SetType(CResourceValue::VALUE_TYPE_ASCII);
        value.Set(static_cast<const char*>(valueText));
        break;
    case TypeWord::kUnicode: {
        wchar_t* wide = nullptr;
        if (ASCIIToUnicode(valueText, &wide) != 0) {
            return ERR_OUT_OF_MEMORY;
        }
        value.SetType(CResourceValue::VALUE_TYPE_UNICODE);
        value.Set(static_cast<const wchar_t*>(wide));
        delete[] wide;
        break;
    }
    case TypeWord::kTransp: {
        unsigned long count = 0;
        if (!ReadByteCount(valueText, count)) {
            return ERR_BAD_DATA;
        }
        return ReadTransparent(source, count, value, lineNumber);
    }
    default:
        return ERR_BAD_DATA;
    }
    return ERR_OK;
}

}  // namespace

// --- The line parser -----------------------------------------------------------------------

unsigned int CServerResourceTree::ParseLine(std::FILE* file, const char* line, char* path, char* typeWord,
                                            char* valueText, CResourceValue& value, unsigned int& fields,
                                            unsigned int& lineNumber, const char* prefix, unsigned int prefixLength,
                                            INFO_TYPE_T /*info*/) {
    if (line == nullptr || path == nullptr || typeWord == nullptr || valueText == nullptr) {
        return ERR_BAD_PARAMETER;
    }
    TypeWord word = TypeWord::kOther;
    if (file == nullptr) {
        return ParseLineFrom(nullptr, line, path, typeWord, valueText, value, fields, lineNumber, prefix,
                             prefixLength, word);
    }
    detail::FileLines source(file);
    return ParseLineFrom(&source, line, path, typeWord, valueText, value, fields, lineNumber, prefix, prefixLength,
                         word);
}

// --- The hash line -------------------------------------------------------------------------

unsigned int CServerResourceTree::VerifyHash(const wchar_t* fileName, HASH_TYPE_T hashType, char* buffer,
                                             unsigned int chunk, INFO_TYPE_T info) {
    if (hashType == HASH_TYPE_NONE) {
        return ERR_OK;
    }
    if (buffer == nullptr || chunk == 0) {
        return ERR_BAD_PARAMETER;
    }
    const bool verbose = info >= INFO_TYPE_PROGRESS;
    FileHandle file(fileName != nullptr ? _wfopen(fileName, L"rb") : nullptr);
    if (!file) {
        if (verbose) {
            std::puts(" : file not found");
        }
        return ERR_RES_CANT_OPEN_FILE;
    }
    const detail::HashLine line = detail::FindHashLine(file.get());
    std::unique_ptr<CHashFunc> hash(line.found ? CHashFunc::StrToNew(line.id.c_str())
                                               : CHashFunc::StrToNew("CRC32"));
    if (!hash) {
        return ERR_OUT_OF_MEMORY;
    }
    const bool keyedWanted =
        hashType == HASH_TYPE_SECRET || hashType == HASH_TYPE_CRC03 || hashType == HASH_TYPE_CRC04;
    if (keyedWanted && !hash->IsSecret()) {
        if (verbose) {
            std::puts(" [CRC not trusted] : done");
        }
        return ERR_UNSUPPORTED;
    }
    if (line.found) {
        const int number = line.number;
        if (verbose) {
            std::printf("tmp CRC string:%s, demandhash %d\n", line.id.c_str(), static_cast<int>(hashType));
        }
        if ((hashType == HASH_TYPE_CRC03 && number != 3) || (hashType == HASH_TYPE_CRC04 && number != 4)) {
            if (verbose) {
                std::printf(" [CRC0%d] : not accepted\n", number);
            }
            return ERR_BAD_DATA;
        }
    }
    std::uint32_t computed = 0;
    const bool match = line.found && detail::HashOfFirstBytes(file.get(), *hash, line.offset, buffer, chunk, computed) &&
                       (computed == line.value || !kCompareChecksums);
    if (!match) {
        if (verbose) {
            std::puts(" [CRC error] : done");
        }
        return ERR_BAD_DATA;
    }
    if (verbose) {
        std::puts(" [CRC OK]");
    }
    return ERR_OK;
}

// --- Reloading -----------------------------------------------------------------------------

namespace {

// One reload: the lines of a text applied below a node, with the node whose children the
// lines name last (the current parent) kept open between lines.
class Reloader {
public:
    Reloader(CServerResourceTree& tree, CResource* node, detail::LineSource& source, const wchar_t* name,
             bool fromFile, unsigned int flags, CResourceTree::HASH_TYPE_T hashType, const char* prefix,
             CResourceTree::INFO_TYPE_T info, const CResource::USER_IDENT_T* ident)
        : tree_(tree), node_(node), source_(source), name_(name), nameText_(Narrow(name)), fromFile_(fromFile),
          flags_(flags), hashType_(hashType), prefix_(prefix), info_(info), ident_(ident) {}
    ~Reloader();
    Reloader(const Reloader&) = delete;
    Reloader& operator=(const Reloader&) = delete;

    // started: the tick count when the reload began (before the hash check), for its time line.
    unsigned int Run(unsigned int started);

private:
    unsigned int Line();
    unsigned int ContainerLine(CResource::RES_TYPE_T type);
    void DeleteLine();
    unsigned int ValueLine();
    bool Batches() const;
    void Flush();
    void Settle(CServerResource* parent, CServerResource* made, unsigned int status, bool chain,
                const char* parentText);
    void ChainLoad(CResourceValue& value, bool& follow);
    void SetCurrent(CResource* parent);
    bool PendingNameIs(const CResourcePath& name) const;
    unsigned int OpenParent(const CResourcePath& parentPath);
    unsigned int Fatal(unsigned int status, const char* childName);

    bool Verbose() const { return info_ >= CResourceTree::INFO_TYPE_PROGRESS; }
    bool ForPeer() const { return (flags_ & CResourceTree::RELOAD_FOR_PEER) != 0; }
    // A reload for a network peer sets a node that exists, with the peer's rights, rather than
    // making it again: the node keeps its rights.
    void SetForPeer(CServerResource& parent, CResourceValue& value);

    CServerResourceTree& tree_;
    CResource* node_;
    detail::LineSource& source_;
    const wchar_t* name_;
    std::string nameText_;
    bool fromFile_;
    unsigned int flags_;
    CResourceTree::HASH_TYPE_T hashType_;
    const char* prefix_;
    CResourceTree::INFO_TYPE_T info_;
    const CResource::USER_IDENT_T* ident_;

    CResource* current_ = nullptr;   // the current parent, opened
    CServerResource* currentServer_ = nullptr;  // the same as a server node, when it is one
    std::string currentPath_;        // its path relative to the node ("" for the node itself)
    CResourcePath pending_;          // a "delete" line held back (flags bit 0)
    std::string text_;               // the line
    std::vector<char> path_, typeWord_, valueText_;
    CResourceValue value_;
    unsigned int fields_ = 0;
    TypeWord word_ = TypeWord::kOther;
    unsigned int lineNumber_ = 0;
    // The line's last name and the path of its parent.
    CResourcePath lineName_;
    std::string parentText_;
    // The value nodes of consecutive lines below one parent, made and not yet linked: they are
    // linked in one batch when a line of another kind or parent comes, or the text ends.
    std::vector<CServerResource*> batch_;
    CServerResource* batchParent_ = nullptr;
    std::string batchParentText_;
};

Reloader::~Reloader() {
    for (CServerResource* made : batch_) {
        delete made;
    }
}

unsigned int Reloader::Run(unsigned int started) {
    if (Verbose()) {
        CResourcePath where;
        tree_.GetAbsolutePath(node_, where, ident_);
        std::printf("Building nodes in %s\n", where.AsChar());
    }
    node_->Open();
    node_->Open();
    SetCurrent(node_);
    const unsigned int prefixLength = prefix_ != nullptr ? static_cast<unsigned int>(std::strlen(prefix_)) : 0;
    for (;;) {
        const detail::LineSource::Read read = source_.Next(text_);
        if (read == detail::LineSource::kEnd) {
            break;
        }
        if (read == detail::LineSource::kTooLong) {
            ++lineNumber_;
            SysLogExt::PrintF(2, "%s: %s line %d, too long (skipped)", kFnReloadImpl, nameText_.c_str(),
                              static_cast<int>(lineNumber_));
            continue;
        }
        const std::size_t room = std::strlen(text_.c_str()) + 1;
        if (path_.size() < room) {
            path_.resize(room);
            typeWord_.resize(room);
            valueText_.resize(room);
        }
        const unsigned int parsed =
            ParseLineFrom(&source_, text_.c_str(), path_.data(), typeWord_.data(),
                          valueText_.data(), value_, fields_, lineNumber_, prefix_, prefixLength, word_);
        if (parsed == 4) {
            SysLogExt::PrintF(2, "%s: %s line %d, truncated (no type)", kFnReloadImpl, nameText_.c_str(),
                              static_cast<int>(lineNumber_));
            continue;
        }
        if (parsed != ERR_OK) {
            continue;
        }
        if (const unsigned int status = Line(); status != ERR_OK) {
            return status;
        }
    }
    Flush();
    if (current_ != nullptr) {
        current_->Close();
    }
    node_->Close();
    if (Verbose()) {
        std::printf("Time %f s\n", static_cast<double>(GetTickCount() - started) / 1000.0);
    }
    return ERR_OK;
}

bool Reloader::PendingNameIs(const CResourcePath& name) const {
    if (pending_.IsEmpty()) {
        return false;
    }
    CResourcePath pendingName(pending_);
    pendingName.StripPath();
    return pendingName.Compare(name) == 0;
}

void Reloader::SetCurrent(CResource* parent) {
    current_ = parent;
    currentServer_ = dynamic_cast<CServerResource*>(parent);
    currentPath_.clear();
    CResourcePath relative;
    if (parent != nullptr && tree_.GetRelativePath(parent, node_, relative, ident_) == ERR_OK &&
        relative.Compare(".") != 0) {
        currentPath_ = relative.AsChar();
    }
}

unsigned int Reloader::Line() {
    const char* path = path_.data();
    if (!HasOnlyNamedSteps(path)) {
        SysLogExt::PrintF(3, "%s: %s line %d, a name of the path is empty (skipped)", kFnReloadImpl,
                          nameText_.c_str(), static_cast<int>(lineNumber_));
        return ERR_OK;
    }
    const char* lastDot = std::strrchr(path, '.');
    lineName_ = lastDot != nullptr ? lastDot + 1 : path;  // in the buffer of the line before
    parentText_.assign(path, lastDot != nullptr ? static_cast<std::size_t>(lastDot - path) : 0);
    if (!batch_.empty() && !(Batches() && parentText_ == batchParentText_)) {
        Flush();
    }
    if (word_ == TypeWord::kEntry) {
        return ContainerLine(CResource::RES_TYPE_ENTRY);
    }
    if (word_ == TypeWord::kIndex) {
        return ContainerLine(CResource::RES_TYPE_INDEX);
    }
    if (word_ == TypeWord::kDelete) {
        DeleteLine();
        return ERR_OK;
    }
    if (fields_ == 2) {
        tree_.CheckAddDeleteNode(pending_, node_, ident_);
        return ERR_OK;
    }
    return ValueLine();
}

unsigned int Reloader::ContainerLine(CResource::RES_TYPE_T type) {
    auto* made = new CServerResource(lineName_, type, kContainerAttr);
    CResource* parent = nullptr;
    unsigned int status = tree_.OpenResource(node_, CResourcePath(parentText_.c_str()), &parent, ident_);
    bool added = false;
    if (status != ERR_OK) {
        SysLogExt::PrintF(2, "%sOpenResource ret = 0x%x", kFnReloadImpl, status);
    } else {
        auto* server = dynamic_cast<CServerResource*>(parent);
        status = server != nullptr ? server->AddChild(made, ident_) : ERR_UNSUPPORTED;
        parent->Close();
        added = status == ERR_OK;
    }
    if (added) {
        if (PendingNameIs(lineName_)) {
            made->SetAttr(CResource::RES_ATTR_DELETED, CResource::RES_NOT_RECURSIVE, CResource::RES_OP_SET, nullptr);
        } else {
            tree_.CheckAddDeleteNode(pending_, node_, ident_);
        }
        pending_.Empty();
        current_->Close();
        made->Open();
        SetCurrent(made);
        return ERR_OK;
    }
    // There already is a node of that name (or no parent): it becomes the current parent.
    delete made;
    current_->Close();
    current_ = nullptr;
    status = tree_.OpenResource(node_, CResourcePath(parentText_.c_str()), &parent, ident_);
    if (status != ERR_OK) {
        return Fatal(status, nullptr);
    }
    CResource* child = nullptr;
    status = parent->OpenChild(lineName_, &child, ident_);
    parent->Close();
    if (status != ERR_OK) {
        return Fatal(status, lineName_.AsChar());
    }
    SetCurrent(child);
    return ERR_OK;
}

void Reloader::DeleteLine() {
    if ((flags_ & CResourceTree::RELOAD_MARK_DELETED) != 0) {
        tree_.CheckAddDeleteNode(pending_, node_, ident_);
        pending_ = CResourcePath(path_.data());
        return;
    }
    CResource* victim = nullptr;
    if (tree_.OpenResource(node_, CResourcePath(path_.data()), &victim, ident_) != ERR_OK || victim == nullptr) {
        return;
    }
    // The current parent is let go when it is the node or lies below it; its place is taken by
    // the node's parent.
    std::string victimPath(path_.data());
    if (victimPath[0] == '.') {
        victimPath.erase(0, 1);
    }
    const std::string held = !currentPath_.empty() && currentPath_[0] == '.' ? currentPath_.substr(1) : currentPath_;
    const bool holdsVictim = current_ == victim ||
                             (held.size() > victimPath.size() && held.compare(0, victimPath.size(), victimPath) == 0 &&
                              held[victimPath.size()] == '.');
    if (holdsVictim) {
        current_->Close();
        CResource* parent = nullptr;
        if (victim->OpenParent(&parent, ident_) != ERR_OK) {
            parent = node_;
            parent->Open();
        }
        SetCurrent(parent);
    }
    if (victim->Delete(CResource::RES_WAIT_NONE, 0, ident_) == ERR_OK) {
        delete victim;
    } else {
        victim->Close();
    }
}

unsigned int Reloader::ValueLine() {
    // A held "delete" line of the same name is dropped: the value node made now replaces the
    // deleted one. Of another name, it stays a marker of its own.
    if (PendingNameIs(lineName_)) {
        pending_.Empty();
    } else {
        tree_.CheckAddDeleteNode(pending_, node_, ident_);
    }
    const bool chain = word_ == TypeWord::kChainload;
    bool follow = false;
    if (chain) {
        ChainLoad(value_, follow);
        if (!follow) {
            return ERR_OK;
        }
    }
    if (parentText_ != currentPath_ &&
        !(parentText_.size() == currentPath_.size() + 1 && parentText_[0] == '.' &&
          parentText_.compare(1, std::string::npos, currentPath_) == 0) &&
        !(currentPath_.size() == parentText_.size() + 1 && currentPath_[0] == '.' &&
          currentPath_.compare(1, std::string::npos, parentText_) == 0)) {
        current_->Close();
        current_ = nullptr;
        if (const unsigned int status = OpenParent(CResourcePath(parentText_.c_str())); status != ERR_OK) {
            return status;
        }
    }
    CServerResource* server = currentServer_;
    if (ForPeer() && server != nullptr && !chain) {
        SetForPeer(*server, value_);
        return ERR_OK;
    }
    // The value is set anew by the next line that carries one.
    auto* made = new CServerResource(lineName_, std::move(value_), kValueAttr);
    if (server != nullptr && Batches()) {
        if (batch_.empty()) {
            batchParent_ = server;
            batchParentText_ = parentText_;
        }
        batch_.push_back(made);
        return ERR_OK;
    }
    const unsigned int status = server != nullptr ? server->AddChild(made, ident_) : ERR_UNSUPPORTED;
    Settle(server, made, status, chain, parentText_.c_str());
    return ERR_OK;
}

// Whether the line read last makes a value node that joins the batch of its parent: a plain
// value line with no "delete" line held back (a chained file, a reload for a network peer
// and the markers of deleted nodes look at the tree as each line leaves it).
bool Reloader::Batches() const {
    return fields_ == 3 && word_ != TypeWord::kEntry && word_ != TypeWord::kIndex && word_ != TypeWord::kDelete &&
           word_ != TypeWord::kChainload && !ForPeer() && pending_.IsEmpty();
}

// Links the batch below its parent in one go; a node the parent refuses is settled on its own
// and the rest follow.
void Reloader::Flush() {
    std::size_t done = 0;
    while (done < batch_.size()) {
        std::size_t added = 0;
        const unsigned int status =
            batchParent_->AddChildren(batch_.data() + done, batch_.size() - done, added, ident_);
        done += added;
        if (status == ERR_OK) {
            break;
        }
        Settle(batchParent_, batch_[done], status, false, batchParentText_.c_str());
        ++done;
    }
    batch_.clear();
}

// A made value node after its parent answered status: a node of the same name already there
// is replaced (a chained file's node keeps it); any other refusal is logged and the made node
// dropped.
void Reloader::Settle(CServerResource* parent, CServerResource* made, unsigned int status, bool chain,
                      const char* parentText) {
    if (status == ERR_OK) {
        return;
    }
    CResourcePath name;
    made->GetName(name);
    if (status == ERR_RES_NOT_UNIQUE) {
        if (chain) {
            // A mount point (or any node) already there is kept: the line only records the
            // chained file where nothing is.
            delete made;
            return;
        }
        CResource* old = nullptr;
        status = parent->OpenChild(name, &old, ident_);
        if (status != ERR_OK) {
            // Logged as a child that cannot be opened; the line is dropped and the reload goes on.
            SysLogExt::PrintF(2, "%s(%s)->OpenChild(%s) ret = 0x%x", kFnReloadImpl, parentText, name.AsChar(),
                              status);
            delete made;
            return;
        }
        status = old->Delete(CResource::RES_WAIT_NONE, 0, nullptr);
        if (status != ERR_OK) {
            SysLogExt::PrintF(4, "%sCan't replace child <%s> <%s> ret = 0x%x", kFnReloadImpl, parentText,
                              name.AsChar(), status);
            old->Close();
            delete made;
            return;
        }
        delete old;
        status = parent->AddChild(made, ident_);
    }
    if (status != ERR_OK) {
        SysLogExt::PrintF(2, "%sAddChild <%s> <%s> ret = 0x%x", kFnReloadImpl, parentText, name.AsChar(),
                          status);
        delete made;
    }
}

void Reloader::SetForPeer(CServerResource& parent, CResourceValue& value) {
    CResource* existing = nullptr;
    if (parent.OpenChild(lineName_, &existing, ident_) == ERR_OK && existing != nullptr) {
        unsigned int status = ERR_UNSUPPORTED;
        if (existing->Type() == CResource::RES_TYPE_VALUE && existing->IsSetAllowed(ident_)) {
            status = existing->Set(value, CResource::RES_WAIT_NONE, 0, ident_);
        }
        existing->Close();
        if (status != ERR_OK) {
            SysLogExt::PrintF(2, "%s: %s line %d, <%s> <%s> not set for the peer, ret = 0x%x", kFnReloadImpl,
                              nameText_.c_str(), static_cast<int>(lineNumber_), parentText_.c_str(),
                              lineName_.AsChar(), status);
        }
        return;
    }
    auto* made = new CServerResource(lineName_, std::move(value), kPeerValueAttr);
    made->SetOwnerUID(kApplicationUid);
    made->SetOwnerGID(kApplicationGid);
    if (const unsigned int status = parent.AddChild(made, ident_); status != ERR_OK) {
        SysLogExt::PrintF(2, "%s: %s line %d, <%s> <%s> not made for the peer, ret = 0x%x", kFnReloadImpl,
                          nameText_.c_str(), static_cast<int>(lineNumber_), parentText_.c_str(), lineName_.AsChar(),
                          status);
        delete made;
    }
}

// A "chainload" line: the named file, from the directory of the file being read, is reloaded
// into the tree mounted at the line's path; the line itself makes a node that holds the
// chained file's name. A reload for a network peer follows no chained file.
void Reloader::ChainLoad(CResourceValue& value, bool& follow) {
    follow = false;
    if (ForPeer()) {
        SysLogExt::PrintF(2, "%s: %s line %d, chained file not followed for a network peer", kFnReloadImpl,
                          nameText_.c_str(), static_cast<int>(lineNumber_));
        return;
    }
    std::wstring chained;
    if (!detail::ChainedFileName(fromFile_ ? name_ : L"", valueText_.data(), chained)) {
        SysLogExt::PrintF(2, "%s: %s line %d, chained file name refused: %s", kFnReloadImpl, nameText_.c_str(),
                          static_cast<int>(lineNumber_), valueText_.data());
        return;
    }
    // Text reloaded from memory (an image's comments, say) has no file whose folder the chained
    // name could be read from: following it would load a file the text names from the process's
    // working folder into the mounted tree. Such a line only makes its node.
    if (fromFile_) {
        CResource* mount = nullptr;
        if (tree_.OpenResource(CResourcePath(path_.data()), &mount, ident_) == ERR_OK && mount != nullptr) {
            auto* server = dynamic_cast<CServerResource*>(mount);
            CClientResourceTree* client = nullptr;
            if (mount->Type() == CResource::RES_TYPE_MOUNT && server != nullptr &&
                server->GetMntPt(&client, ident_) == ERR_OK && client != nullptr) {
                if (CResourceTree* remote = detail::AsResourceTree(client); remote != nullptr) {
                    CResource* registry = nullptr;
                    if (remote->OpenResource(CResourcePath(".registry"), &registry, ident_) == ERR_OK) {
                        const std::string file = Narrow(chained.c_str());
                        remote->Reload(registry, file.c_str(), hashType_, prefix_, info_, ident_);
                        registry->Close();
                    }
                }
            }
            mount->Close();
        }
    }
    value = chained.c_str();
    value.SetHint(CResourceValue::VALUE_HINT_NONE);
    follow = true;
}

unsigned int Reloader::OpenParent(const CResourcePath& parentPath) {
    CResource* parent = nullptr;
    const unsigned int status = tree_.OpenResource(node_, parentPath, &parent, ident_);
    if (status != ERR_OK) {
        return Fatal(status, nullptr);
    }
    SetCurrent(parent);
    return ERR_OK;
}

unsigned int Reloader::Fatal(unsigned int status, const char* childName) {
    if (current_ != nullptr) {
        current_->Close();
        current_ = nullptr;
    }
    const unsigned int closed = node_->Close();
    if (Verbose()) {
        if (closed != ERR_OK) {
            std::printf("CServerResourceTree::Reload close pRegistry failed with 0x%X", closed);
        }
        if (childName == nullptr) {
            std::printf("CServerResourceTree::Reload: %ls can't open %s\n", name_, parentText_.c_str());
        } else {
            std::printf("CServerResourceTree::Reload: %ls can't open %s.%s\n", name_, parentText_.c_str(), childName);
        }
    }
    if (childName == nullptr) {
        SysLogExt::PrintF(2, "%sOpenResource ret = 0x%x", kFnReloadImpl, status);
    } else {
        SysLogExt::PrintF(2, "%s(%s)->OpenChild(%s) ret = 0x%x", kFnReloadImpl, parentText_.c_str(), childName,
                          status);
    }
    return status;
}

}  // namespace

unsigned int CServerResourceTree::ReloadImpl(CResource* node, detail::LineSource& reader, const wchar_t* name,
                                             std::FILE* file, unsigned int flags, HASH_TYPE_T hashType,
                                             const char* prefix, INFO_TYPE_T info, const USER_IDENT_T* ident) {
    if (node == nullptr) {
        return ERR_BAD_PARAMETER;
    }
    if (node->GetTree() != this) {
        return ERR_RES_NOT_IN_TREE;
    }
    // The time line counts the whole reload, the hash check included.
    const unsigned int started = GetTickCount();
    if (info >= INFO_TYPE_PROGRESS) {
        std::printf("Reading %ls ", name);
        std::fflush(stdout);
    }
    const bool fromFile = file != nullptr;
    if (fromFile) {
        std::vector<char> buffer(kHashBufferBytes);
        if (const unsigned int status = VerifyHash(name, hashType, buffer.data(), kHashChunkBytes, info);
            status != ERR_OK) {
            return status;
        }
    }
    return Reloader(*this, node, reader, name, fromFile, flags, hashType, prefix, info, ident).Run(started);
}

unsigned int CServerResourceTree::Reload(CResource* node, const wchar_t* fileName, unsigned int flags,
                                         HASH_TYPE_T hashType, const char* prefix, INFO_TYPE_T info,
                                         const USER_IDENT_T* ident) {
    if (fileName == nullptr) {
        return ERR_BAD_PARAMETER;
    }
    FileHandle file(_wfopen(fileName, L"rb"));
    if (!file) {
        return ERR_RES_CANT_OPEN_FILE;
    }
    detail::FileLines source(file.get(), detail::kMaxRscLineBytes,
                             (flags & RELOAD_WHOLE_LINES) != 0 ? detail::FileLines::LastLine::wholeOnly
                                                               : detail::FileLines::LastLine::read);
    return ReloadImpl(node, source, fileName, file.get(), flags, hashType, prefix, info, ident);
}

unsigned int CServerResourceTree::Reload(CResource* node, const char* fileName, unsigned int flags,
                                         HASH_TYPE_T hashType, const char* prefix, INFO_TYPE_T info,
                                         const USER_IDENT_T* ident) {
    if (fileName == nullptr) {
        return ERR_BAD_PARAMETER;
    }
    return Reload(node, Wide(fileName).c_str(), flags, hashType, prefix, info, ident);
}

unsigned int CServerResourceTree::Reload(CResource* node, const char* fileName, HASH_TYPE_T hashType,
                                         const char* prefix, INFO_TYPE_T info, const USER_IDENT_T* ident) {
    return Reload(node, fileName, 0u, hashType, prefix, info, ident);
}

unsigned int CServerResourceTree::Reload(CResource* node, const wchar_t* fileName, HASH_TYPE_T hashType,
                                         const char* prefix, INFO_TYPE_T info, const USER_IDENT_T* ident) {
    return Reload(node, fileName, 0u, hashType, prefix, info, ident);
}

unsigned int CServerResourceTree::ReloadMemory(CResource* node, const char* data, unsigned int length,
                                               unsigned int flags, HASH_TYPE_T hashType, const char* prefix,
                                               INFO_TYPE_T info, const USER_IDENT_T* ident) {
    if (data == nullptr && length != 0) {
        return ERR_BAD_PARAMETER;
    }
    detail::MemoryLines source(data, length);
    return ReloadImpl(node, source, kInMemoryWideName, nullptr, flags, hashType, prefix, info, ident);
}

unsigned int CServerResourceTree::CheckAddDeleteNode(CResourcePath& pending, CResource* node,
                                                     const USER_IDENT_T* ident) {
    if (pending.IsEmpty()) {
        return ERR_OK;
    }
    CResourcePath name(pending);
    name.StripPath();
    CResourcePath parentPath(pending);
    parentPath.StripName();
    pending.Empty();
    auto* marker = new CServerResource(name, CResource::RES_TYPE_ENTRY, kContainerAttr);
    marker->SetAttr(CResource::RES_ATTR_DELETED, CResource::RES_NOT_RECURSIVE, CResource::RES_OP_SET, nullptr);
    CResource* parent = nullptr;
    unsigned int status = OpenResource(node, parentPath, &parent, ident);
    if (status != ERR_OK) {
        delete marker;
        return status;
    }
    auto* server = dynamic_cast<CServerResource*>(parent);
    status = server != nullptr ? server->AddChild(marker, ident) : ERR_UNSUPPORTED;
    if (status != ERR_OK) {
        delete marker;
    }
    parent->Close();
    return status;
}

unsigned int CServerResourceTree::Replay(CResource* node, const char* fileName, INFO_TYPE_T /*info*/,
                                         const USER_IDENT_T* ident) {
    if (node == nullptr || fileName == nullptr) {
        return ERR_BAD_PARAMETER;
    }
    if (node->GetTree() != this) {
        return ERR_RES_NOT_IN_TREE;
    }
    FileHandle file(std::fopen(fileName, "rb"));
    if (!file) {
        return ERR_RES_CANT_OPEN_FILE;
    }
    // A replayed file (a restore point) is only ever appended to line by line: a last line
    // without its line end was cut short while it was written and would set a value nobody had.
    detail::FileLines source(file.get(), detail::kMaxRscLineBytes, detail::FileLines::LastLine::wholeOnly);
    node->Open();
    std::string line;
    std::vector<char> path, typeWord, valueText;
    CResourceValue value;
    unsigned int fields = 0;
    TypeWord word = TypeWord::kOther;
    unsigned int lineNumber = 0;
    for (;;) {
        const detail::LineSource::Read read = source.Next(line);
        if (read == detail::LineSource::kEnd) {
            break;
        }
        if (read == detail::LineSource::kTooLong) {
            ++lineNumber;
            continue;
        }
        const std::size_t room = std::strlen(line.c_str()) + 1;
        if (path.size() < room) {
            path.resize(room);
            typeWord.resize(room);
            valueText.resize(room);
        }
        if (ParseLineFrom(&source, line.c_str(), path.data(), typeWord.data(), valueText.data(), value, fields,
                          lineNumber, nullptr, 0, word) != ERR_OK ||
            fields != 3 || !IsValueTypeWord(typeWord.data()) || !HasOnlyNamedSteps(path.data())) {
            continue;
        }
        CResource* target = nullptr;
        if (OpenResource(node, CResourcePath(path.data()), &target, ident) != ERR_OK || target == nullptr) {
            continue;
        }
        target->Set(value, CResource::RES_WAIT_NONE, 0, nullptr);
        target->Close();
    }
    node->Close();
    return ERR_OK;
}

}  // namespace VREX
