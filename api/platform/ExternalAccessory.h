#pragma once

// The small accessory layer of this platform: accessories, their manager with the connect and
// disconnect notifications, and sessions over the accessories' Unix-domain sockets.

#import "api/platform/EAAccessory.h"
#import "api/platform/EAAccessoryManager.h"
#import "api/platform/EASession.h"
