/*
 * Models a resource tree with plain heap objects, so that code written against CResource and
 * CResourceTree can run and its effects be inspected. FakeTree owns the root and a FakeNode owns
 * its children, so destroying the tree frees whatever is still linked. Successful lookups through
 * the interface open the found node and hand out a borrowed pointer; the open count is bookkeeping
 * that the caller balances with Close, and it does not control lifetime. Delete is the exception
 * to ownership: it unlinks the node and leaves it to the caller.
 */
#pragma once
// A minimal in-memory node and tree for testing the non-virtual logic of the node, set and
// tree interfaces. Nodes keep an open count, a value, an attribute word and an ordered list
// of owned children. Failures can be injected per node. Operations that the tests do not
// need answer ERR_UNSUPPORTED.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CResource.h"
#include "legacy/resourcetree/CResourceTree.h"
#include "legacy/resourcetree/CResourceValue.h"

namespace resourcetree_test {

using VREX::CResource;
using VREX::CResourcePath;
using VREX::CResourceTree;
using VREX::CResourceValue;

// The support queries answer from attr alone, and most operations do not consult them: Get, Set
// and Delete work even when the matching bit is clear, while the named Create does check its bit.
// A test that wants Get to fail must therefore set getResult.
class FakeNode : public CResource {
public:
    FakeNode(std::string name, RES_TYPE_T type, CResourceValue value = CResourceValue())
        : mName(std::move(name)), mType(type), mValue(value) {}
    // Frees the whole subtree. The parent is not told, so a node that is still linked must be
    // unlinked with Delete before it is destroyed on its own, or the parent would free it again.
    ~FakeNode() override {
        for (FakeNode* child : mChildren) {
            delete child;
        }
    }

    // Test set-up and inspection.
    FakeNode* add(FakeNode* child) {
        // The parent takes ownership. Only the child itself learns the tree; nodes already below
        // it keep their old mTree until setTree runs over the subtree. Names are not checked for
        // duplicates.
        child->mParent = this;
        child->mTree = mTree;
        mChildren.push_back(child);
        return child;
    }
    // With duplicate names the first one added wins. No open is counted.
    FakeNode* child(const std::string& name) const {
        for (FakeNode* c : mChildren) {
            if (c->mName == name) {
                return c;
            }
        }
        return nullptr;
    }
    const std::vector<FakeNode*>& children() const { return mChildren; }
    const std::string& name() const { return mName; }
    const CResourceValue& value() const { return mValue; }
    unsigned int openCount() const { return mOpenCount; }
    // Open counts of this node and every node below it, added up.
    unsigned int totalOpens() const {
        // Comparing this sum before and after an operation shows whether opens and closes balance:
        // a count of 1 here and counts of 0 and 2 on two leaf children give 3.
        unsigned int sum = mOpenCount;
        for (const FakeNode* c : mChildren) {
            sum += c->totalOpens();
        }
        return sum;
    }
    // Recurses so that a subtree assembled before it was attached reports the same tree at every
    // depth.
    void setTree(CResourceTree* tree) {
        mTree = tree;
        for (FakeNode* c : mChildren) {
            c->setTree(tree);
        }
    }

    // Holds the RES_ATTR_ bits that the capability queries below test. A new node has none, so its
    // support queries answer false until a test sets them.
    unsigned int attr = 0;
    unsigned int getResult = ERR_OK;     // injected result of Get
    unsigned int setResult = ERR_OK;     // injected result of Set
    unsigned int deleteResult = ERR_OK;  // injected result of Delete
    // Counts attempts, including those that end in a type mismatch or an injected error.
    int setCalls = 0;
    // Fills a newly created instance (Create with a name).
    std::function<void(FakeNode&)> onCreate;
    // Borrowed and may be null. It is not passed on to children or created instances, so a test
    // sets it on each node it wants recorded.
    std::vector<std::string>* deleted = nullptr;  // receives the names of deleted nodes

    // Values.
    unsigned int Set(const CResourceValue& value, RES_WAIT_T, unsigned int, const USER_IDENT_T*) override {
        ++setCalls;
        // The type check comes before the injected result, so a mismatch reports
        // ERR_RES_WRONG_TYPE even when setResult holds another error. Neither failure changes the
        // stored value.
        if (value.Type() != mValue.Type()) {
            return ERR_RES_WRONG_TYPE;
        }
        if (setResult != ERR_OK) {
            return setResult;
        }
        return mValue.Set(value, false);
    }
    unsigned int Set(const CResource& source, RES_WAIT_T wait, unsigned int timeout,
                     const USER_IDENT_T* ident) override {
        CResourceValue value;
        // If reading the source fails, the other Set is not reached: setCalls and the stored value
        // stay as they were.
        const unsigned int status = source.Get(value, ident);
        return status != ERR_OK ? status : Set(value, wait, timeout, ident);
    }
    unsigned int Get(CResourceValue& value, const USER_IDENT_T*) const override {
        // An injected failure leaves the caller's value untouched.
        if (getResult != ERR_OK) {
            return getResult;
        }
        value = mValue;
        return ERR_OK;
    }

    // Instances.
    unsigned int Create(CResource**, RES_WAIT_T, unsigned int, const USER_IDENT_T*) override {
        return ERR_UNSUPPORTED;
    }
    unsigned int Create(const CResourcePath& name, CResource** node, RES_WAIT_T, unsigned int,
                        const USER_IDENT_T*) override {
        // Needs RES_ATTR_OWNER_CREATE on this parent. An existing child of the same name does not
        // stop the creation; child() would then keep finding the older one.
        if (!IsCreateSupported()) {
            return ERR_UNSUPPORTED;
        }
        FakeNode* instance = add(new FakeNode(name.AsChar(), RES_TYPE_INDEX));
        if (onCreate) {
            // The callback may attach prebuilt subtrees through add, which sets the tree on their
            // top node only, so setTree runs over the instance again afterwards.
            onCreate(*instance);
            instance->setTree(mTree);
        }
        // The caller receives the instance with this open counted and owes it a Close; the parent
        // keeps ownership.
        instance->Open();
        *node = instance;
        return ERR_OK;
    }
    // Unlinks the node from its parent; the caller destroys it.
    unsigned int Delete(RES_WAIT_T, unsigned int, const USER_IDENT_T*) override {
        // ERR_TIMEOUT and ERR_BAD_DATA let the removal go ahead and are still returned at the end,
        // so a caller can see an error for a node that is already gone from its parent. Other
        // errors return here with the tree unchanged.
        if (deleteResult != ERR_OK && deleteResult != ERR_TIMEOUT && deleteResult != ERR_BAD_DATA) {
            return deleteResult;
        }
        if (mParent != nullptr) {
            auto& siblings = mParent->mChildren;
            for (auto it = siblings.begin(); it != siblings.end(); ++it) {
                if (*it == this) {
                    // Erasing drops the pointer without destroying the node, so this object stays
                    // valid. The break is needed because erase invalidates the iterator.
                    siblings.erase(it);
                    break;
                }
            }
            // From here on Iterate and OpenParent answer ERR_RES_NO_SUCH_CHILD, while the children
            // and mTree stay with the node.
            mParent = nullptr;
        }
        if (deleted != nullptr) {
            deleted->push_back(mName);
        }
        return deleteResult;
    }
    unsigned int DeleteAll(RES_WAIT_T, unsigned int, const USER_IDENT_T*) override {
        return ERR_UNSUPPORTED;
    }

    // Capabilities.
    bool IsSetSupported() const override { return (attr & RES_ATTR_OWNER_SET) != 0; }
    bool IsSetAllowed(const USER_IDENT_T*) const override { return true; }
    bool IsAddChildAllowed(const USER_IDENT_T*) const override { return true; }
    bool IsGetSupported() const override { return (attr & RES_ATTR_OWNER_GET) != 0; }
    bool IsGetAllowed(const USER_IDENT_T*) const override { return true; }
    bool IsOpenChildAllowed(const USER_IDENT_T*) const override { return true; }
    bool IsCreateSupported() const override { return (attr & RES_ATTR_OWNER_CREATE) != 0; }
    bool IsCreateAllowed(const USER_IDENT_T*) const override { return true; }
    bool IsDeleteSupported() const override { return (attr & RES_ATTR_OWNER_DELETE) != 0; }
    bool IsDeleteAllowed(const USER_IDENT_T*) const override { return true; }
    bool IsSubscrSupported() const override { return (attr & RES_ATTR_SUBSCR) != 0; }
    bool IsNotifyParent() const override { return (attr & RES_ATTR_NOTIFY_PARENT) != 0; }
    bool IsPersistent() const override { return (attr & RES_ATTR_PERSISTENT) != 0; }
    bool IsSync() const override { return (attr & RES_ATTR_SYNC) != 0; }
    bool IsRename() const override { return (attr & RES_ATTR_RENAME) != 0; }
    bool IsDefaultHinted() const override { return (attr & RES_ATTR_DEFAULT) != 0; }
    bool IsResourceOpenCount(unsigned int count) const override { return mOpenCount == count; }

    unsigned int GetAttr() const override { return attr; }
    unsigned int SetAttr(unsigned int bits, RES_RECURSIVE_T, RES_OPERATOR_T op, const USER_IDENT_T*) override {
        // Any operator other than assign and set clears the given bits. With attr 6 and bits 3,
        // assign gives 3, set gives 7 and clearing gives 4. The recursive argument is ignored, so
        // children keep their own words.
        attr = op == RES_OP_ASSIGN ? bits : op == RES_OP_SET ? (attr | bits) : (attr & ~bits);
        return ERR_OK;
    }
    RES_TYPE_T Type() const override { return mType; }
    CResourceValue::VALUE_TYPE_T ValueType() const override { return mValue.Type(); }
    unsigned int ValueType(CResourceValue::VALUE_TYPE_T& type) const override {
        type = mValue.Type();
        return ERR_OK;
    }
    unsigned short OwnerUID() const override { return 0; }
    unsigned short OwnerGID() const override { return 0; }

    unsigned int Open() override {
        ++mOpenCount;
        return ERR_OK;
    }
    unsigned int Close() override {
        // Stops the unsigned count from wrapping below zero. Reaching zero does not destroy the
        // node.
        if (mOpenCount == 0) {
            return ERR_ALREADY_CLOSED;
        }
        --mOpenCount;
        return ERR_OK;
    }
    unsigned int GetOpenCount() const override { return mOpenCount; }

    unsigned int OpenChild(const CResourcePath& name, CResource** node, const USER_IDENT_T*) override {
        // Matches the whole text against one child name; unlike FakeTree::OpenResource it neither
        // skips a leading dot nor descends further.
        FakeNode* found = child(name.AsChar());
        return HandOut(found, node);
    }
    unsigned int OpenChild(CHILD_INDEX_T position, CResource** node, const USER_IDENT_T*) override {
        // front and back are undefined on an empty vector. Below, a position other than
        // CHILD_FIRST gives the last child.
        if (mChildren.empty()) {
            return ERR_RES_NO_SUCH_CHILD;
        }
        return HandOut(position == CHILD_FIRST ? mChildren.front() : mChildren.back(), node);
    }
    unsigned int OpenChild(unsigned int index, CResource** node, const USER_IDENT_T*) override {
        // An index past the end becomes null, which HandOut turns into ERR_RES_NO_SUCH_CHILD.
        return HandOut(index < mChildren.size() ? mChildren[index] : nullptr, node);
    }
    unsigned int Iterate(CResource** node, const USER_IDENT_T*) const override {
        if (mParent == nullptr) {
            return ERR_RES_NO_SUCH_CHILD;
        }
        const auto& siblings = mParent->mChildren;
        // Opens the next sibling, not a child: among a, b and c, a call on b gives c. The bound
        // leaves out the last position, so c falls through to the error. This node's own open
        // count is not touched, so a caller walking the list has to close it separately.
        for (std::size_t i = 0; i + 1 < siblings.size(); ++i) {
            if (siblings[i] == this) {
                return HandOut(siblings[i + 1], node);
            }
        }
        return ERR_RES_NO_SUCH_CHILD;
    }
    // The root has no parent and so answers ERR_RES_NO_SUCH_CHILD.
    unsigned int OpenParent(CResource** node, const USER_IDENT_T*) const override {
        return HandOut(mParent, node);
    }
    unsigned int SetName(const CResourcePath&, RES_WAIT_T, unsigned int, const USER_IDENT_T*) override {
        return ERR_UNSUPPORTED;
    }
    unsigned int GetName(CResourcePath& name) const override {
        name = mName.c_str();
        return ERR_OK;
    }
    unsigned int GetChildCount() const override { return static_cast<unsigned int>(mChildren.size()); }

    unsigned int AddSubscr(RES_SUBSCR_T, unsigned long, unsigned short, unsigned int, unsigned long,
                           RES_SUBSCR_T, unsigned int, unsigned int, const USER_IDENT_T*) override {
        return ERR_UNSUPPORTED;
    }
    unsigned int AddInfoSubscr(RES_SUBSCR_T, unsigned long, unsigned short, unsigned int, unsigned long,
                               const USER_IDENT_T*) override {
        return ERR_UNSUPPORTED;
    }
    unsigned int RemoveSubscr(RES_SUBSCR_T, unsigned long, unsigned short, unsigned int,
                              const USER_IDENT_T*) override {
        return ERR_UNSUPPORTED;
    }
    unsigned int GetNumSubscr() const override { return 0; }
    unsigned int GetNumSubscrReply() const override { return 0; }
    unsigned int DumpSubscr() const override { return ERR_UNSUPPORTED; }

    CResourceTree* GetTree() const override { return mTree; }
    unsigned int Lock() override { return ERR_OK; }
    unsigned int Unlock() override { return ERR_OK; }

    FakeNode* parent() const { return mParent; }

private:
    // Common exit of the child, sibling and parent lookups: success adds one open that the caller
    // must close, and failure leaves the caller's pointer as it was.
    static unsigned int HandOut(FakeNode* node, CResource** out) {
        if (node == nullptr) {
            return ERR_RES_NO_SUCH_CHILD;
        }
        node->Open();
        *out = node;
        return ERR_OK;
    }

    std::string mName;
    RES_TYPE_T mType;
    CResourceValue mValue;
    unsigned int mOpenCount = 0;
    // Borrowed back pointer, null for a root and for a node that Delete has unlinked.
    FakeNode* mParent = nullptr;
    CResourceTree* mTree = nullptr;
    std::vector<FakeNode*> mChildren;  // owned
};

// Shorthands for building trees.
inline FakeNode* Entry(const std::string& name) {
    // The caller owns the new node until add attaches it to a parent; the same holds for Index and
    // Value.
    return new FakeNode(name, CResource::RES_TYPE_ENTRY);
}
inline FakeNode* Index(const std::string& name) {
    return new FakeNode(name, CResource::RES_TYPE_INDEX);
}
inline FakeNode* Value(const std::string& name, int value) {
    return new FakeNode(name, CResource::RES_TYPE_VALUE, CResourceValue(value));
}

// Nodes passed in as CResource must be FakeNode objects where the tree casts them, since the casts
// are unchecked. Pointers to linked nodes become invalid when the tree is destroyed, whatever
// their open counts.
class FakeTree : public CResourceTree {
public:
    FakeTree() : mRoot(new FakeNode(".", CResource::RES_TYPE_ENTRY)) { mRoot->setTree(this); }

    FakeNode& root() { return *mRoot; }
    // Adds a node below parent, as part of this tree.
    FakeNode* add(FakeNode* parent, FakeNode* child) {
        parent->add(child);
        // Reaches the nodes already below child, which FakeNode::add does not update.
        child->setTree(this);
        return child;
    }
    // The node at a path such as ".a.b" (no open), or null.
    FakeNode* at(const std::string& path) {
        FakeNode* node = mRoot.get();
        // A leading dot is skipped, so "." and an empty path both stop at the root. For ".a.b" pos
        // goes 1, 3, 4: the pieces are "a" and "b", and 4 equals the size, which ends the loop. A
        // piece that matches no child makes node null.
        std::size_t pos = path.empty() || path[0] != '.' ? 0 : 1;
        while (node != nullptr && pos < path.size()) {
            const std::size_t dot = path.find('.', pos);
            const std::string name = path.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
            node = node->child(name);
            pos = dot == std::string::npos ? path.size() : dot + 1;
        }
        return node;
    }

    unsigned int Authenticate(const char*, const char*) override { return ERR_UNSUPPORTED; }
    CResource* OpenRoot() override {
        // Counts as an open, but the tree keeps ownership: the caller closes the root and must not
        // delete it.
        mRoot->Open();
        return mRoot.get();
    }
    unsigned int OpenResource(const CResourcePath& path, CResource** node, const USER_IDENT_T* ident) override {
        return OpenResource(mRoot.get(), path, node, ident);
    }
    unsigned int OpenResource(CResource* base, const CResourcePath& path, CResource** node,
                              const USER_IDENT_T*) override {
        auto* start = static_cast<FakeNode*>(base);
        std::string text = path.AsChar();
        FakeNode* found = start;
        // A leading dot does not mean the root here: ".b" with base a finds the child b of a, and
        // an empty path gives base itself. A null base ends in ERR_RES_NO_SUCH_CHILD.
        std::size_t pos = text.empty() || text[0] != '.' ? 0 : 1;
        while (found != nullptr && pos < text.size()) {
            const std::size_t dot = text.find('.', pos);
            found = found->child(text.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos));
            pos = dot == std::string::npos ? text.size() : dot + 1;
        }
        if (found == nullptr) {
            return ERR_RES_NO_SUCH_CHILD;
        }
        // Only the final node is opened; nodes passed on the way keep their counts.
        found->Open();
        *node = found;
        return ERR_OK;
    }
    unsigned int OpenResource(CResource* parent, CHILD_INDEX_T position, CResource** node,
                              const USER_IDENT_T* ident) override {
        return parent->OpenChild(position, node, ident);
    }
    unsigned int OpenResource(CResource* parent, unsigned int index, CResource** node,
                              const USER_IDENT_T* ident) override {
        return parent->OpenChild(index, node, ident);
    }
    unsigned int OpenResources(const VREX::CResourceValueSet&, VREX::CResourceSet**, const USER_IDENT_T*) override {
        return ERR_UNSUPPORTED;
    }
    unsigned int GetResources(const VREX::CResourceSet&, VREX::CResourceValueSet&, VREX::CResourceValueSet&,
                              const USER_IDENT_T*) override {
        return ERR_UNSUPPORTED;
    }
    unsigned int AddResourceSubscrs(const VREX::CResourceSet&, RES_SUBSCR_T, unsigned long, unsigned short,
                                    const VREX::CResourceValueSet&, unsigned long, VREX::CResourceValueSet&,
                                    RES_SUBSCR_T, unsigned int, const USER_IDENT_T*) override {
        return ERR_UNSUPPORTED;
    }
    unsigned int RemoveResourceSubscrs(const VREX::CResourceSet&, RES_SUBSCR_T, unsigned long, unsigned short,
                                       const VREX::CResourceValueSet&, VREX::CResourceValueSet&,
                                       const USER_IDENT_T*) override {
        return ERR_UNSUPPORTED;
    }
    unsigned int GetAbsolutePath(const CResource* node, CResourcePath& path, const USER_IDENT_T*) override {
        auto* fake = static_cast<const FakeNode*>(node);
        // The root needs its own case, because the loop below would produce an empty text for it.
        if (fake == mRoot.get()) {
            path = ".";
            return ERR_OK;
        }
        std::string text;
        // Walks upwards and puts each name in front: for b below a the text grows from ".b" to
        // ".a.b". For an unlinked node the walk ends at its topmost ancestor instead of the root,
        // so the path covers the detached part only and ERR_OK is still returned.
        for (; fake != nullptr && fake != mRoot.get(); fake = fake->parent()) {
            text = "." + fake->name() + text;
        }
        path = text.c_str();
        return ERR_OK;
    }
    unsigned int GetRelativePath(const CResource*, const CResource*, CResourcePath&, const USER_IDENT_T*) override {
        return ERR_UNSUPPORTED;
    }
    unsigned int GetLevelsDown(CResource*) override { return ERR_UNSUPPORTED; }
    using CResourceTree::Dump;
    // Without the using-declaration above, this override would hide any other Dump overload of the
    // base from calls made through FakeTree.
    unsigned int Dump(CResource*, const char*, VREX::CResourceSet*, PATH_TYPE_T, const char*, const char*,
                      PERSISTENCE_T, DEFAULT_T, const USER_IDENT_T*, GID_FILTER_T, unsigned int) override {
        return ERR_UNSUPPORTED;
    }
    unsigned int Reload(CResource*, const char*, unsigned int, HASH_TYPE_T, const char*, INFO_TYPE_T,
                        const USER_IDENT_T*) override {
        return ERR_UNSUPPORTED;
    }
    unsigned int Reload(CResource*, const wchar_t*, unsigned int, HASH_TYPE_T, const char*, INFO_TYPE_T,
                        const USER_IDENT_T*) override {
        return ERR_UNSUPPORTED;
    }
    unsigned int Reload(CResource*, const char*, HASH_TYPE_T, const char*, INFO_TYPE_T,
                        const USER_IDENT_T*) override {
        return ERR_UNSUPPORTED;
    }
    unsigned int Reload(CResource*, const wchar_t*, HASH_TYPE_T, const char*, INFO_TYPE_T,
                        const USER_IDENT_T*) override {
        return ERR_UNSUPPORTED;
    }
    unsigned int AddSubscr(unsigned int, RES_SUBSCR_T, unsigned long, unsigned short, unsigned long,
                           unsigned int, const USER_IDENT_T*) override {
        return ERR_UNSUPPORTED;
    }
    unsigned int RemoveSubscr(unsigned int, RES_SUBSCR_T, unsigned long, unsigned short,
                              const USER_IDENT_T*) override {
        return ERR_UNSUPPORTED;
    }
    unsigned int DumpAggregates() override { return ERR_UNSUPPORTED; }

private:
    std::unique_ptr<FakeNode> mRoot;
};

}  // namespace resourcetree_test
