#pragma once

// One text annotation of an image: a label (`first`) and its value (`second`). A mutable pair;
// each setter keeps the string it is given (retained, not copied).

#import <Foundation/Foundation.h>

@interface VREXTextAnnotation : NSObject {
@private
    NSString* first_;
    NSString* second_;
}

- (NSString*)first;
- (void)setFirst:(NSString*)first;
- (NSString*)second;
- (void)setSecond:(NSString*)second;

// YES for the same object, or another annotation with equal texts; a nil text makes it NO.
- (BOOL)isEqual:(id)other;
- (NSUInteger)hash;

@end
