/*
 * Takes apart and builds the text items of the infrared lists, loads and saves the lists in the
 * device folder, and writes them into the device image. An item carries its code as text, as in
 * "Stop{$1#5CC2}", and codeDigits and pair turn the digits after "#" into bytes. In irtoimage an
 * item's index in its list decides its position in the image tables, so the order of a list is
 * data. The tables are written through Table, which ignores writes that do not fit.
 */
#include "common/fsx.h"
#include "nodeplan/ir/lists.h"

#include "common/hex.h"
#include "common/irlistfiles.h"
#include "common/names.h"
#include "common/text.h"
#include "common/textfile.h"
#include "nodeplan/image/image.h"

#include <algorithm>
#include <charconv>

namespace fs = common::fsx;

namespace nodeplan::ir {

// The ADC program text goes into exactly one default list: this one without irMenuText, otherwise
// the user functions. It comes last, so the positions of the other buttons do not change.
std::vector<std::string> defaultStandardButtons(const BuildTraits& build) {
    auto v = common::defaultIrButtons(common::IrRestartCode::Hex39D);
    if (!build.irMenuText) v.push_back(build.irAdcProgramText);
    return v;
}

// Entry k lands at kUserFunctionBase + k in the image, so an entry inserted in the middle moves
// all later ones to other positions.
std::vector<std::string> defaultUserFunctions(const BuildTraits& build) {
    std::vector<std::string> v = {"Play/Pause{$2#399}",       "Stop{$1#5CC2}",          "File{$2#3E8}",
                                  "Next Track{$2#3D6}",       "Previous Track{$2#3D7}", "Next Program{$2#390}",
                                  "Previous Program{$2#391}", "Forward{$2#39C}",        "Backward{$2#39B}",
                                  "Menu Left{$2#3E2}",        "Menu Right{$2#3E1}",     "Menu Top{$2#3C2}",
                                  "Menu Bottom{$2#3C3}",      "Display{$2#3C1}",        "Volume +{$2#92}",
                                  "Volume -{$2#93}",          "Eject{$2#396}",          "Shuffle{$2#3D8}",
                                  "Repeat{$1#523D}"};
    // The older build offers the ADC program slot and the menu slot here.
    if (build.irMenuText) {
        v.push_back(build.irAdcProgramText);
        v.push_back(build.irMenuText);
    }
    return v;
}

namespace {

// The text between `open` and the next `close` after it: empty without
// `close`, nothing without `open` ("User #22" has no code).
std::optional<std::string> between(const std::string& s, char open, char close) {
    const auto a = s.find(open);
    if (a == std::string::npos) return std::nullopt;
    const auto b = s.find(close, a + 1);
    return b == std::string::npos ? std::string() : s.substr(a + 1, b - a - 1);
}

// The whole text must be a number: an empty text, a blank, trailing characters or a value too
// large for int give nothing. A minus sign is accepted, so callers that need a range check it
// themselves.
std::optional<int> decimal(const std::string& s) {
    int v = 0;
    const char* end = s.data() + s.size();
    auto r = std::from_chars(s.data(), end, v);
    if (s.empty() || r.ec != std::errc() || r.ptr != end) return std::nullopt;
    return v;
}

// The digits from "#" up to "}", left-padded with "0" to `width`.
std::string codeDigits(const std::string& item, std::size_t width) {
    // Missing digits become zeros, so "{$2#3E8}" at width 4 gives "03E8" and an item without "#"
    // gives "0000". Longer codes are not cut.
    std::string digits = between(item, '#', '}').value_or("");
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return digits;
}

// The text must hold at least 2k + 2 characters. The padding of codeDigits and the length test on
// events in irtoimage see to that.
std::uint8_t pair(const std::string& digits, std::size_t k) {
    return common::hextochars(digits[2 * k], digits[2 * k + 1]);
}

// The value of a label, and its size, when the layout has it.
struct Table {
    // Points into the image's own parameter, so a Table must not outlive the image or a change to
    // the size of that value. A label the layout lacks leaves it null, and set then does nothing.
    std::vector<std::uint8_t>* value = nullptr;
    int size = 0;
    void set(int position, std::uint8_t b) const {
        if (value && position >= 0 && position < size) (*value)[position] = b;
    }
};

Table table(image::DeviceImage& img, const char* label) {
    const int ix = img.findconfigparam(label);
    // Index 0 means that the label was not found.
    if (ix == 0) return {};
    auto& p = img.ConfigParams[ix];
    // The smaller of the declared size and the real length is used, so set stays inside the vector
    // even when the two differ.
    return {&p.NewValue, std::min<int>(p.Size, static_cast<int>(p.NewValue.size()))};
}

// Label i receives byte i of an event, so the order here is the byte order of the event text. The
// signal labels below follow the same rule for the six bytes of a code.
constexpr const char* kEventLabels[10] = {"IrEvEnTaDrH", "IrEvEnTaDrL", "IrEvEnTaA", "IrEvEnTbB", "IrEvEnTcC",
                                          "IrEvEnTdD",   "IrEvEnTeE",   "IrEvEnTfF", "IrEvEnTgG", "IrEvEnThH"};
constexpr const char* kSignalLabels[6] = {"IrExTdEv1", "IrExTdEv2", "IrExTdEv3", "IrExTdEv4", "IrExTdEv5", "IrExTdEv6"};

} // namespace

NamedCode splitNamedCode(const std::string& item) {
    NamedCode n;
    const auto brace = item.find('{');
    if (brace == std::string::npos) {
        n.name = item;
        return n;
    }
    // One blank before the brace belongs to neither part: "Stop {x}" and "Stop{x}" both give the
    // name "Stop".
    const auto blank = item.find(" {");
    n.name = item.substr(0, blank == std::string::npos ? brace : blank);
    n.code = between(item, '{', '}').value_or("");
    n.hasCode = true;
    return n;
}

UserFunction splitUserFunction(const std::string& item) {
    UserFunction f;
    const auto brace = item.find('{');
    f.name = item.substr(0, brace);
    if (brace != std::string::npos) f.code = between(item, '{', '}').value_or("");
    // The event is read only when a "[" is present; an item with "<...>" alone gives an empty
    // event.
    if (item.find('[') != std::string::npos) {
        f.hasEvent = true;
        f.caption = between(item, '[', ']').value_or("");
        f.event = between(item, '<', '>').value_or("");
    }
    return f;
}

// Builds the form splitUserFunction reads. Nothing is escaped, so a "]" inside the caption would
// end it early when read back.
std::string userFunctionItem(const std::string& name, const std::string& code, const std::string& caption,
                             const std::string& event) {
    return name + "{" + code + "}[" + caption + "]<" + event + ">";
}

// The remote type before "#" is left out: "Play/Pause{$2#399}" gives 0x03 and 0x99.
std::array<std::uint8_t, 2> codeBytes(const std::string& item) {
    const std::string d = codeDigits(item, 4);
    return {pair(d, 0), pair(d, 1)};
}

// Returns the reason for a refusal, or nothing when the code is acceptable. The limits fit
// irtoimage, which stores the type in one byte and the digits in six.
std::optional<std::string> checkSignalCode(const std::string& code) {
    const auto hash = code.find('#');
    if (code.size() < 4 || code[0] != '$' || hash == std::string::npos)
        return "IR Code " + code + " refused: a code is $, the remote type, # and hexadecimal digits";
    // The first character is "$", so hash is at least 1 and the length cannot wrap. "$#12" gives
    // an empty type, which decimal turns down.
    const auto type = decimal(code.substr(1, hash - 1));
    if (!type || *type < 0 || *type > 255)
        return "IR Code " + code + " refused: the remote type must be a number from 0 to 255";
    const std::string digits = code.substr(hash + 1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), common::isHexDigit))
        return "IR Code " + code + " refused: the code must be hexadecimal digits";
    if (digits.size() > kMaxSignalCodeDigits)
        return "IR Code " + code + " refused: the device holds at most 12 hexadecimal digits of a signal";
    return std::nullopt;
}

// Parts after the fourth are dropped and a shorter macro gives fewer than four, so check the size
// before indexing.
std::vector<std::string> splitMacro(const std::string& macro) {
    std::vector<std::string> parts;
    for (auto p : common::splitOn(macro, ';')) {
        if (parts.size() == 4) break;
        parts.emplace_back(p);
    }
    return parts;
}

std::string joinMacro(const std::array<std::string, 4>& p) { return p[0] + ";" + p[1] + ";" + p[2] + ";" + p[3]; }

std::optional<fs::path> listFile(const fs::path& deviceFolder, const std::string& deviceName, const std::string& ext) {
    const std::string file = deviceName + ext;
    if (!common::isSafeName(file)) return std::nullopt;
    return common::findCaseInsensitive(deviceFolder, "ir/" + file);
}

IrLists loadIrLists(const fs::path& deviceFolder, const std::string& deviceName, const BuildTraits& build) {
    IrLists l;
    l.buttons = defaultStandardButtons(build);
    auto read = [&](const char* ext) -> std::optional<std::vector<std::string>> {
        auto f = listFile(deviceFolder, deviceName, ext);
        return f ? common::readLines(*f) : std::nullopt;
    };
    // The defaults must be in place before readIrEventLists gets the list; set afterwards, they
    // would overwrite what was read. The buttons are not passed to it and keep their defaults.
    l.functions = defaultUserFunctions(build);
    common::readIrEventLists(read, l.functions, l.controlSignals, l.macros);
    return l;
}

std::string saveircodes(const IrLists& lists, const fs::path& deviceFolder, const std::string& deviceName) {
    std::error_code ec;
    const fs::path ir = common::findCaseInsensitive(deviceFolder, "ir");
    fs::create_directories(ir, ec);
    if (ec) return "Cannot create " + ir.string() + ": " + ec.message();
    const std::vector<std::string> txt = common::irButtonsFileLines(deviceName, lists.buttons);
    const std::pair<const char*, const std::vector<std::string>*> files[] = {
        {".txt", &txt}, {".usr", &lists.functions}, {".ext", &lists.controlSignals}, {".mac", &lists.macros}};
    // The files are written in turn and the first failure ends the call, so lists written before
    // it stay on disk.
    for (const auto& [ext, lines] : files) {
        auto f = listFile(deviceFolder, deviceName, ext);
        if (!f) return "The device name " + deviceName + " cannot name a file; the infrared lists are not saved";
        if (auto r = common::writeLines(*f, *lines, common::Durability::Durable); !r) return r.error;
    }
    return {};
}

std::string irtoimage(const IrLists& lists, image::DeviceImage& img, const fs::path& deviceFolder, int adrh, int adrl,
                      std::vector<std::string>& messages) {
    const Table msb = table(img, "SoNY_MsB"), lsb = table(img, "SoNY_LsB"), mode = table(img, "IrExDeVmOdE");
    std::array<Table, 10> events;
    for (int i = 0; i < 10; ++i) events[i] = table(img, kEventLabels[i]);
    std::array<Table, 6> signalBytes;
    for (int i = 0; i < 6; ++i) signalBytes[i] = table(img, kSignalLabels[i]);

    // Every table to 255 over the length of the first one.
    for (int k = 0; k < msb.size; ++k) {
        for (const Table* t : {&msb, &lsb, &mode}) t->set(k, 255);
        for (const auto& t : events) t.set(k, 255);
        for (const auto& t : signalBytes) t.set(k, 255);
    }
    for (std::size_t k = 0; k < lists.buttons.size(); ++k) {
        const auto b = codeBytes(lists.buttons[k]);
        msb.set(static_cast<int>(k), b[0]);
        lsb.set(static_cast<int>(k), b[1]);
    }
    std::vector<std::string> beyond;
    // User functions are written after the buttons, so a button list reaching past
    // kUserFunctionBase is overwritten from there on.
    for (std::size_t k = 0; k < lists.functions.size(); ++k) {
        const std::string& item = lists.functions[k];
        const int at = kUserFunctionBase + static_cast<int>(k);
        if (at > kLastTablePosition) {
            // Only what would be lost is worth saying.
            if (item.find('{') != std::string::npos || item.find('<') != std::string::npos)
                beyond.push_back(splitUserFunction(item).name);
            continue;
        }
        const auto b = codeBytes(item);
        msb.set(at, b[0]);
        lsb.set(at, b[1]);
        const std::string ev = splitUserFunction(item).event;
        // Only the first 20 digits are used, two for each table. With a shorter event the ten
        // bytes keep the 255 set above.
        if (item.find('<') != std::string::npos && ev.size() >= 20)
            for (std::size_t i = 0; i < 10; ++i) events[i].set(at, pair(ev, i));
    }
    if (!beyond.empty()) {
        std::string names;
        for (const auto& n : beyond) names += (names.empty() ? "" : ", ") + n;
        messages.push_back("User functions beyond position 255 of the device's table are not written: " + names);
    }
    std::string evt, dxt;
    for (std::size_t k = 0; k < lists.controlSignals.size(); ++k) {
        const std::string& item = lists.controlSignals[k];
        const auto brace = item.find('{');
        const std::string name = item.substr(0, brace);
        std::string typeText;
        // The type is the text between "{$" and "#", so "{$2#3E8}" gives "2". Without "{$" it is
        // empty and the call fails.
        if (const auto a = item.find("{$"); a != std::string::npos) {
            const auto h = item.find('#', a);
            typeText = item.substr(a + 2, h == std::string::npos ? std::string::npos : h - a - 2);
        }
        const auto type = decimal(typeText);
        // At this point the button and function tables are already changed in the image, but
        // neither signal file has been written.
        if (!type) return "'" + typeText + "' is not a valid integer value (control signal " + item + ")";
        const std::string code = codeDigits(item, kMaxSignalCodeDigits);
        // Each signal adds one line to both texts, so line n of one file belongs to line n of the
        // other.
        evt += name + "\r\n";
        dxt += common::hex(adrh & 0xFF) + common::hex(adrl & 0xFF) + "FC" + common::hex(*type) + code + "\r\n";
        // Signals from kLastTablePosition on still get their lines in both files, but no bytes in
        // the tables.
        if (k < static_cast<std::size_t>(kLastTablePosition)) {
            mode.set(static_cast<int>(k), common::lowByte(*type));
            for (std::size_t i = 0; i < 6; ++i) signalBytes[i].set(static_cast<int>(k), pair(code, i));
        }
    }
    // Each text ends with an extra empty line, which is all an empty signal list writes. The files
    // are replaced one at a time, so if the second fails the first is already new.
    for (const auto& [file, text] :
         {std::pair{common::DiskPart("IrSignals.evt"), evt + "\r\n"}, std::pair{common::DiskPart("IrSignals.dxt"), dxt + "\r\n"}})
        if (auto r = common::replaceFileAtomically(deviceFolder / file, text, common::Durability::Durable); !r)
            return r.error;
    return {};
}

} // namespace nodeplan::ir
