/*
 * Turns resource-tree nodes into printed listing lines and typed texts into node values. A path is
 * walked from the root one step at a time; with fuzzy set, a failed child step falls back to
 * res_open_best_child, which scores the children's names with NameLikeness. A listing runs from
 * res_handle_get, which walks the children, to res_print, which joins the columns built by the
 * helpers into one line. Walks hold the current node in an OpenedNode and move on through
 * NextSibling, so that node must stay open until its sibling has been fetched. No state is kept
 * between calls.
 */
#include "legacy/resourcetree/ResCInterface.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/UserGroups.h"
#include "legacy/platform/Utf.h"
#include "legacy/resourcetree/CClientResource.h"
#include "legacy/resourcetree/CClientResourceTree.h"
#include "legacy/resourcetree/CResourceTree.h"
#include "legacy/resourcetree/detail/NameLikeness.h"
#include "legacy/resourcetree/detail/OpenedNode.h"

using VREX::CResource;
using VREX::CResourcePath;
using VREX::CResourceTree;
using VREX::CResourceValue;
using VREX::detail::OpenedNode;

namespace {

// Names at least this much like the wanted one are taken for it.
constexpr unsigned int kLikeEnough = 75;
// Attribute bit of nodes that listings leave out.
constexpr unsigned int kHiddenFromListing = 0x800000u;
// A child count with this value means the number is not known; res_handle_get then leaves the
// "(n)" out of its heading.
constexpr unsigned int kNoChildCount = 0xFFFFFFFFu;
// Texts of this length or more are cut in level-1 listings.
constexpr std::size_t kLongText = 511;
// 506 characters and the four of " ..." make 510, so a cut text stays below kLongText.
constexpr std::size_t kLongTextKept = 506;
// Must agree with the "%-16s" that res_print uses for names, since PrintValueColumn works out from
// it how far a name runs over.
constexpr std::size_t kNameColumn = 16;

// The sibling after child, opened; null at the end.
CResource* NextSibling(CResource* child) {
    CResource* next = nullptr;
    // A failing Iterate counts as the end of the children, so a walk stops there without reporting
    // an error.
    if (child->Iterate(&next, nullptr) != ERR_OK) {
        next = nullptr;
    }
    return next;
}

// The formatted text, however long: "%lf" of a large double runs to hundreds of characters.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    // The first vsnprintf uses up its argument list, so a second pass over the same arguments
    // needs this copy, taken beforehand.
    va_copy(again, arguments);
    char buffer[64];
    const int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    std::string text;
    // vsnprintf returns the length without the terminator: 63 characters still fit the buffer, 64
    // do not and are formatted again into the string. A negative length (an encoding error) leaves
    // the text empty.
    if (length > 0 && static_cast<std::size_t>(length) < sizeof buffer) {
        text.assign(buffer, static_cast<std::size_t>(length));
    } else if (length > 0) {
        text.resize(static_cast<std::size_t>(length));
        // The size is one more than the text because vsnprintf also writes a terminator, which
        // lands on the string's own closing zero.
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    }
    va_end(again);
    return text;
}

// A value of the node's type made from a text; false when the text does not read as one.
bool ValueFromText(CResourceValue::VALUE_TYPE_T type, const char* text, CResourceValue& value) {
    switch (type) {
    case CResourceValue::VALUE_TYPE_BOOL:
        // This case cannot fail: a text other than the three words, even an empty one, gives false
        // as the value.
        value = strcmp_ncase(text, "true") == 0 || strcmp_ncase(text, "yes") == 0 || strcmp_ncase(text, "on") == 0;
        return true;
    case CResourceValue::VALUE_TYPE_INT32: {
        // Only a lower-case "0x" selects hexadecimal.
        const bool hex = text[0] == '0' && text[1] == 'x';
        const char* digits = hex ? text + 2 : text;
        char* end = nullptr;
        // Hexadecimal is read unsigned and wide, then cut to 32 bits below, so "0xFFFFFFFF"
        // becomes -1. "0X10" takes the decimal branch, which stops at the X and yields 0.
        const long long number = hex ? static_cast<long long>(std::strtoull(digits, &end, 16))
                                     : std::strtoll(digits, &end, 10);
        // No digit was consumed, as with "abc" or a bare "0x". Characters after the number are not
        // looked at: "12abc" reads as 12.
        if (end == digits) {
            return false;
        }
        value = static_cast<int>(static_cast<unsigned int>(static_cast<unsigned long long>(number)));
        return true;
    }
    case CResourceValue::VALUE_TYPE_DOUBLE: {
        // As "%lf" reads it: unlike strtod, it takes no number from "0x" without hexadecimal digits.
        double number = 0.0;
        if (std::sscanf(text, "%lf", &number) != 1) {
            return false;
        }
        value = number;
        return true;
    }
    case CResourceValue::VALUE_TYPE_ASCII:
        value = text;
        return true;
    case CResourceValue::VALUE_TYPE_UNICODE: {
        wchar_t* wide = nullptr;
        if (ASCIIToUnicode(text, &wide) != 0) {
            return false;
        }
        // The buffer from ASCIIToUnicode is freed on the next line, so this step relies on the
        // value holding its own copy of the text.
        value = static_cast<const wchar_t*>(wide);
        delete[] wide;
        return true;
    }
    case CResourceValue::VALUE_TYPE_TRANSPARENT: {
        // Items of optional blanks, "0x" and hexadecimal digits; the low 8 bits of each are a byte.
        std::vector<char> bytes;
        const char* c = text;
        while (*c != '\0') {
            while (std::isspace(static_cast<unsigned char>(*c)) != 0) {
                ++c;
            }
            // The tests run left to right, so c[1] and c[2] are read only when the characters
            // before them are there. Since an item must follow any blanks, a text that ends in
            // blanks is refused.
            if (c[0] != '0' || c[1] != 'x' || std::isxdigit(static_cast<unsigned char>(c[2])) == 0) {
                return false;
            }
            unsigned int item = 0;
            for (c += 2; std::isxdigit(static_cast<unsigned char>(*c)) != 0; ++c) {
                // Setting bit 0x20 turns an upper-case letter into its lower-case form, so 'F' and
                // 'f' both give 15.
                const int digit = std::isdigit(static_cast<unsigned char>(*c)) != 0 ? *c - '0' : (*c | 0x20) - 'a' + 10;
                item = (item << 4) | static_cast<unsigned int>(digit);
            }
            // "0x1 0xff 0x1234" gives the three bytes 01, ff and 34.
            bytes.push_back(static_cast<char>(item & 0xFFu));
        }
        // The type is set apart from the data so that an empty text still yields a transparent
        // value, one without bytes.
        value.SetType(CResourceValue::VALUE_TYPE_TRANSPARENT);
        if (!bytes.empty()) {
            value.Set(bytes.data(), static_cast<unsigned int>(bytes.size()), CResourceValue::COPY_TYPE_COPY, 0);
        }
        return true;
    }
    default:
        return false;
    }
}

// The twelve rights, the subscriber mark, persistence, the changed mark and the other opens.
std::string AttributeField(CResource* node) {
    const unsigned int attr = node->GetAttr();
    std::string field;
    // Three groups of four letters, lowest bit first: with bits 0, 1 and 4 set the field reads
    // "rw--r-------".
    for (unsigned int bit = 0; bit < 12; ++bit) {
        field += (attr & (1u << bit)) != 0 ? "rwcd"[bit % 4] : '-';
    }
    // The notify-parent mark takes the place of the subscriber count, so a node with both shows
    // only 'n'.
    if (node->IsNotifyParent()) {
        field += 'n';
    } else if (node->IsSubscrSupported()) {
        field += Format("%u", node->GetNumSubscr());
    } else {
        field += '-';
    }
    field += node->IsPersistent() ? 'p' : '-';
    // The star needs all three conditions: a persistent node, of value type, whose default bit is
    // clear.
    const bool changedValue = node->IsPersistent() && node->Type() == CResource::RES_TYPE_VALUE &&
                              (attr & CResource::RES_ATTR_DEFAULT) == 0;
    field += changedValue ? '*' : ' ';
    field += Format("%u ", node->GetOpenCount() - 1);
    return field;
}

// Levels 0 and 1 shorten long texts, level 2 and up show them whole. Quotes appear from level 1
// on, so level 0 prints the bare text.
std::string TextColumn(const std::string& text, int level) {
    if (level >= 2) {
        return "\"" + text + "\"";
    }
    std::string shown = text.size() >= kLongText ? text.substr(0, kLongTextKept) + " ..." : text;
    return level == 1 ? "\"" + shown + "\"" : shown;
}

// The type and value columns and the second line of a value node.
void ValueColumns(CResource* node, int level, bool useHint, int copy, int hexdump, std::string& type,
                  std::string& column, std::string& second) {
    CResourceValue value;
    value.SetCopyType(copy != 0 ? CResourceValue::COPY_TYPE_COPY : CResourceValue::COPY_TYPE_REFERENCE);
    const unsigned int status = node->Get(value, nullptr);
    // An unreadable value still gets a line: the error text in parentheses stands in the value
    // column, and second stays empty.
    if (status != ERR_OK) {
        type = "<?>";
        const char* text = LookupErrText(status);
        column = std::string("(") + (text != nullptr ? text : "error") + ")";
        return;
    }
    const std::string text = value.GetAsAscii(useHint).AsChar();
    const CResourceValue::VALUE_TYPE_T valueType = value.Type();
    if (valueType == CResourceValue::VALUE_TYPE_ASCII || valueType == CResourceValue::VALUE_TYPE_UNICODE) {
        column = TextColumn(text, level);
    } else if (level >= 3 && valueType == CResourceValue::VALUE_TYPE_DOUBLE) {
        column = Format("%lf", value.GetDouble());
    } else {
        column = text;
    }
    char* word = nullptr;
    value.TypeAsAscii(CResourceValue::TYPE_CONVERSION_SHORT, &word);
    type = std::string("<") + (word != nullptr ? word : "?") + ">";
    // TypeAsAscii hands over an array that is released here; deleting a null pointer is harmless,
    // so no test is needed.
    delete[] word;
    // Levels 0 and 1 have no second line, so the limits and the bytes are not even fetched for
    // them.
    if (level < 2) {
        return;
    }
    if (valueType == CResourceValue::VALUE_TYPE_TRANSPARENT) {
        if (hexdump != 0) {
            char* data = nullptr;
            unsigned int length = 0;
            unsigned int revision = 0;
            // The bytes are taken by reference and therefore not freed here; they are used only
            // while value is alive.
            value.GetTransparent(&data, length, revision, CResourceValue::COPY_TYPE_REFERENCE);
            second = Format("size: %u bytes, rev: %u\n", length, revision);
            for (unsigned int k = 0; data != nullptr && k < length; ++k) {
                second += Format("%02x ", static_cast<unsigned char>(data[k]));
                // Sixteen bytes a row: 20 bytes give a full row and one of four. A length that is
                // a multiple of 16 ends in a line break of its own, before the one res_print adds.
                if ((k + 1) % 16 == 0) {
                    second += '\n';
                }
            }
        } else {
            second = Format("size: %u bytes, rev: %u", value.GetSize(), value.GetRevision());
        }
    } else {
        char* limits = nullptr;
        // When the limits cannot be had, second stays empty and res_print leaves the extra line
        // out.
        if (value.GetLimitsAsAscii(&limits, useHint) == ERR_OK && limits != nullptr) {
            second = limits;
        }
        delete[] limits;
    }
}

// Takes back from the value column what a long name used up, so that the columns after it stay in
// line as far as possible. The text is right-aligned and is not cut.
void PrintValueColumn(const std::string& name, const std::string& column) {
    if (name.size() <= kNameColumn) {
        std::printf("%16s ", column.c_str());
        return;
    }
    const std::size_t over = name.size() - kNameColumn;
    const std::size_t length = column.size();
    // With a name of 20 characters and the value "42", over is 4 and the width 16 - min(4, 13) =
    // 12, so name and value still fill 32 places. A name of 40 stops at width 3, one blank before
    // the value. Lengths above 14 are split off first because 15 - length is unsigned and would
    // wrap.
    const std::size_t width = length > 14 ? 16 : 16 - std::min(over, 15 - length);
    std::printf("%*s ", static_cast<int>(width), column.c_str());
}

}  // namespace

namespace VREX {
namespace detail {

// Pairs characters of the two texts in order, each within a window, and returns the pairs as a
// percentage of the longer length. Apart from the whole-text test at the top, the comparison is
// case-sensitive.
unsigned int NameLikeness(const char* name, const char* wanted) {
    if (CText(name).CompareNoCase(wanted) == 0) {
        return 95;
    }
    // L is the longer text, S the shorter (the child's name when both are as long).
    const std::size_t nameLength = std::strlen(name);
    const std::size_t wantedLength = std::strlen(wanted);
    const bool nameLonger = nameLength >= wantedLength;
    const char* longer = nameLonger ? name : wanted;
    const char* shorter = nameLonger ? wanted : name;
    const std::size_t lenL = nameLonger ? nameLength : wantedLength;
    const std::size_t lenS = nameLonger ? wantedLength : nameLength;
    // Guards the division at the end against two empty texts.
    if (lenL == 0) {
        return 0;
    }
    // How far apart two paired characters may stand: a third of the longer length plus the
    // difference of the lengths. Texts of 9 and 7 characters allow 3 + 2 = 5 places.
    const std::size_t window = lenL / 3 + (lenL - lenS);
    // One slot more than the length, because the terminator at index lenL can be paired too.
    std::vector<bool> marked(lenL + 1, false);
    std::size_t i = 0;
    std::size_t j = 0;
    std::size_t matches = 0;
    // Both texts take part with their terminating zero.
    while (j <= lenS) {
        if (!marked[i]) {
            const std::size_t distance = i > j ? i - j : j - i;
            if (longer[i] == shorter[j] && distance <= window) {
                marked[i] = true;
                ++matches;
                ++j;
                // The wrap to 0 happens only after the two terminators were paired; j has then
                // passed lenS and the loop ends.
                i = i < lenL ? i + 1 : 0;
            } else if (i < lenL) {
                ++i;
            } else {
                // shorter[j] found no partner up to the end of the longer text, so it is given up.
                // The search goes on from the latest pair, which keeps the pairs in order.
                ++j;
                // Back to the last match among positions 2 and up, or to position 1.
                std::size_t back = 1;
                for (std::size_t k = std::min(i + 1, lenL); k >= 2; --k) {
                    if (marked[k]) {
                        back = k;
                        break;
                    }
                }
                i = back;
            }
        } else if (i < lenL) {
            ++i;
        } else {
            ++j;
        }
    }
    // "abcdefgh" against "abxdefyh" pairs six letters and the terminator: 7 * 100 / 8 = 87, above
    // the limit of 75.
    return static_cast<unsigned int>(matches * 100 / lenL);
}

}  // namespace detail
}  // namespace VREX

namespace {

// The server that really holds a node of a client tree: "-> host:PORT (mount path)" on a line of
// its own. Nodes of other trees have no such line.
void PrintServerOf(CResource* node) {
    // Both casts must succeed: the node has to be a client node and its tree a client tree. A null
    // result at either step ends the function without output.
    auto* proxy = dynamic_cast<VREX::CClientResource*>(node);
    auto* client = proxy != nullptr ? dynamic_cast<VREX::CClientResourceTree*>(proxy->GetTree()) : nullptr;
    if (client == nullptr) {
        return;
    }
    CText address;
    unsigned short port = 0;
    CResourcePath mountPath;
    // When the address cannot be found the line is left out, and res_print still succeeds.
    if (client->GetNodeServerAddrPort(proxy, address, port, mountPath, nullptr) == ERR_OK) {
        std::printf("\n              -> %s:%X (%s)", address.AsChar() != nullptr ? address.AsChar() : "",
                    static_cast<unsigned int>(port), mountPath.AsChar());
    }
}

}  // namespace

extern "C" {

unsigned int res_interpret_errcode(unsigned int code, const char** text) {
    const char* found = LookupErrText(code);
    if (found == nullptr) {
        return ERR_NOT_FOUND;
    }
    // A caller that only wants to know whether a code has a text may pass null.
    if (text != nullptr) {
        *text = found;
    }
    return ERR_OK;
}

unsigned int res_open_best_child(CResource* parent, const CResourcePath& name, CResource** child) {
    if (parent == nullptr || child == nullptr) {
        return ERR_BAD_PARAMETER;
    }
    OpenedNode current;
    const unsigned int opened = parent->OpenChild(CResource::CHILD_FIRST, current.out(), nullptr);
    if (opened != ERR_OK) {
        // The open failed, so the holder gives up its pointer and has nothing to close when it
        // goes out of scope.
        current.release();
        // Only a parent that was asked and has no child answers "bad data"; a refusal (no right to open children,
        // a closed parent, a lost connection) is returned as it came. The count alone cannot tell: it is 0 for a
        // caller without the right to open children, too.
        const bool noChild = (opened == ERR_UNSUPPORTED || opened == ERR_RES_OPERATION_FAILED) &&
                             parent->GetChildCount() == 0;
        return noChild ? ERR_BAD_DATA : opened;
    }
    unsigned int best = 0;
    CResourcePath bestName;
    while (current) {
        CResourcePath childName;
        // A child whose name cannot be read is passed over and does not end the search.
        if (current->GetName(childName) == ERR_OK) {
            const unsigned int score = VREX::detail::NameLikeness(childName.AsChar(), name.AsChar());
            // Strictly greater, so among equal scores the first child wins, and a score of 0 is
            // never taken.
            if (score > best) {
                best = score;
                bestName = childName;
            }
        }
        // The sibling is fetched as the argument, before reset lets go of the current child.
        current.reset(NextSibling(current.get()));
    }
    if (best < kLikeEnough) {
        return ERR_BAD_DATA;
    }
    // The winner is opened anew by name, since the walk has already moved past it. The status of
    // this open is the result.
    return parent->OpenChild(bestName, child, nullptr);
}

unsigned int res_path_parse(CResourceTree* tree, const char* path, CResource** node, int fuzzy) {
    if (tree == nullptr || path == nullptr || node == nullptr) {
        return ERR_BAD_PARAMETER;
    }
    if (*path == '\0') {
        return ERR_BAD_DATA;
    }
    // The root alone needs no walk and is opened straight into the caller's pointer.
    if (std::strcmp(path, ".") == 0) {
        return tree->OpenResource(CResourcePath("."), node, nullptr);
    }
    OpenedNode current;
    if (const unsigned int status = tree->OpenResource(CResourcePath("."), current.out(), nullptr); status != ERR_OK) {
        return status;
    }
    const std::string text(path);
    std::size_t position = 0;
    bool guessed = false;
    // Each round handles one step and moves position behind it. For "a..b" the rounds are: child
    // "a" (position 1), parent (position 3), child "b" (position 4, the end).
    while (position < text.size()) {
        OpenedNode next;
        unsigned int status = ERR_OK;
        // Tested before the single dot, otherwise ".." would be read as a separator followed by an
        // empty name.
        if (text.compare(position, 2, "..") == 0) {
            status = current->OpenParent(next.out(), nullptr);
            if (status != ERR_OK) {
                return status;
            }
            position += 2;
        } else {
            if (text[position] == '.') {
                ++position;
            }
            std::size_t end = text.find('.', position);
            if (end == std::string::npos) {
                end = text.size();
            }
            const std::string name = text.substr(position, end - position);
            position = end;
            unsigned int index = 0;
            // "##2" opens the child with index 2. "##" alone is too short and "##x" holds no
            // number, so both are looked up as ordinary names.
            if (name.size() >= 3 && name.compare(0, 2, "##") == 0 && std::sscanf(name.c_str(), "##%u", &index) == 1) {
                status = current->OpenChild(index, next.out(), nullptr);
            } else {
                status = current->OpenChild(CResourcePath(name.c_str()), next.out(), nullptr);
            }
            // A name that is not there is looked for among names like it; when that fails too,
            // its own answer is the step's.
            if (status != ERR_OK && fuzzy != 0) {
                status = res_open_best_child(current.get(), CResourcePath(name.c_str()), next.out());
                // Remembers that at least one step was a guess, so that the path really reached is
                // printed after the walk.
                guessed = guessed || status == ERR_OK;
            }
            if (status != ERR_OK) {
                next.release();
                return status;
            }
        }
        // The new node was opened through the old one, so the old one is let go only now.
        current.reset(next.release());
    }
    *node = current.release();
    if (guessed) {
        CResourcePath found;
        tree->GetAbsolutePath(*node, found, nullptr);
        std::printf("fuzzy: %s\n", found.AsChar());
    }
    return ERR_OK;
}

unsigned int res_handle_set(CResource* node, const char* text, CResource::RES_WAIT_T wait) {
    if (node == nullptr || text == nullptr) {
        return ERR_BAD_PARAMETER;
    }
    CResourceValue::VALUE_TYPE_T type = CResourceValue::VALUE_TYPE_INT32;
    // The node's type decides how the text is read, not the look of the text: "12" is a number for
    // an integer node and two characters for an ASCII node.
    if (const unsigned int status = node->ValueType(type); status != ERR_OK) {
        return status;
    }
    CResourceValue value;
    if (!ValueFromText(type, text, value)) {
        return ERR_BAD_DATA;
    }
    value.SetHint(CResourceValue::VALUE_HINT_NONE);
    return node->Set(value, wait, 0, nullptr);
}

unsigned int res_print(CResource* node, int level, int raw, int copy, int hexdump) {
    if (node == nullptr) {
        return ERR_BAD_DATA;
    }
    // A hidden node prints nothing and still counts as success, so a listing simply passes over
    // it.
    if ((node->GetAttr() & kHiddenFromListing) != 0) {
        return ERR_OK;
    }
    CResourcePath nameText;
    if (const unsigned int status = node->GetName(nameText); status != ERR_OK) {
        return status;
    }
    const std::string name(nameText.AsChar());
    std::string type;
    std::string column;
    std::string second;
    switch (node->Type()) {
    case CResource::RES_TYPE_VALUE:
        // raw is turned round here: raw == 0 means that hints are used.
        ValueColumns(node, level, raw == 0, copy, hexdump, type, column, second);
        break;
    case CResource::RES_TYPE_ENTRY:
        type = "<e>";
        break;
    case CResource::RES_TYPE_INDEX:
        type = "<x>";
        break;
    case CResource::RES_TYPE_MOUNT:
        type = "<m>";
        if (level >= 3) {
            CResourceValue value;
            // A mount whose value cannot be read keeps an empty column; the line is printed all
            // the same.
            if (node->Get(value, nullptr) == ERR_OK) {
                column = std::string("(") + value.GetAscii() + ")";
            }
        }
        break;
    default:
        type = "<?>";
        column = "(?)";
        break;
    }
    if (level <= 0) {
        std::printf("%s", column.c_str());
    } else if (level == 1) {
        std::printf("%-16s", name.c_str());
        // Entries and indexes have an empty column here, which still prints as blanks.
        PrintValueColumn(name, column);
    } else {
        const char* user = get_user_name(node->OwnerUID());
        const char* group = get_group_name(node->OwnerGID());
        std::printf("%s", AttributeField(node).c_str());
        // An owner without a known name leaves blanks, which keeps the later columns in place.
        std::printf("%-6s ", user != nullptr ? user : "");
        std::printf("%-6s ", group != nullptr ? group : "");
        std::printf("%3s ", type.c_str());
        std::printf("%-16s", name.c_str());
        PrintValueColumn(name, column);
        if (!second.empty()) {
            std::printf("\n                 %s", second.c_str());
        }
        if (level >= 4) {
            PrintServerOf(node);
        }
    }
    std::printf("\n");
    return ERR_OK;
}

unsigned int res_handle_get(CResourceTree* tree, CResource* node, int level, int raw, int recursive, int copy,
                            int hexdump) {
    if (node == nullptr) {
        return ERR_BAD_DATA;
    }
    if (node->Type() == CResource::RES_TYPE_VALUE) {
        return res_print(node, level, raw, copy, hexdump);
    }
    // A recursive listing needs headings even at low levels, as the lines below them show names
    // without their paths.
    if (level >= 2 || recursive != 0) {
        CResourceTree* paths = tree != nullptr ? tree : node->GetTree();
        CResourcePath path;
        // A node without any tree has no absolute path to ask for, so its plain name heads the
        // listing.
        const unsigned int status =
            paths != nullptr ? paths->GetAbsolutePath(node, path, nullptr) : node->GetName(path);
        if (status != ERR_OK) {
            return status;
        }
        std::printf("%s:", path.AsChar());
        const unsigned int count = node->GetChildCount();
        if (count != kNoChildCount) {
            std::printf(" (%u)", count);
        }
        if (level >= 4) {
            if (auto* client = dynamic_cast<VREX::CClientResourceTree*>(paths); client != nullptr) {
                std::printf(" [protver %d]", static_cast<int>(client->GetVersion()));
            }
        }
        std::printf("\n");
    }
    OpenedNode child;
    // A node whose children cannot be opened, for instance because it has none, ends the listing
    // with success.
    if (node->OpenChild(CResource::CHILD_FIRST, child.out(), nullptr) != ERR_OK) {
        return ERR_OK;
    }
    for (; child; child.reset(NextSibling(child.get()))) {
        // The status is dropped on purpose of the walk: one child that cannot be printed does not
        // stop the others.
        res_print(child.get(), level, raw, copy, hexdump);
    }
    if (recursive == 0) {
        return ERR_OK;
    }
    unsigned int result = ERR_OK;
    // The first walk ran child down to null, so the second starts again at the first child. Two
    // walks keep the lines of this node together, ahead of the blocks of its subtrees.
    if (node->OpenChild(CResource::CHILD_FIRST, child.out(), nullptr) != ERR_OK) {
        return ERR_OK;
    }
    for (; child; child.reset(NextSibling(child.get()))) {
        // Value nodes were already printed in the first walk and have no block of their own.
        if (child->Type() != CResource::RES_TYPE_VALUE) {
            std::printf("\n");
            result = res_handle_get(tree, child.get(), level, raw, 1, copy, hexdump);
        }
    }
    return result;
}

}  // extern "C"
