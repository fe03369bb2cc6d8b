#include "legacy/platform/UserGroups.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "legacy/platform/OsLayer.h"
#include "tests/support/ScopedEnvironment.h"

namespace {

// A fresh working table for each test; root's password back to "not set".
class UserTable : public testing::Test {
protected:
    void SetUp() override {
        set_root_password(nullptr);
        init_user_list();
        common_thread_init();
    }
    void TearDown() override {
        deinit_user_list();
        set_root_password(nullptr);
        common_thread_deinit();
    }

    quarn::testing::ScopedEnvironment environment{"CALVORA_ROOT_PASSWORD", nullptr};
};

struct Identity {
    unsigned short user = 0xFFFF;
    unsigned short group = 0xFFFF;
};

Identity lookUp(const char* name) {
    Identity found;
    if (!get_user_id_from_name(name, &found.user, &found.group)) {
        return Identity{};
    }
    return found;
}

}  // namespace

TEST(ThreadIdentity, NewThreadIsRootAndThreadsAreSeparate) {
    set_user_id(7);
    set_group_id(4);
    unsigned short otherUser = 99;
    unsigned short otherGroup = 99;
    std::thread([&] {
        // Never initialised: the context is made (zeroed) on first use and freed
        // when the thread ends.
        otherUser = get_user_id();
        otherGroup = get_group_id();
        set_user_id(3);
    }).join();
    EXPECT_EQ(otherUser, 0);
    EXPECT_EQ(otherGroup, 0);
    EXPECT_EQ(get_user_id(), 7);
    EXPECT_EQ(get_group_id(), 4);
    common_thread_init();
    EXPECT_EQ(get_user_id(), 0);
    EXPECT_EQ(get_group_id(), 0);
    common_thread_deinit();
}

TEST_F(UserTable, EmptyPasswordsAndUnsetRootNeverValidate) {
    struct Case {
        const char* name;
        const char* password;
    };
    const Case cases[] = {{"shell", ""},  {"", ""},        {"root", ""},   {"root", "1abcd"},
                          {nullptr, "x"}, {"shell", nullptr}, {"spare4", ""}, {"", "1abcd"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name ? c.name : "(null)") + "/" + (c.password ? c.password : "(null)"));
        EXPECT_EQ(is_valid_user(c.name, c.password), 0);
    }
}

TEST_F(UserTable, RootPasswordComesFromTheApplicationOrTheEnvironment) {
    environment.set("CALVORA_ROOT_PASSWORD", "2envx");
    init_user_list();
    EXPECT_EQ(is_valid_user("root", "2envx"), 1);
    EXPECT_EQ(is_valid_user("Root", "2envx"), 0);

    // The application's setting wins and reaches the live table at once.
    set_root_password("7abcd");
    EXPECT_EQ(is_valid_user("root", "7abcd"), 1);
    EXPECT_EQ(is_valid_user("root", "2envx"), 0);
    init_user_list();
    EXPECT_EQ(is_valid_user("root", "7abcd"), 1);

    // An empty setting locks root out whatever the environment says.
    set_root_password("");
    EXPECT_EQ(is_valid_user("root", ""), 0);
    EXPECT_EQ(is_valid_user("root", "2envx"), 0);
    init_user_list();
    EXPECT_EQ(is_valid_user("root", "2envx"), 0);

    // Dropping the setting lets the environment count again.
    set_root_password(nullptr);
    EXPECT_EQ(is_valid_user("root", "2envx"), 1);
}

TEST_F(UserTable, AddUserFillsExternalSlotsOnce) {
    unsigned short id = 0;
    unsigned short group = 0;
    ASSERT_EQ(add_user("alice", "pw-a", &id, &group), 1);
    EXPECT_EQ(id, 11);
    EXPECT_EQ(group, 10);
    EXPECT_EQ(is_valid_user("alice", "pw-a"), 1);

    // Again with the same password: the same user.
    id = group = 0;
    EXPECT_EQ(add_user("alice", "pw-a", &id, &group), 1);
    EXPECT_EQ(id, 11);
    EXPECT_EQ(group, 10);

    // A taken name with another password, or without one, creates nothing.
    EXPECT_EQ(add_user("alice", "other", &id, &group), 0);
    EXPECT_EQ(add_user("shell", "new", &id, &group), 0);
    EXPECT_EQ(add_user("bob", "", &id, &group), 0);
    EXPECT_EQ(add_user("", "pw", &id, &group), 0);
    EXPECT_EQ(add_user("bob", "pw", nullptr, &group), 0);
    EXPECT_EQ(is_valid_user("alice", "other"), 0);

    const char* names[] = {"bob", "carol", "dave", "erin"};
    unsigned short expected = 12;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        ASSERT_EQ(add_user(name, "secret", &id, &group), 1);
        EXPECT_EQ(id, expected++);
    }
    EXPECT_EQ(add_user("frank", "secret", &id, &group), 0);
    EXPECT_EQ(lookUp("frank").user, 0xFFFF);

    // Removing needs the password and frees the slot for the next user.
    EXPECT_EQ(remove_user("alice", "wrong"), 0);
    EXPECT_EQ(remove_user("alice", "pw-a"), 1);
    EXPECT_EQ(get_user_name(11), std::string());
    EXPECT_EQ(is_valid_user("alice", "pw-a"), 0);
    ASSERT_EQ(add_user("frank", "secret", &id, &group), 1);
    EXPECT_EQ(id, 11);
}

TEST_F(UserTable, NamesAndLookups) {
    EXPECT_STREQ(get_group_name(13), "invalid");
    EXPECT_STREQ(get_group_name(12), "user_calib_tmp");
    EXPECT_STREQ(get_user_name(20), "invalid");
    EXPECT_STREQ(get_user_name(5), "registry");

    const Identity registry = lookUp("registry");
    EXPECT_EQ(registry.user, 5);
    EXPECT_EQ(registry.group, 4);
    EXPECT_EQ(lookUp("Registry").user, 0xFFFF);
    // A free slot's name is empty: an empty name finds the first free one.
    const Identity firstFree = lookUp("");
    EXPECT_EQ(firstFree.user, 11);
    EXPECT_EQ(firstFree.group, 10);
    unsigned short id = 0;
    unsigned short group = 0;
    ASSERT_EQ(add_user("alice", "pw", &id, &group), 1);
    EXPECT_EQ(lookUp("").user, 12);

    EXPECT_EQ(get_group_id_from_name("external", &group), 1);
    EXPECT_EQ(group, 10);
    EXPECT_EQ(get_group_id_from_name("External", &group), 0);
    EXPECT_EQ(get_group_id_from_name(nullptr, &group), 0);

    deinit_user_list();
    EXPECT_EQ(get_user_name(0), nullptr);
    EXPECT_EQ(lookUp("root").user, 0xFFFF);
    EXPECT_EQ(lookUp("").user, 0xFFFF);
    EXPECT_EQ(add_user("bob", "pw", &id, &group), 0);
}

TEST_F(UserTable, GroupMembership) {
    struct Case {
        unsigned short user;
        unsigned group;
        int member;
    };
    const Case cases[] = {{3, 0, 1}, {4, 0, 1}, {12, 10, 1}, {2, 4, 1}, {6, 1, 0}, {6, 0, 0},
                          {1, 13, 0}, {1, 0, 0}, {0, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.user) + " in " + std::to_string(c.group));
        EXPECT_EQ(user_in_group(c.user, c.group), c.member);
    }
}

TEST_F(UserTable, OnlyRootChangesGroups) {
    set_group_id(4);
    EXPECT_EQ(add_user_to_group(7, 0), 0);
    EXPECT_EQ(user_in_group(7, 0), 0);
    EXPECT_EQ(remove_user_from_group(3, 0), 0);
    EXPECT_EQ(user_in_group(3, 0), 1);

    set_group_id(0);
    EXPECT_EQ(add_user_to_group(7, 0), 1);
    EXPECT_EQ(user_in_group(7, 0), 1);
    // A second add keeps one membership, so one removal ends it.
    EXPECT_EQ(add_user_to_group(7, 0), 1);
    EXPECT_EQ(remove_user_from_group(7, 0), 1);
    EXPECT_EQ(user_in_group(7, 0), 0);
    EXPECT_EQ(remove_user_from_group(7, 0), 0);

    EXPECT_EQ(add_user_to_group(1, 10), 0);  // full
    EXPECT_EQ(add_user_to_group(11, 10), 0);  // full, also for a member
    EXPECT_EQ(add_user_to_group(1, 13), 0);
    EXPECT_EQ(add_user_to_group(16, 1), 0);  // not a user id
    EXPECT_EQ(add_user_to_group(6, 1), 0);
    EXPECT_EQ(remove_user_from_group(6, 1), 0);
    EXPECT_EQ(user_in_group(16, 1), 0);
    EXPECT_EQ(add_user_to_group(1, 1), 1);  // the group still works
    EXPECT_EQ(remove_user_from_group(1, 1), 1);
}

// An account's memberships end with it: the account given its slot next is a member of the
// slot's own group (10, "external") only, whether the first account was removed or the table
// made anew, and also when the first had been taken out of group 10. Memberships of others stay.
TEST_F(UserTable, AnAccountsMembershipsEndWithIt) {
    enum class Ending { removed, removedOutsideItsGroup, tableMadeAnew };
    struct Case {
        const char* name;
        Ending ending;
    };
    const Case cases[] = {{"removed", Ending::removed},
                          {"removed after leaving group 10", Ending::removedOutsideItsGroup},
                          {"table made anew", Ending::tableMadeAnew}};
    ASSERT_EQ(add_user_to_group(7, 3), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned short alice = 0;
        unsigned short group = 0;
        ASSERT_EQ(add_user("alice", "pw-a", &alice, &group), 1);
        ASSERT_EQ(add_user_to_group(alice, 0), 1);
        ASSERT_EQ(add_user_to_group(alice, 3), 1);
        if (c.ending == Ending::removedOutsideItsGroup) {
            ASSERT_EQ(remove_user_from_group(alice, 10), 1);
        }
        if (c.ending == Ending::tableMadeAnew) {
            deinit_user_list();
            init_user_list();
        } else {
            ASSERT_EQ(remove_user("alice", "pw-a"), 1);
        }
        unsigned short bob = 0;
        ASSERT_EQ(add_user("bob", "pw-b", &bob, &group), 1);
        ASSERT_EQ(bob, alice);
        EXPECT_EQ(user_in_group(bob, 0), 0);
        EXPECT_EQ(user_in_group(bob, 3), 0);
        EXPECT_EQ(user_in_group(bob, 10), 1);
        ASSERT_EQ(remove_user("bob", "pw-b"), 1);
        EXPECT_EQ(user_in_group(bob, 10), 1);  // the slot's own group stays the slot's
    }
    EXPECT_EQ(user_in_group(7, 3), 1);
    EXPECT_EQ(user_in_group(3, 0), 1);
    EXPECT_EQ(add_user_to_group(1, 10), 0);  // still full: slots 11 to 15
    EXPECT_EQ(remove_user_from_group(7, 3), 1);
}

// The resource server's connections look the table up on their own threads (a login) while
// another connection deletes an account or the application adds one. Each lookup sees every
// slot whole, before or after a change: root stays valid, and a changing account is found with
// its own id and group or not at all. Names and passwords are longer than a string keeps
// inline, so a change frees the text that an unguarded lookup would still read (ASan,
// ThreadSanitizer).
TEST_F(UserTable, LookupsOnOtherThreadsSeeEachChangeWhole) {
    set_root_password("root-password-longer-than-inline");
    const std::string password(40, 'p');
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread changer([&] {
        for (int i = 0; i < 20000; ++i) {
            const std::string name = "account-with-a-long-name-" + std::to_string(i % 3);
            unsigned short id = 0;
            unsigned short group = 0;
            if (add_user(name.c_str(), password.c_str(), &id, &group) != 1 ||
                remove_user(name.c_str(), password.c_str()) != 1) {
                ++wrong;
            }
        }
        stop = true;
    });
    const auto lookups = [&] {
        while (!stop.load()) {
            if (is_valid_user("root", "root-password-longer-than-inline") != 1) {
                ++wrong;
            }
            for (int k = 0; k < 3; ++k) {
                const std::string name = "account-with-a-long-name-" + std::to_string(k);
                is_valid_user(name.c_str(), password.c_str());
                const Identity found = lookUp(name.c_str());
                if (found.user != 0xFFFF && (found.user < 11 || found.user > 15 || found.group != 10)) {
                    ++wrong;
                }
            }
        }
    };
    std::thread first(lookups);
    std::thread second(lookups);
    changer.join();
    first.join();
    second.join();
    EXPECT_EQ(wrong.load(), 0);
}
