#import "api/VREXFileReference.h"

#import "api/detail/Strings.h"

#include <functional>

using quarn::live::import::Location;

namespace {

constexpr VREXFileLocation unknownFileLocation = 0;
constexpr VREXFileLocation activeFileLocation = 1;
constexpr VREXFileLocation imageBaseFileLocation = 2;

}  // namespace

@implementation VREXFileReference

- (instancetype)init {
    if ((self = [super init])) {
        reference_ = {Location::imageBase, "/"};
    }
    return self;
}

- (instancetype)initWithFileReference:(quarn::live::import::FileReference)reference {
    if ((self = [super init])) {
        reference_ = std::move(reference);
    }
    return self;
}

- (VREXFileLocation)location {
    switch (reference_.location) {
        case Location::active:
            return activeFileLocation;
        case Location::imageBase:
            return imageBaseFileLocation;
        default:
            return unknownFileLocation;
    }
}

- (void)setLocation:(VREXFileLocation)location {
    switch (location) {
        case activeFileLocation:
            reference_.location = Location::active;
            break;
        case imageBaseFileLocation:
            reference_.location = Location::imageBase;
            break;
        case unknownFileLocation:
            NSLog(@"[VREXFileReference setLocation] Invalid argument");
            break;
        default:
            break;
    }
}

- (NSString*)path {
    return quarn::api::detail::toNSString(reference_.path);
}

- (void)setPath:(NSString*)path {
    reference_.path = quarn::api::detail::toStdString(path);
}

- (quarn::live::import::FileReference)reference {
    return reference_;
}

- (void)setReference:(quarn::live::import::FileReference)reference {
    reference_ = std::move(reference);
}

- (NSString*)description {
    static char const* const locationTexts[] = {"Unknown", "Active", "ImageBase"};
    return [NSString stringWithFormat:@"File location: %s, path: %@", locationTexts[[self location]], [self path]];
}

- (BOOL)isEqual:(id)other {
    if (other == self) {
        return YES;
    }
    if (![other isKindOfClass:[VREXFileReference class]]) {
        return NO;
    }
    return reference_ == [(VREXFileReference*)other reference];
}

- (NSUInteger)hash {
    return static_cast<NSUInteger>(std::hash<std::string>{}(reference_.path));
}

@end
