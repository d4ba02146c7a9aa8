/*
 * Loads a template image, finds the settings' labels in it, replaces them with values and writes
 * the result as Intel HEX. The order matters: loaddeviceimage fills the buffer, the layout load
 * then searches those bytes for each label, the setters change only NewValue, and writeValues
 * copies the values into the buffer before pad and intelHex use it. ImageLength bounds the
 * searches and writes. Since values replace the labels, locating them again takes a freshly loaded
 * image. Index 0 of ConfigParams means "not found" and is skipped by lookups.
 */
#include "common/fsx.h"
#include "nodeplan/image/image.h"

#include "common/hex.h"
#include "common/names.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/textfile.h"

#include <algorithm>
#include <cstdio>

namespace fs = common::fsx;

namespace nodeplan::image {

std::optional<std::size_t> findLabel(std::span<const std::uint8_t> bytes, std::string_view label) {
    // std::search finds an empty pattern at the very start, so without this test an empty label
    // would be located at offset 0.
    if (label.empty()) return std::nullopt;
    auto it = std::search(bytes.begin(), bytes.end(), label.begin(), label.end(),
                          [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
    if (it == bytes.end()) return std::nullopt;
    return static_cast<std::size_t>(it - bytes.begin());
}

std::string decodeHexText(std::string_view field) {
    if (field.size() < 2) return {};
    std::string out;
    // A last digit without a partner is ignored: "414" gives just "A".
    for (std::size_t i = 0; i + 1 < field.size(); i += 2)
        out.push_back(static_cast<char>(common::hextochars(field[i], field[i + 1])));
    if (!out.empty() && out[0] == '\0') return {};
    return out;
}

// Every entry owns two value buffers of kMaxValueSize bytes from the start, so code may index them
// up to Size without resizing.
DeviceImage::DeviceImage() : buffer(kImageSize, 0xFF), ConfigParams(kEntries) {}

bool DeviceImage::loaddeviceimage(const fs::path& path, const common::ImageScramblers& scramblers,
                                  std::string* message) {
    // Reset first, so that a failed load leaves an erased, empty image and not the one loaded
    // before.
    std::fill(buffer.begin(), buffer.end(), 0xFF);
    ImageLength = 0;
    auto data = common::readFile(path);
    if (!data) {
        if (message) *message = "File not found:   " + path.string();
        return false;
    }
    if (data->size() < 3) {
        if (message) *message = "Damaged device image " + path.string() + ": no length header";
        return false;
    }
    // The inner casts to unsigned keep bytes from 0x80 up from turning negative. Example: 01 86 A0
    // is 65536 + 34464 = 100000.
    const std::size_t declared = (static_cast<std::size_t>(static_cast<std::uint8_t>((*data)[0])) << 16) |
                                 (static_cast<std::size_t>(static_cast<std::uint8_t>((*data)[1])) << 8) |
                                 static_cast<std::uint8_t>((*data)[2]);
    const std::size_t present = data->size() - 3;
    if (present > kImageSize) {
        if (message)
            *message = "Device image " + path.string() + " is longer than " + std::to_string(kImageSize) + " bytes";
        return false;
    }
    std::copy(data->begin() + 3, data->end(), buffer.begin());
    // The whole buffer is passed, including the fill behind the loaded bytes, which is why the
    // tail is set to 0xFF again below.
    scramblers.decrypt_firmw(buffer);
    // The image is what the header counts and the file holds; everything
    // after it reads as erased flash.
    ImageLength = std::min(declared, present);
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(ImageLength), buffer.end(), 0xFF);
    // A length mismatch is only reported; the load still succeeds with the shorter of the two
    // lengths.
    if (declared != present && message)
        *message = "Device image " + path.string() + ": header says " + std::to_string(declared) +
                   " bytes, file holds " + std::to_string(present);
    return true;
}

void DeviceImage::clear() {
    for (auto& p : ConfigParams) p = ConfigParam{};
}

int DeviceImage::findconfigparam(std::string_view label) const {
    // When two entries carry the same label, the one with the lower index wins.
    for (int i = 1; i < kEntries; ++i)
        if (ConfigParams[i].SearchStr == label) return i;
    return 0;
}

void DeviceImage::setconfigparamtext(std::string_view label, std::string_view text) {
    const int i = findconfigparam(label);
    if (i == 0) return;
    auto& p = ConfigParams[i];
    // A longer text is cut at Size and then has no closing zero; a shorter one is filled up with
    // zeros, so nothing of the former value remains.
    for (int k = 0; k < p.Size; ++k)
        p.NewValue[k] = k < static_cast<int>(text.size()) ? static_cast<std::uint8_t>(text[k]) : 0;
}

bool DeviceImage::locateconfigparam(int index, std::string* message) {
    auto& p = ConfigParams[index];
    auto at = findLabel(bytes(), p.SearchStr);
    if (!at) {
        // The -1 makes writeValues pass over this entry. An absent label sets no message, unlike a
        // value that does not fit.
        p.Addr = -1;
        return false;
    }
    if (*at + static_cast<std::size_t>(p.Size) > ImageLength) {
        p.Addr = -1;
        if (message)
            *message = "Layout entry " + p.SearchStr + " of " + std::to_string(p.Size) + " bytes at " +
                       std::to_string(*at) + " does not fit the image of " + std::to_string(ImageLength) + " bytes";
        return false;
    }
    p.Addr = static_cast<int>(*at);
    // Both buffers start from the image bytes, so an entry that no setter touches is written back
    // unchanged.
    std::copy_n(buffer.begin() + p.Addr, p.Size, p.OryginalValue.begin());
    std::copy_n(buffer.begin() + p.Addr, p.Size, p.NewValue.begin());
    return true;
}

void DeviceImage::loadconfiglayout(const fs::path& base, const std::string& name, std::vector<std::string>& messages) {
    // A table that holds this label at index 2 or above counts as loaded and is kept. Call clear()
    // first to have a layout read again.
    if (findconfigparam("HeDeRH") > 1) return;
    fs::path file = common::findCaseInsensitive(base, name + ".cfg");
    std::error_code ec;
    if (!fs::exists(file, ec)) file = common::findCaseInsensitive(base, kDefaultLayout);
    auto lines = common::readLines(file);
    if (!lines) {
        messages.push_back("No configuration file exists: " + name + ".cfg");
        return;
    }
    loadLayoutLines(*lines, messages);
}

// Each line is split at tabs into label, sizes, index, editor name, V and three hex texts; the
// last four may be missing. "LABEL", "16:1:0" and "5" fill entry 5 with Size 16, By 1 and b 0. A
// bad index or too many fields or sizes ends the whole load, while a bad size skips just its line.
// Entries filled before that stay.
void DeviceImage::loadLayoutLines(const std::vector<std::string>& lines, std::vector<std::string>& messages) {
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const auto fields = common::splitOn(lines[n], '\t');
        const std::string where = " (line " + std::to_string(n + 1) + ")";
        const int ix = fields.size() >= 3 ? common::chk_int(fields[2]) : -1;
        // ConfigParams has exactly the indices 0 to 100. A line with fewer than three fields, such
        // as a blank one, gets -1 above and ends the load here too.
        if (ix < 0 || ix > 100) {
            messages.push_back("Error Parsing Config file" + where);
            return;
        }
        if (fields.size() > kMaxLayoutFields) {
            messages.push_back("Error Parsing Config file: more than 21 fields" + where);
            return;
        }
        auto& p = ConfigParams[ix];
        p.Addr = 0;
        const auto numbers = common::splitOn(fields[1], ':');
        // `v` has room for five numbers, so this test must come before the loop that fills it.
        if (numbers.size() > kMaxSizeNumbers) {
            messages.push_back("Error Parsing Config file: more than five sizes" + where);
            return;
        }
        std::array<int, kMaxSizeNumbers> v{};
        bool good = true;
        for (std::size_t k = 0; k < numbers.size(); ++k) {
            v[k] = common::chk_int(numbers[k]);
            // One unreadable or negative number drops the line without a message; sizes that are
            // left out count as 0.
            if (v[k] < 0) good = false;
        }
        if (!good) continue;
        // The copy loops elsewhere rely on Size staying within the value buffers, and this is
        // where the layout's number is held to that.
        if (v[0] > kMaxValueSize) {
            messages.push_back("Error Parsing Config file: size " + std::to_string(v[0]) + " of " +
                               std::string(fields[0]) + " is above " + std::to_string(kMaxValueSize) + where);
            continue;
        }
        p.Size = v[0];
        p.By = v[1];
        p.b = v[2];
        p.SearchStr = std::string(fields[0]);
        p.CfgS = fields.size() > 5 ? decodeHexText(fields[5]) : std::string();
        p.PicS = fields.size() > 6 ? decodeHexText(fields[6]) : std::string();
        p.Sfx = fields.size() > 7 ? decodeHexText(fields[7]) : std::string();
        p.Ix = ix;
        p.EditorF = fields.size() > 3 ? std::string(fields[3]) : std::string();
        p.V = fields.size() > 4 ? common::chk_int(fields[4]) : -1;
        std::string message;
        if (!locateconfigparam(ix, &message) && !message.empty()) messages.push_back(message);
    }
}

void DeviceImage::syncconfigeditors(const EditorText& editorText) {
    for (int i = 1; i < kEntries; ++i) {
        auto& p = ConfigParams[i];
        // The first entry of size 0 ends the walk, here and in writeValues, so layout indices must
        // run from 1 without gaps. With 1, 2 and 4 in use, entry 4 is found by its label but
        // neither synced nor written.
        if (p.Size == 0) return;
        if (p.EditorF.empty()) continue;
        auto text = editorText(p.EditorF);
        if (!text) continue;
        std::string t = *text;
        if (!p.CfgS.empty()) {
            std::string out;
            // Replaces each CfgS by PicS in one pass. The scan moves on in the source text, so a
            // PicS that contains CfgS cannot make it loop. With CR LF and LF, "a\r\nb" becomes
            // "a\nb".
            for (std::size_t k = 0; k < t.size();) {
                if (t.compare(k, p.CfgS.size(), p.CfgS) == 0) {
                    out += p.PicS;
                    k += p.CfgS.size();
                } else {
                    out += t[k++];
                }
            }
            t = out;
        }
        // Added before the cut to Size, so a text that fills the entry pushes the suffix out.
        t += p.Sfx;
        for (int k = 0; k < p.Size; ++k)
            p.NewValue[k] = k < static_cast<int>(t.size()) ? static_cast<std::uint8_t>(t[k]) : 0;
    }
}

void DeviceImage::encodehashkey(const common::tcplink::KeyTable& key) {
    const int i = findconfigparam("AbRaCaDaB");
    if (i == 0) return;
    auto& p = ConfigParams[i];
    // When the key is shorter than the entry, the bytes after it keep their present value.
    for (int k = 0; k < p.Size && k < static_cast<int>(key.size()); ++k) p.NewValue[k] = key[k];
}

void DeviceImage::writeValues(std::vector<std::string>& messages) {
    for (int i = 1; i < kEntries; ++i) {
        const auto& p = ConfigParams[i];
        if (p.Size == 0) return;
        if (p.Addr < 0) continue;
        // Checked again although locateconfigparam did so, because ImageLength may have changed
        // since the label was located.
        if (static_cast<std::size_t>(p.Addr) + static_cast<std::size_t>(p.Size) > ImageLength) {
            messages.push_back("Value of " + p.SearchStr + " does not fit the image; not written");
            continue;
        }
        std::copy_n(p.NewValue.begin(), p.Size, buffer.begin() + p.Addr);
    }
}

void DeviceImage::pad() {
    while (ImageLength % 16 != 0 && ImageLength < kImageSize) buffer[ImageLength++] = 0xFF;
}

std::string intelHex(std::span<const std::uint8_t> data) {
    std::string out;
    // A full data record takes 45 characters: colon, 2 for the count, 4 for the address, 2 for the
    // type, 32 for data, 2 for the checksum, CR LF.
    out.reserve(data.size() / 16 * 45 + 64);
    auto record = [&out](std::uint8_t type, std::uint16_t address, std::span<const std::uint8_t> bytes) {
        unsigned sum = static_cast<unsigned>(bytes.size()) + (address >> 8) + (address & 0xFF) + type;
        char head[16];
        std::snprintf(head, sizeof head, ":%02X%04X%02X", static_cast<unsigned>(bytes.size()), address, type);
        out += head;
        for (auto b : bytes) {
            sum += b;
            out += common::hex(b);
        }
        // The checksum is the two's complement of the sum, so that all bytes of a record add up to
        // 0 modulo 256.
        out += common::hex(static_cast<std::uint8_t>(-sum & 0xFF));
        out += "\r\n";
    };
    for (std::size_t at = 0; at < data.size(); at += 16) {
        record(0, static_cast<std::uint16_t>(at & 0xFFFF),
               data.subspan(at, std::min<std::size_t>(16, data.size() - at)));
        const std::size_t next = at + 16;
        // Data records carry just the low 16 address bits, so the upper half must be announced
        // before the next one. After the record at FFF0 this writes ":020000040001F9". It is also
        // written when the data ends exactly on the boundary.
        if (next % 65536 == 0) {
            const std::uint16_t upper = static_cast<std::uint16_t>(next / 65536);
            const std::uint8_t ext[2] = {static_cast<std::uint8_t>(upper >> 8),
                                         static_cast<std::uint8_t>(upper & 0xFF)};
            record(4, 0, ext);
        }
    }
    out += ":00000001FF\r\n";
    return out;
}

} // namespace nodeplan::image

namespace nodeplan::image {

std::vector<std::string> installTemplates(const fs::path& base, const fs::path& programFolder) {
    std::vector<std::string> errors;
    for (const common::DiskPart::Fixed name : std::initializer_list<common::DiskPart::Fixed>{kControllerTemplate, kHubTemplate, kDefaultLayout}) {
        std::error_code ec;
        const fs::path target = common::findCaseInsensitive(base, name.bytes);
        // A file already in the base directory is never replaced, and a template missing from the
        // program folder is passed over without an error. One failed copy does not stop the
        // others.
        if (fs::exists(target, ec)) continue;
        const fs::path source = programFolder / common::DiskPart(name);
        if (!fs::exists(source, ec)) continue;
        fs::copy_file(source, target, fs::copy_options::skip_existing, ec);
        if (ec) errors.push_back("Cannot copy " + source.string() + " to " + target.string() + ": " + ec.message());
    }
    return errors;
}

} // namespace nodeplan::image
