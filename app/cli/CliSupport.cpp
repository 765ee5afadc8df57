/*
 * Helpers shared by the command line: count parsing, JSON output, input and output file checks,
 * stop signals, adapter selection, the timed search loop and the offscreen GUI start for label
 * drawing. The signal handler only sets g_stopRequested. SleepUnlessStopped and StopRequested poll
 * that flag, so the search loop can end promptly once CatchStopSignals has installed the handler.
 * SearchSegment drives a SearchSession through its ticks on a link whose adapter is already
 * listening, and writes into the given store.
 */
#include "app/cli/CliSupport.h"

#include "app/cli/CliCommand.h"
#include "app/cli/CliPayload.h"
#include "app/cli/CliProgress.h"
#include "base/FileUtil.h"
#include "base/Language.h"
#include "base/MessageSeam.h"
#include "link/AcTransmitManage.h" // kMaxDevicesPerAdapter
#include "payload/ConfigXml.h"
#include "payload/ParameterSheet.h"
#include "records/CSqlManagement.h"
#include "station/DeviceLink.h"
#include "station/PayloadPlan.h"
#include "station/SearchSession.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// volatile sig_atomic_t is the type a signal handler may portably write while the main code reads
// it.
volatile std::sig_atomic_t g_stopRequested = 0;

void OnStopSignal(int) {
    // The handler does nothing else, because a signal handler may call only a few functions.
    g_stopRequested = 1;
}

// Sleeps up to `ms`, in short steps so a stop signal is seen at once.
bool SleepUnlessStopped(int ms) {
    // Example: ms = 120 sleeps 50, 50 and then 20 ms. The check before each step means a signal is
    // noticed within about 50 ms.
    for (int slept = 0; slept < ms; slept += 50) {
        if (StopRequested())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(50, ms - slept)));
    }
    // A signal that arrives during the last step still counts as a stop.
    return !StopRequested();
}

} // namespace

int Refuse(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return kExitRefused;
}

bool ParseCount(const std::string& text, int low, int high, int& value) {
    // At most nine digits keeps std::stoi within int range (999999999 is below 2^31-1), so it
    // cannot throw. Allowing digits only also rejects the signs and leading blanks that stoi would
    // accept.
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const int parsed = std::stoi(text);
    if (parsed < low || parsed > high)
        return false;
    // value is left untouched on any failure, so a caller can preset its default.
    value = parsed;
    return true;
}

QJsonValue JsonText(const std::string& text) {
    // With the explicit size, embedded NUL bytes are converted too instead of ending the text.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void PrintJson(const QJsonValue& value) {
    QJsonDocument doc;
    // Anything that is not an array is taken as an object; a non-object gives an empty object,
    // printed as {}.
    if (value.isArray())
        doc.setArray(value.toArray());
    else
        doc.setObject(value.toObject());
    std::printf("%s\n", doc.toJson(QJsonDocument::Compact).constData());
    // Flushed so the line reaches a pipe at once, not when the buffer fills.
    std::fflush(stdout);
}

int CheckInputFile(const std::string& command, const std::string& option, const std::string& path,
                   const std::function<bool(const std::string&)>& programCheck,
                   const std::string& whenRefused) {
    // CheckChosenFile gives either a refusal or nothing; RefusePlan prints the refusal unless it
    // was already shown.
    if (const std::optional<PlanRefusal> refusal =
            CheckChosenFile(option, path, programCheck, whenRefused))
        return RefusePlan(command.c_str(), *refusal);
    return kExitOk;
}

int ReadTemplateFor(const char* command, const std::string& templatePath, DeviceParams& params) {
    // Cleared first so that no value from an earlier template survives a failed read.
    ZeroDeviceParams(params);
    const auto showRefusal = [] {
        ShowMessage(TranslateText(std::string("Analysis xml settting error?")),
                    MessageIcon::Exclamation);
    };
    const auto readable = [&](const std::string& path) {
        // The parse runs only when CheckTemplateFile passes; both failures show the same message.
        if (CheckTemplateFile(path) && ParseTemplateXml(path, params))
            return true;
        showRefusal();
        return false;
    };
    // A missing file is refused without reaching the readable lambda, so its message is shown here
    // to match what an unreadable file shows.
    if (InputFileProblem(templatePath) == "no such file")
        showRefusal();
    return CheckInputFile(command, "--template", templatePath, readable,
                          "the template cannot be read");
}

bool WriteOutputFile(const std::string& path, const std::string& bytes, std::string& error) {
    const std::size_t slash = path.rfind('/');
    // The temporary file goes in the target's folder (slash kept), so rename stays within one file
    // system. A bare name gives an empty prefix, which means the current folder.
    const std::string folder =
        slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = folder + ".qv-" + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".tmp";
        // O_EXCL makes open fail instead of reusing an existing name, and O_NOFOLLOW refuses a
        // link at that name. On EEXIST the next of up to 100 names is tried; any other error ends
        // the loop.
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        // errno still holds the reason the last open failed.
        error = std::strerror(errno);
        return false;
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        // A write interrupted by a signal is retried, because the stop handler is installed
        // without SA_RESTART.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = std::strerror(errno);
            close(fd);
            // The partial temporary file is removed, so a failed write leaves the target as it
            // was.
            unlink(temp.c_str());
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    // close is checked because some file systems report write errors only there. rename replaces
    // path in one step, so a reader sees the old contents or the new, never a mix.
    if (close(fd) != 0 || rename(temp.c_str(), path.c_str()) != 0) {
        error = std::strerror(errno);
        unlink(temp.c_str());
        return false;
    }
    return true;
}

void CatchStopSignals() {
    // sa_flags stays zero, so no SA_RESTART: a blocking call interrupted by a stop returns EINTR
    // instead of resuming.
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A closed terminal or session ends a command as an operator's stop
    // does: its transfers ended, its lines and report written.
    sigaction(SIGHUP, &sa, nullptr);
}

bool StopRequested() {
    return g_stopRequested != 0;
}

CSqlManagement* OpenStore(const char* command) {
    // GetInstance gives the one shared store; when it is not open, its path is named in the
    // message.
    CSqlManagement* store = CSqlManagement::GetInstance();
    if (store->IsOpen())
        return store;
    std::fprintf(stderr, "%s: the record store %s cannot be opened\n", command,
                 store->DatabasePath().c_str());
    return nullptr;
}

int SelectAdapterNamed(DeviceLink& link, const std::string& name, const char* command) {
    const std::optional<AdapterRecord> adapter = FindAdapterNamed(link.Adapters(), name);
    // An unknown name is a refusal (kExitRefused). A known adapter that cannot be started is a
    // failure (kExitFailed).
    if (!adapter)
        return Refuse(std::string(command) + ": --adapter " + name + ": no such adapter");
    if (!link.SelectAdapter(*adapter)) {
        const std::string why = link.LinkError();
        std::fprintf(stderr, "%s: %s\n", command,
                     why.empty() ? ("cannot listen on " + name).c_str() : why.c_str());
        return kExitFailed;
    }
    return kExitOk;
}

bool SearchSegment(DeviceLink& link, CSqlManagement& store, int broadcasts, CliProgress* progress) {
    SearchSession search(link, store);
    const auto show = [&] {
        if (progress)
            progress->Show("broadcast " + std::to_string(search.Sent()) + " of " +
                           std::to_string(broadcasts) + ", " +
                           std::to_string(search.DevicesFound()) + " devices found");
    };
    search.Start(broadcasts);
    do {
        // The progress line is shown before each tick's wait and after every quarter second of it.
        show();
        // One second after each broadcast; the last one's second is for late replies.
        for (int tick = 0; tick < 4; ++tick) {
            // A stop returns at once and skips ReportReceiveDrops, Finish and the bound notice, so
            // the caller must end the progress line itself.
            if (!SleepUnlessStopped(250))
                return false;
            show();
        }
    } while (search.Tick());
    link.ReportReceiveDrops();
    if (progress)
        progress->Finish();
    // The notice names both the bound and how many replies were left out.
    if (search.RepliesBeyondDeviceBound() != 0)
        std::fprintf(stderr,
                     "more than %zu devices answered on %s: only the first %zu are listed "
                     "(%llu replies left out)\n",
                     kMaxDevicesPerAdapter, link.DeviceName().c_str(), kMaxDevicesPerAdapter,
                     static_cast<unsigned long long>(search.RepliesBeyondDeviceBound()));
    return true;
}

// The MAC texts of the sheet's rows below its header, in row order.
int ReadSheetMacs(const char* command, const std::string& path, std::vector<MacAddress>& macs) {
    // A plan that holds only the sheet path, used here just to read its rows.
    PayloadPlan plan;
    plan.sheet = path;
    if (const std::optional<PlanRefusal> refusal = plan.ReadSheetRows())
        return RefusePlan(command, *refusal);
    // The sheet's MACs are appended, so MACs already in macs stay ahead of them.
    macs.insert(macs.end(), plan.sheetRows.begin(), plan.sheetRows.end());
    return kExitOk;
}

namespace {
// The drawing's platform talks of its set-up (runtime folder, fonts) in
// warnings; the command's output stays the command's own.
void QuietQtMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
    // Debug, info and warning messages are dropped; only critical and fatal ones still reach
    // stderr.
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}
} // namespace

void StartLabelDrawing() {
    // These are static because QGuiApplication keeps references to argc and argv, so they must
    // outlive this call.
    static int argc = 3;
    static char name[] = "quorvantix-cli";
    static char platformOption[] = "-platform";
    static char platform[] = "offscreen";
    // argv ends in a null pointer, as the C convention expects; "-platform offscreen" draws
    // without a display.
    static char* argv[] = {name, platformOption, platform, nullptr};
    // Only the first call creates the application. It is never deleted, so it lives until the
    // process ends.
    if (QCoreApplication::instance() == nullptr) {
        qInstallMessageHandler(QuietQtMessages);
        new QGuiApplication(argc, argv);
    }
}
