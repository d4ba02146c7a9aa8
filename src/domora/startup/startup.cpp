/*
 * Prepares the program's global state, its folders and its start panel before normal work begins.
 * runStartup goes through a fixed sequence: settings files are read or created with defaults,
 * hooks load the data of other modules, the command line is applied, and only then are the event
 * queue and the serial bus started. The helpers report failure by throwing, and the steps run
 * through guarded with an error prefix of their own. The order carries meaning: defaults come
 * before the switches that override them, and the network settings come after the switches they
 * depend on.
 */
#include "common/fsx.h"
#include "common/shownpath.h"
#include "domora/startup/startup.h"

#include "common/basedir.h"
#include "common/names.h"
#include "common/numbers.h"
#include "common/textfile.h"
#include "domora/startup/install.h"
#include "domora/core/messages.h"
#include "domora/core/results.h"
#include "platform/system.h"

#include <array>
#include <exception>
#include <stdexcept>
#include <system_error>

namespace fs = common::fsx;

namespace domora {
namespace {

// A settings file of the base directory, found without regard to case.
fs::path at(const std::string& base, std::string_view name) { return common::findCaseInsensitive(base, name); }

// The error code keeps a path that cannot be examined from throwing; it counts as not present.
bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// One folder that cannot be made does not keep the others from being made.
void createFolders(const std::string& base, std::initializer_list<common::DiskPart::Fixed> names) {
    // Failures are collected and thrown together after the loop, joined by "; ", so one message
    // names each folder that could not be made.
    std::string errors;
    for (const common::DiskPart::Fixed name : names) {
        std::error_code ec;
        const fs::path dir = common::systemPath(base) / common::DiskPart(name);
        // The check ignores case while the creation uses the given spelling, so an existing "LOGS"
        // serves as "logs" and no second folder appears beside it.
        if (fs::is_directory(at(base, name.bytes), ec)) continue;
        // Makes one level only: a parent has to stand before its child in the list, as "logs"
        // before "logs/udpbuf".
        fs::create_directory(dir, ec);
        if (ec)
            errors += (errors.empty() ? "" : "; ") + ("Error creating folder " + common::shownPath(dir) + ": " + ec.message());
    }
    if (!errors.empty()) throw std::runtime_error(errors);
}

// A settings file read by the start-up, found without regard to case; see
// common::readSettings. One that is there but cannot be read is said once,
// with why, and left as it is: the caller goes on with the defaults (the
// lines given back). A failed create ends the step, as any other error.
common::SettingsLines settingsFile(const fs::path& p, const std::vector<std::string>& defaults, bool create = true) {
    common::SettingsLines r = common::readSettings(p, defaults, create);
    if (r.source == common::SettingsSource::Unreadable)
        admem(r.message, LineColor::Red);
    else if (!r.message.empty())
        throw std::runtime_error(r.message);
    return r;
}

// A settings file's lines as they stand; written with `defaults` first when
// there is nothing of that name; the defaults while it cannot be read.
std::vector<std::string> settingsLines(const std::string& base, std::string_view name,
                                       const std::vector<std::string>& defaults) {
    return settingsFile(at(base, name), defaults).lines;
}

// Gives the intervals a number, 0 to 9, which is also their order in autoquery.cfg. Writing and
// reading both go through here, so a changed order would give the values of existing files another
// meaning. The index is not checked, and the pointer is good only as long as iv lives.
int* intervalSlot(Intervals& iv, int i) {
    int* const fields[] = {&iv.QUERY_DEV,
                           &iv.EMAIL_RUN,
                           &iv.WAIT_FOR_RESET_DEV,
                           &iv.TEMP_QUERY_DEV,
                           &iv.AFTER_CONFIRMATION,
                           &iv.AFTER_RECEPTION,
                           &iv.TRANSLATE_EVENT_TO_DIRECT,
                           &iv.SECU_RECEPTION,
                           &iv.OTHER_RECEPTION,
                           &iv.AFTER_ALARM_RECEPTION};
    return fields[i];
}

// Entry i describes the interval of intervalSlot(iv, i); the two lists must be changed together.
const std::array<const char*, 10> kIntervalComments = {
    ";Querying devices interval",
    ";Querying events in email directory interval",
    ";Waiting after sending reset command to device",
    ";Waiting for query devices",
    ";Waiting for Confirmation from devices",
    ";Waiting for reception from OX,TQ,ZN",
    ";Translating event to direct interval",
    ";Delaying after security command reception",
    ";Delaying after reception of data",
    ";Delaying after reception of Alarm data",
};

// The switch table, in the order arguments are compared with it.
struct SwitchContext {
    // Plain references to the caller's objects, so what a switch changes is seen at once by the
    // switches after it.
    Globals& g;
    StartPanel& panel;
    const Hooks& hooks;
};

// Shared by /Linkora and /VIAUDP. viaLinkora and vialinkora are two separate fields that differ
// only in case; /viatcp and /tcpquery set just the first.
void viaLinkoraSwitch(SwitchContext& c) {
    c.g.viaLinkora = true;
    c.panel.Timer1Enabled = true;
    c.hooks.scandevs(c.g);
    // Cancels an earlier /tcpquery, while a later one turns the query on again.
    c.g.tcpqueryen = false;
    c.g.vialinkora = true;
    c.panel.linkoraMenusHidden = true;
    c.panel.Form1Hidden = true;
    c.g.querydevdisable = true;
    c.g.timer_start = 1;
}

// apply is a plain function pointer, so the lambdas in the table can capture nothing and get all
// they need through the context.
struct Switch {
    const char* name;
    bool exact; // the help switches are compared with case
    void (*apply)(SwitchContext&);
};

// Arguments are compared as whole words, so "/t" does not match "/trunc". No argument fits two
// entries: the help switches have separate entries for "/h" and "/H" because they are compared
// exactly.
const Switch kSwitches[] = {
    {"/AutoShutdown", false, [](SwitchContext& c) { c.g.autoshutdown = true; }},
    {"/extendedaddress", false,
     [](SwitchContext& c) {
         c.g.tcpextendedddress = true;
         // Overrides the 0 that runStartup sets just before it applies the switches; the reset
         // must stay ahead of them.
         c.g.TCP_INDEX_INC = 3;
     }},
    {"/trunc", false, [](SwitchContext& c) { c.g.smalvisual = false; }},
    {"/obsolete", false, [](SwitchContext& c) { c.g.obsolete = true; }},
    {"/superadmin", false, [](SwitchContext& c) { c.panel.AdministrationCD1Visible = true; }},
    {"/admin", false,
     [](SwitchContext& c) {
         c.g.admins = true;
         c.panel.Administration1Visible = true;
         // Replaces the intervals taken from autoquery.cfg earlier in the start. The file itself
         // is not changed.
         c.g.iv = adminIntervals();
     }},
    {"/e", false, [](SwitchContext& c) { c.panel.CheckBox2 = true; }},
    {"/t", false, [](SwitchContext& c) { c.panel.CheckBox1 = true; }},
    {"/r", false, [](SwitchContext& c) { c.panel.CheckBox4 = true; }},
    {"/ne", false, [](SwitchContext& c) { c.panel.CheckBox2 = false; }},
    {"/nt", false, [](SwitchContext& c) { c.panel.CheckBox1 = false; }},
    {"/nr", false, [](SwitchContext& c) { c.panel.CheckBox4 = false; }},
    {"/nd", false, [](SwitchContext& c) { c.g.timer_start = 1; }},
    {"/Linkora", false, viaLinkoraSwitch},
    {"/VIAUDP", false,
     [](SwitchContext& c) {
         c.g.broadcast_disabled_binary = true;
         // These ports hold only for a while: ViaUDP makes readBroadcastSettings load NMUDP1 from
         // broadcast_reception.cfg later in the start.
         c.g.NMUDP1.remotePort = 0;
         c.g.NMUDP1.localPort = 6789;
         c.g.broadcast_disabled_text = true;
         c.g.ViaUDP = true;
         viaLinkoraSwitch(c);
     }},
    {"/h", true, [](SwitchContext& c) { c.g.help = true; }},
    {"/?", true, [](SwitchContext& c) { c.g.help = true; }},
    {"/H", true, [](SwitchContext& c) { c.g.help = true; }},
    {"/mobile", false,
     [](SwitchContext& c) {
         const fs::path layers = at(c.g.path, "layer_gen_2012.txt");
         std::error_code ec;
         // The old file is removed under the spelling found on disk, then an empty one is made.
         // The error code is ignored because the file may not exist yet.
         fs::remove(layers, ec);
         if (auto written = common::replaceFileAtomically(layers, "", common::Durability::Snapshot); !written)
             admem("Error creating layer_gen_2012.txt: " + written.error, LineColor::Red);
         c.g.mobile = true;
     }},
    {"/notoggle", false, [](SwitchContext& c) { c.g.toggle = false; }},
    {"/long", false, [](SwitchContext& c) { c.g.longvisualization = true; }},
    {"/debug", false, [](SwitchContext& c) { c.g.debugtimer = true; }},
    {"/cancel", false,
     [](SwitchContext& c) {
         c.panel.CancelbutInterval = 2000;
         c.panel.CancelbutEnabled = true;
     }},
    {"/viatcp", false,
     [](SwitchContext& c) {
         c.g.viaLinkora = true;
         c.panel.Timer1Enabled = true;
         c.hooks.scandevs(c.g);
     }},
    {"/tcpquery", false,
     [](SwitchContext& c) {
         c.g.viaLinkora = true;
         // Besides its own use, this keeps the event queue open in an /offline start.
         c.g.tcpqueryen = true;
         c.panel.Timer1Enabled = true;
         c.hooks.scandevs(c.g);
     }},
    {"/offline", false,
     [](SwitchContext& c) {
         c.g.offline = true;
         // An offline start still reads the device registry below, but runStartup neither resumes
         // the comm thread nor, without /tcpquery, opens the event queue.
         c.panel.oneHourEnabled = false;
         c.panel.Timer1Enabled = true;
         c.hooks.scandevs(c.g);
     }},
};

// Reads the entries at indexes 1 to 4. Index 0 is the on/off entry, which the caller has tested
// already. The local port may be 0, the remote port may not.
void readUdp(const std::vector<std::string>& lines, UdpSettings& s, int remoteDefault, int localDefault) {
    s.remoteHost = common::lineAt(lines, 1);
    s.remotePort = common::intAt(lines, 2, 1, 10000, remoteDefault);
    s.localPort = common::intAt(lines, 3, 0, 10000, localDefault);
    s.reportLevel = common::intAt(lines, 4, 0, 10, 1);
}

} // namespace

// The values are given by position, so a change in the order of the members of Intervals has to be
// repeated here.
Intervals adminIntervals() { return Intervals{2000, 1000, 15000, 4500, 100, 100, 200, 500, 500, 3000}; }

std::vector<std::string> autoqueryLines(const Intervals& ivIn) {
    // A copy, because intervalSlot hands out pointers that can be written through and so needs an
    // object that is not const.
    Intervals iv = ivIn;
    std::vector<std::string> lines{
        ";Altering this file may affect performance of whole system. In case of problems delete this file, it "
        "will be recreated with default values. All Times in mSec."};
    // After the warning at index 0 come pairs of value and comment: interval 3 has its value at
    // index 7 and its comment at index 8, and the whole file has 21 lines.
    for (int i = 0; i < 10; ++i) {
        lines.push_back(std::to_string(*intervalSlot(iv, i)));
        lines.push_back(kIntervalComments[std::size_t(i)]);
    }
    return lines;
}

void readAutoquery(Globals& g) {
    // Written from the intervals in force; while it cannot be read they stay.
    const auto r = settingsFile(at(g.path, "autoquery.cfg"), autoqueryLines(g.iv));
    if (!r.fromFile()) return;
    // Values stand at the odd indexes, 1 for the first interval and 19 for the last. The fallback
    // is 1200 for each of them, not the interval in force before.
    for (int i = 0; i < 10; ++i)
        *intervalSlot(g.iv, i) = common::intAt(r.lines, std::size_t(1 + 2 * i), 1, 10000, 1200);
}

// Arguments are applied from left to right and the last one wins: "/e /ne" leaves CheckBox2 off,
// "/ne /e" leaves it on.
void applySwitches(Globals& g, StartPanel& panel, const Hooks& hooks) {
    SwitchContext c{g, panel, hooks};
    for (const auto& arg : g.args) {
        for (const auto& s : kSwitches) {
            if (s.exact ? arg == s.name : common::caseInsensitiveEquals(arg, s.name)) s.apply(c);
        }
        // Set for each argument, even one that matches no switch; a start without arguments leaves
        // the timer as the panel had it.
        panel.Timer1Enabled = true;
    }
}

// Depends on ViaUDP and therefore has to run after applySwitches. NMUDP1 gets its settings from
// one of two files, NMUDP2 always from the text file.
void readBroadcastSettings(Globals& g) {
    // Read before the test so that the file is created with its defaults even when /VIAUDP was not
    // given.
    const auto reception = settingsLines(g.path, "broadcast_reception.cfg", {"1", "", "6789", "0", "1", "1"});
    if (g.ViaUDP) {
        g.broadcast_disabled_binary = true;
        g.NMUDP1.remoteHost = common::lineAt(reception, 1);
        // This file has the ports the other way round from the two broadcast files: local at index
        // 2, remote at index 3. That is why readUdp is not used here.
        g.NMUDP1.localPort = common::intAt(reception, 2, 1, 10000, 6789);
        g.NMUDP1.remotePort = common::intAt(reception, 3, 0, 10000, 0);
        g.NMUDP1.reportLevel = common::intAt(reception, 4, 0, 10, 1);
    } else {
        const auto binary =
            settingsLines(g.path, "broadcast_binary.cfg", {"0", "192.168.0.255", "6789", "0", "1", "1"});
        // Only an exact "1" enables the broadcast; an empty or any other entry disables it and
        // leaves NMUDP1 as it was.
        g.broadcast_disabled_binary = common::lineAt(binary, 0) != "1";
        if (!g.broadcast_disabled_binary) readUdp(binary, g.NMUDP1, 6789, 0);
    }
    const auto text = settingsLines(g.path, "broadcast_text.cfg", {"0", "192.168.0.255", "6788", "0", "1", "1"});
    // Decided by the file alone, whatever /VIAUDP has set before.
    g.broadcast_disabled_text = common::lineAt(text, 0) != "1";
    if (!g.broadcast_disabled_text) readUdp(text, g.NMUDP2, 6788, 0);
}

// Gives no value when the file is absent and a port otherwise. The file is read without creating
// it, since a file made here would switch the server on at the next start.
std::optional<int> readTcpPort(const std::string& base) {
    // Its being there switches the server on; while it cannot be read the
    // server takes the default port.
    const auto r = settingsFile(at(base, "tcp.txt"), {}, false);
    if (r.source == common::SettingsSource::Absent) return std::nullopt;
    std::string line = common::lineAt(r.lines, 0);
    if (line.size() > 255) line.resize(255);
    // Accepts 2 to 10000 and falls back to 9876, which also covers an empty file.
    return common::chkint(line, 2, 10000, 9876);
}

// Some helper programs are started under a second file name. Existing copies are kept, so
// replacing nodeplan.exe alone does not change sendrail.exe or firerail.exe.
void makeSecondNames(const std::string& base) {
    const std::pair<const char*, const char*> copies[] = {
        {"nodeplan", "sendrail"}, {"nodeplan", "firerail"}, {"webdrop", "webdropev"}, {"postlink", "postlinkev"}};
    for (const auto& [from, to] : copies) {
        // A failed copy (source missing, target present) is no error here.
        (void)cp(platform::resolveStoredExe(base, std::string(from) + ".exe"),
                 platform::resolveStoredExe(base, std::string(to) + ".exe"), true);
    }
}

// Runs after makeSecondNames in the start, which normally has made sendrail.exe already; the copy
// below then finds its target present and changes nothing.
void readTcpevent(Globals& g) {
    const auto r =
        settingsFile(common::findCaseInsensitive(g.path, "bin/tcpevent.cfg"), {"sendrail.exe", "/EventsOnly"});
    // The program it names by default is nodeplan under its second name.
    if (r.source == common::SettingsSource::Created)
        (void)cp(platform::resolveStoredExe(g.path, "nodeplan.exe"), platform::resolveStoredExe(g.path, "sendrail.exe"),
                 true);
    // When the file cannot be read, the lines are the defaults, so program and parameters are
    // still filled in.
    g.tcpeventProgram = platform::resolveStoredExe(g.path, common::lineAt(r.lines, 0));
    g.tcpeventParams = common::lineAt(r.lines, 1);
}

// Errors are ignored throughout, as a missing lock file is the normal case. The temporary folder
// has a shorter list than the base and "db" folders: "pdoxusrs.net" is not deleted there.
void deleteStaleLocks(const Globals& g) {
    std::error_code ec;
    for (const char* name : {"PARADOX.LCK", "PDOXUSRS.LCK", "INMEM000.REM"})
        fs::remove(common::findCaseInsensitive(g.tempDir, name), ec);
    const fs::path db = at(g.path, "db");
    for (const fs::path& dir : {common::systemPath(g.path), db})
        for (const char* name : {"pdoxusrs.net", "PARADOX.LCK", "PDOXUSRS.LCK", "INMEM000.REM"})
            fs::remove(common::findCaseInsensitive(dir, name), ec);
}

// Writes two kinds of track list: "audios.nam" with the names that have no clip yet, and up to
// five "snx" lists made from the sensor names. An error in writing ends the whole step, so the
// lists after it are not made.
void writeAudioLists(const std::string& base) {
    std::vector<std::string> names{"[NAMES]"};
    const fs::path zonar = at(base, "aliases/Zonar");
    const fs::path audios = at(base, "Audios");
    int n = 0;
    for (const auto& file : common::listSorted(zonar, "*.txt")) {
        const std::string t = common::readLine(file.in(zonar), 2);
        if (t.empty()) continue;
        // A name that is no plain file name cannot have a clip.
        const bool hasClip = common::isSafeName(t) && (present(common::findCaseInsensitive(audios, t + ".wma")) ||
                                                       present(common::findCaseInsensitive(audios, t + ".mp3")));
        // The number grows only for names that are listed: if the second of three names has a
        // clip, the first becomes "Track 1" and the third "Track 2".
        if (!hasClip) names.push_back("Track " + std::to_string(++n) + "=" + t);
    }
    if (auto written = common::writeLines(common::systemPath(base) / "audios.nam", names, common::Durability::Snapshot); !written)
        throw std::runtime_error(written.error);
    for (int s = 1; s <= 5; ++s) {
        const auto source = common::readLines(at(base, "devices aliases/Sensix " + std::to_string(s) + ".nam"));
        // Without a source nothing is written, and a list from an earlier run stays as it is.
        if (!source) continue;
        std::vector<std::string> tracks{"[NAMES]"};
        int i = 0;
        // Here each line counts, empty ones too, so the track number equals the line number in the
        // source.
        for (const auto& line : *source) tracks.push_back("Track " + std::to_string(++i) + "=" + line);
        if (auto written = common::writeLines(common::systemPath(base) / (common::DiskPart("snx") + common::DiskPart::number(s) + common::DiskPart(".nam")), tracks,
                                              common::Durability::Snapshot);
            !written)
            throw std::runtime_error(written.error);
    }
}

// Runs the whole start in order. The hooks get g in the state reached so far, so moving a step
// changes what a hook finds there.
void runStartup(Globals& g, StartPanel& panel, const Hooks& hooks, const std::function<void(FormStep)>& formStep) {
    auto form = [&](FormStep s) {
        // formStep may be empty, and the form steps are then left out.
        if (formStep) guarded("Error preparing the main form: ", [&] { formStep(s); });
    };
    // Path and temporary folder are looked up only when the caller has not set them.
    if (g.path.empty()) g.path = common::currentBaseDirectory();
    if (g.tempDir.empty()) {
        std::error_code ec;
        g.tempDir = fs::temp_directory_path(ec);
    }
    // A reference to g.path, so it follows the stored path and needs the path to be set first.
    const std::string& base = g.path;

    guarded("Error reading Linkora.cfg: ", [&] {
        if (const auto r = settingsFile(at(base, "Linkora.cfg"), {}, false); r.fromFile())
            g.berkeleyHost = common::lineAt(r.lines, 0);
    });
    guarded("Error creating folders: ", [&] { createFolders(base, {"logs", "logs/udpbuf", "AllEvents", "mobile"}); });
    guarded("Error reading hsh.cfg: ", [&] { hooks.DecodeHashValue(g); });
    // Only the presence of the file counts; its content is not read here.
    g.hubFraming = present(at(base, "linkora_hub.cfg"));
    g.disableExtern = true;
    guarded("Error reading charset.cfg: ", [&] {
        const auto lines = settingsLines(base, "charset.cfg", {"windows-1250", "PL"});
        g.charset = common::lineAt(lines, 0);
        g.language = common::lineAt(lines, 1);
    });
    // The extern query is off unless this file exists; its content does not matter.
    if (present(at(base, "Enable_Frequent_External_query.txt"))) g.disableExtern = false;
    guarded("Error creating folders: ", [&] {
        std::error_code ec;
        fs::create_directories(g.tempDir, ec);
        createFolders(base, {"emails", "emailstcp", "emails/schedule", "db"});
    });
    form(FormStep::FirstTranslation);
    // Before the switches, so that the values of /admin win over the file.
    guarded("Error reading autoquery.cfg: ", [&] { readAutoquery(g); });
    g.smsadmins.clear();
    g.smsreports.clear();
    // The thread is only created here. It is let run near the end, once registry and switches are
    // settled.
    guarded("Error creating the comm thread: ", [&] { hooks.createCommThread(g); });
    guarded("Error deleting lock files: ", [&] {
        createFolders(base, {"batch"});
        deleteStaleLocks(g);
    });
    guarded("Error in first installation: ", [&] {
        createFolders(base, {"extern events"});
        // Has to come before init_winamp, because a first start writes the key map that the hook
        // then loads.
        installation(base);
    });
    // An optional file: it is not created, and when it is absent the list given back is the empty
    // default.
    guarded("Error reading smsadmins.cfg: ",
            [&] { g.smsadmins = settingsFile(at(base, "smsadmins.cfg"), {}, false).lines; });
    guarded("Error reading smsreports.cfg: ",
            [&] { g.smsreports = settingsFile(at(base, "smsreports.cfg"), {}, false).lines; });
    guarded("Error loading security zone names: ", [&] { hooks.load_mem_secu(g); });
    guarded("Error creating folders: ", [&] {
        createFolders(base,
                      {"logs",          "logs/status",     "support",        "logs/Alarm",      "logs/Active",
                       "logs/Warning",  "logs/Monitoring", "logs/SensorSet", "logs/ActiveSet",  "logs/MonitoringSet",
                       "logs/AlarmSet", "logs/WarningSet", "logs/InputSet",  "logs/InputClear", "audio to play",
                       "backup-logs",   "aliases",         "aliases/all",    "smsout",          "smsin"});
    });
    guarded("Error reading logsize.cfg: ",
            [&] { g.logsize = common::intAt(settingsLines(base, "logsize.cfg", {"100000"}), 0, 0, 1000000, 100000); });
    // Works only as the first argument. It is not in the switch table, so anywhere else it has no
    // effect of its own.
    if (!g.args.empty() && common::caseInsensitiveEquals(g.args.front(), "/adl"))
        guarded("Error writing audio names: ", [&] { writeAudioLists(base); });
    for (int n = 1; n <= 5; ++n) guarded("Error loading input extender: ", [&] { hooks.load_input_extender(g, n); });
    guarded("Error loading zone names: ", [&] { hooks.load_zonenames(g); });
    guarded("Error loading winamp.usr: ", [&] { hooks.init_winamp(g); });
    guarded("Error reading heater.evt: ", [&] {
        // One that cannot be read is said by the heating form, made in this
        // start with the built-in list meanwhile; here it is passed over.
        const auto r = common::readSettings(at(base, "heater.evt"), {}, false);
        if (!r.fromFile()) return;
        // Copies 53 lines, indexes 22 to 74 of the file, to recu_actions 0 to 52.
        for (std::size_t i = 0; i < 53; ++i) g.recu_actions[i] = common::lineAt(r.lines, 22 + i);
    });
    guarded("Error creating folders: ", [&] { createFolders(base, {"rxbuff", "txbuff", "logs"}); });
    guarded("Error looking at audios: ", [&] {
        const auto files = common::listSorted(at(base, "audios"));
        // Without audio files audioext keeps its value; otherwise the first file of the sorted
        // list alone decides the extension.
        if (files.empty()) return;
        g.audioext = common::extensionOf(files.front().text.substr(1));
    });
    form(FormStep::Caption);
    // The switches start from these values, so the resets must stay above applySwitches or they
    // would undo it.
    g.TCP_INDEX_INC = 0;
    panel.CheckBox1 = panel.CheckBox2 = panel.CheckBox4 = false;
    g.timer_start = 1;
    guarded("Error reading the command line: ", [&] { applySwitches(g, panel, hooks); });
    // Runs on each start, even when a switch such as /viatcp has read the registry already.
    guarded("Error reading the device registry: ", [&] { hooks.scandevs(g); });
    form(FormStep::Captionn);
    // "/offline" alone skips the event queue; "/offline /tcpquery" opens it.
    if (!g.offline || g.tcpqueryen) guarded("Error opening the event queue: ", [&] { hooks.openEventSearch(g); });
    // The serial bus runs only when the program is neither offline nor linked through viaLinkora;
    // otherwise the comm thread stays suspended.
    if (!g.offline && !g.viaLinkora) guarded("Error starting the comm thread: ", [&] { hooks.resumeCommThread(g); });
    guarded("Error reading command aliases: ", [&] { hooks.read_aliases(g); });
    form(FormStep::Translation);
    guarded("Error reading broadcast settings: ", [&] { readBroadcastSettings(g); });
    // Goes before readTcpevent so that the second names exist when the event program is resolved.
    guarded("Error copying helper programs: ", [&] { makeSecondNames(base); });
    guarded("Error reading bin/tcpevent.cfg: ", [&] { readTcpevent(g); });
}

} // namespace domora
