#pragma once
// The files of the event queue: event files (".run") in their three forms,
// the direct-event files domora writes, batch macros and the folder of
// failed requests.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/diskname.h"
#include "domora/bus/busframe.h"

namespace domora::eventfile {

inline constexpr std::string_view kMarker = "Direct Event Dont change this file";

// What an event file asks for.
struct Request {
    std::string line1;         // the request line as written
    std::string device, event; // line 1 cut at the first "; "
    std::string schedule;      // after "; -" in the event part, else empty
    bool direct = false;       // the marker line was found
    // Direct events: address and the five event bytes (each modulo 256).
    std::uint8_t h = 0, l = 0;
    bus::Event5 bytes{};
    // Why a direct event cannot be sent (missing or damaged numbers); empty
    // when it can.
    std::string error;
};

// Reads an event file's lines (CRLF or LF).
Request parse(const std::vector<std::string>& lines);

// The 17 lines of a direct-event file domora writes.
std::vector<std::string> directLines(const std::string& requestLine, std::uint8_t h, std::uint8_t l,
                                     const bus::Event5& event);

// Creates `folder`/<stem><"_" as needed><suffix>.run holding `lines` (CRLF),
// complete under its final name and never over an existing file. Returns
// the path, empty with `error` set on failure. The stem is a name on disk
// (DiskPart::ofText for one made from text), never text itself.
std::filesystem::path createUnique(const std::filesystem::path& folder, const common::DiskPart& stem,
                                   const std::string& suffix, const std::vector<std::string>& lines,
                                   std::string* error = nullptr);
// The same for a stem that may not be a name (DiskPart::of): none is
// created, and `error` says why.
std::filesystem::path createUnique(const std::filesystem::path& folder, const std::optional<common::DiskPart>& stem,
                                   const std::string& suffix, const std::vector<std::string>& lines,
                                   std::string* error = nullptr);

// Whether a request for this event waits in `folder`, whatever its file
// name: a direct event of the same address and bytes, or a request the
// queue runs as this event now (the device's exact name, the event in any
// case).
bool waiting(const std::filesystem::path& folder, const std::string& device, const std::string& event,
             std::uint8_t h, std::uint8_t l, const bus::Event5& bytes);

// Moves a request (or whatever stands under a request's name: a folder, a
// FIFO, a link) into "<emails>/failed/" (created when missing) under a name
// not yet taken there; returns the new path, empty on failure.
std::filesystem::path moveToFailed(const std::filesystem::path& emails, const std::filesystem::path& file,
                                   std::string* error = nullptr);

// Batch macros "batch/<name>.mac" (steps "device; event") and ".mca" (the
// steps' seven numbers, "," between them).
struct Macro {
    std::vector<std::string> steps;
    std::vector<std::string> bytes;
};
std::filesystem::path batchFolder(const std::string& base);
// Names of "batch/*.mac" without extension, in listing order.
std::vector<std::string> macroNames(const std::string& base);
// nullopt when the ".mac" file does not exist or the name is unsafe.
std::optional<Macro> loadMacro(const std::string& base, const std::string& name);
bool saveMacro(const std::string& base, const std::string& name, const Macro& m, std::string* error = nullptr);
bool removeMacro(const std::string& base, const std::string& name);

// The time stamp of a batch step's file name: year-month-day_hour-minute-
// second-millisecond without leading zeros (2013-5-17_14-3-22-123).
std::string stepStamp(std::chrono::system_clock::time_point t);
// The 18 lines of a batch step's file: the step, 9 empty lines, the marker
// and the seven numbers of its ".mca" line (0..255, else 255). Without a
// ".mca" line only the step line.
std::vector<std::string> stepLines(const std::string& step, const std::string* bytesLine);

// The lines of "<emails>" request files are read whole; nullopt when the
// file cannot be read, with `error` saying why (empty when it is not there).
std::optional<std::vector<std::string>> readRequest(const std::filesystem::path& file, std::string* error = nullptr);

// `stem` cut, where it must be, so that stem + suffix + ".run" takes at most
// the bytes a file name may take on disk, with room left for the naming
// rule's marks and number.
std::string fitStem(std::string stem, const std::string& suffix);

} // namespace domora::eventfile
