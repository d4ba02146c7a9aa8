#pragma once
// The image tables of a save, in the save's order: security zones, ADC
// programs, key bytes, security programs, input events with inversions,
// ADC events, scheduler. Their lists go to the folder of `target`.
#include "nodeplan/image/tables.h"

#include <string>
#include <vector>

namespace nodeplan {

class TForm1;

// The rows of the scheduler grid of the device `code`. One function, so the
// Scheduler page's own rows can take its place.
std::vector<image::SchedulerRow> schedulerRows(const TForm1& form, const std::string& code);

// Returns the first file error, empty when all went well.
std::string encodeImageTables(TForm1& form, const image::ListTarget& target,
                              const std::vector<image::OtherDevice>& others);

} // namespace nodeplan
