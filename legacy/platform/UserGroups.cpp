#include "legacy/platform/UserGroups.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "legacy/platform/detail/ThreadContext.h"

namespace {

constexpr unsigned kUserCount = 16;
constexpr unsigned kGroupCount = 13;
constexpr unsigned kGroupSlots = 5;
constexpr unsigned short kInvalidUser = 6;     // also marks a free member slot
constexpr unsigned short kInvalidGroup = 5;
constexpr unsigned short kExternalGroup = 10;
constexpr unsigned kFirstAddedSlot = 11;
constexpr char kRootPasswordVariable[] = "CALVORA_ROOT_PASSWORD";

const char* const group_list[kGroupCount] = {
    "root",   "supv",   "factory", "calib",    "user",       "invalid",       "measure",
    "spare1", "spare2", "spare3",  "external", "user_calib", "user_calib_tmp"};

struct DefaultUser {
    const char* name;
    unsigned short group;
};

// Every built-in user starts without a password; root's comes from the settings.
const DefaultUser default_user_list[kUserCount] = {
    {"root", 0},     {"shell", 4},   {"ressrv", 4},  {"frgrab", 4},  {"imgsrc", 4},  {"registry", 4},
    {"invalid", 5},  {"spare1", 5},  {"spare2", 5},  {"spare3", 5},  {"spare4", 5},  {"", 10},
    {"", 10},        {"", 10},       {"", 10},       {"", 10}};

struct UserSlot {
    std::optional<std::string> name;  // empty: free; none: table not initialised
    unsigned short group = kInvalidGroup;
    std::optional<std::string> password;
};

std::array<UserSlot, kUserCount> user_list;  // guarded by table_mutex

// The number of the account each slot holds, and the next number to hand out (never 0, never
// handed out twice). Guarded by table_mutex.
std::array<unsigned long long, kUserCount> account_numbers{};
unsigned long long next_account_number = 1;

// The slot holds a new account (or none): logins kept for its old one end.
void renumber(unsigned id) {
    account_numbers[id] = next_account_number++;
}

// The user table's own lock. The resource server looks users up on each connection's thread
// (a login) while another connection deletes an account or the application adds one, so the
// lookups share the table and every change has it alone.
std::shared_mutex table_mutex;

// Members of each group by user id; kInvalidUser marks a free slot.
struct GroupTable {
    int32_t rows[kGroupCount][kGroupSlots];
};

// The members the groups start with. These memberships are the slots' own: whichever account
// holds a slot has them.
constexpr GroupTable kInitialGroups = {{
    {3, 4, 6, 6, 6},       {6, 6, 6, 6, 6}, {6, 6, 6, 6, 6},     {6, 6, 6, 6, 6}, {2, 5, 6, 6, 6},
    {6, 6, 6, 6, 6},       {6, 6, 6, 6, 6}, {6, 6, 6, 6, 6},     {6, 6, 6, 6, 6}, {6, 6, 6, 6, 6},
    {11, 12, 13, 14, 15},  {6, 6, 6, 6, 6}, {6, 6, 6, 6, 6}}};

// The members now; init_user_list does not reset them. Guarded by table_mutex.
GroupTable group_table = kInitialGroups;
int32_t (&groups)[kGroupCount][kGroupSlots] = group_table.rows;

// Root's password as the application set it; none: not set (the environment counts). Guarded by
// table_mutex.
std::optional<std::string> g_rootPassword;

std::string rootPassword() {
    if (g_rootPassword) {
        return *g_rootPassword;
    }
    const char* fromEnvironment = std::getenv(kRootPasswordVariable);
    return fromEnvironment != nullptr ? std::string(fromEnvironment) : std::string();
}

bool isEmpty(const char* text) {
    return text == nullptr || *text == '\0';
}

// Compares a password without leaking through its time where the two first differ.
bool samePassword(const std::string& stored, const char* given) {
    const std::size_t givenLength = std::strlen(given);
    unsigned char difference = stored.size() == givenLength ? 0 : 1;
    for (std::size_t i = 0; i < givenLength; ++i) {
        const unsigned char expected = i < stored.size() ? static_cast<unsigned char>(stored[i]) : 0;
        difference |= static_cast<unsigned char>(expected ^ static_cast<unsigned char>(given[i]));
    }
    return difference == 0;
}

bool nameIs(const UserSlot& slot, const char* name) {
    return slot.name && *slot.name == name;
}

// The first slot, from 0 up, whose name equals `name`. A free slot's name is
// empty, so an empty name finds the first free slot; the calls that create,
// remove or validate users refuse an empty name before they look it up.
int findUser(const char* name) {
    for (unsigned id = 0; id < kUserCount; ++id) {
        if (nameIs(user_list[id], name)) {
            return static_cast<int>(id);
        }
    }
    return -1;
}

bool mayChangeGroups(unsigned group) {
    return group < kGroupCount && get_group_id() == 0;
}

// The lookups below run under table_mutex, shared or alone, which their callers hold.
bool validUser(const char* name, const char* password) {
    if (isEmpty(name) || isEmpty(password)) {
        return false;
    }
    for (const UserSlot& slot : user_list) {
        if (nameIs(slot, name) && slot.password && samePassword(*slot.password, password)) {
            return true;
        }
    }
    return false;
}

int userIdFromName(const char* name, unsigned short* id, unsigned short* group) {
    if (name == nullptr || id == nullptr || group == nullptr) {
        return 0;
    }
    const int found = findUser(name);
    if (found < 0) {
        return 0;
    }
    *id = static_cast<unsigned short>(found);
    *group = user_list[static_cast<unsigned>(found)].group;
    return 1;
}

bool inGroup(unsigned short user, unsigned group) {
    if (group >= kGroupCount || user == kInvalidUser) {
        return false;
    }
    for (int32_t member : groups[group]) {
        if (member == user) {
            return true;
        }
    }
    return false;
}

// The slot `id` gets a new account, or none: the memberships the old account was given end, so
// that the slot is a member of the groups it starts in only (its own default group for the
// slots that add_user fills). A starting membership taken away meanwhile comes back when its
// group has a free member slot.
void resetMemberships(unsigned id) {
    for (unsigned group = 0; group < kGroupCount; ++group) {
        bool starting = false;
        for (int32_t member : kInitialGroups.rows[group]) {
            starting = starting || member == static_cast<int32_t>(id);
        }
        bool kept = false;
        for (int32_t& member : groups[group]) {
            if (member == static_cast<int32_t>(id)) {
                if (starting && !kept) {
                    kept = true;
                } else {
                    member = kInvalidUser;
                }
            }
        }
        for (int32_t& member : groups[group]) {
            if (starting && !kept && member == kInvalidUser) {
                member = static_cast<int32_t>(id);
                kept = true;
            }
        }
    }
}

}  // namespace

extern "C" {

unsigned short get_user_id() {
    const auto* context = VREX::detail::currentThreadContext();
    return context != nullptr ? context->userId : 0;
}

void set_user_id(unsigned short id) {
    if (auto* context = VREX::detail::currentThreadContext()) {
        context->userId = id;
    }
}

unsigned short get_group_id() {
    const auto* context = VREX::detail::currentThreadContext();
    return context != nullptr ? context->groupId : 0;
}

void set_group_id(unsigned short id) {
    if (auto* context = VREX::detail::currentThreadContext()) {
        context->groupId = id;
    }
}

int set_root_password(const char* password) {
    const std::unique_lock lock(table_mutex);
    if (password != nullptr) {
        g_rootPassword = std::string(password);
    } else {
        g_rootPassword.reset();
    }
    UserSlot& root = user_list[0];
    if (root.password) {
        root.password = rootPassword();
    }
    return 1;
}

void init_user_list() {
    const std::unique_lock lock(table_mutex);
    for (unsigned id = 0; id < kUserCount; ++id) {
        user_list[id].name = std::string(default_user_list[id].name);
        user_list[id].group = default_user_list[id].group;
        user_list[id].password = std::string();
        renumber(id);
    }
    user_list[0].password = rootPassword();
}

void deinit_user_list() {
    const std::unique_lock lock(table_mutex);
    for (unsigned id = 0; id < kUserCount; ++id) {
        UserSlot& slot = user_list[id];
        slot.group = kInvalidGroup;
        slot.name.reset();
        slot.password.reset();
        renumber(id);
    }
}

const char* get_user_name(unsigned id) {
    const std::shared_lock lock(table_mutex);
    const UserSlot& slot = user_list[id < kUserCount ? id : kInvalidUser];
    return slot.name ? slot.name->c_str() : nullptr;
}

const char* get_group_name(unsigned id) {
    return group_list[id < kGroupCount ? id : kInvalidGroup];
}

int get_user_id_from_name(const char* name, unsigned short* id, unsigned short* group) {
    const std::shared_lock lock(table_mutex);
    return userIdFromName(name, id, group);
}

int get_group_id_from_name(const char* name, unsigned short* id) {
    if (name == nullptr || id == nullptr) {
        return 0;
    }
    for (unsigned group = 0; group < kGroupCount; ++group) {
        if (std::strcmp(group_list[group], name) == 0) {
            *id = static_cast<unsigned short>(group);
            return 1;
        }
    }
    return 0;
}

int is_valid_user(const char* name, const char* password) {
    const std::shared_lock lock(table_mutex);
    return validUser(name, password) ? 1 : 0;
}

int user_in_group(unsigned short user, unsigned group) {
    const std::shared_lock lock(table_mutex);
    return inGroup(user, group) ? 1 : 0;
}

int add_user(const char* name, const char* password, unsigned short* id, unsigned short* group) {
    if (isEmpty(name) || isEmpty(password) || id == nullptr || group == nullptr) {
        return 0;
    }
    const std::unique_lock lock(table_mutex);
    if (findUser(name) >= 0) {
        // The name is taken: only its own password gives the existing user.
        return validUser(name, password) ? userIdFromName(name, id, group) : 0;
    }
    for (unsigned slotId = kFirstAddedSlot; slotId < kUserCount; ++slotId) {
        UserSlot& slot = user_list[slotId];
        if (slot.name && slot.name->empty()) {
            slot.name = std::string(name);
            slot.password = std::string(password);
            slot.group = kExternalGroup;
            renumber(slotId);
            resetMemberships(slotId);
            *id = static_cast<unsigned short>(slotId);
            *group = kExternalGroup;
            return 1;
        }
    }
    return 0;
}

int remove_user(const char* name, const char* password) {
    const std::unique_lock lock(table_mutex);
    if (!validUser(name, password)) {
        return 0;
    }
    const auto id = static_cast<unsigned>(findUser(name));
    UserSlot& slot = user_list[id];
    slot.name = std::string();
    slot.password = std::string();
    slot.group = kInvalidGroup;
    renumber(id);
    // The account's memberships end with it: none passes to the account given the slot next.
    resetMemberships(id);
    return 1;
}

int get_user_account(const char* name, const char* password, unsigned short* id, unsigned short* group,
                     unsigned long long* account) {
    if (id == nullptr || group == nullptr || account == nullptr) {
        return 0;
    }
    const std::shared_lock lock(table_mutex);
    if (!validUser(name, password) || userIdFromName(name, id, group) == 0) {
        return 0;
    }
    *account = account_numbers[*id];
    return 1;
}

unsigned long long user_account_number(unsigned id) {
    if (id >= kUserCount) {
        return 0;
    }
    const std::shared_lock lock(table_mutex);
    return account_numbers[id];
}

int add_user_to_group(unsigned short user, unsigned group) {
    if (!mayChangeGroups(group) || user >= kUserCount || user == kInvalidUser) {
        return 0;
    }
    const std::unique_lock lock(table_mutex);
    for (int32_t& member : groups[group]) {
        if (member == kInvalidUser) {
            // A member keeps the one slot it has, so that one removal ends its membership.
            if (!inGroup(user, group)) {
                member = user;
            }
            return 1;
        }
        if (member < 0 || member >= static_cast<int32_t>(kUserCount)) {
            return 0;
        }
    }
    return 0;
}

int remove_user_from_group(unsigned short user, unsigned group) {
    if (!mayChangeGroups(group) || user == kInvalidUser) {
        return 0;
    }
    const std::unique_lock lock(table_mutex);
    for (int32_t& member : groups[group]) {
        if (member == user) {
            member = kInvalidUser;
            return 1;
        }
    }
    return 0;
}

}  // extern "C"
