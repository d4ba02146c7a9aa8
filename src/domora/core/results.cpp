/*
 * Builds the help text and the log lines, and writes small files: an appended log, a copied file
 * and a flag file. A log entry gets its stamp and layout in logLine; WriteLog then adds CRLF and
 * appends it under logs while holding one lock for the whole process. WriteLog and crfile check
 * the file name with isTextPathName before they build a path, and give up silently when it is
 * refused. Only cp tells its caller whether it worked.
 */
#include "domora/core/results.h"
#include "common/diskname.h"

#include "common/codepage.h"
#include "common/textfile.h"
#include "platform/system.h"

#include <QLocale>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace domora {

std::string helpText() {
    static const char* const rows[][2] = {
        {"/adl",
         "Generate Event Names for recording application - \"Audiograbber\", (notifications of events for "
         "\"player.exe\")"},
        {"/ne", "Do not update Events to devices"},
        {"/nd", "Do not delay on start"},
        {"/nr", "Do not reset devices on start"},
        {"/offline", "Use for remote controll when no hardware is locally connected"},
        {"/debug", "Werbose mode for detection of problems"},
        {"/cdr", "Generate input files for CorelDraw (creating visualisation objects for Visual.exe)"},
        {"/e", "Update Events to all devices on start"},
        {"/t", "Set Time in all devices on start"},
        {"/r", "Restart all devices on start"},
        {"/mobile", "Generate Files for mobile or PDA Remote Controller"},
        {"/cancel", "Do nothing on start"},
    };
    std::string text = "Params:";
    // CRLF goes before each row, so the heading and the twelve rows make thirteen lines; the two
    // CRLF added at the end become two empty lines in messageLines.
    for (const auto& row : rows) text += std::string("\r\n") + row[0] + "\t" + row[1];
    text += "\r\n\r\n";
    return text;
}

bool hasHelpSwitch(const std::vector<std::string>& args) {
    for (const auto& a : args)
        if (a == "/h" || a == "/?" || a == "/H") return true;
    return false;
}

std::vector<std::string> messageLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t nl = text.find('\n', start);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        // The test against start keeps this look back inside the current line: an empty text would
        // otherwise be read before its first byte. "a\r\nb" finds LF at 2, steps back to 1 and
        // yields "a", then goes on from 3 with "b".
        if (end > start && text[end - 1] == '\r') --end;
        lines.emplace_back(text.substr(start, end - start));
        // Leaving only after the line is stored makes a text that ends in LF yield a last empty
        // line: "a\n" gives "a" and "".
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

std::string logLine(const QDateTime& when, std::string_view device, std::string_view text) {
    const QLocale locale = QLocale::system();
    // The regional long time format without the time zone Qt adds to it.
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    // Cutting out the zone letter can leave two blanks in the middle or one at the end; the
    // replacement and the later trimming remove them, so "HH:mm:ss t" becomes "HH:mm:ss".
    timeFormat.remove(QLatin1Char('t')).replace(QLatin1String("  "), QLatin1String(" "));
    const QString stamp = locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                          locale.toString(when.time(), timeFormat.trimmed());
    // Only the stamp is converted. Device and text are added byte for byte, so callers must pass
    // them in CP1250 already.
    return common::toCp1250(stamp) + " :    " + std::string(device) + " ->    " + std::string(text);
}

void WriteLog(const std::string& base, std::string_view file, std::string_view device, std::string_view text) {
    // Lines of two threads for one file never interleave.
    static std::mutex m;
    // The stamp is taken before the lock, so a thread that has to wait logs the time of its call.
    const std::string line = logLine(QDateTime::currentDateTime(), device, text) + "\r\n";
    if (!common::isTextPathName(file)) return;
    const std::filesystem::path target = common::textPath(common::systemPath(base) / "logs", file);
    std::lock_guard lock(m);
    // O_CREAT makes a missing file but no missing directory; without the directory the line is
    // dropped.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < line.size()) {
        // A write may take only part of the line, so the next one goes on from done.
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += std::size_t(n);
    }
    ::close(fd);
}

bool cp(const std::filesystem::path& source, const std::filesystem::path& target, bool failIfExists) {
    if (source.native().size() > 1255 || target.native().size() > 1255) return false;
    if (failIfExists) return platform::copyNoOverwrite(source, target);
    const auto bytes = common::readFile(source);
    // The source is read whole before the target is touched, so an unreadable source leaves the
    // target as it was.
    if (!bytes) return false;
    return bool(common::replaceFileAtomically(target, *bytes, common::Durability::Snapshot));
}

void crfile(const std::string& base, std::string_view name) {
    if (!common::isTextPathName(name)) return;
    (void)common::replaceFileAtomically(common::textPath(common::systemPath(base), name), "1\r\n",
                                        common::Durability::Snapshot);
}

} // namespace domora
