/*
 * Wraps one node of the resource tree in an owning handle and converts values between the tree's
 * class and the library's variant. A handle comes from a path or from another handle, and both
 * constructors close a node that arrives with an error, so a failed handle holds none. get() and
 * set() check the handle first, then convert through toQuarnValue() and toResourceValue().
 */
#include "core/formats/alpha/Resource.h"

#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include <utf8.h>

#include "core/formats/alpha/AlphaErrorCategory.h"
#include "core/formats/alpha/alpha_init_wrapper.h"
#include "core/formats/alpha/detail/TextConversion.h"
#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CResourcePath.h"
#include "legacy/resourcetree/CResourceTree.h"
#include "legacy/resourcetree/CResourceValue.h"

namespace quarn::formats::alpha {

namespace {

using live::remote::Ascii;
using live::remote::ResourceValue;
using live::remote::Unicode;

// The older library's value of a variant alternative; the status of a conversion that fails.
std::uint32_t toResourceValue(ResourceValue const& value, std::unique_ptr<VREX::CResourceValue>& out) {
    // The case numbers are the positions of the variant's alternatives, so a change in their order
    // has to be repeated here.
    switch (value.index()) {
        case 0: out = std::make_unique<VREX::CResourceValue>(get<bool>(value)); return ERR_OK;
        case 1: out = std::make_unique<VREX::CResourceValue>(get<int>(value)); return ERR_OK;
        case 2: out = std::make_unique<VREX::CResourceValue>(get<double>(value)); return ERR_OK;
        case 3: out = std::make_unique<VREX::CResourceValue>(get<Ascii>(value).value.c_str()); return ERR_OK;
        case 4: {
            std::string const& text = get<Unicode>(value).value;
            // Text that is not UTF-8 is refused rather than written as garbled characters.
            if (!utf8::is_valid(text.begin(), text.end())) return ERR_BAD_PARAMETER;
            std::wstring wide;
            // utf8::next reads one whole code point and moves the iterator past it: the bytes C3
            // A9 become the single unit 0x00E9. The check above must come first, as next throws on
            // malformed text.
            for (auto it = text.begin(); it != text.end();) wide.push_back(static_cast<wchar_t>(utf8::next(it, text.end())));
            out = std::make_unique<VREX::CResourceValue>(wide.c_str());
            return ERR_OK;
        }
        case 5: {
            auto const& bytes = get<std::vector<char>>(value);
            // The constructor takes a non-const pointer, hence the cast; the bytes still belong to
            // the caller's variant, so a copy is asked for.
            out = std::make_unique<VREX::CResourceValue>(const_cast<char*>(bytes.data()),
                                                         static_cast<unsigned int>(bytes.size()),
                                                         VREX::CResourceValue::COPY_TYPE_COPY,
                                                         VREX::CResourceValue::VALUE_HINT_NONE, 0);
            return ERR_OK;
        }
        default: throw std::logic_error("Bad variant access");
    }
}

}  // namespace

Resource::Resource(VREX::CResourceTree& tree, std::string const& path) {
    // Has to precede the first call into the tree on this thread.
    initAlphaThread();
    std::uint32_t const status = tree.OpenResource(VREX::CResourcePath(path.c_str()), &node_, nullptr);
    error_ = make_error_code(status);
    if (error_) close();
}

// Takes over the node. A null node without an error is possible too and makes a false handle whose
// getError() is zero.
Resource::Resource(VREX::CResource* node, std::error_code error) : node_(node), error_(error) {
    if (error_) close();
}

Resource::~Resource() { close(); }

// The source is left with no node and no error, so its destructor closes nothing and its get()
// reports ERR_BAD_POINTER.
Resource::Resource(Resource&& other) noexcept
    : node_(std::exchange(other.node_, nullptr)), error_(std::exchange(other.error_, {})) {}

Resource& Resource::operator=(Resource&& other) noexcept {
    // Without this test a self-move would close the node and lose it.
    if (this != &other) {
        close();
        node_ = std::exchange(other.node_, nullptr);
        error_ = std::exchange(other.error_, {});
    }
    return *this;
}

void Resource::close() noexcept {
    // The member is cleared before Close() runs, so a repeated close(), such as the destructor's
    // after a failed open, does nothing.
    if (node_ != nullptr) std::exchange(node_, nullptr)->Close();
}

// The fallback code serves handles that are false without an error, such as moved-from ones;
// otherwise the new handle would look as if nothing had failed.
Resource Resource::failed() const {
    return Resource(nullptr, error_ ? error_ : make_error_code(ERR_BAD_POINTER));
}

Result<live::remote::ResourceValue> Resource::get() const {
    if (!*this) return error_ ? error_ : make_error_code(ERR_BAD_POINTER);
    VREX::CResourceValue value;
    std::uint32_t const status = node_->Get(value, nullptr);
    if (status != ERR_OK) return make_error_code(status);
    return toQuarnValue(value);
}

std::error_code Resource::set(live::remote::ResourceValue const& value) {
    if (!*this) return error_ ? error_ : make_error_code(ERR_BAD_POINTER);
    std::unique_ptr<VREX::CResourceValue> converted;
    // Conversion fills the pointer only when it returns ERR_OK, so the status must be tested
    // before the dereference below.
    std::uint32_t const status = toResourceValue(value, converted);
    if (status != ERR_OK) return make_error_code(status);
    return make_error_code(node_->Set(*converted, VREX::CResource::RES_WAIT_NONE, 0, nullptr));
}

Resource Resource::create() {
    if (!*this) return failed();
    // Starts as null so that, if the call fails without setting it, the new handle has nothing to
    // close.
    VREX::CResource* child = nullptr;
    std::uint32_t const status = node_->Create(&child, VREX::CResource::RES_WAIT_NONE, 0, nullptr);
    return Resource(child, make_error_code(status));
}

Resource Resource::openChild(char const* name) {
    if (!*this) return failed();
    // Tested before a path is built from the name; a handle that is already false reports its own
    // error instead.
    if (name == nullptr) return Resource(nullptr, make_error_code(ERR_BAD_POINTER));
    VREX::CResource* child = nullptr;
    std::uint32_t const status = node_->OpenChild(VREX::CResourcePath(name), &child, nullptr);
    return Resource(child, make_error_code(status));
}

Resource Resource::openChild(VREX::CResource::CHILD_INDEX_T position) {
    if (!*this) return failed();
    VREX::CResource* child = nullptr;
    std::uint32_t const status = node_->OpenChild(position, &child, nullptr);
    return Resource(child, make_error_code(status));
}

// The result owns the sibling and this handle stays open. Assigning the result back to the same
// variable walks the list, since the move assignment closes the old node after the next one has
// been fetched.
Resource Resource::iterate() const {
    if (!*this) return failed();
    VREX::CResource* sibling = nullptr;
    std::uint32_t const status = node_->Iterate(&sibling, nullptr);
    return Resource(sibling, make_error_code(status));
}

Result<live::remote::ResourceValue> toQuarnValue(VREX::CResourceValue const& value) {
    switch (value.Type()) {
        case VREX::CResourceValue::VALUE_TYPE_BOOL: return ResourceValue(value.GetBool());
        case VREX::CResourceValue::VALUE_TYPE_INT32: return ResourceValue(value.GetInt());
        case VREX::CResourceValue::VALUE_TYPE_DOUBLE: return ResourceValue(value.GetDouble());
        case VREX::CResourceValue::VALUE_TYPE_ASCII: return ResourceValue(Ascii(value.GetAscii()));
        case VREX::CResourceValue::VALUE_TYPE_UNICODE:
            // The length is passed along, so the text is not measured by looking for a terminator.
            return ResourceValue(Unicode(detail::unitsToUtf8(value.GetUnicode(), value.GetLength())));
        case VREX::CResourceValue::VALUE_TYPE_TRANSPARENT: {
            char* data = nullptr;
            unsigned int length = 0;
            unsigned int revision = 0;
            std::uint32_t const status =
                value.GetTransparent(&data, length, revision, VREX::CResourceValue::COPY_TYPE_COPY);
            // Takes ownership before the status is tested, so a buffer handed out together with an
            // error is freed as well.
            std::unique_ptr<char[]> const owned(data);
            if (status != ERR_OK) return make_error_code(status);
            // A null buffer counts as empty whatever length was reported; otherwise the bytes are
            // copied into the vector before owned frees them.
            return ResourceValue(std::vector<char>(data, data + (data != nullptr ? length : 0)));
        }
        default: return make_error_code(ERR_BAD_DATA);
    }
}

}  // namespace quarn::formats::alpha
