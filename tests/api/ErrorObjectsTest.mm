#import "api/VREXCamera.h"

#import "tests/api/support/ApiTest.h"

#include <stdexcept>
#include <string>
#include <system_error>

#include "core/live/Errors.h"

namespace quarn::testing {
namespace {

using ErrorObjectsTest = ApiTest;

void expectError(NSError* error, NSString* domain, NSInteger code, NSString* description) {
    ASSERT_NE(error, nil);
    EXPECT_TRUE([[error domain] isEqualToString:domain]) << [[error domain] UTF8String];
    EXPECT_EQ([error code], code);
    EXPECT_EQ([[error userInfo] count], 1u);
    EXPECT_TRUE([[error localizedDescription] isEqualToString:description])
        << [[error localizedDescription] UTF8String];
}

TEST_F(ErrorObjectsTest, ZeroCodeIsSuccessAndWritesNilIntoTheOutParameter) {
    std::error_code const success;
    EXPECT_EQ([VREXCamera fromStdErrorCode:&success], nil);
    NSError* error = [VREXCamera errorFromDescription:@"previous"];
    EXPECT_TRUE([VREXCamera returnAndSetError:&success error:&error]);
    EXPECT_EQ(error, nil);
    EXPECT_TRUE([VREXCamera returnAndSetError:&success error:NULL]);
}

TEST_F(ErrorObjectsTest, CoreCodeKeepsDomainCodeAndMessage) {
    std::error_code const code = live::make_error_code(live::errc::unsupportedCameraType);
    NSError* error = nil;
    EXPECT_FALSE([VREXCamera returnAndSetError:&code error:&error]);
    expectError(error, @"camera", 7, @(code.message().c_str()));
    EXPECT_FALSE([VREXCamera returnAndSetError:&code error:NULL]);
}

// Each row throws inside a block that executeWithCatch:error: runs; the thrown object decides
// the error object.
TEST_F(ErrorObjectsTest, ThrownExceptionsBecomeErrorObjects) {
    struct Case {
        const char* name;
        void (^thrower)(void);
        NSString* domain;
        NSInteger code;
        NSString* description;
    };
    std::error_code const remote = live::remote::make_error_code(live::remote::errc::propertyReadOnly);
    const Case cases[] = {
        {"system error of the remote category", ^{ throw std::system_error(remote); }, @"remote", 2,
         @(remote.message().c_str())},
        {"system error with the code 0", ^{ throw std::system_error(std::error_code(), "stopped"); }, @"Calvora", -1,
         @"stopped: Success"},
        {"invalid argument", ^{ throw std::invalid_argument("bad input"); }, @"Calvora", -1, @"bad input"},
        {"not a standard exception", ^{ throw 42; }, @"Calvora", -1, @"Unknown internal error"},
        {"Objective-C exception", ^{ [NSException raise:@"Refused" format:@"stopped part-way"]; }, @"Calvora", -1,
         @"Unknown internal error"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        NSError* error = nil;
        EXPECT_FALSE([VREXCamera executeWithCatch:c.thrower error:&error]);
        expectError(error, c.domain, c.code, c.description);
        EXPECT_FALSE([VREXCamera executeWithCatch:c.thrower error:NULL]);
    }
}

// Neither a missing code nor a missing block is a success to report.
TEST_F(ErrorObjectsTest, NullCodeAndNilBlockAreRefusedAsInvalidArguments) {
    std::error_code const invalid = std::make_error_code(std::errc::invalid_argument);
    NSError* error = nil;
    EXPECT_FALSE([VREXCamera returnAndSetError:NULL error:&error]);
    expectError(error, @"generic", 22, @(invalid.message().c_str()));
    error = nil;
    EXPECT_FALSE([VREXCamera executeWithCatch:nil error:&error]);
    expectError(error, @"generic", 22, @(invalid.message().c_str()));
    EXPECT_FALSE([VREXCamera executeWithCatch:nil error:NULL]);
}

TEST_F(ErrorObjectsTest, BlockThatReturnsLeavesTheOutParameterUntouched) {
    NSError* previous = [VREXCamera errorFromDescription:@"previous"];
    NSError* error = previous;
    __block int runs = 0;
    EXPECT_TRUE([VREXCamera executeWithCatch:^{ ++runs; } error:&error]);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(error, previous);
}

TEST_F(ErrorObjectsTest, CapturedExceptionsAndStandardExceptions) {
    std::exception_ptr const empty;
    EXPECT_EQ([VREXCamera fromCxxException:&empty], nil);
    NSError* error = [VREXCamera errorFromDescription:@"previous"];
    [VREXCamera setFromException:&empty error:&error];
    EXPECT_EQ(error, nil);

    std::exception_ptr const captured = std::make_exception_ptr(std::runtime_error("lost"));
    [VREXCamera setFromException:&captured error:&error];
    expectError(error, @"Calvora", -1, @"lost");
    [VREXCamera setFromException:&captured error:NULL];

    std::logic_error const logic("logic");
    expectError([VREXCamera fromStdException:&logic], @"Calvora", -1, @"logic");
}

}  // namespace
}  // namespace quarn::testing
