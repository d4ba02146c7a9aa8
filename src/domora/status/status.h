#pragma once
// The bus status decoder with everything it writes: the raw status files, the
// readable report, value files, flag files, the Sensix security states, the
// SMS queue and the text status with its UDP datagram.
//
// One StatusDecoder per run. `set_zn` may be called from the comm thread and
// the GUI thread; calls are serialised by the decoder's own lock, and the
// registry's lock is taken only for short copies, never while a hook runs.
// Hooks must not call back into the decoder.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/snapshotfiles.h"
#include "domora/status/absentfiles.h"
#include "domora/core/registry.h"

namespace domora {

struct Globals;

// Where the text status datagram goes (port 6788 of the installation's
// "broadcast_text.cfg").
class TextSender {
public:
    virtual ~TextSender() = default;
    // Sends the bytes as one datagram; returns an error text or "".
    virtual std::string send(std::string_view bytes) = 0;
};

// A UDP socket of its own; any thread may send. A datagram that arrives on
// it is only noted: "udp2 : " with its local and remote port.
class UdpTextSender : public TextSender {
public:
    // An empty error when the socket is ready.
    UdpTextSender(const std::string& host, int remotePort, int localPort, std::string* error = nullptr);
    ~UdpTextSender() override;
    UdpTextSender(const UdpTextSender&) = delete;
    UdpTextSender& operator=(const UdpTextSender&) = delete;
    std::string send(std::string_view bytes) override;
    int localPort() const;

private:
    void listen();

    int fd_ = -1;
    int wakeFd_ = -1;
    int remotePort_ = 0;
    std::vector<unsigned char> addr_;
    std::thread listener_;
};

// What the heating form shows while it is visible.
struct HeatingDisplay {
    std::string caption; // date time
    std::array<double, 16> temps{};
    std::string komi, koci, sola, went, recuperator; // the decoder's texts of the same names
    std::string status;                              // ventilation, boiler, fireplace and solar in one line
};

// What the decoder needs from the rest of domora. Every hook is optional.
struct StatusHooks {
    // The 'T' frame to the heating controller (write_bin_rs232 of the bus).
    std::function<void(const std::vector<std::uint8_t>&)> writeBinRs232;
    // The AutoQuery timer of the main form: stopped while the heating step
    // runs, then restarted with the given interval.
    std::function<void()> stopAutoQuery;
    std::function<void(int intervalMs)> restartAutoQuery;
    // run_command to a bus device (movement devices of the Sensix sensors).
    std::function<void(int adrh, int adrl, const std::vector<std::uint8_t>& payload)> runCommand;
    // The view composer.
    std::function<void(const std::string& view, int slot)> encodeStatus;
    std::function<void(const std::string& in, const std::string& out, bool replacealias)> visualisationtherm;
    // Updates the heating form; returns whether it is visible.
    std::function<bool(const HeatingDisplay&)> heatingForm;
    // Flags every connected panel slot so it gets the new TCPQuery.
    std::function<void()> notifyPanels;
    // A clip was put into "audio to play".
    std::function<void(const std::filesystem::path& clip)> audioCue;
};

// Security states and their folder words.
enum : int { AL_ACTIVE = 1, AL_ALARM = 2, AL_WARNING = 3, AL_CREATE = 4 };

struct DecodeResult {
    bool accepted = false;
    std::string error;            // the results line of a refused or failed frame
    std::size_t filesWritten = 0; // files created, replaced or copied
};

// The line of a value file that could not be written: a close error is said
// as one.
std::string adcVisualError(const std::string& file, const std::string& error);

class StatusDecoder {
public:
    StatusDecoder(Registry& registry, const Globals& globals, NowFn now, TextSender* sender = nullptr,
                  StatusHooks hooks = {});

    // set_zn: "set zonar", decodes one bus status into its device's record.
    // One received buffer. `offset` is TCP_INDEX_INC (position of the
    // address byte); `dontCheckBuffer` skips the doubled-record test. With
    // `vialinkora` the offset is 0 and the test skipped, whatever is passed.
    DecodeResult set_zn(std::span<const std::uint8_t> frame, int offset, bool dontCheckBuffer);

    // svzn: "save zonar", the text status of one slot (file and datagram).
    void svzn(int slot, const std::string& text);
    // wrstr: "write string", a one-line working file, then copied over the
    // name without its last character.
    void wrstr(const std::filesystem::path& file, const std::string& text);
    // The eight-line value file of a channel ("ADC visual flag/value") and
    // its copies.
    void AdcVisualFV(const std::filesystem::path& fn, const std::filesystem::path& fn2,
                     const std::array<std::string, 8>& values);

    // cr: create the flag file "1" of a slot's output or state, with its "all" copy.
    void cr(int slot, const std::string& name);
    // dr: delete that flag file and its "all" copy.
    void dr(int slot, const std::string& name);
    // crw: create a slot's flag file holding a text instead of "1".
    void crw(int slot, const std::string& name, const std::string& text);
    // crin: create the global input-set flag file logs/InputSet/<name>.txt.
    void crin(const std::string& name);
    // crfi: create a flag file "1" at a path unless it exists.
    void crfi(const std::filesystem::path& path);
    // delfi: delete a file if present.
    void delfi(const std::filesystem::path& path);
    // cra: a Sensix sensor (extender x, sensor s) entered a state: its flag,
    // view snippets, clip and movement commands; `out` gets "<name>," for an alarm.
    void cra(int x, int s, int state, std::string& out);
    // dra: the sensor left that state: flag removed, view snippets swapped back.
    void dra(int x, int s, int state);
    // The changes of extender x's status text; returns the sensors in alarm.
    std::string getalarmstate(int x);
    // Queues an SMS file in smsout/ unless the same one is waiting or just sent.
    void createsms(const std::string& number, const std::string& message);

    // Settings the configuration form and the view composer own.
    std::array<std::string, 51> heati{};        // [1..50] heating captions, lines of lang/<LCID>.het
    std::array<std::string, 16> heatadcnames{}; // names of the 16 heating sensors (value file names)
    // TEMP[row][j]: device address high (row 1), low (2) and channel (3) of
    // each of the six temperatures the heating controller is sent.
    std::array<std::array<int, 7>, 4> TEMP{}; // [1..3][1..6]
    std::vector<std::string> widoki;          // view names ("widoki": views)

    // Decoder globals.
    int CURRENT_PGM = 0;                      // the heating controller's running program
    int current_program = 0;                  // the heating controller's second program number
    int currentzone = 0;                      // security zone of the external controller
    int recu_speed = 0;                       // recuperator speed 0-3
    int recu_temperature = 0;                 // recuperator set point
    int kom_level = 0;                        // fireplace ("kominek") level 0-7
    std::string _recu_mode;                   // recuperator mode text: winter/summer + manual/auto
    std::string went;                         // ventilation ("wentylacja") state text
    std::string komi;                         // fireplace ("kominek") state text
    std::string koci;                         // boiler ("kociol") state text
    std::string sola;                         // solar pump state text
    std::string additional;                   // line 9 of the text status (the heating texts)
    std::array<double, 16> HADC{};            // heating temperatures ("heating ADC")
    std::array<double, 16> HADCPrev{};        // HADC of the previous heating status
    std::array<std::string, 6> snxstat{};     // [1..5] Sensix extenders' status texts (states + active bytes)
    std::array<std::string, 6> snxstatprev{}; // [1..5] snxstat as last processed
    std::array<std::uint8_t, 7> temph{};      // [1..6] high bytes of the temperatures for the heating controller
    std::array<std::uint8_t, 7> templ{};      // [1..6] their low bytes
    int alarmextender = 0;                    // bit x-1: extender x reports sensor 40 in alarm
    bool wasalarm = false;                    // an alarm SMS went to the report numbers; the zone change cancels it
    bool queryflag = false;                   // set before each status query, cleared by every status

    // Reads "temperatures.cfg" into TEMP rows 1..5 (channels 1..8); the
    // configuration form's creation calls it.
    void loadTemperatureSources();

    // Other decoders (Ethernet, hub) hold this while they use the writers
    // above, so two decoders never write at the same time.
    std::mutex& lock() { return mutex_; }
    std::size_t filesWritten() const { return files_; }
    // The record of a slot as the frame being decoded has it (hooks see the
    // new states before they are stored back into the registry).
    an currentRecord(int slot) const { return record(slot); }

private:
    struct Frame;
    void decode(const Frame& f, int slot, an& rec);
    void heating(const Frame& f, int slot, an& rec, std::string& r);
    std::filesystem::path logs() const;
    void writeWorking(const std::filesystem::path& p, std::string_view bytes);
    void publish(const std::filesystem::path& p, std::string_view bytes);
    // "external.stp", the watchdog's keep-alive; a failure is said once.
    void renewKeepAlive(const an& rec);
    void copyNoOverwrite(const std::filesystem::path& from, const std::filesystem::path& to);
    void removeFile(const std::filesystem::path& p);
    void writeLog(const std::string& file, const std::string& device, const std::string& text);
    // The record of a slot: the one being decoded, or a copy of the
    // registry's.
    an record(int slot) const;
    std::string deviceName(int slot) const;

    Registry& reg_;
    const Globals& g_;
    NowFn now_;
    TextSender* sender_;
    StatusHooks hooks_;
    std::mutex mutex_;
    std::atomic<std::size_t> files_{0};
    common::SnapshotFiles snapshots_;
    AbsentFiles absent_; // flag files known to be absent
    bool keepAliveFailing_ = false;
    // The record the current frame works on (a copy of the registry's).
    int curSlot_ = -1;
    an cur_;
    // Folders of the current frame, looked up once (a case-insensitive
    // lookup of a missing spelling scans the folder).
    std::filesystem::path dev_, all_, temps_, logs_;
    // Those of another device, valid until the next call.
    std::filesystem::path otherDev_, otherAll_;
    // logs/<device> and its "all" folder, not copied: a status asks for
    // them at every flag.
    std::pair<const std::filesystem::path&, const std::filesystem::path&> dirsOf(int slot);
    // Whether the device of a slot can have a folder and files named after
    // it; one that cannot has its status decoded without them.
    bool namesFiles(int slot) const;
    // Devices whose name was said to name no file, once each in a run.
    std::set<std::string> unnamedSaid_;
};

} // namespace domora
