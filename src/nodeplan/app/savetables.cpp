/*
 * Fills the form's device image with the tables of a save, taking names and hints from the form's
 * pages, levels and program records from files in the device folder, and rows from the scheduler
 * list. The encoders run one after another on the same image. Those whose result is tested return
 * an error text, and the first non-empty one ends the run with the later tables not encoded.
 */
#include "nodeplan/app/savetables.h"

#include "nodeplan/app/adcpage.h"
#include "nodeplan/app/form.h"
#include "nodeplan/app/inputspage.h"
#include "nodeplan/pages/programs.h"

namespace nodeplan {

std::vector<image::SchedulerRow> schedulerRows(const TForm1& form, const std::string& code) {
    return image::readSchedulerRows(const_cast<TForm1&>(form).state().base, code);
}

std::string encodeImageTables(TForm1& form, const image::ListTarget& target,
                              const std::vector<image::OtherDevice>& others) {
    State& state = form.state();
    image::DeviceImage& img = form.deviceImage;
    const auto folder = state.deviceFolder();
    const bool hub = state.options.isHub();
    // Holds `state` by reference, so it is good only while this call runs. References are looked
    // up under the hub's code, not under the code of the device being saved.
    const image::MacroResolver resolve = [&state](const std::string& text) {
        return image::resolvemacroref(state.base, state.hub.code, text);
    };

    if (auto e = image::encodesecuzones(img, form.inputs->zoneNames(), form.inputs->ZoneSecu,
                                        form.inputs->sensorNamesText, target);
        !e.empty())
        return e;

    std::vector<image::AdcProgram> adc;
    const auto adcNames = form.adc->programNames();
    for (int k = 0; k < static_cast<int>(adcNames.size()) && k < pages::kPrograms; ++k) {
        image::AdcProgram p;
        p.name = k < static_cast<int>(adcNames.size()) ? adcNames[k] : std::string();
        // Program files count from 1 while k counts from 0. The values alternate low and high: n =
        // 3 takes levels[6] as low and levels[7] as high.
        const auto levels = pages::readAdcProgramFile(folder, k + 1);
        for (int n = 0; n < 16; ++n) {
            p.low[n] = levels[2 * n];
            p.high[n] = levels[2 * n + 1];
        }
        adc.push_back(p);
    }
    if (auto e = image::encodeadcprograms(img, adc, target); !e.empty()) return e;

    img.encodehashkey(state.key.table);

    std::vector<image::SecuProgram> programs;
    const auto names = form.programNames();
    for (int k = 0; k < static_cast<int>(names.size()); ++k) {
        image::SecuProgram p;
        p.name = names[k];
        // The record depends on whether the device is a hub; its first 15 bytes go into the table
        // row, so it must hold at least that many.
        const auto record = pages::programRecord(pages::readProgramFile(folder, k + 1, hub), hub);
        std::copy_n(record.begin(), 15, p.bytes.begin());
        programs.push_back(p);
    }
    if (auto e = image::encodesecuprograms(img, programs, hub, target); !e.empty()) return e;

    image::encodeinputevents(img, form.inputs->eventHints(), form.inputs->inversions(), resolve);
    image::encodeadcevents(img, form.adc->underHints(), form.adc->overHints(), resolve);
    image::encodescheduler(img, schedulerRows(form, state.options.code), others, resolve);
    return {};
}

} // namespace nodeplan
