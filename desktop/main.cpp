// brimwell: the desktop app (a PipeWire sink with a window), or, with a
// control option, a client that tells the running instance what to do over
// the session bus.
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pipewire/pipewire.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "brimwell_version.h"
#include "desktop/control_text.h"
#include "desktop/instance.h"
#include "desktop/main_window.h"
#include "settings/presets.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
// Returned by RunClient both when the bus name has no owner and when the call comes back as an
// error.
constexpr int kExitNoInstance = 3;

// A printf format with two %s. The first takes the control lines built by PrintHelp and the second
// the built-in preset names, so no other % may appear in the text.
const char kHelp[] =
    "usage: brimwell [--headless] [--no-default] [--target NODE_NAME]\n"
    "       brimwell --set NAME=VALUE [NAME=VALUE ...]\n"
    "       brimwell --preset NAME | --save-preset NAME | --bypass on|off\n"
    "       brimwell --status | --quit | --version | --help\n"
    "\n"
    "Without a control option, starts Brimwell: a PipeWire sink named \"brimwell\"\n"
    "that runs what is played to it through the effects chain and on to the\n"
    "speakers, with its window (none with --headless). If it already runs, its\n"
    "window is raised instead.\n"
    "  --headless         no window\n"
    "  --no-default       do not make brimwell the default sink while it runs\n"
    "  --target NODE      play to this sink (a node.name) instead of the default\n"
    "                     sink from before\n"
    "\n"
    "Controls of the running instance:\n"
    "  --set NAME=VALUE   set controls by their port symbol:\n"
    "%s"
    "  --preset NAME      apply a preset: %s, or one saved with --save-preset\n"
    "  --save-preset NAME save the current settings as the user preset NAME\n"
    "  --bypass on|off    on: pass the input through, delayed by the latency\n"
    "  --status           print NAME=VALUE for every control, latency=FRAMES,\n"
    "                     bypass=on|off and rate=HZ\n"
    "  --quit             save the settings and stop the instance\n"
    "\n"
    "Settings: $XDG_CONFIG_HOME/brimwell/QELTA.cfg (else ~/.config/brimwell);\n"
    "user presets in its presets/ folder.\n"
    "Exit status: 0 done; 1 usage error (nothing changed); 3 no instance runs.\n";

// Builds one help line per control that has a symbol, with its range written by
// FormatControlValue, then joins the built-in preset names with commas; presets a, b and c give a,
// b, c.
void PrintHelp() {
    std::string controls;
    for (const ControlInfo& control : kControls) {
        if (control.symbol == nullptr) continue;
        // snprintf cuts a line longer than 159 characters, for example one with a long label.
        char line[160];
        std::snprintf(line, sizeof line, "                       %-15s %s..%s  %s\n", control.symbol,
                      FormatControlValue(control.minimum).c_str(), FormatControlValue(control.maximum).c_str(),
                      control.label);
        controls += line;
    }
    std::string presetNames;
    for (int i = 0; i < presetCount(); ++i) presetNames += std::string(i ? ", " : "") + presets()[i].name;
    std::printf(kHelp, controls.c_str(), presetNames.c_str());
}

// Prints the problem to stderr and returns status 1, so callers can return its result directly.
int Usage(const std::string& message) {
    std::fprintf(stderr, "brimwell: %s\n", message.c_str());
    return kExitUsage;
}

struct Options {
    bool headless = false;
    bool makeDefault = true;
    std::string target;
    // The control request, if any: the bus method and its arguments.
    QString method;
    QStringList arguments;
};

// Returns -1 when the options are fine, else the exit status.
int ParseOptions(const std::vector<std::string>& args, Options* options) {
    // Records the one control request. A second control option returns false, which the callers
    // turn into a usage error, so --status --quit fails without sending anything.
    auto request = [&](const char* method, QStringList arguments) {
        if (!options->method.isEmpty()) return false;
        options->method = method;
        options->arguments = std::move(arguments);
        return true;
    };
    // Options are read left to right, and the first error, --help or --version ends parsing. So
    // --help --bogus prints help and exits 0, while --bogus --help is a usage error.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "--help" || arg == "-h") {
            PrintHelp();
            return kExitOk;
        } else if (arg == "--version") {
            std::printf("brimwell %s\n", BRIMWELL_VERSION_TEXT);
            return kExitOk;
        } else if (arg == "--headless") {
            options->headless = true;
        } else if (arg == "--no-default") {
            options->makeDefault = false;
        } else if (arg == "--target") {
            if (!hasValue) return Usage("--target needs a node name");
            options->target = args[++i];
        } else if (arg == "--set") {
            // Takes every following argument up to the next one starting with two dashes. So --set
            // a=-3 b=0.5 --headless collects two assignments, and a value starting with a single
            // dash stays an assignment.
            std::vector<std::string> texts;
            while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) texts.push_back(args[++i]);
            std::vector<ControlAssignment> parsed;
            std::string problem;
            // The assignments are only checked here; the original texts, not the parsed values,
            // are what goes over the bus.
            if (!ParseAssignments(texts, &parsed, &problem)) return Usage(problem);
            QStringList list;
            for (const std::string& text : texts) list << QString::fromStdString(text);
            if (!request("Set", list)) return Usage("give one control option at a time");
        } else if (arg == "--preset" || arg == "--save-preset") {
            if (!hasValue) return Usage(arg + " needs a preset name");
            if (!request(arg == "--preset" ? "Preset" : "SavePreset", {QString::fromStdString(args[++i])}))
                return Usage("give one control option at a time");
        } else if (arg == "--bypass") {
            bool on = false;
            // The value is checked before it is consumed, and the text itself, on or off, is what
            // is sent.
            if (!hasValue || !ParseOnOff(args[i + 1], &on)) return Usage("--bypass takes on or off");
            if (!request("Bypass", {QString::fromStdString(args[++i])}))
                return Usage("give one control option at a time");
        } else if (arg == "--status" || arg == "--quit") {
            if (!request(arg == "--status" ? "Status" : "Quit", {})) return Usage("give one control option at a time");
        } else {
            return Usage("unknown option \"" + arg + "\" (see --help)");
        }
    }
    // -1 cannot be an exit status, so main tells a successful parse from a finished run by its
    // sign.
    return -1;
}

// Sends the request to the running instance.
int RunClient(const Options& options) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Fails with status 3 before any call when there is no session bus or when nobody owns the
    // service name.
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(kBusService)) {
        std::fprintf(stderr, "brimwell: no instance runs in this session (start one with brimwell or brimwell --headless)\n");
        return kExitNoInstance;
    }
    QDBusInterface instance(kBusService, kBusPath, kBusInterface, bus);
    QList<QVariant> arguments;
    // Set takes its assignments as one string-list argument. Every other method takes each string
    // as its own argument: one for Preset, SavePreset and Bypass, none for Status and Quit.
    if (options.method == "Set")
        arguments << options.arguments;
    else
        for (const QString& argument : options.arguments) arguments << argument;
    // Blocks until the instance answers or the bus reports an error.
    const QDBusMessage reply = instance.callWithArgumentList(QDBus::Block, options.method, arguments);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        std::fprintf(stderr, "brimwell: no instance answered (%s)\n", qPrintable(reply.errorMessage()));
        return kExitNoInstance;
    }
    // The reply's first argument, read as text, is the listing for Status; for the other methods
    // it is a problem description, and empty means done.
    const QString text = reply.arguments().isEmpty() ? QString() : reply.arguments().first().toString();
    if (options.method == "Status") {
        std::fputs(text.toUtf8().constData(), stdout);
        return kExitOk;
    }
    // A problem reported by the instance ends with the usage status, 1.
    if (!text.isEmpty()) return Usage(text.toStdString());
    return kExitOk;
}

// SIGINT and SIGTERM end the instance as --quit does.
int signalPipe[2] = {-1, -1};
// Runs in the signal handler and only writes one byte to the socket pair. The work is left to the
// event loop, where the notifier on the other end calls Instance::Quit.
void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t written = write(signalPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    Options options;
    // A non-negative status means parsing already finished the run: help, version or an error.
    if (const int status = ParseOptions(args, &options); status >= 0) return status;

    // A control option makes this process a client, which needs only a QCoreApplication, with no
    // window and no PipeWire.
    if (!options.method.isEmpty()) {
        QCoreApplication client(argc, argv);
        return RunClient(options);
    }

    std::unique_ptr<QCoreApplication> app;
    // With --headless a QCoreApplication is used, so no display connection is made.
    if (options.headless)
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName("brimwell");
    QCoreApplication::setApplicationVersion(BRIMWELL_VERSION_TEXT);

    // One instance a session: the one that owns the bus name.
    QDBusConnection bus = QDBusConnection::sessionBus();
    const bool haveBus = bus.isConnected();
    // registerService fails when another process already owns the name. A windowed start then asks
    // that process to Raise and exits 0; a headless start just exits 0.
    if (haveBus && !bus.registerService(kBusService)) {
        if (!options.headless) {
            QDBusInterface running(kBusService, kBusPath, kBusInterface, bus);
            running.call("Raise");
        }
        return kExitOk;
    }
    // Without a bus the instance still runs, but it is not registered, so the control options
    // cannot reach it.
    if (!haveBus) std::fprintf(stderr, "brimwell: no session bus: the command line cannot reach this instance\n");

    // PipeWire is initialised only for a running instance, after the single-instance check. It is
    // deinitialised only after the block below has destroyed everything made in it.
    pw_init(&argc, &argv);
    int status = 0;
    {
        PipeWireSink::Options sinkOptions;
        sinkOptions.makeDefault = options.makeDefault;
        sinkOptions.target = options.target;
        // Locals are destroyed in reverse order, so the instance outlives the window and the
        // notifier declared after it in this block.
        Instance instance(SettingsStore(), &sinkOptions);
        // Only the instance's scriptable slots are exported, at the path the client calls.
        if (haveBus) bus.registerObject(kBusPath, &instance, QDBusConnection::ExportScriptableSlots);

        std::unique_ptr<MainWindow> window;
        if (!options.headless) {
            window = std::make_unique<MainWindow>(instance);
            window->show();
            if (!instance.startupProblem().empty()) window->ShowProblem(instance.startupProblem());
        } else if (!instance.startupProblem().empty()) {
            std::fprintf(stderr, "brimwell: %s\n", instance.startupProblem().c_str());
        }

        // The socket pair carries the signals to the event loop. If it cannot be made, the
        // handlers are not installed and the signals keep their default action.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
            std::signal(SIGINT, OnSignal);
            std::signal(SIGTERM, OnSignal);
        }
        QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(&signalNotifier, &QSocketNotifier::activated, &instance, &Instance::Quit);

        // Start is called only once the window and the signal notifier are connected.
        instance.Start();
        status = app->exec();
        // Unregistered before the instance is destroyed at the end of the block.
        if (haveBus) bus.unregisterObject(kBusPath);
    }
    pw_deinit();
    return status;
}
