#pragma once
// bussim's commands for remote controls: a capture or a learnt radio code,
// sent once domora has confirmed the device's echo of its next scan.
//   ir H L RECORD-FILE CODE-HEX [JITTER]   capture of a timing record's protocol
//   rc5 H L ADDRESS COMMAND TOGGLE           capture of an RC-5 frame
//   rf H L CODE-HEX                          radio code after the next "eLRNRF"
#include <istream>
#include <string>

#include "sim.h"

namespace bussim {

// True when `word` is one of these commands (done or refused with a line on
// standard error).
bool remoteCommand(Simulator& sim, const std::string& word, std::istream& in);

} // namespace bussim
