#pragma once

// The one piece of work done when the Objective-C library is loaded: it logs
// "VREX Calvora: Registering Connector" and registers the LightningConnector with the connector
// factory for CommunicationInterface::lightning, for the rest of the process.

class CalvoraInit {
public:
    CalvoraInit();
};

// Switch the accessory camera's frame channel on or off (both do the same).
extern "C" void startFrame(bool enabled);
extern "C" void startFrameios(bool enabled);
