// The root supervisor's stored user accounts.
#include <chrono>
#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/UserGroups.h"
#include "legacy/resourcetree/CClientResourceTree.h"
#include "legacy/supervisor/CTaskContainer.h"
#include "legacy/resourcetree/CObfuscatedStringResource.h"
#include "legacy/supervisor/CSupervisor.h"
#include "legacy/supervisor/detail/Accounts.h"
#include "legacy/supervisor/SupvResources.h"
#include "legacy/supervisor/detail/TreeNodes.h"
#include "tests/legacy/resourcetree/ServerTreeTestSupport.h"
#include "tests/legacy/supervisor/StartupTestSupport.h"

namespace {

using namespace startuptest;

class SupervisorAccountsTest : public StartupTest {};

// The user names stored in the list, in instance order.
std::vector<std::string> UsersIn(VREX::CResource* list) {
    std::vector<std::string> users;
    VREX::supervisor_detail::ScopedIdentity root(0);
    VREX::supervisor_detail::OpenNode instance;
    list->OpenChild(VREX::CResource::CHILD_FIRST, instance.out(), nullptr);
    while (instance.get() != nullptr) {
        users.push_back(VREX::supervisor_detail::DeobfuscatedChild(instance.get(), "user"));
        VREX::supervisor_detail::OpenNode next;
        if (instance.get()->Iterate(next.out(), nullptr) != ERR_OK)
            break;
        std::swap(*instance.out(), *next.out());
    }
    return users;
}

// The user names stored below "appl.userAccount.users", in instance order.
std::vector<std::string> StoredUsers() {
    VREX::CResourceTree* tree = CSupervisor().GetLocalResourceTree();
    VREX::supervisor_detail::OpenNode list;
    if (tree == nullptr || tree->OpenResource(CResourcePath("appl.userAccount.users"), list.out(), nullptr) != ERR_OK)
        return {};
    return UsersIn(list.get());
}

std::string Scrambled(const char* text) {
    VREX::CObfuscatedStringResource encoder("encoder", 0, VREX::supervisor_detail::kAccountKey);
    VREX::CResourceValue out(VREX::CResourceValue::VALUE_TYPE_ASCII);
    encoder.Obfuscate(CResourceValue(text), out, VREX::CObfuscatedStringResource::OBFUSCATE_ENCODE);
    return out.GetAscii();
}

TEST_F(SupervisorAccountsTest, AFullUserTableEvictsTheAccountStoredLongestAgo) {
    ASSERT_EQ(InitRoot(), ERR_OK);
    CSupervisor supervisor;
    wchar_t display[] = L"Someone";
    // Five free slots in the user table.
    for (int i = 1; i <= 5; ++i)
        ASSERT_EQ(supervisor.AddUser(("user" + std::to_string(i)).c_str(), "pw", display), ERR_OK) << i;
    EXPECT_EQ(StoredUsers(), (std::vector<std::string>{"user1", "user2", "user3", "user4", "user5"}));
    ASSERT_EQ(supervisor.AddUser("user6", "pw", display), ERR_OK);
    EXPECT_EQ(is_valid_user("user1", "pw"), 0);
    EXPECT_NE(is_valid_user("user6", "pw"), 0);
    const auto stored = StoredUsers();
    EXPECT_EQ(stored.size(), 5u);
    EXPECT_EQ(std::count(stored.begin(), stored.end(), "user1"), 0);
    EXPECT_EQ(std::count(stored.begin(), stored.end(), "user6"), 1);
    // A name that is taken is no reason to evict anybody.
    EXPECT_EQ(supervisor.AddUser("user2", "other", display), ERR_DUPLICATE);
    EXPECT_EQ(StoredUsers().size(), 5u);
}

// The user table takes no account without a name or password; with a full table, such a
// request must not be taken for "full" and evict the stored accounts one by one.
TEST_F(SupervisorAccountsTest, AnAccountWithoutNameOrPasswordIsRefusedAndEvictsNobody) {
    ASSERT_EQ(InitRoot(), ERR_OK);
    CSupervisor supervisor;
    wchar_t display[] = L"Someone";
    for (int i = 1; i <= 5; ++i)
        ASSERT_EQ(supervisor.AddUser(("user" + std::to_string(i)).c_str(), "pw", display), ERR_OK) << i;
    const std::vector<std::string> full = StoredUsers();
    const struct {
        const char* user;
        const char* passwd;
    } cases[] = {{"", "pw"}, {"newcomer", ""}, {nullptr, "pw"}, {"newcomer", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user ? c.user : "(null)") + "/" + (c.passwd ? c.passwd : "(null)"));
        EXPECT_EQ(supervisor.AddUser(c.user, c.passwd, display), ERR_BAD_PARAMETER);
        EXPECT_EQ(StoredUsers(), full);
        EXPECT_NE(is_valid_user("user1", "pw"), 0);
    }
}

TEST_F(SupervisorAccountsTest, OnlyAValidUserMayAddAnExternalUser) {
    ASSERT_EQ(InitRoot(), ERR_OK);
    CSupervisor supervisor;
    wchar_t display[] = L"Guest";
    EXPECT_EQ(supervisor.AddExternalUser("guest", "pw", display), ERR_INTERRUPTED);
    EXPECT_FALSE(Node("appl.userAccount.allow").GetBool());
    EXPECT_EQ(is_valid_user("guest", "pw"), 0);

    struct Case {
        const char* name;
        const char* user;
        const char* passwd;
        bool adds;
    };
    ASSERT_EQ(supervisor.AddUser("owner", "owner-pw", display), ERR_OK);
    const Case cases[] = {{"unknown user", "nobody", "x", false},
                          {"wrong password", "owner", "wrong", false},
                          {"valid user", "owner", "owner-pw", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The request names the asking user; the new account is that user with the display name.
        ASSERT_EQ(WriteNode("appl.userAccount.user", CResourceValue(c.user)), ERR_OK);
        ASSERT_EQ(WriteNode("appl.userAccount.passwd", CResourceValue(c.passwd)), ERR_OK);
        ASSERT_EQ(WriteNode("appl.userAccount.displayName", CResourceValue(L"Guest")), ERR_OK);
        const unsigned written = WriteNode("appl.userAccount.addExternalUser", CResourceValue(true));
        EXPECT_EQ(written, c.adds ? ERR_OK : ERR_INTERRUPTED);
        EXPECT_FALSE(Node("appl.userAccount.allow").GetBool());  // consumed, or never given
        EXPECT_FALSE(Node("appl.userAccount.addExternalUser").GetBool());
    }
}

// Over the network an unauthenticated client may ask, but neither grant nor store accounts.
TEST_F(SupervisorAccountsTest, ANetworkClientCannotGrantOrStoreAccounts) {
    ASSERT_EQ(InitRoot(), ERR_OK);
    VREX::CTaskContainer* listener = CSupervisor().GetTask("tcpserver_root");
    ASSERT_NE(listener, nullptr);
    const auto port = static_cast<unsigned short>(listener->GetPort());
    listener->Release();
    VREX::CClientResourceTree client;
    ASSERT_EQ(client.Init("127.0.0.1", port, true), ERR_OK);
    VREX::supervisor_detail::OpenNode allow;
    ASSERT_EQ(client.OpenResource(CResourcePath("appl.userAccount.allow"), allow.out(), nullptr), ERR_OK);
    EXPECT_NE(allow.get()->Set(CResourceValue(true), VREX::CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
    VREX::supervisor_detail::OpenNode users;
    ASSERT_EQ(client.OpenResource(CResourcePath("appl.userAccount.users"), users.out(), nullptr), ERR_OK);
    VREX::supervisor_detail::OpenNode account;
    EXPECT_NE(users.get()->Create(account.out(), VREX::CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
    VREX::supervisor_detail::OpenNode passwd;
    ASSERT_EQ(client.OpenResource(CResourcePath("appl.userAccount.passwd"), passwd.out(), nullptr), ERR_OK);
    EXPECT_EQ(passwd.get()->Set(CResourceValue("asked"), VREX::CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
    CResourceValue readBack;
    EXPECT_NE(passwd.get()->Get(readBack, nullptr), ERR_OK);  // written, never read back by others
    EXPECT_FALSE(Node("appl.userAccount.allow").GetBool());
    EXPECT_TRUE(StoredUsers().empty());
}

// An account list whose new accounts cannot be stored once it has stored the first few: their
// creation is refused, or they lack the node for the age.
class FailingAccountList : public VREX::CResAddUser {
public:
    enum class Failure { creation, filling };
    explicit FailingAccountList(Failure failure, int goodStores = 0)
        : CResAddUser(CResourcePath("users")), failure_(failure), goodStores_(goodStores) {}
    unsigned int CreateImpl(VREX::CServerResource* instance) override {
        if (goodStores_-- > 0)
            return CResAddUser::CreateImpl(instance);
        if (failure_ == Failure::creation)
            return ERR_OUT_OF_MEMORY;
        for (const char* secret : {"user", "passwd"})
            VREX::supervisor_detail::AddNode(instance, new VREX::CObfuscatedStringResource(
                                                           secret, 0x80001000u, VREX::supervisor_detail::kAccountKey));
        VREX::supervisor_detail::AddNode(instance, new VREX::CServerResource("displayName",
                                                                            CResourceValue::VALUE_TYPE_UNICODE,
                                                                            0x80001000u));
        return ERR_OK;
    }

private:
    Failure failure_;
    int goodStores_;
};

// An account that cannot be stored would be live only until the next start: the addition
// reports the store's failure and leaves the user table and the list as they were.
TEST_F(SupervisorAccountsTest, AnAccountThatCannotBeStoredIsNotAddedAndTheFailureIsReported) {
    using Failure = FailingAccountList::Failure;
    struct Case {
        const char* name;
        Failure failure;
        bool inTableBefore;
        unsigned expected;
    };
    const Case cases[] = {{"creation refused", Failure::creation, false, ERR_OUT_OF_MEMORY},
                          {"filling fails", Failure::filling, false, ERR_RES_NO_SUCH_CHILD},
                          {"filling fails, account already live", Failure::filling, true, ERR_RES_NO_SUCH_CHILD}};
    wchar_t display[] = L"Someone";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        servertree_test::TestTree t;
        auto* list = t.Add(t.root(), new FailingAccountList(c.failure));
        servertree_test::Opened open(list);
        unsigned short uid = 6;
        unsigned short gid = 5;
        if (c.inTableBefore)
            ASSERT_EQ(add_user("kept", "pw", &uid, &gid), 1);
        EXPECT_EQ(VREX::supervisor_detail::AddUserTo(list, "kept", "pw", display), c.expected);
        EXPECT_EQ(is_valid_user("kept", "pw") != 0, c.inTableBefore);
        EXPECT_EQ(list->GetChildCount(), 0u);
        remove_user("kept", "pw");
    }
}

// With a full user table, an account that cannot be stored must not cost the account stored
// longest ago its place: the addition reports the store's failure, and the table and the list
// keep every account they had.
TEST_F(SupervisorAccountsTest, AFailedStoreWithAFullTableEvictsNobody) {
    using Failure = FailingAccountList::Failure;
    struct Case {
        const char* name;
        Failure failure;
        unsigned expected;
    };
    const Case cases[] = {{"creation refused", Failure::creation, ERR_OUT_OF_MEMORY},
                          {"filling fails", Failure::filling, ERR_RES_NO_SUCH_CHILD}};
    wchar_t display[] = L"Someone";
    const std::vector<std::string> full = {"user1", "user2", "user3", "user4", "user5"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        servertree_test::TestTree t;
        auto* list = t.Add(t.root(), new FailingAccountList(c.failure, static_cast<int>(full.size())));
        servertree_test::Opened open(list);
        for (const std::string& user : full)  // the five free slots of the user table
            ASSERT_EQ(VREX::supervisor_detail::AddUserTo(list, user.c_str(), "pw", display), ERR_OK) << user;
        ASSERT_EQ(UsersIn(list), full);

        EXPECT_EQ(VREX::supervisor_detail::AddUserTo(list, "newcomer", "pw", display), c.expected);
        EXPECT_EQ(UsersIn(list), full);
        for (const std::string& user : full)
            EXPECT_NE(is_valid_user(user.c_str(), "pw"), 0) << user;
        EXPECT_EQ(is_valid_user("newcomer", "pw"), 0);
        for (const std::string& user : full)
            remove_user(user.c_str(), "pw");
    }
}

// An account list that notes the attribute word of "appl" while it stores an account.
class WatchedAccountList : public VREX::CResAddUser {
public:
    WatchedAccountList(VREX::CServerResource* appl, unsigned& seen)
        : CResAddUser(CResourcePath("users")), appl_(appl), seen_(seen) {}
    unsigned int CreateImpl(VREX::CServerResource* instance) override {
        seen_ = appl_->GetAttr();
        return CResAddUser::CreateImpl(instance);
    }

private:
    VREX::CServerResource* appl_;
    unsigned& seen_;
};

// The list is made from its path alone and finds "appl" above it: the node is persistent while
// an account is stored, and has its own word back afterwards. A list with no node two levels
// above it marks nothing.
TEST_F(SupervisorAccountsTest, TheListFindsTheApplNodeAboveItAndMarksItWhileItStores) {
    static_assert(std::is_constructible_v<VREX::CResAddUser, const CResourcePath&>);
    static_assert(!std::is_constructible_v<VREX::CResAddUser, const CResourcePath&, VREX::CServerResource*>);
    servertree_test::TestTree t;
    VREX::CServerResource* appl = t.Entry(t.root(), "appl", 0x00000333u);
    VREX::CServerResource* userAccount = t.Entry(appl, "userAccount");
    const unsigned applAttr = appl->GetAttr();
    ASSERT_EQ(applAttr & VREX::CResource::RES_ATTR_PERSISTENT, 0u);
    unsigned seen = 0;
    auto* list = static_cast<WatchedAccountList*>(t.Add(userAccount, new WatchedAccountList(appl, seen)));
    wchar_t display[] = L"Someone";
    {
        servertree_test::Opened open(list);
        ASSERT_EQ(VREX::supervisor_detail::AddUserTo(list, "watched", "pw", display), ERR_OK);
    }
    EXPECT_EQ(seen, applAttr | VREX::CResource::RES_ATTR_PERSISTENT);
    EXPECT_EQ(appl->GetAttr(), applAttr);
    EXPECT_EQ(list->MakeApplPersistent(), applAttr);  // the list itself need not be open
    EXPECT_EQ(appl->GetAttr(), applAttr | VREX::CResource::RES_ATTR_PERSISTENT);
    list->RestoreAppl(applAttr);
    EXPECT_EQ(appl->GetAttr(), applAttr);
    remove_user("watched", "pw");

    servertree_test::TestTree flat;
    auto* alone = static_cast<VREX::CResAddUser*>(flat.Add(flat.root(), new VREX::CResAddUser(CResourcePath("users"))));
    const unsigned rootAttr = flat.root()->GetAttr();
    EXPECT_EQ(alone->MakeApplPersistent(), 0u);
    EXPECT_EQ(flat.root()->GetAttr(), rootAttr);
}

// A stored account that is not in the user table frees no slot when it is evicted: the next
// oldest goes too, until the table takes the new account.
TEST_F(SupervisorAccountsTest, EvictionGoesOnUntilTheTableTakesTheNewAccount) {
    servertree_test::TestTree t;
    auto* list = t.Add(t.root(), new VREX::CResAddUser(CResourcePath("users")));
    servertree_test::Opened open(list);
    wchar_t display[] = L"Someone";
    ASSERT_EQ(VREX::supervisor_detail::AddUserTo(list, "stored-only", "pw", display), ERR_OK);
    ASSERT_EQ(remove_user("stored-only", "pw"), 1);
    for (const char* user : {"user1", "user2", "user3", "user4", "user5"})
        ASSERT_EQ(VREX::supervisor_detail::AddUserTo(list, user, "pw", display), ERR_OK) << user;
    EXPECT_EQ(VREX::supervisor_detail::AddUserTo(list, "newcomer", "pw", display), ERR_OK);
    EXPECT_EQ(UsersIn(list), (std::vector<std::string>{"user2", "user3", "user4", "user5", "newcomer"}));
    EXPECT_EQ(is_valid_user("user1", "pw"), 0);
    EXPECT_NE(is_valid_user("newcomer", "pw"), 0);
}

double StoredAge(const char* user);

// Every stored account is listed again after a restart; only the complete ones go back into the
// user table.
TEST_F(SupervisorAccountsTest, StoredAccountsStayListedAndComeBackUnlessTheirDisplayNameIsEmpty) {
    const std::string text = ".appl entry\r\n.appl.userAccount entry\r\n.appl.userAccount.users entry\r\n"
                             ".appl.userAccount.users.0 index\r\n"
                             ".appl.userAccount.users.0.user text \"" + Scrambled("kept") + "\"\r\n"
                             ".appl.userAccount.users.0.passwd text \"" + Scrambled("kept-pw") + "\"\r\n"
                             ".appl.userAccount.users.0.displayName unicode \"Kept\"\r\n"
                             ".appl.userAccount.users.0.age double 10\r\n"
                             ".appl.userAccount.users.1 index\r\n"
                             ".appl.userAccount.users.1.user text \"" + Scrambled("nameless") + "\"\r\n"
                             ".appl.userAccount.users.1.passwd text \"" + Scrambled("nameless-pw") + "\"\r\n"
                             ".appl.userAccount.users.1.displayName unicode \"\"\r\n"
                             ".appl.userAccount.users.1.age double 20\r\n";
    WriteRsc(Journal() / "default.rsc", text);
    ASSERT_EQ(InitRoot(), ERR_OK);
    EXPECT_NE(is_valid_user("kept", "kept-pw"), 0);
    EXPECT_EQ(is_valid_user("nameless", "nameless-pw"), 0);
    EXPECT_EQ(StoredUsers(), (std::vector<std::string>{"kept", "nameless"}));
    EXPECT_EQ(StoredAge("nameless"), 20.0);
}

// The "age" of the stored account of that user; -1 when there is none.
double StoredAge(const char* user) {
    VREX::CResourceTree* tree = CSupervisor().GetLocalResourceTree();
    VREX::supervisor_detail::OpenNode list;
    if (tree == nullptr || tree->OpenResource(CResourcePath("appl.userAccount.users"), list.out(), nullptr) != ERR_OK)
        return -1;
    VREX::supervisor_detail::OpenNode instance;
    list.get()->OpenChild(VREX::CResource::CHILD_FIRST, instance.out(), nullptr);
    while (instance.get() != nullptr) {
        if (VREX::supervisor_detail::DeobfuscatedChild(instance.get(), "user") == user)
            return VREX::supervisor_detail::ReadDouble(instance.get(), "age");
        VREX::supervisor_detail::OpenNode next;
        if (instance.get()->Iterate(next.out(), nullptr) != ERR_OK)
            break;
        std::swap(*instance.out(), *next.out());
    }
    return -1;
}

double WallClockMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Ages are wall-clock milliseconds, so that accounts stored before a restart keep their place
// among the ones stored after it (a monotonic clock starts again at every boot); a new age is
// also above every stored one, so that a clock set back cannot make a new account the oldest.
TEST_F(SupervisorAccountsTest, AnAccountsAgeIsWallClockTimeAboveEveryStoredAge) {
    ASSERT_EQ(InitRoot(), ERR_OK);
    CSupervisor supervisor;
    wchar_t display[] = L"Someone";
    const double before = WallClockMs();
    ASSERT_EQ(supervisor.AddUser("first", "pw", display), ERR_OK);
    const double after = WallClockMs();
    EXPECT_GE(StoredAge("first"), std::floor(before));
    EXPECT_LE(StoredAge("first"), after + 1.0);

    // A stored age ahead of the clock (it was set back since): the next account comes after it.
    VREX::CResourceTree* tree = supervisor.GetLocalResourceTree();
    VREX::supervisor_detail::OpenNode age;
    ASSERT_EQ(tree->OpenResource(CResourcePath("appl.userAccount.users.0.age"), age.out(), nullptr), ERR_OK);
    const double ahead = after + 3600.0 * 1000.0;
    ASSERT_EQ(age.get()->Set(CResourceValue(ahead), VREX::CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
    ASSERT_EQ(supervisor.AddUser("second", "pw", display), ERR_OK);
    EXPECT_EQ(StoredAge("second"), ahead + 1.0);
}

// A deletion of an account that the tree refuses (someone else holds the account's node open)
// leaves the account in the user table and the "appl" node's attribute word as it was; once
// the holder lets go, the same deletion removes the account. The list of accounts is held open
// by the deleting code (as the supervisor's own eviction does), or not (as by a deletion over
// the network, which opens only the account's node).
TEST_F(SupervisorAccountsTest, ARefusedDeletionKeepsTheAccountAndTheApplWord) {
    ASSERT_EQ(InitRoot(), ERR_OK);
    CSupervisor supervisor;
    VREX::supervisor_detail::ScopedIdentity root(0);
    VREX::CResourceTree* tree = supervisor.GetLocalResourceTree();
    VREX::supervisor_detail::OpenNode appl;
    ASSERT_EQ(tree->OpenResource(CResourcePath("appl"), appl.out(), nullptr), ERR_OK);
    const unsigned applAttr = appl.get()->GetAttr();
    for (const bool listOpen : {true, false}) {
        SCOPED_TRACE(listOpen ? "list open" : "list closed");
        const std::string user = listOpen ? "held" : "loose";
        wchar_t display[] = L"Someone";
        ASSERT_EQ(supervisor.AddUser(user.c_str(), "pw", display), ERR_OK);
        VREX::supervisor_detail::OpenNode list;
        if (listOpen)
            ASSERT_EQ(tree->OpenResource(CResourcePath("appl.userAccount.users"), list.out(), nullptr), ERR_OK);
        VREX::CResource* holder = nullptr;
        VREX::CResource* account = nullptr;
        ASSERT_EQ(tree->OpenResource(CResourcePath("appl.userAccount.users.0"), &holder, nullptr), ERR_OK);
        ASSERT_EQ(tree->OpenResource(CResourcePath("appl.userAccount.users.0"), &account, nullptr), ERR_OK);

        EXPECT_EQ(account->Delete(VREX::CResource::RES_WAIT_NONE, 0, nullptr), ERR_RES_NOT_CLOSED);
        EXPECT_NE(is_valid_user(user.c_str(), "pw"), 0);
        EXPECT_EQ(appl.get()->GetAttr(), applAttr);
        EXPECT_EQ(StoredUsers(), std::vector<std::string>{user});

        holder->Close();
        ASSERT_EQ(account->Delete(VREX::CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
        account->Close();
        delete static_cast<VREX::CServerResource*>(account);
        EXPECT_EQ(is_valid_user(user.c_str(), "pw"), 0);
        EXPECT_EQ(appl.get()->GetAttr(), applAttr);
        EXPECT_TRUE(StoredUsers().empty());
    }
}

// With debug output on, nothing that is logged or dumped carries a password in clear.
TEST_F(SupervisorAccountsTest, NoClearPasswordReachesTheLogOrADump) {
    CSupervisor supervisor;
    supervisor.SetDebug(true);
    ASSERT_EQ(InitRoot(), ERR_OK);
    wchar_t display[] = L"Secretive";
    const char* secret = "Pa55-in-clear";
    ASSERT_EQ(supervisor.AddUser("secretive", secret, display), ERR_OK);
    ASSERT_EQ(WriteNode("appl.userAccount.user", CResourceValue("secretive")), ERR_OK);
    ASSERT_EQ(WriteNode("appl.userAccount.passwd", CResourceValue(secret)), ERR_OK);
    WriteNode("appl.userAccount.addExternalUser", CResourceValue(true));
    ASSERT_EQ(WriteNode("dump.forcePersistent", CResourceValue(true)), ERR_OK);  // every node
    ASSERT_EQ(WriteNode("dump.commit", CResourceValue(true)), ERR_OK);
    const fs::path dump = fs::path(getHiddenTmpPath()) / "servicemode" / "appcore.d" / "factory.d" / "factory.rsc";
    ASSERT_TRUE(fs::exists(dump));
    EXPECT_EQ(ReadFile(dump).find(secret), std::string::npos);
    EXPECT_NE(ReadFile(dump).find(Scrambled(secret)), std::string::npos);  // stored, obfuscated
    for (const auto& line : SysLogCapture::texts()) {
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
        EXPECT_EQ(line.find(Scrambled(secret)), std::string::npos) << line;
    }
    supervisor.SetDebug(false);
}

}  // namespace
