#pragma once

// Users and groups of the older image library: a table of 16 users (ids 0 to 15),
// 13 groups (ids 0 to 12) with up to 5 members each, and the user and group each
// thread acts for. Booleans are 32-bit integers, nonzero for true.
//
// The tables have a lock of their own: lookups run in parallel, each change runs
// alone, so the resource server's connections may log in while another deletes an
// account. A name that get_user_name returns stays valid until its slot changes.
//
// Root's password is not built in: the application sets it (set_root_password)
// or provides it in the environment variable "CALVORA_ROOT_PASSWORD"; until then
// root cannot log in. An empty password never validates.

extern "C" {

// The calling thread's identity (user 0 "root", group 0 "root" until set).
unsigned short get_user_id();
void set_user_id(unsigned short id);
unsigned short get_group_id();
void set_group_id(unsigned short id);

// Sets root's password. A set value wins over "CALVORA_ROOT_PASSWORD"; an empty
// one means root cannot log in; null drops the setting (the environment counts
// again). Takes effect on the working table at once (when it is initialised)
// and at every init_user_list. Returns 1.
int set_root_password(const char* password);

// Copies the built-in users into the working table.
void init_user_list();
// Frees the working table; lookups need init_user_list again afterwards.
void deinit_user_list();

// The name in slot `id` (slot 6 "invalid" for ids above 15); null while the
// table is not initialised.
const char* get_user_name(unsigned id);
// The group's name; "invalid" for ids above 12.
const char* get_group_name(unsigned id);
int get_user_id_from_name(const char* name, unsigned short* id, unsigned short* group);
int get_group_id_from_name(const char* name, unsigned short* id);
int is_valid_user(const char* name, const char* password);
int user_in_group(unsigned short user, unsigned group);
// Adds a user to one of the free slots 11 to 15 (group 10 "external"). A name
// that already has a slot gives that user when the password is its own, else 0.
// A new account is a member of its slot's starting groups only (group 10).
int add_user(const char* name, const char* password, unsigned short* id, unsigned short* group);
// Removes a user whose password is given. Its memberships end with it: its id leaves every
// group it was added to, so none passes to the account given the slot next.
int remove_user(const char* name, const char* password);

// Accounts. Every account a slot holds gets a number of its own, never handed out again in the
// process: a slot's number changes whenever its account is added, removed or the table is
// (re)initialised. A login kept by number thus ends with its account, also when the slot is
// given to another account afterwards.
//
// When name and password are a valid user: stores the user's id, group and account number (read
// together, under the table's lock) and returns 1; otherwise 0.
int get_user_account(const char* name, const char* password, unsigned short* id, unsigned short* group,
                     unsigned long long* account);
// The number of the account slot `id` holds now; 0 for ids above 15.
unsigned long long user_account_number(unsigned id);
// Only a thread of group 0 ("root") may change memberships.
int add_user_to_group(unsigned short user, unsigned group);
int remove_user_from_group(unsigned short user, unsigned group);

}  // extern "C"
