#import "api/VREXFusionTransformation.h"

@implementation VREXFusionTransformation

- (instancetype)initWithPanX:(std::int32_t)panX panY:(std::int32_t)panY scale:(float)scale rotation:(float)rotation {
    if ((self = [super init])) {
        transformation_ = {panX, panY, scale, rotation};
    }
    return self;
}

- (instancetype)initWithTransformation:(const quarn::image::fusion::Transformation*)transformation {
    if ((self = [super init]) && transformation != nullptr) {
        transformation_ = *transformation;
    }
    return self;
}

- (std::int32_t)panX {
    return transformation_.panX;
}

- (void)setPanX:(std::int32_t)panX {
    transformation_.panX = panX;
}

- (std::int32_t)panY {
    return transformation_.panY;
}

- (void)setPanY:(std::int32_t)panY {
    transformation_.panY = panY;
}

- (float)scale {
    return transformation_.scale;
}

- (void)setScale:(float)scale {
    transformation_.scale = scale;
}

- (float)rotation {
    return transformation_.rotation;
}

- (void)setRotation:(float)rotation {
    transformation_.rotation = rotation;
}

- (const quarn::image::fusion::Transformation*)getQuarnValue {
    return &transformation_;
}

@end
