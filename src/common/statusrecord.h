#pragma once
// The status records the controllers send, described once for every program
// and simulator that builds or reads them: the bus record of the room,
// external and heating controllers (serial line, hub link, relayed
// datagrams) and the frame of the Ethernet controllers and the hub (UDP 6789
// and the hub's query answer). Positions, lengths and bit meanings only; what
// a reader makes of the bytes stays with the reader.
#include <cstddef>
#include <cstdint>

namespace common::statusrecord {

// ---- Bus record: positions from the address byte, wherever the receive
// buffer puts it (0 on the bus, 3 behind an extended address, 1 from the
// hub link or UDP).
inline constexpr std::size_t ADDRESS_HIGH = 0;      // address high
inline constexpr std::size_t ADDRESS_LOW = 1;       // address low
inline constexpr std::size_t COMMAND = 2;           // command byte
inline constexpr std::uint8_t STATUS_COMMAND = 's'; // the command byte of a status
inline constexpr std::size_t STATUS_ADC = 3;        // analogue channels, two bytes each, high byte first
inline constexpr int ADC_CHANNELS = 8;              // channels of a room controller
inline constexpr int ADC_MAX = 1023;                // full scale of a 10-bit reading (also the Ethernet frame's)
inline constexpr std::size_t STATUS_OUT = 19;       // outputs 1-8, 9-16, 17-24 in three bytes; bit 0 the lowest
inline constexpr std::size_t STATUS_IN = 22;        // inputs 1-8, bit 0 input 1
inline constexpr std::size_t STATUS_INT = 23;       // fast inputs 1-8
inline constexpr std::size_t STATUS_OUT25 = 24;     // outputs 25-32, for every bus device
inline constexpr std::size_t STATUS_LIGHT = 25;     // light state, read by nobody
inline constexpr std::size_t STATUS_ZONE_PGM = 28;  // security zone number of an external controller
inline constexpr std::size_t STATUS_PROGRAM = 29;   // running program number
// Sensix input extenders A, B, C of an external controller.
inline constexpr int SENSIX_EXTENDERS = 3;                // extenders in a record
inline constexpr std::size_t STATUS_SENSIX_A_ACTIVE = 30; // active-sensor bits of A; B and C follow
inline constexpr std::size_t SENSIX_ACTIVE_BYTES = 4;     // active-sensor bytes per extender
inline constexpr std::size_t STATUS_SENSIX_A = 42;        // sensor states of A; B and C follow
inline constexpr std::size_t SENSIX_STATE_BYTES = 10;     // state bytes per extender
// Active bits of extender x (0 = A).
constexpr std::size_t sensixActive(int x) { return STATUS_SENSIX_A_ACTIVE + SENSIX_ACTIVE_BYTES * std::size_t(x); }
// State bytes of extender x (0 = A).
constexpr std::size_t sensixStates(int x) { return STATUS_SENSIX_A + SENSIX_STATE_BYTES * std::size_t(x); }
// An extender's state bytes followed by its active bytes, as the decoder
// keeps them; sensor s is bit (s-1) mod 8 of byte (s-1) div 8 of its group.
inline constexpr std::size_t SENSIX_WARNINGS = 0;    // warning bits of sensors 1-40
inline constexpr std::size_t SENSIX_ALARMS = 5;      // alarm bits of sensors 1-40
inline constexpr std::size_t SENSIX_ACTIVES = 10;    // active bits of sensors 1-32
inline constexpr std::size_t SENSIX_GROUP_BYTES = 5; // bytes of the warning or the alarm group
inline constexpr int SENSIX_SENSORS = 40;            // sensors with warning and alarm bits
inline constexpr int SENSIX_ACTIVE_SENSORS = 32;     // sensors with an active bit

// Bytes a decoder reads from each kind of record.
inline constexpr std::size_t ROOM_RECORD_READ = STATUS_PROGRAM + 1; // room controller: up to the program
inline constexpr std::size_t EXTERN_RECORD_READ =                   // external controller: up to extender C
    STATUS_SENSIX_A + SENSIX_EXTENDERS * SENSIX_STATE_BYTES;

// A bus device sends its record twice in a row. The lengths a decoder
// accepts, in the order it tries them (every bus device sends 52), with the
// bytes of each repeat that are compared and whether the bytes in front of
// the address are repeated too.
struct RecordLength {
    std::size_t length;
    std::size_t compared;
    bool repeatsPrefix;
};
inline constexpr RecordLength RECORD_52{52, 52, true};
inline constexpr RecordLength RECORD_122{122, 122, true};
inline constexpr RecordLength RECORD_72{72, 71, false};
inline constexpr RecordLength RECORD_55{55, 51, false};
inline constexpr RecordLength RECORD_LENGTHS[] = {RECORD_52, RECORD_122, RECORD_72, RECORD_55};

// The Thermion heating controller's address: its record has a layout of its own.
inline constexpr std::uint8_t HEATING_ADRH = 1, HEATING_ADRL = 1;

// ---- Heating controller's record (address and command as above).
inline constexpr std::size_t HEAT_TEMPS = 3;                // 16 temperatures, two bytes each, high byte first
inline constexpr int HEAT_SENSORS = 16;                     // temperatures in the record
inline constexpr std::size_t HEAT_OUT = 35;                 // outputs 1-8, 9-16, 17-24 in three bytes
inline constexpr std::size_t HEAT_PROGRAM = 38;             // running program number (CURRENT_PGM)
inline constexpr std::size_t HEAT_PROGRAM2 = 39;            // second program number (current_program)
inline constexpr std::size_t HEAT_C = 47;                   // byte C: boiler feeder
inline constexpr std::size_t HEAT_A = 48;                   // byte A: fireplace and boiler
inline constexpr std::size_t HEAT_F = 49;                   // byte F: ventilation, pumps, heating
inline constexpr std::size_t HEAT_R = 50;                   // byte R: recuperator set point and mode
inline constexpr std::size_t HEAT_W = 51;                   // byte W: recuperator speed and air paths
inline constexpr std::size_t HEAT_RECORD_READ = HEAT_W + 1; // bytes a decoder reads: up to W

// Byte C.
inline constexpr std::uint8_t C_FEEDER_EXTERNAL = 0x01; // external feeder on
// Byte A.
inline constexpr std::uint8_t A_FIREPLACE_LEVEL = 0x07;   // fireplace level: 0 off, 1-6, 7 alarm
inline constexpr int FIREPLACE_ALARM_LEVEL = 7;           // the level that means a fireplace alarm
inline constexpr std::uint8_t A_FIREPLACE_SENSORS = 0x08; // the fireplace's two water sensors differ too much
inline constexpr std::uint8_t A_NO_FUEL = 0x10;           // boiler out of fuel
inline constexpr std::uint8_t A_BOILER_ALARM = 0x20;      // boiler alarm
// Boiler power off: set while the boiler has no power. The one bit every
// reader takes for the boiler's power (the feeder bit beside it is not it).
inline constexpr std::uint8_t A_BOILER_POWER_OFF = 0x40;
inline constexpr std::uint8_t A_FEEDER_ON = 0x80; // boiler feeder on
// Byte F.
inline constexpr std::uint8_t F_FIREPLACE_PUMP = 0x01; // fireplace pump on
inline constexpr std::uint8_t F_BOILER_PUMP = 0x02;    // boiler pump on
inline constexpr std::uint8_t F_SOLAR_PUMP = 0x04;     // solar pump on
inline constexpr std::uint8_t F_BOILER_ON = 0x08;      // boiler on
inline constexpr std::uint8_t F_HEATER_ON = 0x10;      // the ventilation's heater (and its pump)
inline constexpr std::uint8_t F_VENTILATION_ON = 0x20; // ventilation on
inline constexpr std::uint8_t F_VALVE_UP = 0x40;       // three-way valve moving up ("+")
inline constexpr std::uint8_t F_VALVE_DOWN = 0x80;     // three-way valve moving down ("-")
// Byte R.
inline constexpr std::uint8_t R_SET_POINT = 0x1F; // recuperator temperature set point
inline constexpr std::uint8_t R_MANUAL = 0x40;    // manual mode (clear: auto)
inline constexpr std::uint8_t R_WINTER = 0x80;    // winter mode (clear: summer)
// Byte W.
inline constexpr std::uint8_t W_SPEED = 0x03;    // recuperator speed 0-3
inline constexpr std::uint8_t W_DGP = 0x10;      // fireplace hot-air distribution
inline constexpr std::uint8_t W_AUX_GWC = 0x20;  // auxiliary fan of the ground heat exchanger
inline constexpr std::uint8_t W_GWC = 0x40;      // ground heat exchanger
inline constexpr std::uint8_t W_RADIATOR = 0x80; // radiator (water cooler) of the air supply

// The 16 heating sensors by their index in the record.
enum HeatSensor : int {
    BANSRO,  // tank middle
    ZEWNPD,  // outside south
    BANGORA, // tank top
    GWC,     // ground heat exchanger
    KOM1,    // fireplace 1
    KOMKONV, // fireplace convection
    KOM2,    // fireplace 2
    TWEWN,   // inside
    ZEWNPN,  // outside north
    SOLAR,   // solar collector
    KOC,     // boiler
    BANDOL,  // tank bottom
    REQIN,   // recuperator in
    REQOUT,  // recuperator out
    NAG,     // heater
    REQWYC,  // recuperator exhaust
};

// Heating captions: line numbers of the captions file lang/<LCID>.het
// (domora's heati[line]; zonedeck keeps line n at index n - 1). Texts are
// those of domora's built-in defaults.
inline constexpr int HET_LEVEL = 1;                 // "Level:"
inline constexpr int HET_MODE = 2;                  // "Mode:"
inline constexpr int HET_WINTER = 3;                // "Winter, "
inline constexpr int HET_SUMMER = 4;                // "Summer, "
inline constexpr int HET_MANUAL = 5;                // "Manual, "
inline constexpr int HET_AUTO = 6;                  // "Auto, "
inline constexpr int HET_RADIATOR = 7;              // "Radiator, " (text), flag name at 8
inline constexpr int HET_GWC = 9;                   // "GWC, " (text), flag name at 10
inline constexpr int HET_AUX_GWC = 11;              // "Aux GWC Went, " (text), flag name at 12
inline constexpr int HET_DGP = 13;                  // "DGP On, " (text), flag name at 14
inline constexpr int HET_RECUPERATOR_FLAG = 15;     // "Went": flag holding the recuperator text
inline constexpr int HET_RECUPERATOR_HEADING = 16;  // " Rekuperator: "
inline constexpr int HET_VENTILATION_FLAG = 17;     // "Wentilation"
inline constexpr int HET_ON = 18;                   // "ON"
inline constexpr int HET_OFF = 19;                  // "OFF"
inline constexpr int HET_HEATER_ON = 20;            // " ,Nagrzewnica ON"
inline constexpr int HET_HEATER_FLAG = 21;          // "Nagrzewnica Pompa"
inline constexpr int HET_VENTILATION_HEADING = 22;  // "WENTYLACJA: "
inline constexpr int HET_SOLAR_PUMP_FLAG = 23;      // "Solar Pompa"
inline constexpr int HET_BOILER_ON_FLAG = 24;       // "Kociol On"
inline constexpr int HET_BOILER_PUMP_FLAG = 25;     // "Kociol Pompa"
inline constexpr int HET_BOILER_PUMP = 26;          // " ,Pompa ON"
inline constexpr int HET_NO_FUEL = 27;              // " ,Brak Opalu"
inline constexpr int HET_NO_FUEL_FLAG = 28;         // "Kociol - Brak Opalu"
inline constexpr int HET_BOILER_ALARM_FLAG = 29;    // "Kociol - Alarm"
inline constexpr int HET_POWER_OFF = 30;            // " ,Power OFF"
inline constexpr int HET_POWER_FLAG = 31;           // "Kociol - Power": there while the boiler has power
inline constexpr int HET_FEEDER_ON = 32;            // " ,Podajnik ON"
inline constexpr int HET_FEEDER_FLAG = 33;          // "Kociol - Podajnik"
inline constexpr int HET_FEEDER_EXTERNAL = 34;      // " ,Podajnik ZEW"
inline constexpr int HET_FEEDER_EXTERNAL_FLAG = 35; // "Kociol - Podajnik Zew"
inline constexpr int HET_BOILER_HEADING = 36;       // "     ;     KOCIOL: "
inline constexpr int HET_FIREPLACE_PUMP = 37;       // " ,Pompa ON"
inline constexpr int HET_FIREPLACE_SENSORS = 38;    // the fireplace sensors differ (empty by default)
inline constexpr int HET_FIREPLACE_NAME = 39;       // "Kominek": the fireplace's flag and report name
inline constexpr int HET_FIREPLACE_HEADING = 40;    // "     ;     KOMINEK: "
inline constexpr int HET_SOLAR_HEADING = 41;        // "     ;     SOLAR: "
inline constexpr int HET_BOILER_NAME = 42;          // "Kociol"
inline constexpr int HET_TANK_NAME = 43;            // "Zbiornik"
inline constexpr int HET_SOLAR_NAME = 44;           // "Solar"
inline constexpr int HET_AIR_NAME = 45;             // "System Nawiewu"
inline constexpr int HET_INSIDE_NAME = 46;          // "T Wewnetrzna" (e with ogonek)
inline constexpr int HET_HEATING_NAME = 47;         // "Ogrzewanie": name of the heating report

// ---- Frame of an Ethernet controller or of the hub: positions from its
// lead byte. State bits: item k (from 0) is bit k mod 8 of byte
// first + k div 8.
inline constexpr std::size_t ETH_LEAD = 0;          // lead byte, read by nobody
inline constexpr std::size_t ETH_ADRH = 1;          // address high; also picks the decoder
inline constexpr std::size_t ETH_ADRL = 2;          // address low
inline constexpr std::size_t ETH_COMMAND = 3;       // 's' for a status
inline constexpr std::size_t ETH_ADCS = 72;         // 16 analogue channels, two bytes each, high byte first
inline constexpr int ETH_ADC_CHANNELS = 16;         // channels in the frame
inline constexpr std::size_t ETH_OUTS = 104;        // outputs 1-160
inline constexpr int ETH_OUTPUTS = 160;             // outputs in the frame
inline constexpr std::size_t ETH_INS = 124;         // inputs 1-96
inline constexpr int ETH_INPUTS = 96;               // inputs in the frame
inline constexpr std::size_t ETH_ALARMS = 136;      // alarm states of inputs 1-96
inline constexpr std::size_t ETH_WARNINGS = 148;    // warning states of inputs 1-96
inline constexpr std::size_t ETH_MONITORINGS = 160; // monitoring states of inputs 1-96
inline constexpr std::size_t ETH_PROGRAM = 172;     // security program number
inline constexpr std::size_t ETH_ZONE = 173;        // security zone number
inline constexpr std::size_t ETH_ADCPROGRAM = 174;  // analogue program number
// Bytes of the frame; on UDP a 16-bit sum of every byte before it follows,
// high byte first.
inline constexpr std::size_t ETH_FRAME_SIZE = 175;

} // namespace common::statusrecord
