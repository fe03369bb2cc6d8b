#import "api/VREXRemotePalette.h"

#import "api/detail/Strings.h"

@implementation VREXRemotePalette

@synthesize name = name_;
@synthesize isInverted = isInverted_;
@synthesize fileReference = fileReference_;

+ (instancetype)vrexRemotePalette:(quarn::live::remote::RemotePalette const&)palette {
    VREXRemotePalette* made = [[[self alloc] init] autorelease];
    [made setName:quarn::api::detail::toNSString(palette.name)];
    [made setIsInverted:palette.isInverted ? YES : NO];
    [made setFileReference:[[[VREXFileReference alloc] initWithFileReference:palette.fileReference] autorelease]];
    return made;
}

- (quarn::live::remote::RemotePalette)remotePalette {
    quarn::live::remote::RemotePalette palette;
    palette.name = quarn::api::detail::toStdString(name_);
    palette.isInverted = isInverted_ != NO;
    if (fileReference_ != nil) {
        palette.fileReference = [fileReference_ reference];
    }
    return palette;
}

- (void)dealloc {
    [name_ release];
    [fileReference_ release];
    [super dealloc];
}

@end
