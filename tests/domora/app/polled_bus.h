#pragma once
// The bus devices the app tests' installation names, as the bus simulator
// plays them: the heating controller (1,1), an external controller (2,1) and
// four room controllers.
#include "sim.h"

#include <utility>
#include <vector>

namespace domora_test {

inline const std::vector<std::pair<int, int>> kPolled = {{1, 1}, {2, 1}, {55, 3}, {55, 4}, {55, 5}, {55, 7}};

inline void addPolledDevices(bussim::Config& cfg) {
    for (auto [h, l] : kPolled) {
        bussim::Device d;
        d.h = static_cast<std::uint8_t>(h);
        d.l = static_cast<std::uint8_t>(l);
        if (h == 1) {
            d.kind = bussim::Kind::Heating;
            d.statusLength = 122;
        } else if (h == 2) {
            d.kind = bussim::Kind::Extern;
            d.statusLength = 72;
        }
        cfg.devices.push_back(d);
    }
}

} // namespace domora_test
