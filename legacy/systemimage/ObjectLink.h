#pragma once
// The way from resource nodes to the object whose values they publish (a system image
// container, a measurement set, the measure-set part), for nodes that can outlive that object:
// the tree keeps a node while anyone holds it open or when it refuses to delete it, and the
// parts only close their nodes, while the object goes with its owner.
//
// The owner makes the link with its object and hands copies of it to the object's nodes. Before
// the object goes, the owner cuts the link: Cut makes every later use find nothing and waits
// until the uses in flight are over. A node reaches the object only through a Use, for one
// access: while the Use holds the object, the object stays; a Use that finds nothing means the
// object is gone, and the node answers as such.
//
// Taking a Use never waits (a node may take one under any lock, and one access may reach other
// nodes of the same object on the same thread). Cut waits for the uses in flight, so an owner
// cuts before it takes a lock that a use may wait for (the image lock), and never from within a
// use of the same link.

#include <memory>
#include <utility>

class CSystemImageContainer;

namespace sysimg::detail {

// The object of a link and the count of its uses; defined in ObjectLink.cpp.
class LinkState;
std::shared_ptr<LinkState> MakeLinkState(void* object);
// The object with one more use; null, and no use counted, once the link is cut.
void* AcquireLinkUse(LinkState& state);
void ReleaseLinkUse(LinkState& state);
void CutLink(LinkState& state);
void RelinkLink(LinkState& state, void* object);

}  // namespace sysimg::detail

template <class T>
class ObjectLink {
public:
    // Links nothing: every use finds nothing.
    ObjectLink() = default;
    // A new link to an object.
    static ObjectLink To(T* object) { return ObjectLink(sysimg::detail::MakeLinkState(object)); }

    // True for a link made to an object (cut or not), false for one that links nothing.
    bool Made() const { return mState != nullptr; }
    // Every later use finds nothing; returns once no use holds the object.
    void Cut() const {
        if (mState != nullptr) {
            sysimg::detail::CutLink(*mState);
        }
    }

    // Links the object again after Cut: for an owner that set its object aside (its nodes
    // found nothing meanwhile) and takes it back with the same nodes.
    void Relink(T* object) const {
        if (mState != nullptr) {
            sysimg::detail::RelinkLink(*mState, object);
        }
    }

    // Holds the object of a link for one access.
    class Use {
    public:
        explicit Use(const ObjectLink& link)
            : mState(link.mState),
              mpObject(mState != nullptr ? static_cast<T*>(sysimg::detail::AcquireLinkUse(*mState)) : nullptr) {}
        ~Use() {
            if (mpObject != nullptr) {
                sysimg::detail::ReleaseLinkUse(*mState);
            }
        }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

        // The object; null when the link is cut or links nothing.
        T* get() const { return mpObject; }
        T* operator->() const { return mpObject; }
        T& operator*() const { return *mpObject; }
        explicit operator bool() const { return mpObject != nullptr; }

    private:
        std::shared_ptr<sysimg::detail::LinkState> mState;
        T* mpObject;
    };

private:
    explicit ObjectLink(std::shared_ptr<sysimg::detail::LinkState> state) : mState(std::move(state)) {}

    std::shared_ptr<sysimg::detail::LinkState> mState;
};

// The link from a container's nodes to the container, cut by the container's destructor. It is
// made from the container a node is built for (the container's own link; a link to nothing for
// null), so that the nodes' constructors and bindings take the container as they always did.
class ContainerLink : public ObjectLink<CSystemImageContainer> {
public:
    ContainerLink() = default;
    ContainerLink(CSystemImageContainer* container);  // NOLINT(google-explicit-constructor): see above
    explicit ContainerLink(const ObjectLink<CSystemImageContainer>& link) : ObjectLink<CSystemImageContainer>(link) {}
};
