#pragma once
// Makes the supervisor's built-in libraries and tasks by class name. An application derives
// its own factory from it, so that its startup items can name its own classes too, and hands
// it to the supervisor's initialisation.

namespace VREX {

class CLibContainer;

class CSupvFactory {
public:
    CSupvFactory() = default;
    CSupvFactory(const CSupvFactory&) = delete;
    CSupvFactory& operator=(const CSupvFactory&) = delete;

    // A new container of the class (the caller owns it), or null for a name the factory does
    // not know. The base knows "CLibActivateServerResourceCache", "CSystemConfig",
    // "CLibInitRandomizer", "CLibInitPublicTree", "CLibChRootTree" and "CFMQServerTask"; names
    // are compared exactly.
    virtual CLibContainer* Create(const char* className);

    // Declared after Create, so that Create keeps the first slot of the virtual table that
    // plug-in factories are built against.
    virtual ~CSupvFactory() = default;
};

}  // namespace VREX
