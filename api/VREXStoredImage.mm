#import "api/VREXStoredImage.h"

@implementation VREXStoredImage

@synthesize thermalImage = thermalImage_;
@synthesize visualImage = visualImage_;

+ (instancetype)storedImageWithFiles:(quarn::live::remote::Storage::StoredFile const&)files {
    VREXStoredImage* image = [[[self alloc] init] autorelease];
    [image setThermalImage:[[[VREXFileReference alloc] initWithFileReference:files.thermalImage] autorelease]];
    if (files.visualImage.has_value()) {
        [image setVisualImage:[[[VREXFileReference alloc] initWithFileReference:files.visualImage.value()]
                                  autorelease]];
    }
    return image;
}

- (void)dealloc {
    [thermalImage_ release];
    [visualImage_ release];
    [super dealloc];
}

@end
