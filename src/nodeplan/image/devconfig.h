#pragma once
// The 256-byte device configuration block at the label "DeVcOnFiG", built
// from the main window's settings.
#include "nodeplan/image/image.h"

#include <array>
#include <cstdint>
#include <string>

namespace nodeplan::image {

// Defaults of the Network page's public servers.
inline constexpr const char* kDefaultSntp = "162.159.200.1";
inline constexpr const char* kDefaultDns1 = "1.1.1.1";
inline constexpr const char* kDefaultDns2 = "8.8.8.8";

// The settings as the controls hold them: item indices (-1 none), list
// positions (0 when the text is not in the list), check boxes and texts.
struct DeviceConfigInputs {
    int ReportLevel = -1;
    int ZoneChangeDelay = -1;
    int alarmTime = 0; // list positions from here to EarlyWarningTime
    int WarningTime = 0;
    int MonitoringTime = 0;
    int EarlyWarningTime = 0;
    int DelayOnChangeDirection = -1;
    bool AdditionalRollers = false, DirectAdcEvents = false, DisablePop3 = false, DisableSmsReceive = false,
         DisableSmsSend = false, AdditionalSensors = false, DisableGSM = false;
    int RollersMovementTime = -1;
    bool DisableUartLogging = false, MinutesTimeOut = false;
    std::array<bool, 6> CheckBoxes{};
    int RollersActivationTime = -1;
    int Domora1DevsCount = -1;
    std::string UDPPort = "6789";
    int TCPAuthorisation = 0;
    std::string Password;
    std::string SNTPip = kDefaultSntp;
    std::string timezone = "1";
    std::string dns1 = kDefaultDns1, dns2 = kDefaultDns2;
    std::string ip1 = "192.168.0.254", ipmask = "255.255.255.0", ipgateway = "192.168.0.1";
    bool IPSNTP = false, DisableSNTP = false, PropagateLocalTime = false;
};

// Builds the block; repairs the inputs the way the form shows them (a UDP
// port that is no number becomes "6789", no authorisation item becomes 0).
std::array<std::uint8_t, 256> deviceConfigBlock(DeviceConfigInputs& in, char passwordFiller);

// The four octets of an address text, each read with its default; an empty
// part gives 255.
std::array<std::uint8_t, 4> ipOctets(const std::string& text, const std::array<int, 4>& defaults);

// builddeviceconfig: the block stored at "DeVcOnFiG" when the layout has it.
void builddeviceconfig(DeviceImage& image, DeviceConfigInputs& in, char passwordFiller);

} // namespace nodeplan::image
