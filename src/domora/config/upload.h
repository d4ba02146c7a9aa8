#pragma once
// The blocks the configuration form uploads to a bus controller, and the
// starters other tabs and forms call. The tables are filled by whoever
// starts an upload (configuration image, remote codes, profiles, access
// cards, timings) and handed as blocks to the upload owner (uploader.h).
#include <array>
#include <cstdint>
#include <vector>

namespace domora {

struct UploadTables {
    using Table = std::array<std::uint8_t, 259>;
    static constexpr int kBuffSize = 196608;

    // Configuration image: "w", "u", "W", "U" (265 bytes used of each).
    std::array<std::array<std::uint8_t, 266>, 4> conf{};
    // The 14 infrared and external-device tables, in upload order.
    Table irmem{}, irmem2{}, irextdevm{};
    std::array<Table, 6> irextdev{}; // irextdev1 .. irextdev6
    Table ireventaliase{};
    std::array<Table, 4> ireventalias{}; // ireventalias1 .. ireventalias4
    // EEPROM banks secu1 .. secu5 (also the RF code table and the extender
    // mask frame, which borrow secu1).
    std::array<Table, 5> secu{};
    // Firmware and flash-zone image.
    std::vector<std::uint8_t> buff = std::vector<std::uint8_t>(kBuffSize, 0xFF);
    int flash_size = 0;
    char zone_name = 't';

    // The 14 infrared tables in upload order.
    std::array<Table*, 14> irTables() {
        return {&irmem,           &irmem2,          &irextdevm,       &irextdev[0],    &irextdev[1],
                &irextdev[2],     &irextdev[3],     &irextdev[4],     &irextdev[5],    &ireventaliase,
                &ireventalias[0], &ireventalias[1], &ireventalias[2], &ireventalias[3]};
    }
};

} // namespace domora
