#include "common/fsx.h"
#include "common/busfirmware.h"
#include "common/names.h"
#include "common/text.h"
#include "common/textfile.h"
#include "domora/config/image.h"
#include "domora/config/zonar_form.h"
#include "domora/core/globals.h"
#include "domora/core/hook.h"
#include "domora/core/messages.h"

#include <QTimer>

#include <algorithm>
#include <ctime>
#include <fstream>

namespace fs = common::fsx;

namespace domora {
namespace {

constexpr int kBlockData = 248;
constexpr int kMaxFailures = 13; // a block is tried at most 14 times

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
    const int most = UploadTables::kBuffSize / kBlockData;
    return std::min(std::max(size, 0) / kBlockData + 1, most);
}

} // namespace

bool TZonar::beginUpload() {
    if (!hooks_.withFlash) {
        notAvailable("block programming");
        return false;
    }
    bool busy = false;
    hooks_.withFlash([&](FlashState& f) {
        if (f.active) {
            busy = true;
            return;
        }
        f = FlashState{};
        f.active = true;
    });
    if (busy) admem("Upload refused: another upload to a bus device is running", LineColor::Red);
    return !busy;
}

bool TZonar::uploading() {
    bool active = false;
    if (hooks_.withFlash) hooks_.withFlash([&](FlashState& f) { active = f.active; });
    return active;
}

// The sender's turn: the answer to the last block (or its time-out) has come.
bool TZonar::takeTurn(FlashState& snapshot) {
    bool turn = false;
    hooks_.withFlash([&](FlashState& f) {
        if (f.active && f.flash_buff_next) {
            f.flash_buff_next = false;
            turn = true;
        }
        snapshot = f;
    });
    return turn;
}

void TZonar::endUpload(bool clearIr, bool abort) {
    upload.program_zonar_sem = false;
    upload.program_eeprom_sem = false;
    upload.program_flash_zone = false;
    if (clearIr) upload.program_ir_sem = false;
    SendCfg->stop();
    SendCfg->setInterval(100);
    hooks_.withFlash([&](FlashState& f) {
        f.index_flash_buff = 0;
        f.flash_buff_next = true;
        f.program_firmware = false;
        f.active = false;
        if (abort) f.errors_events = 0;
    });
    TimeOut->stop();
}

bool TZonar::sendFrame(std::span<const std::uint8_t> cmd, bool insertAddress) {
    return hooks_.write_bin_rs232(cmd, insertAddress);
}

void TZonar::uploadLine(const std::string& what, int h, int l) {
    admem(nowText() + " :    " + model.box("DName").text + " ->    " + what + " at Address (" + std::to_string(h) +
              "," + std::to_string(l) + ")",
          LineColor::Red);
}

void TZonar::SendCfgTimer() {
    if (g_.debugtimer) admem("sned cfg");
    SendCfg->stop();
    // A tick left over from an ended upload must not hold polling off.
    if (!uploading()) return;
    hooks_.autoQuery(TimerMode::Stop, 7000);
    TimeOut->setInterval(1450);
    bool firmware = false;
    hooks_.withFlash([&](FlashState& f) { firmware = f.program_firmware; });
    if (upload.program_zonar_sem) Program_Zonar_matrix();
    if (upload.program_ir_sem) program_ir();
    if (firmware) Programm_firmware();
    if (upload.program_eeprom_sem) program_eeprom();
    if (upload.program_flash_zone) Programm_flash_zone();
}

void TZonar::TimeOutTimer() {
    if (g_.debugtimer) admem("tmo ut");
    SendCfg->stop();
    TimeOut->stop();
    bool active = false;
    hooks_.withFlash([&](FlashState& f) {
        active = f.active;
        if (!active) return;
        f.flash_buff_next = true;
        ++f.errors_events;
    });
    if (!active) return;
    // The index stays: the same block goes again.
    SendCfg->setInterval(400);
    SendCfg->start();
}

void TZonar::Program_Zonar_matrix() {
    upload.program_zonar_sem = true;
    hooks_.withFlash([](FlashState& f) { f.program_firmware = false; });
    hooks_.autoQuery(TimerMode::Stop, 0);
    SendCfg->setInterval(1000);
    TimeOut->setInterval(500);
    FlashState f;
    if (!takeTurn(f)) return;
    SendCfg->stop();
    if (f.errors_events > kMaxFailures) {
        endUpload(false, true);
        hooks_.autoQuery(TimerMode::Start, 7000);
        pendingComSpeed_.reset();
        uploadLine("Error Writing config to Device", model.wasadrh, model.wasadrl);
        return;
    }
    const int index = f.index_flash_buff;
    if (index > 3) {
        endUpload(false, false);
        hooks_.autoQuery(TimerMode::Start, 7000);
        // The device runs at the new speed only once it has the whole image.
        if (pendingComSpeed_) {
            const auto lines = common::readLines(common::findCaseInsensitive(g_.path, "com.cfg"));
            const std::string port = lines ? common::lineAt(*lines, 0, "com1") : "com1";
            if (const auto r =
                    common::writeLines(fs::path(g_.path) / "com.cfg", {port, std::to_string(*pendingComSpeed_)},
                                       common::Durability::Durable);
                !r)
                admem("Error writing com.cfg: " + r.error, LineColor::Red);
            pendingComSpeed_.reset();
        }
        return;
    }
    if (index == 0) {
        const image::Speed speed = image::busSpeed(model.box("RSspeed").text);
        pendingComSpeed_ = speed.comSpeed;
        std::map<std::string, Box> heating;
        if (model.wasadrh == 1) heating = hooks_.heatingCombos(); // unset: says so, values 0
        image::buildFirst(upload.conf, model, speed.rsSpeed, image::catalogueConverter(model), heating);
    } else if (index == 1) {
        image::buildSecond(upload.conf, model, image::catalogueConverter(model));
    }
    TimeOut->setInterval(1000);
    TimeOut->start();
    if (index == 0) hooks_.autoQuery(TimerMode::Stop, 2300);
    sendFrame(upload.conf[static_cast<std::size_t>(index)], true);
    SendCfg->stop();
}

void TZonar::program_ir() {
    if (!upload.program_ir_sem && !beginUpload()) return;
    hooks_.autoQuery(TimerMode::Stop, 30000);
    TimeOut->stop();
    SendCfg->setInterval(100);
    TimeOut->setInterval(1450);
    TimeOut->start();
    upload.program_ir_sem = true;
    FlashState f;
    if (!takeTurn(f)) return;
    SendCfg->stop();
    if (f.errors_events > kMaxFailures) {
        endUpload(true, true);
        hooks_.autoQuery(TimerMode::Start, 30000);
        uploadLine("Error Writing IR settings to Device ", upload.irmem[1], upload.irmem[2]);
        return;
    }
    const auto tables = upload.irTables();
    if (f.index_flash_buff < static_cast<int>(tables.size())) {
        sendFrame(*tables[static_cast<std::size_t>(f.index_flash_buff)], true);
        return;
    }
    endUpload(true, false);
    hooks_.autoQuery(TimerMode::Start, 30000);
    admem("Write IR Settings Complete");
}

void TZonar::program_eeprom() {
    if (!upload.program_eeprom_sem && !beginUpload()) return;
    hooks_.autoQuery(TimerMode::Stop, 4700);
    TimeOut->setInterval(3001);
    SendCfg->setInterval(300);
    TimeOut->start();
    upload.program_eeprom_sem = true;
    FlashState f;
    if (!takeTurn(f)) return;
    SendCfg->stop();
    if (f.errors_events > kMaxFailures) {
        endUpload(true, true);
        hooks_.autoQuery(TimerMode::Start, 4700);
        uploadLine("Error Writing eeprom ", upload.secu[0][1], upload.secu[0][2]);
        return;
    }
    if (f.index_flash_buff < static_cast<int>(upload.secu.size())) {
        sendFrame(upload.secu[static_cast<std::size_t>(f.index_flash_buff)], true);
        return;
    }
    endUpload(true, false);
    hooks_.autoQuery(TimerMode::Start, 1200);
    admem("Write EEPROM Complete");
}

// The firmware and flash-zone uploads share the image buffer and the end.
struct ImageUpload {
    bool firmware;
    const char* abortWords;
    const char* successWords;
};
namespace {
const ImageUpload kFirmware{true, "Error Writing Firmware to Device ", "Firmware Upgraded Succesfully: "};
const ImageUpload kZone{false, "Error Writing Zone to Flash Device ", "Flash zone Upgraded Succesfully: "};
} // namespace

// The end of a firmware or flash-zone upload: aborted after too many
// failures, complete, or complete with refused blocks. Only a clean firmware
// upload starts the new program.
void TZonar::endImageUpload(const ImageUpload& kind, const FlashState& f, int total, bool abort) {
    const auto blocks = [&](int n) { return std::to_string(n) + "/" + std::to_string(total) + " blocks"; };
    endUpload(true, abort);
    if (abort) {
        hooks_.autoQuery(TimerMode::Start, 5100);
        uploadLine(kind.abortWords, model.wasadrh, model.wasadrl);
        admem("Errors upgrading Firmware: " + blocks(f.flash_buff_writ_ok), LineColor::Red);
    } else if (f.flash_buff_writ_ok == total && f.flash_buff_writ_er == 0) {
        admem(kind.successWords + std::to_string(f.flash_buff_writ_ok) + "/" + std::to_string(total) + "blocks");
        if (kind.firmware) hooks_.runCommand(model.wasadrh, model.wasadrl, "ePROK");
        hooks_.autoQuery(TimerMode::Start, 2100);
    } else {
        admem("Errors upgrading Firmware: " + blocks(f.flash_buff_writ_er), LineColor::Red);
        hooks_.autoQuery(TimerMode::Start, 5100);
    }
    hooks_.withFlash([](FlashState& s) { s.flash_buff_writ_ok = s.flash_buff_writ_er = 0; });
}

void TZonar::Programm_firmware() {
    hooks_.autoQuery(TimerMode::Stop, 60000);
    SendCfg->setInterval(100);
    TimeOut->setInterval(2200);
    TimeOut->start();
    hooks_.withFlash([](FlashState& f) { f.program_firmware = true; });
    FlashState f;
    if (!takeTurn(f)) return;
    SendCfg->stop();
    const int total = totalBlocks(upload.flash_size);
    if (f.errors_events > kMaxFailures) return endImageUpload(kFirmware, f, total, true);
    if (f.index_flash_buff < total) {
        std::optional<common::BusFirmwareScrambler> scrambler;
        std::string error;
        scrambler = common::BusFirmwareScrambler::create(keys_, &error);
        if (!scrambler) {
            endUpload(true, true);
            hooks_.autoQuery(TimerMode::Start, 5100);
            admem("Firmware upload stopped: " + keys_.origin() + ": " + error, LineColor::Red);
            return;
        }
        const int index = f.index_flash_buff;
        auto& p = programmem_;
        p[0] = 253;
        p[1] = static_cast<std::uint8_t>(model.wasadrh);
        p[2] = static_cast<std::uint8_t>(model.wasadrl);
        p[3] = 0xFF;
        p[4] = index < 256 ? 0xFD : index < 512 ? 0xFE : 0xFF;
        p[5] = static_cast<std::uint8_t>(index % 256);
        for (int k = 0; k < kBlockData; ++k)
            p[static_cast<std::size_t>(6 + k)] = upload.buff[static_cast<std::size_t>(index * kBlockData + k)];
        std::array<std::uint8_t, 256> plain{}, scrambled{};
        std::copy_n(p.begin(), 256, plain.begin());
        scrambler->load_encrypt(p);
        std::copy_n(p.begin(), 256, scrambled.begin());
        scrambler->load_decrypt(p);
        if (!std::equal(plain.begin(), plain.begin() + 255, p.begin())) admem("Eror encoding", LineColor::Red);
        if (hooks_.tcpGatewayEnabled())
            hooks_.write_bin_rs232_TCP(scrambled);
        else
            sendFrame(scrambled, false);
        return;
    }
    endImageUpload(kFirmware, f, total, false);
}

void TZonar::Programm_flash_zone() {
    if (!upload.program_flash_zone) {
        // The starter: the caller has filled buff, flash_size and zone_name.
        if (!beginUpload()) return;
        upload.program_flash_zone = true;
        TimeOut->setInterval(2000);
        SendCfg->setInterval(1000);
        SendCfg->start();
        return;
    }
    hooks_.autoQuery(TimerMode::Stop, 60000);
    SendCfg->setInterval(500);
    TimeOut->setInterval(2200);
    TimeOut->start();
    FlashState f;
    if (!takeTurn(f)) return;
    SendCfg->stop();
    const int total = totalBlocks(upload.flash_size);
    if (f.errors_events > kMaxFailures) return endImageUpload(kZone, f, total, true);
    if (f.index_flash_buff < total) {
        const int index = f.index_flash_buff;
        auto& p = programmem_;
        p[0] = 255;
        p[1] = static_cast<std::uint8_t>(model.wasadrh);
        p[2] = static_cast<std::uint8_t>(model.wasadrl);
        p[3] = static_cast<std::uint8_t>(upload.zone_name);
        p[4] = static_cast<std::uint8_t>(index % 256);
        for (int k = 0; k < kBlockData; ++k)
            p[static_cast<std::size_t>(5 + k)] = upload.buff[static_cast<std::size_t>(index * kBlockData + k)];
        sendFrame(std::span(p).first(256), true);
        return;
    }
    endImageUpload(kZone, f, total, false);
}

std::string firmwareFileName(int h, int l, const std::string& processor) {
    const char* prefix = h == 1 ? "therm_" : h == 254 && l == 254 ? "ethcomm_" : h == 254 ? "ethcomp_" : "comp_";
    return prefix + processor + ".bin";
}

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
    std::fill(upload.buff.begin() + length, upload.buff.begin() + available + 1, 0xFF);
    upload.flash_size = length;
    return "";
}

bool TZonar::startFirmware(int h, int l) {
    if (!beginUpload()) return false;
    model.wasadrh = h;
    model.wasadrl = l;
    hooks_.autoQuery(TimerMode::Stop, 0);
    hooks_.withFlash([](FlashState& f) { f.flash_buff_writ_ok = f.flash_buff_writ_er = 0; });
    hooks_.runCommand(h, l, "eFCLR");
    hooks_.withFlash([](FlashState& f) {
        f.index_flash_buff = 0;
        f.program_firmware = true;
    });
    hooks_.autoQuery(TimerMode::Stop, 100000);
    SendCfg->setInterval(200);
    SendCfg->start();
    TimeOut->setInterval(900);
    return true;
}

void TZonar::Button22Click() {
    smsemailtimer->setInterval(200000);
    hooks_.autoQuery(TimerMode::Stop, 0);
    admem("Upgrade firmware for device: " + model.box("DName").text);
    const int h = model.wasadrh, l = model.wasadrl;
    std::string processor = "18F8723";
    const fs::path prc =
        common::findCaseInsensitive(g_.path, "devices aliases/" + std::to_string(h) + "-" + std::to_string(l) + ".prc");
    if (const auto lines = common::readLines(prc); lines && !lines->empty()) {
        const std::string named = common::trim(lines->front());
        if (!common::isSafeName(named)) {
            admem("Processor name \"" + named + "\" in " + prc.string() + " cannot be part of a file name",
                  LineColor::Red);
            return;
        }
        processor = named;
    }
    const fs::path file = common::findCaseInsensitive(g_.path, firmwareFileName(h, l, processor));
    if (!fs::exists(file)) return;
    admem("Loading file: " + file.string());
    if (const std::string e = loadFirmwareFile(file); !e.empty()) {
        admem("Firmware not sent: " + e, LineColor::Red);
        hooks_.autoQuery(TimerMode::Start, 7000);
        return;
    }
    startFirmware(h, l);
}

} // namespace domora
