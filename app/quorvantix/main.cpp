// quorvantix: the desktop program.

#include "DemoSegment.h"
#include "base/FolderTrust.h"
#include "base/MessageSeam.h"
#include "base/OperationLog.h"
#include "base/ProgramDirectory.h"
#include "base/Settings.h"
#include "base/Startup.h"
#include "history/StationIdentity.h"
#include "link/AcTransmitManage.h"
#include "records/CSqlManagement.h"
#include "screens/OperatorPages.h"
#include "screens/ScreenSeams.h"
#include "screens/WidgetMessageSink.h"
#include "shell/MainWindow.h"
#include "station/StationHistory.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace {

constexpr const char* kHelpText =
    "Usage: quorvantix [--home DIR] [--demo [N]] [Qt options]\n"
    "       quorvantix --help | --version\n\n"
    "The desktop program: search a segment, choose devices, push configurations and logos.\n\n"
    "Options:\n"
    "  --home DIR    use DIR as the program folder (default: QUORVANTIX_HOME, else the\n"
    "                executable's folder)\n"
    "  --demo [N]    emulate N devices (default 8) on a veth pair in a namespace of its own\n"
    "                (needs root); pick its near end, qvd<pid>n, in the network-card chooser\n"
    "  -h, --help    show this text and exit\n"
    "  --version     print the version text and exit\n"
    "Other options go to Qt (for instance -platform offscreen).\n\n"
    "Exit codes: 0 closed normally, 1 the demo segment could not be made, 2 usage error.\n";

// The station's provisioning history, history.db in the program folder; null
// (the program runs without one) when it cannot be opened.
std::unique_ptr<StationHistory> OpenStationHistory() {
    const std::string dir = GetProgramDirectory();
    auto history = std::make_unique<StationHistory>(
        dir, StationHistory::Identity{StationName("", dir), OperatorName(""), BuildVersionText()},
        SharedHistoryUrl("", dir));
    if (history->IsOpen())
        return history;
    QV_DIAGNOSTIC(1, "the history %shistory.db cannot be opened: %s", dir.c_str(),
                  history->OpenError().c_str());
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    // Answered before anything starts: no lock, no folder, no window.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelpText, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s\n", BuildVersionText().c_str());
            return 0;
        }
        if (std::strcmp(argv[i], "--") == 0)
            break;
    }
    // Every file and folder the program makes is its operator's alone.
    ::umask(077);
    // The demo segment outlives the main window and is removed on the way out.
    DemoSegment demo;
    if (!demo.TakeArguments(argc, argv))
        return 2;
    const StartupArguments parsed =
        ParseStartupArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "quorvantix: %s\n", parsed.error.c_str());
        return 2;
    }
    if (parsed.home)
        SetProgramDirectory(*parsed.home);
    if (const std::string refusal = ProgramFolderRefusal(GetProgramDirectory()); !refusal.empty()) {
        std::fprintf(stderr, "quorvantix: %s\n", refusal.c_str());
        QApplication app(argc, argv);
        WidgetMessageSink boxes;
        MessageSink* previous = SetMessageSink(&boxes);
        ShowMessage(refusal, MessageIcon::Exclamation);
        SetMessageSink(previous);
        return 2;
    }

    if (demo.Requested()) {
        if (!demo.Start(GetExecutableDirectory()))
            return 1;
        SetPreferredAdapter(demo.NearEnd());
    }

    StartupHooks hooks;
    FillShellStartupHooks(hooks);
    hooks.obtainTransmitManager = [] { return AcTransmitManage::GetInstance(); };
    SetMainWindowPageFactory(MakeOperatorPage);
    hooks.obtainRecordStore = [] { return CSqlManagement::GetInstance(); };
    hooks.runMainWindow = [&argc, argv, &demo] {
        // The Qt application object lives exactly as long as the main window's loop,
        // so every window is gone before the singletons are destroyed at exit.
        QApplication app(argc, argv);
        // The window's class (X11 WM_CLASS, Wayland app id) names the installed
        // quorvantix.desktop, so the desktop shows the window under its entry.
        QApplication::setApplicationName(QStringLiteral("quorvantix"));
        QApplication::setDesktopFileName(QStringLiteral("quorvantix"));
        if (demo.Requested())
            DemoSegment::QuitOnSignals(app);
        InstallQtTranslations(app);
        WidgetMessageSink boxes;
        MessageSink* previous = SetMessageSink(&boxes);
        // Opened once the single-instance guard is held, closed (what is
        // queued committed) after the last window.
        const std::unique_ptr<StationHistory> history = OpenStationHistory();
        StationHistory* previousHistory = history ? SetStationHistory(history.get()) : nullptr;
        const int code = RunMainWindow(app);
        if (history)
            SetStationHistory(previousHistory);
        SetMessageSink(previous);
        return code;
    };
    const int code = RunStartupSequence(hooks);
    if (demo.Requested()) {
        // Stop capturing on the near end before it goes.
        AcTransmitManage::GetInstance()->Stop();
        demo.Stop();
    }
    return code;
}
