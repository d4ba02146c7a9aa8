#pragma once
// zonedeck's picture of the installation: the bus devices of domora's
// registry, the Ethernet controllers and the hub of nodeplan's device list,
// the panel captions and the link settings. Filled once at start; the
// decoders write only the status fields.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zonedeck {

inline constexpr int kSlots = 101;

struct domora_zn_ox_tq {
    std::string devname;
    int adrh = 0;
    int adrl = 0;
    int currentprogram = 0;
    std::string currentprogramname;
    bool present = false;
    double lasttime = 0; // days since 1899-12-30, local time
    std::array<double, 16> temps{};
    std::array<double, 16> lights{};
    std::array<double, 16> adcs{};
    std::array<bool, 35> outs{};
    std::array<bool, 8> ints{};
    std::array<bool, 8> ins{};
    std::array<std::string, 4> lightnames;
    std::array<std::string, 8> adcnames;
    std::array<std::string, 35> outnames;
    std::array<std::string, 8> intnames;
    std::array<std::string, 8> innames;
};

struct ethernet_zn_tq_lk_sq {
    double vcc = 3300.0;
    double slope9700 = 10000.0;
    double slope9701 = 19500.0;
    double offset9700 = -500.0;
    double offset9701 = -400.0;
    std::string devname;
    bool present = false;
    double lasttime = 0;
    int adrh = 0;
    int adrl = 0;
    int currentprogram = 0;
    std::string currentprogramname;
    int currentzone = 0;
    std::string currentzonename;
    int currentadcprogram = 0;
    std::string currentadcprogramname;
    std::array<double, 17> temps{};
    std::array<double, 17> temps9700{};
    std::array<double, 17> temps9701{};
    std::array<double, 17> adcs{};
    std::array<int, 17> adcsind{};
    std::array<std::string, 17> adcsnames;
    std::array<std::string, 36> doutsnames;
    std::array<bool, 257> xdouts{};
    std::array<bool, 257> xdins{};
    std::array<bool, 257> xalarms{};
    std::array<bool, 257> xwarnings{};
    std::array<bool, 257> xmonitorings{};
    std::array<std::string, 257> xdoutsnames;
    std::array<std::string, 257> xdinsnames;
    std::array<std::string, 129> rollernames;
    std::array<int, 129> rollers{};
    std::array<std::string, 22> zonenames;
    std::array<std::string, 25> programsnames;
    std::array<std::string, 25> adcprogramsnames;
    bool ishub = false;
    bool islevel = false;
};

struct deviceadr {
    int adrh = 0;
    int adrl = 0;
    double recent = 0;
    std::string name;
    std::string path;
};

// The heating controller's decoded status (one set, for the device at 1,1).
struct HeatStatus {
    std::string statusbonfire, statusboiler, statussolar, statusventilation, recumodetext;
    int recuspeed = 0, recutemp = 0, bonfirelevel = 0, valvedirection = 0;
    bool recuwinter = false, recuauto = true, watercooler = true, gwc = false, auxgwcfan = false, bonfirehotair = false,
         ventilation = false, ventheaterpump = true, solarpump = false, boilerenabled = false, boilerpump = false,
         bonfirepump = false, boileroutoffuel = false, boileralarm = false, boilerpower = false, feederoverride = false,
         bonfiresensorerror = false;
    std::array<double, 16> temps{};
};

struct State {
    std::filesystem::path root;     // installation root (base directory)
    std::filesystem::path fileRoot; // panels and status captions; /p: replaces it

    std::vector<domora_zn_ox_tq> bus = std::vector<domora_zn_ox_tq>(kSlots);
    std::vector<ethernet_zn_tq_lk_sq> eth = std::vector<ethernet_zn_tq_lk_sq>(kSlots);
    std::vector<deviceadr> registry = std::vector<deviceadr>(kSlots);
    int ethCount = 0;
    int hubIndex = -1;

    std::array<std::string, 16> heatSensorNames;
    std::array<std::string, 50> heatCaptions;
    std::array<std::string, 81> outputCaptions;
    std::array<std::string, 25> programCaptions;
    std::array<std::string, 25> adcProgramCaptions;
    std::array<std::string, 31> labelTemplates;

    std::string computerName;
    std::string hubHost;
    std::string hubPort;
    std::string password; // never shown or logged

    int selectedBus = 0;
    int selectedEth = 0;

    HeatStatus heat;

    // Messages of the readers (files skipped, refused names); shown once.
    std::vector<std::string> messages;
};

// Readers. Each returns false with a message added when it must stop.
void loadbusdevices(State& s);
void loadheatoutputnames(State& s, int slot);
void loadheatsensornames(State& s);
void loadethdevices(State& s);
void loadstatuscaptions(State& s, int localeId);
bool loadlinksettings(State& s);

int findbusbyaddress(const State& s, std::string_view text);
int findethbyaddress(const State& s, std::string_view text);
int findbusbyname(const State& s, std::string_view text);
int findethbyname(const State& s, std::string_view text);

// Delphi date-time (days since 1899-12-30) of the local time now, and its
// text as "yyyy-mm-dd, hh:nn:ss".
double nowDays();
std::string formatDays(double days, bool withComma = true);

// The name check for names used in file names, with a message when refused.
bool usableFileName(State& s, const std::string& name, std::string_view what);

} // namespace zonedeck
