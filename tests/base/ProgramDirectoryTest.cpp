/*
 * Tests how the program picks its working and resource folders, prepares the working folder and
 * finds resource files. ResolveProgramFolders is given the executable's folder, --home,
 * XDG_DATA_HOME, the user's home and a path from bin/ to the share folder, and the table fixes
 * which wins. PrepareWorkingFolder cases check modes, reuse of existing folders and refusal of
 * files or links in a folder's place. FindResourceFile cases show the operator's copies in the
 * working folder overriding the shipped ones file by file; FoldersRestore resets the process-wide
 * folders after tests that change them.
 */
#include "base/ProgramDirectory.h"

#include "base/Language.h"
#include "base/Settings.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Relative to bin/: usr/bin/ joined with it leads to the usr/share/quorvantix/ a Prefix makes.
const char* kRelative = "../share/quorvantix";

// lstat reports a link itself, not its target; 0 for a missing path, else the permission bits with
// setuid, setgid and sticky.
unsigned ModeOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// A prefix with bin/ and, when asked, share/quorvantix/ below a scratch folder.
struct Prefix {
    qvtest::TempProgramDir root;
    std::string bin() const { return root.path() + "usr/bin/"; }
    std::string share() const { return root.path() + "usr/share/quorvantix/"; }
    // A Setting.ini beside the executable makes a build folder even with a share folder present;
    // share alone makes an installed layout.
    explicit Prefix(bool withShare, bool settingsBesideExe = false) {
        std::filesystem::create_directories(bin());
        if (withShare)
            root.write("usr/share/quorvantix/Setting.ini", "[Font]\n");
        if (settingsBesideExe)
            root.write("usr/bin/Setting.ini", "[Font]\n");
    }
};

// Restores the process's folders after a test that sets them.
struct FoldersRestore {
    ~FoldersRestore() { SetProgramDirectory(qvtest::BinDir()); }
};

} // namespace

TEST(ResolveProgramFolders, ChoosesOneFolderOrTheInstalledPair) {
    // The installed layout picks its working folder from --home, else an absolute XDG_DATA_HOME
    // plus quorvantix/, else the home's .local/share/quorvantix/; an empty --home counts as none.
    struct Case {
        const char* what;
        bool share, settingsBesideExe;
        const char* home;
        const char* xdg;
        const char* userHome;
        bool installed;
        const char* working; // "" = the executable's folder; relative = below the scratch root
    } cases[] = {
        {"build folder", false, true, nullptr, "/x", "/h", false, ""},
        {"build folder beside a share folder", true, true, nullptr, "/x", "/h", false, ""},
        {"neither resources nor share folder", false, false, nullptr, "/x", "/h", false, ""},
        {"--home wins over the installed layout", true, false, "/srv/qv", "/x", "/h", false,
         "/srv/qv/"},
        {"installed, XDG_DATA_HOME", true, false, nullptr, "/x/data", "/h", true,
         "/x/data/quorvantix/"},
        {"installed, XDG_DATA_HOME with slash", true, false, nullptr, "/x/data/", "/h", true,
         "/x/data/quorvantix/"},
        {"installed, no XDG_DATA_HOME", true, false, nullptr, nullptr, "/home/op", true,
         "/home/op/.local/share/quorvantix/"},
        {"installed, empty XDG_DATA_HOME", true, false, nullptr, "", "/home/op", true,
         "/home/op/.local/share/quorvantix/"},
        {"installed, relative XDG_DATA_HOME ignored", true, false, nullptr, "rel/data", "/home/op",
         true, "/home/op/.local/share/quorvantix/"},
        {"installed, empty --home is none", true, false, "", "/x", "/h", true, "/x/quorvantix/"},
    };
    for (const Case& c : cases) {
        Prefix prefix(c.share, c.settingsBesideExe);
        const ProgramFolders f =
            ResolveProgramFolders(prefix.bin(), c.home, c.xdg, c.userHome, kRelative);
        EXPECT_EQ(f.installed, c.installed) << c.what;
        // An empty expected value stands for the executable's own folder.
        const std::string working = *c.working ? c.working : prefix.bin();
        EXPECT_EQ(f.working, working) << c.what;
        // Installed, resources come from share while working is elsewhere; otherwise one folder
        // serves both.
        if (c.installed)
            EXPECT_EQ(f.resources, prefix.share()) << c.what;
        else
            EXPECT_EQ(f.resources, f.working) << c.what;
    }
}

TEST(PrepareWorkingFolder, MakesPrivateFoldersAndKeepsExistingOnes) {
    qvtest::TempProgramDir scratch;
    // Under umask 022 new folders would be 0755; expecting 0700 shows the folders are made
    // owner-only whatever the umask.
    const mode_t old = ::umask(022);
    const std::string dir = scratch.path() + "data/deeper/quorvantix/";
    std::string error;
    EXPECT_TRUE(PrepareWorkingFolder(dir, error)) << error;
    for (const char* sub : {"", "ModifyXml", "ModifyExcel", "Log"})
        EXPECT_EQ(ModeOf(dir + sub), 0700u) << sub;
    // A missing parent folder is made owner-only too.
    EXPECT_EQ(ModeOf(scratch.path() + "data"), 0700u); // a missing parent too

    // A second start changes nothing, and an operator's own mode stays.
    ::chmod((dir + "Log").c_str(), 0750);
    scratch.write("data/deeper/quorvantix/Log/keep.txt", "x");
    EXPECT_TRUE(PrepareWorkingFolder(dir, error)) << error;
    // An existing folder keeps the mode it has and its files stay.
    EXPECT_EQ(ModeOf(dir + "Log"), 0750u);
    EXPECT_EQ(scratch.read("data/deeper/quorvantix/Log/keep.txt"), "x");
    ::umask(old);
}

TEST(PrepareWorkingFolder, RefusesAFileWhereAFolderBelongs) {
    qvtest::TempProgramDir scratch;
    // First the working folder itself is a file, then one of its subfolders; each refusal names
    // the blocked path.
    for (const char* blocked : {"quorvantix", "quorvantix/ModifyExcel"}) {
        std::filesystem::remove_all(scratch.path() + "quorvantix");
        // Only the subfolder case needs its parent to exist.
        if (std::string(blocked) != "quorvantix")
            std::filesystem::create_directories(scratch.path() + "quorvantix");
        scratch.write(blocked, "not a folder");
        std::string error;
        EXPECT_FALSE(PrepareWorkingFolder(scratch.path() + "quorvantix/", error)) << blocked;
        EXPECT_NE(error.find(scratch.path() + blocked), std::string::npos) << error;
        EXPECT_NE(error.find("not a folder"), std::string::npos) << error;
    }
}

TEST(PrepareWorkingFolder, RefusesALinkWhereAWorkingFolderBelongs) {
    qvtest::TempProgramDir scratch;
    std::filesystem::create_directories(scratch.path() + "elsewhere");
    std::filesystem::create_directories(scratch.path() + "real");
    // The folder itself may be reached through a link; its own folders never are.
    ASSERT_EQ(::symlink((scratch.path() + "real").c_str(), (scratch.path() + "home").c_str()), 0);
    for (const char* sub : {"ModifyXml", "ModifyExcel", "Log"}) {
        SCOPED_TRACE(sub);
        // real is made anew each round so only one link is present at a time.
        std::filesystem::remove_all(scratch.path() + "real");
        std::filesystem::create_directories(scratch.path() + "real");
        const std::string at = scratch.path() + "home/" + sub;
        ASSERT_EQ(::symlink((scratch.path() + "elsewhere").c_str(), at.c_str()), 0);
        std::string error;
        EXPECT_FALSE(PrepareWorkingFolder(scratch.path() + "home/", error));
        EXPECT_NE(error.find(at), std::string::npos) << error;
        EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
        // Nothing was written through the link into its target.
        EXPECT_TRUE(std::filesystem::is_empty(scratch.path() + "elsewhere"));
    }
}

TEST(FindResourceFile, TheOperatorsOwnFilesOverrideTheShippedOnes) {
    FoldersRestore restore;
    qvtest::TempProgramDir other; // each of these sets itself as the program folder
    qvtest::TempProgramDir working;
    qvtest::TempProgramDir shipped;
    // Working and shipped folders differ, and the layout is marked installed.
    SetProgramFolders(ProgramFolders{working.path(), shipped.path(), true});
    shipped.write("Setting.ini", "[Font]\nFontName=Shipped\n");
    shipped.write("Languages/Language.ini", "[LCID]\n1031=German\n");
    shipped.write("Languages/German.lng", "[ProgramOutStr]\nsearch=Suchen\nclose=Zu\n");
    // The locale is set so InitLanguage is expected to choose the German file.
    setenv("LC_ALL", "de_DE.UTF-8", 1);

    AppSettings s;
    LoadSettings(s, GetProgramDirectory());
    EXPECT_EQ(s.fontName, "Shipped");
    InitLanguage(GetProgramDirectory());
    EXPECT_EQ(TranslateText(std::string("Search")), "Suchen");
    EXPECT_EQ(GetSettingString(GetProgramDirectory(), "Font", "FontName", "d"), "Shipped");

    // The operator's copies in the working folder win, file by file.
    working.write("Setting.ini", "[Font]\nFontName=Mine\n");
    working.write("Languages/German.lng", "[ProgramOutStr]\nsearch=Finden\n");
    LoadSettings(s, GetProgramDirectory());
    EXPECT_EQ(s.fontName, "Mine");
    EXPECT_EQ(GetSettingString(GetProgramDirectory(), "Font", "FontName", "d"), "Mine");
    InitLanguage(GetProgramDirectory());
    EXPECT_EQ(TranslateText(std::string("Search")), "Finden");
    // A key missing from the operator's file is not taken from the shipped one: the operator's
    // file replaces it whole.
    EXPECT_EQ(TranslateText(std::string("Close")), "Close"); // not in the operator's file

    // A folder in place of the file is no override.
    std::filesystem::remove(working.path() + "Setting.ini");
    // A folder named Setting.ini is passed over, and the shipped file is read.
    std::filesystem::create_directories(working.path() + "Setting.ini");
    LoadSettings(s, GetProgramDirectory());
    EXPECT_EQ(s.fontName, "Shipped");

    // Any other folder is read as given, without the shipped fallback.
    LoadSettings(s, other.path());
    // other has no Setting.ini and no shipped fallback, so the default font is read.
    EXPECT_EQ(s.fontName, "Arial");
    // The locale and language are reset so later tests do not run in German.
    unsetenv("LC_ALL");
    InitLanguage(other.path());
}

TEST(SetProgramDirectory, KeepsEverythingInOneFolder) {
    FoldersRestore restore;
    qvtest::TempProgramDir dir;
    // The missing trailing '/' is added, and resources share the one folder.
    SetProgramDirectory(dir.path().substr(0, dir.path().size() - 1)); // no trailing '/'
    EXPECT_EQ(GetProgramDirectory(), dir.path());
    EXPECT_EQ(GetResourceDirectory(), dir.path());
    EXPECT_EQ(FindResourceFile(dir.path(), "Setting.ini"), dir.path() + "Setting.ini");
}

namespace {
// The build lays out the working folders of its program folder as the
// program makes them: owner only.
TEST(ProgramFolder, TheBuildsWorkingFoldersAreOwnerOnly) {
    // Each working folder in the build's program folder is owner-only.
    for (const char* sub : {"Log", "ModifyXml", "ModifyExcel"})
        EXPECT_EQ(ModeOf(qvtest::BinDir() + sub), 0700u) << sub;
}
} // namespace
