/*
 * Turns the prepared configuration, IR, profile, flash-zone and firmware data into upload jobs:
 * lists of blocks with their times and an end handler. Each job takes its device from the model
 * and goes through startUpload to the one uploader, which the two timer slots drive. The tables in
 * `upload` are shared state and must be filled before the matching job is built. For firmware the
 * order is Button22Click, loadFirmwareFile, startFirmware; a marker file on disk lets the next run
 * report an upload that was cut.
 */
#include "common/fsx.h"
#include "common/shownpath.h"
#include "common/busfirmware.h"
#include "common/diskname.h"
#include "common/names.h"
#include "common/text.h"
#include "common/textfile.h"
#include "common/uploadmarker.h"
#include "domora/config/image.h"
#include "domora/config/presence.h"
#include "domora/config/zonar_form.h"
#include "domora/core/globals.h"
#include "domora/core/hook.h"
#include "domora/core/messages.h"

#include <QTimer>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <memory>
#include <utility>

namespace fs = common::fsx;

namespace domora {
namespace {

constexpr int kBlockData = 248;

std::string nowText() {
    const std::time_t s = std::time(nullptr);
    std::tm tm{};
    localtime_r(&s, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// Blocks of an image of `size` bytes; the last block may be all padding.
int totalBlocks(int size) {
    // A size of 495 gives 2 blocks and 496 gives 3, the third all padding; zero or less still
    // gives 1. The cap keeps the last byte read, index * 248 + 247, below kBuffSize.
    const int most = UploadTables::kBuffSize / kBlockData;
    return std::min(std::max(size, 0) / kBlockData + 1, most);
}

} // namespace

bool TZonar::uploading() { return uploader_ && uploader_->running(); }

void TZonar::uploadLine(const std::string& what, int h, int l) {
    admem(nowText() + " :    " + model.box("DName").text + " ->    " + what + " at Address (" + std::to_string(h) +
              "," + std::to_string(l) + ")",
          LineColor::Red);
}

// Copies the name and address now, so the job keeps its device when another one is loaded into the
// model. The caller still adds the blocks, the times and onEnd.
UploadJob TZonar::jobFor(const std::string& what) {
    UploadJob job;
    job.what = what;
    job.device = model.box("DName").text;
    job.h = model.wasadrh;
    job.l = model.wasadrl;
    return job;
}

bool TZonar::startUpload(UploadJob job) {
    if (!uploader_) {
        notAvailable("block programming");
        return false;
    }
    return uploader_->start(std::move(job));
}

namespace {
constexpr char kRunningUpload[] = "upload.run";
} // namespace

// A null job clears the marker; otherwise it is written with what is sent, the device, and the
// address as "h,l". A marker that cannot be written is only reported: the caller gets no result.
void TZonar::markUpload(const UploadJob* job) {
    const fs::path file = common::systemPath(g_.path) / kRunningUpload;
    if (!job) return common::clearUploadMarker(file);
    if (const auto r = common::markUpload(
            file, {job->what, job->device, std::to_string(job->h) + "," + std::to_string(job->l)});
        !r)
        admem("Error writing " + common::shownPath(file) + ": " + r.error, LineColor::Red);
}

// Must run before a new upload starts, since markUpload writes to the same file. The result waits
// in cutUpload_ until reportCutUpload shows it, once.
void TZonar::takeCutUpload() { cutUpload_ = common::cutUpload(common::systemPath(g_.path) / kRunningUpload); }

void TZonar::reportCutUpload() {
    const auto cut = std::exchange(cutUpload_, std::nullopt);
    if (!cut) return;
    // The device may hold the upload in part; the user repeats it, the next
    // upload that ends clears this file.
    admem("The upload of " + cut->what + " to " + cut->device + " at (" + cut->address +
              ") was cut when domora stopped: the device may hold it only in part; repeat it",
          LineColor::Red);
}

void TZonar::SendCfgTimer() {
    if (g_.debugtimer) admem("sned cfg");
    uploader_->tick();
}

void TZonar::TimeOutTimer() {
    if (g_.debugtimer) admem("tmo ut");
    uploader_->timeout();
}

namespace {
template <std::size_t N>
std::vector<std::uint8_t> blockOf(const std::array<std::uint8_t, N>& table) {
    // A copy, so the tables can be refilled while the job still holds its own bytes.
    return std::vector<std::uint8_t>(table.begin(), table.end());
}
} // namespace

void TZonar::Program_Zonar_matrix() {
    const image::Speed speed = image::busSpeed(model.box("RSspeed").text);
    std::map<std::string, Box> heating;
    if (model.wasadrh == 1) heating = hooks_.heatingCombos(); // unset: says so, values 0
    image::buildFirst(upload.conf, model, speed.rsSpeed, image::catalogueConverter(model), heating);
    image::buildSecond(upload.conf, model, image::catalogueConverter(model));
    UploadJob job = jobFor("configuration image");
    for (const auto& b : upload.conf) job.blocks.push_back(blockOf(b));
    job.timeoutMs = 1000;
    job.pollingDuring = 2300;
    job.pollingAfter = job.pollingAfterFailure = 7000;
    // Captured by value below: when onEnd runs, the model may hold another device's address.
    const int h = model.wasadrh, l = model.wasadrl;
    const std::optional<int> comSpeed = speed.comSpeed;
    job.onEnd = [this, h, l, comSpeed](bool complete, int, int) {
        if (!complete) {
            uploadLine("Error Writing config to Device", h, l);
            return;
        }
        // The device runs at the new speed only once it has the whole image.
        if (!comSpeed) return;
        // The port name is the file's: one that cannot be read keeps it, and its speed.
        const common::SettingsLines held =
            common::readSettings(common::findCaseInsensitive(g_.path, "com.cfg"), {}, false);
        if (held.source == common::SettingsSource::Unreadable) {
            admem("com.cfg: bus speed " + std::to_string(*comSpeed) + " not written: " + held.message,
                  LineColor::Red);
            return;
        }
        const std::string port = held.fromFile() ? common::lineAt(held.lines, 0, "com1") : "com1";
        if (const auto r = common::writeLines(common::systemPath(g_.path) / "com.cfg", {port, std::to_string(*comSpeed)},
                                              common::Durability::Durable);
            !r)
            admem("Error writing com.cfg: " + r.error, LineColor::Red);
    };
    startUpload(std::move(job));
}

void TZonar::program_ir() {
    UploadJob job = jobFor("IR tables");
    for (const auto* t : upload.irTables()) job.blocks.push_back(blockOf(*t));
    job.timeoutMs = 1450;
    job.pollingDuring = job.pollingAfter = job.pollingAfterFailure = 30000;
    // The failure line names the address that stands in the table itself, bytes 1 and 2, so irmem
    // must be filled before this call. program_eeprom does the same with its first block.
    const int h = upload.irmem[1], l = upload.irmem[2];
    job.onEnd = [this, h, l](bool complete, int, int) {
        if (complete)
            admem("Write IR Settings Complete");
        else
            uploadLine("Error Writing IR settings to Device ", h, l);
    };
    startUpload(std::move(job));
}

void TZonar::program_eeprom() {
    UploadJob job = jobFor("profiles");
    for (const auto& b : upload.secu) job.blocks.push_back(blockOf(b));
    job.timeoutMs = 3001;
    job.pollingDuring = 4700;
    job.pollingAfter = 1200;
    job.pollingAfterFailure = 4700;
    const int h = upload.secu[0][1], l = upload.secu[0][2];
    job.onEnd = [this, h, l](bool complete, int, int) {
        if (complete)
            admem("Write EEPROM Complete");
        else
            uploadLine("Error Writing eeprom ", h, l);
    };
    startUpload(std::move(job));
}

// The end of a firmware or flash-zone upload: aborted after too many
// failures, complete, or complete with refused blocks. Only a clean firmware
// upload starts the new program.
struct ImageUpload {
    bool firmware;
    const char* abortWords;
    const char* successWords;
};
namespace {
const ImageUpload kFirmware{true, "Error Writing Firmware to Device ", "Firmware Upgraded Succesfully: "};
const ImageUpload kZone{false, "Error Writing Zone to Flash Device ", "Flash zone Upgraded Succesfully: "};
} // namespace

// Returns the onEnd handler. `kind` is captured by reference and read when the upload ends, so it
// must outlive the job, as the two constants above do; a temporary would dangle.
std::function<void(bool, int, int)> TZonar::imageEnd(const ImageUpload& kind, int total) {
    const int h = model.wasadrh, l = model.wasadrl;
    return [this, &kind, total, h, l](bool complete, int ok, int er) {
        // With a total of 3, an abort after 2 good blocks reports "2/3 blocks", those that went
        // through. The last branch counts the refused ones instead, so a single refusal gives "1/3
        // blocks".
        const auto blocks = [&](int n) { return std::to_string(n) + "/" + std::to_string(total) + " blocks"; };
        if (!complete) {
            uploadLine(kind.abortWords, h, l);
            admem("Errors upgrading Firmware: " + blocks(ok), LineColor::Red);
        } else if (ok == total && er == 0) {
            admem(kind.successWords + std::to_string(ok) + "/" + std::to_string(total) + "blocks");
            if (kind.firmware) hooks_.runCommand(h, l, "ePROK");
        } else {
            admem("Errors upgrading Firmware: " + blocks(er), LineColor::Red);
        }
    };
}

void TZonar::Programm_flash_zone() {
    // The caller has filled buff, flash_size and zone_name.
    const int total = totalBlocks(upload.flash_size);
    UploadJob job = jobFor(std::string("flash zone ") + upload.zone_name);
    for (int index = 0; index < total; ++index) {
        // Bytes 0-4 are the header, 5-252 the data, and 253-255 stay 0. Block 2 carries buff[496]
        // to buff[743]. Only the low byte of the block number is sent, so block 300 goes out as
        // 44.
        std::vector<std::uint8_t> p(256, 0);
        p[0] = 255;
        p[1] = static_cast<std::uint8_t>(model.wasadrh);
        p[2] = static_cast<std::uint8_t>(model.wasadrl);
        p[3] = static_cast<std::uint8_t>(upload.zone_name);
        p[4] = static_cast<std::uint8_t>(index % 256);
        std::copy_n(upload.buff.begin() + index * kBlockData, kBlockData, p.begin() + 5);
        job.blocks.push_back(std::move(p));
    }
    job.firstTickMs = 1000;
    job.timeoutMs = 2200;
    job.pollingDuring = 60000;
    job.pollingAfter = 2100;
    job.pollingAfterFailure = 5100;
    job.refusalsFail = true;
    job.onEnd = imageEnd(kZone, total);
    startUpload(std::move(job));
}

std::string firmwareFileName(int h, int l, const std::string& processor) {
    // The 254-254 test must come before the plain 254 one, or it would never be reached. Address
    // 254-7 with "18F8723" gives "ethcomp_18F8723.bin".
    const char* prefix = h == 1 ? "therm_" : h == 254 && l == 254 ? "ethcomm_" : h == 254 ? "ethcomp_" : "comp_";
    return prefix + processor + ".bin";
}

// Leaves the descrambled image in upload.buff and its length in flash_size for startFirmware;
// returns the error, or "" on success. File and keys are checked before the buffer is touched, so
// a failure keeps its earlier contents.
std::string TZonar::loadFirmwareFile(const fs::path& file, int available) {
    std::string error;
    const auto image = common::readFirmwareImage(file, std::size_t(std::max(available, 0)), &error);
    if (!image) return error;
    const int length = static_cast<int>(image->size());
    available = std::min(available, static_cast<int>(common::BusFirmwareScrambler::kFileSpan) - 1);
    const auto scrambler = common::BusFirmwareScrambler::create(keys_, &error);
    if (!scrambler) return keys_.origin() + ": " + error;
    std::fill(upload.buff.begin(), upload.buff.end(), 0xFF);
    std::copy(image->begin(), image->end(), upload.buff.begin());
    scrambler->decrypt_firmw(upload.buff);
    // decrypt_firmw is given the whole buffer, so the 0xFF laid past the image need not survive it
    // and is laid again. With length 1000 and available 2000 this covers bytes 1000 to 2000
    // inclusive.
    std::fill(upload.buff.begin() + length, upload.buff.begin() + available + 1, 0xFF);
    upload.flash_size = length;
    return "";
}

// Needs upload.buff and flash_size as loadFirmwareFile leaves them. The address goes into the
// model first because jobFor and imageEnd read it from there. True means that the uploader took
// the job, not that the device has the firmware.
bool TZonar::startFirmware(int h, int l) {
    model.wasadrh = h;
    model.wasadrl = l;
    std::string error;
    const auto scrambler = common::BusFirmwareScrambler::create(keys_, &error);
    if (!scrambler) {
        hooks_.autoQuery(TimerMode::Start, 5100);
        admem("Firmware upload stopped: " + keys_.origin() + ": " + error, LineColor::Red);
        return false;
    }
    const int total = totalBlocks(upload.flash_size);
    UploadJob job = jobFor("firmware");
    bool selfCheck = true;
    for (int index = 0; index < total; ++index) {
        auto& p = programmem_;
        p[0] = 253;
        p[1] = static_cast<std::uint8_t>(h);
        p[2] = static_cast<std::uint8_t>(l);
        p[3] = 0xFF;
        // Bytes 4 and 5 together carry the block number: 44 is sent as 0xFD, 44 and 300 as 0xFE,
        // 44.
        p[4] = index < 256 ? 0xFD : index < 512 ? 0xFE : 0xFF;
        p[5] = static_cast<std::uint8_t>(index % 256);
        for (int k = 0; k < kBlockData; ++k)
            p[static_cast<std::size_t>(6 + k)] = upload.buff[static_cast<std::size_t>(index * kBlockData + k)];
        std::array<std::uint8_t, 256> plain{};
        // The order matters: the plain copy is taken before scrambling and the job's copy between
        // scrambling and descrambling, so the job holds scrambled bytes while the comparison sees
        // two plain forms. Byte 255 is left out of the comparison.
        std::copy_n(p.begin(), 256, plain.begin());
        scrambler->load_encrypt(p);
        job.blocks.emplace_back(p.begin(), p.begin() + 256);
        scrambler->load_decrypt(p);
        selfCheck = selfCheck && std::equal(plain.begin(), plain.begin() + 255, p.begin());
    }
    // A block that does not descramble to itself goes all the same.
    if (!selfCheck) admem("Eror encoding", LineColor::Red);
    job.insertAddress = false;
    job.viaGateway = hooks_.tcpGatewayEnabled();
    job.firmware = true;
    job.refusalsFail = true;
    job.firstTickMs = 200;
    job.timeoutMs = 2200;
    job.pollingDuring = 60000;
    job.pollingAfter = 2100;
    job.pollingAfterFailure = 5100;
    // The blocks go once the device has confirmed clearing its flash.
    auto before = std::make_shared<std::uint64_t>(0);
    // The count sits behind a shared pointer because onStart writes it and ready reads it from
    // another closure. It is taken before the command goes out, so a quick answer still counts:
    // with 4 before, ready turns true at 5, and older confirmations do not count.
    job.onStart = [this, h, l, before] {
        *before = hooks_.confirmations(h, l);
        hooks_.runCommand(h, l, "eFCLR");
    };
    job.ready = [this, h, l, before] { return hooks_.confirmations(h, l) > *before; };
    job.notReady = "the device did not confirm clearing its flash";
    job.onEnd = imageEnd(kFirmware, total);
    return startUpload(std::move(job));
}

void TZonar::Button22Click() {
    smsemailtimer->setInterval(200000);
    hooks_.autoQuery(TimerMode::Stop, 0);
    admem("Upgrade firmware for device: " + model.box("DName").text);
    const int h = model.wasadrh, l = model.wasadrl;
    std::string processor = "18F8723";
    const fs::path prc =
        common::findCaseInsensitive(g_.path, "devices aliases/" + std::to_string(h) + "-" + std::to_string(l) + ".prc");
    // A missing, unreadable or empty .prc file keeps the built-in processor name. Otherwise the
    // trimmed first line is used: "18F8723" for device 5-7 leads to "comp_18F8723.bin".
    if (const auto lines = common::readLines(prc); lines && !lines->empty()) {
        const std::string named = common::trim(lines->front());
        if (!common::isSafeName(named)) {
            admem("Processor name \"" + named + "\" in " + common::shownPath(prc) + " cannot be part of a file name",
                  LineColor::Red);
            return;
        }
        processor = named;
    }
    const fs::path file = common::findCaseInsensitive(g_.path, firmwareFileName(h, l, processor));
    // One that cannot be looked at is loaded, and the load says why.
    if (presence(file) == Presence::Absent) return;
    admem("Loading file: " + common::shownPath(file));
    // Automatic querying was stopped above and no upload follows a failed load, so it is started
    // again here.
    if (const std::string e = loadFirmwareFile(file); !e.empty()) {
        admem("Firmware not sent: " + e, LineColor::Red);
        hooks_.autoQuery(TimerMode::Start, 7000);
        return;
    }
    startFirmware(h, l);
}

} // namespace domora
