/*
 * Decides once, under one mutex, which folder holds the program's writable files and which holds
 * its shipped resources, then hands out copies of them. The first getter or FindResourceFile call
 * resolves both from QUORVANTIX_HOME, the executable's folder read from /proc/self/exe, and the
 * XDG and HOME variables. An installed layout also gets its working folder and subfolders made.
 * SetProgramDirectory and SetProgramFolders overwrite the cached pair and mark it resolved, so if
 * either is called before any getter, the environment is never read.
 */
#include "base/ProgramDirectory.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef QV_RELATIVE_RESOURCE_DIR
#define QV_RELATIVE_RESOURCE_DIR "../share/quorvantix"
#endif

namespace {
// g_lock guards g_resolved and g_folders; ResolveOnce and every read or write of the pair run
// under it.
std::mutex g_lock;
bool g_resolved = false;
ProgramFolders g_folders;

std::string WithSlash(std::string dir) {
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}

std::string ExecutableFolder() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return "./";
    return WithSlash(exe.parent_path().string());
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The user's home from the environment, else from the password database.
std::string UserHome(const char* userHome) {
    // A HOME that is not absolute is ignored and the password entry of the real user is tried
    // next; '/' is the last resort, which gives /.local/share/ as the data home.
    if (userHome && userHome[0] == '/')
        return userHome;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
        return pw->pw_dir;
    return "/";
}

bool IsLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Makes one folder 0700 unless it exists; an existing one must be a folder.
// A symbolic link to one is followed only for the parents (followLink): the
// program's own folders are never reached through a link.
bool MakeFolder(const std::string& path, bool followLink, std::string& error) {
    // mkdir does not follow a final symbolic link, so a link also yields EEXIST. For the program's
    // own subfolders, lstat then refuses it; for parents, the stat in IsFolder follows it.
    if (::mkdir(path.c_str(), 0700) == 0)
        return true;
    const int made = errno;
    if (made == EEXIST && !followLink && IsLink(path)) {
        error = "cannot use the working folder " + path + ": it is a symbolic link";
        return false;
    }
    if (made == EEXIST && IsFolder(path))
        return true;
    error = "cannot make the working folder " + path + ": " +
            (made == EEXIST ? std::string("exists and is not a folder") : std::strerror(made));
    return false;
}

void ResolveOnce() {
    // Callers hold g_lock. The flag is set before resolving, so a failed PrepareWorkingFolder is
    // printed once and never retried.
    if (g_resolved)
        return;
    g_resolved = true;
    g_folders = ResolveProgramFolders(ExecutableFolder(), std::getenv("QUORVANTIX_HOME"),
                                      std::getenv("XDG_DATA_HOME"), std::getenv("HOME"),
                                      QV_RELATIVE_RESOURCE_DIR);
    if (g_folders.installed) {
        std::string error;
        // Only the installed layout needs folders made; on failure the message is printed and the
        // chosen folders are still used.
        if (!PrepareWorkingFolder(g_folders.working, error))
            std::fprintf(stderr, "quorvantix: %s\n", error.c_str());
    }
}
} // namespace

ProgramFolders ResolveProgramFolders(const std::string& exeDir, const char* homeDir,
                                     const char* xdgDataHome, const char* userHome,
                                     const std::string& relativeResources) {
    ProgramFolders f;
    // An empty homeDir counts as none and falls through to the executable's layout.
    if (homeDir && *homeDir) {
        f.working = f.resources = WithSlash(homeDir);
        return f;
    }
    const std::string exe = WithSlash(exeDir);
    const std::string shared = WithSlash(exe + relativeResources);
    // A build folder carries its resources beside the programs.
    if (IsRegularFile(exe + "Setting.ini") || !IsFolder(shared)) {
        // A Setting.ini beside the executable wins even when the share folder exists; both folders
        // are then the executable's.
        f.working = f.resources = exe;
        return f;
    }
    f.installed = true;
    // lexically_normal folds the '..': exe /opt/qv/bin/ with ../share/quorvantix gives resources
    // /opt/qv/share/quorvantix/.
    f.resources = WithSlash(std::filesystem::path(shared).lexically_normal().string());
    // The base folder of user data files must be absolute; anything else is ignored.
    const std::string dataHome = (xdgDataHome && xdgDataHome[0] == '/')
                                     ? WithSlash(xdgDataHome)
                                     : WithSlash(UserHome(userHome)) + ".local/share/";
    f.working = dataHome + "quorvantix/";
    return f;
}

bool PrepareWorkingFolder(const std::string& dir, std::string& error) {
    const std::filesystem::path folder = std::filesystem::path(dir).lexically_normal();
    // Parents first, each made 0700 when missing.
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        const std::string text = partial.string();
        // Iterating an absolute path yields '/' first, and a trailing slash yields an empty last
        // element; both are skipped. Parts that are already folders are skipped as well, links to
        // folders included, since stat follows them.
        if (part.empty() || text == "/" || IsFolder(text))
            continue;
        if (!MakeFolder(text, true, error))
            return false;
    }
    for (const char* sub : {"ModifyXml", "ModifyExcel", "Log"}) {
        // These three are made with followLink false, so a link in place of any of them fails the
        // whole preparation.
        if (!MakeFolder(WithSlash(folder.string()) + sub, false, error))
            return false;
    }
    return true;
}

std::string GetProgramDirectory() {
    std::lock_guard<std::mutex> guard(g_lock);
    ResolveOnce();
    return g_folders.working;
}

std::string GetResourceDirectory() {
    std::lock_guard<std::mutex> guard(g_lock);
    ResolveOnce();
    return g_folders.resources;
}

std::string GetExecutableDirectory() {
    return ExecutableFolder();
}

void SetProgramDirectory(const std::string& dir) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_resolved = true;
    // Marking the pair resolved means the environment is never consulted and nothing is created
    // for it.
    g_folders = ProgramFolders{WithSlash(dir), WithSlash(dir), false};
}

void SetProgramFolders(const ProgramFolders& folders) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_resolved = true;
    g_folders =
        ProgramFolders{WithSlash(folders.working), WithSlash(folders.resources), folders.installed};
}

std::string FindResourceFile(const std::string& workingDir, const std::string& relative) {
    ProgramFolders folders;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        ResolveOnce();
        folders = g_folders;
    }
    // For another folder, or when one folder serves both roles, the path below workingDir is
    // returned whether or not it exists. The comparison adds '/' first, so /x and /x/ match.
    if (WithSlash(workingDir) != folders.working || folders.working == folders.resources)
        return workingDir + relative;
    const std::string own = folders.working + relative;
    // The working copy overrides only when it is a regular file; otherwise the resource path is
    // returned even if that file is missing too.
    return IsRegularFile(own) ? own : folders.resources + relative;
}
