#include "history/StationIdentity.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

TEST(StationIdentity, StationNameTakesTheFirstGivenOfOptionIniHost) {
    struct Case {
        const char *option, *ini, *host, *expected;
    };
    for (const Case& c : {Case{"line-3", "bench", "host", "line-3"},
                          Case{"", "bench", "host", "bench"}, Case{"", "", "host", "host"}})
        EXPECT_EQ(ChooseStationName(c.option, c.ini, c.host), c.expected) << c.expected;
}

TEST(StationIdentity, StationNameReadsTheStationSectionOfSettingIni) {
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    struct Case {
        const char* ini; // nullptr: no Setting.ini in the folder
        const char* option;
        std::string expected;
    };
    for (const Case& c :
         {Case{"[Station]\nName = \"Line 2\"\n", "", "Line 2"},
          Case{"[station]\nname=bench\n", "cli", "cli"}, Case{"[Station]\nName=\n", "", host},
          Case{"[Other]\nName=x\n", "", host}}) {
        qvtest::TempProgramDir folder;
        folder.write("Setting.ini", c.ini);
        EXPECT_EQ(StationName(c.option, folder.path()), c.expected) << c.ini;
    }
}

TEST(StationIdentity, OperatorIsTheRealLoginNameElseTheOption) {
    struct Case {
        const char* sudoUser;
        bool root;
        const char *account, *option, *expected;
    };
    for (const Case& c : {
             Case{"alice", true, "root", "", "alice"}, // run through sudo
             Case{"alice", false, "bob", "", "bob"},   // SUDO_USER left in a user's shell
             Case{"", true, "root", "carol", "root"},  // root itself
             Case{"", false, "bob", "carol", "bob"},   //
             Case{"", false, "", "carol", "carol"},    // no account name: the option
             Case{"", false, "", "", ""},              //
         })
        EXPECT_EQ(ChooseOperatorName(c.sudoUser, c.root, c.account, c.option), c.expected)
            << c.sudoUser << "/" << c.account << "/" << c.option;
}

TEST(StationIdentity, OperatorOfThisProcessFollowsSudoUser) {
    const char* saved = std::getenv("SUDO_USER");
    const std::string savedText = saved ? saved : "";
    ::setenv("SUDO_USER", "someone", 1);
    const std::string name = OperatorName("fallback");
    if (saved)
        ::setenv("SUDO_USER", savedText.c_str(), 1);
    else
        ::unsetenv("SUDO_USER");
    if (::getuid() == 0)
        EXPECT_EQ(name, "someone");
    else
        EXPECT_NE(name, "someone");
    EXPECT_FALSE(name.empty());
}
