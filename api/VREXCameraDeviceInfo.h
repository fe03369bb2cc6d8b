#pragma once

// A camera found on the network: its host name, address and image size, kept together with its
// DNS-SD service. The address comes from the identity made from the service; the product name
// and image size from the camera information the service announces in its TXT record
// ("product.name", "ir.geom.width", "ir.geom.height"). An entry the record lacks, or a size
// that is not a whole number in the 32-bit range, keeps the default record's value ("Unknown",
// 0).

#import <Foundation/Foundation.h>

@interface VREXCameraDeviceInfo : NSObject {
@private
    NSString* hostName_;
    NSString* productName_;
    NSString* ipAddress_;
    NSNumber* imageWidth_;
    NSNumber* imageHeight_;
    NSNetService* netService_;
}

@property(nonatomic, readonly) NSString* hostName;
@property(nonatomic, readonly) NSString* productName;
@property(nonatomic, readonly) NSString* ipAddress;
@property(nonatomic, readonly) NSNumber* imageWidth;
@property(nonatomic, readonly) NSNumber* imageHeight;
@property(nonatomic, readonly) NSNetService* netService;

// The record of a resolved service (blocks for up to a second, as the identity of a service
// does).
+ (instancetype)create:(NSNetService*)service;

@end
