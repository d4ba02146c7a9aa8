/*
 * Lists a form's texts as getter and setter pairs and moves them to or from a language file in
 * code page 1250. Saving and reading both go through formTexts(), and the file names no controls:
 * a line belongs to a text by its position alone. The build, the order of children and the set of
 * named objects must therefore be the same when a file is read as when it was written. namesOf()
 * gives both directions the same file name, and translateOnce() saves before it reads, so a first
 * run finds the file it has just made.
 */
#include "common/fsx.h"
#include "lang/comp_rw.h"

#include "common/codepage.h"
#include "lang/controls.h"
#include "lang/detail.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <QToolButton>
#include <QWidget>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

namespace lang {
namespace {

// One translatable text of the form.
struct Text {
    std::function<QString()> get;
    std::function<void(const QString&)> set;
    bool applyEmpty = false; // the form's caption and hint take empty lines too
};

// The closures keep the bare pointer, so a Text may be used only while its object lives;
// save_comp() and read_comp() use up their lists within the call.
template <class W, class Get, class Set>
Text text(W* w, Get get, Set set) {
    return {[w, get] { return (w->*get)(); }, [w, set](const QString& s) { (w->*set)(s); }};
}

template <class W>
Text tip(W* w) {
    return text(w, &QWidget::toolTip, &QWidget::setToolTip);
}

bool takesPart(const QObject* o) {
    const QString name = o->objectName();
    return !name.isEmpty() && !name.startsWith(QLatin1String("qt_"));
}

// The tests are separate ifs, not a chain, and their order is the order of the lines. Moving or
// adding a row shifts the later lines, and files already translated would then put texts on the
// wrong controls.
void textsOf(QObject* o, Build build, std::vector<Text>& out) {
    const bool ansi = build != Build::Wide;
    if (auto* w = qobject_cast<QLabel*>(o)) {
        out.push_back(text(w, &QLabel::text, &QLabel::setText));
        out.push_back(tip(w));
    }
    if (auto* w = qobject_cast<QRadioButton*>(o)) {
        out.push_back(text(w, &QAbstractButton::text, &QAbstractButton::setText));
        out.push_back(tip(w));
    }
    // FilenameEdit is a QLineEdit too: without the second test it would be listed here and again
    // in its own row, and a Wide build would list it as well.
    if (auto* w = qobject_cast<QLineEdit*>(o); w && !qobject_cast<FilenameEdit*>(o)) {
        out.push_back(text(w, &QLineEdit::text, &QLineEdit::setText));
        out.push_back(tip(w));
    }
    if (auto* w = qobject_cast<QPushButton*>(o)) {
        out.push_back(text(w, &QAbstractButton::text, &QAbstractButton::setText));
        out.push_back(tip(w));
    }
    if (auto* w = qobject_cast<QCheckBox*>(o)) {
        out.push_back(text(w, &QAbstractButton::text, &QAbstractButton::setText));
        out.push_back(tip(w));
    }
    if (auto* w = qobject_cast<FilenameEdit*>(o); w && ansi) {
        out.push_back(text(w, &QLineEdit::text, &QLineEdit::setText));
        out.push_back(tip(w));
    }
    if (auto* w = qobject_cast<QGroupBox*>(o)) {
        out.push_back(text(w, &QGroupBox::title, &QGroupBox::setTitle));
        out.push_back(tip(w));
    }
    // The exact class is compared because QLabel and the text edits derive from QFrame; a
    // qobject_cast would match them and add two lines for each.
    if (o->metaObject() == &QFrame::staticMetaObject) {
        auto* w = static_cast<QFrame*>(o);
        out.push_back(text(w, &QWidget::windowTitle, &QWidget::setWindowTitle));
        out.push_back(tip(w));
    }
    if (auto* w = qobject_cast<QPlainTextEdit*>(o)) out.push_back(tip(w));
    if (auto* w = qobject_cast<QTextEdit*>(o)) out.push_back(tip(w));
    if (auto* a = qobject_cast<QAction*>(o)) {
        out.push_back(text(a, &QAction::text, &QAction::setText));
        out.push_back(text(a, &QAction::statusTip, &QAction::setStatusTip));
    }
    if (auto* m = qobject_cast<QMenu*>(o)) {
        out.push_back(text(m, &QMenu::title, &QMenu::setTitle));
        out.push_back(text(m->menuAction(), &QAction::statusTip, &QAction::setStatusTip));
    }
    if (auto* w = qobject_cast<QToolButton*>(o); w && !qobject_cast<RxSpeedButton*>(o)) {
        out.push_back(text(w, &QAbstractButton::text, &QAbstractButton::setText));
        out.push_back(tip(w));
    }
    if (auto* w = qobject_cast<RxSpeedButton*>(o); w && ansi) {
        out.push_back(text(w, &QAbstractButton::text, &QAbstractButton::setText));
        out.push_back(tip(w));
    }
    if (auto* w = qobject_cast<QComboBox*>(o)) out.push_back(tip(w));
    // Data-aware combo boxes, edits, navigators and grids have no kind of
    // their own here: no form of ours uses them.
}

void walk(QObject* parent, Build build, std::vector<Text>& out) {
    for (QObject* child : parent->children()) {
        // An object that takes no part is still walked through, so named controls inside an
        // unnamed container get their lines.
        if (takesPart(child)) textsOf(child, build, out);
        walk(child, build, out);
    }
}

std::vector<Text> formTexts(QWidget* form, Build build) {
    std::vector<Text> out;
    Text caption = text(form, &QWidget::windowTitle, &QWidget::setWindowTitle);
    Text hint = tip(form);
    caption.applyEmpty = hint.applyEmpty = true;
    out.push_back(caption);
    out.push_back(hint);
    walk(form, build, out);
    return out;
}

struct Names {
    std::string folder;    // the folder "Lang" to create
    std::string file;      // the file written and read
    std::string existence; // tested before writing
};

bool namesOf(const std::string& code, const std::string& path, Build build, std::uint32_t lcid, const Context& context,
             Names& names, QString& error) {
    const std::string id = std::to_string(lcid);
    if (build == Build::Stamped) {
        std::uint32_t stamp = 0;
        // /proc/self/exe is a link to the running program; stat() follows it and reports the time
        // of the program itself.
        const std::string program = context.programFile.empty() ? "/proc/self/exe" : context.programFile;
        if (!programStamp(program, stamp)) {
            error = QStringLiteral("Cannot read the time of the program file %1").arg(QString::fromStdString(program));
            return false;
        }
        // When the working directory cannot be read the path is empty, so no base is found and
        // "../Lang" is used. Run in /opt/app/bin, the base is "/opt/app/" and the folder
        // "/opt/app/Lang".
        std::error_code ec;
        const std::string base = detail::baseDirectoryOf(std::filesystem::current_path(ec).string());
        // The stamp is part of the name, so a program file with another write time looks for
        // another language file and starts it from the form's own texts.
        const std::string name = std::to_string(stamp) + "_" + id + "." + code;
        names.folder = base.empty() ? "../Lang" : base + "Lang";
        names.file = names.folder + "/" + name;
        names.existence = "../Lang/" + name;
        return true;
    }
    const std::string name = id + "." + code;
    if (path.empty()) {
        names.folder = "../Lang";
    } else {
        // A path without its closing "/" still means that folder.
        names.folder = path + (path.back() == '/' ? "" : "/") + "Lang";
    }
    // With id 1045, code "abc" and path "/opt/x" the file is "/opt/x/Lang/1045.abc", while the
    // existence test looks at "../Lang/1045.abc".
    names.file = names.folder + "/" + name;
    names.existence = "../Lang/" + name;
    return true;
}

bool exists(const std::string& file) {
    std::error_code ec;
    return common::fsx::exists(file, ec);
}

// An empty text still adds one empty line, which keeps the texts after it in their places.
// "A\r\nB" gives the two lines "A" and "B".
void appendLines(const QString& text, std::vector<std::string>& lines) {
    std::string bytes = common::toCp1250(text);
    std::erase(bytes, '\r');
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = bytes.find('\n', start);
        lines.push_back(bytes.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

} // namespace

bool programStamp(const std::string& programFile, std::uint32_t& stamp) {
    struct stat st {};
    if (::stat(programFile.c_str(), &st) != 0) return false;
    // The Unix epoch counted in 100 ns steps from 1601. A file time of 0 s gives the stamp
    // 3577643008, the low half of this constant, and 1 s later gives 3587643008.
    constexpr long long kUnixEpochInFileTime = 116444736000000000LL;
    const long long fileTime =
        static_cast<long long>(st.st_mtim.tv_sec) * 10000000LL + st.st_mtim.tv_nsec / 100 + kUnixEpochInFileTime;
    stamp = static_cast<std::uint32_t>(static_cast<unsigned long long>(fileTime) & 0xFFFFFFFFULL);
    return true;
}

SaveResult save_comp(QWidget* form, const std::string& code, const std::string& path, Build build,
                     const Context& context) {
    const std::uint32_t lcid = context.localeId ? context.localeId : detail::userLocaleId();
    Names names;
    SaveResult result;
    if (!namesOf(code, path, build, lcid, context, names, result.message)) {
        result.ok = false;
        return result;
    }
    std::error_code ec;
    common::fsx::create_directory(names.folder, ec); // a failure shows when writing
    // The file is written once: a translator's edits must survive. The file
    // itself is tested too, so a path other than ".." cannot lose them.
    if (exists(names.existence) || exists(names.file)) return result;

    std::vector<std::string> lines;
    for (const Text& t : formTexts(form, build)) appendLines(t.get(), lines);
    std::string error;
    if (!detail::writeLines(names.file, lines, error)) {
        result.ok = false;
        result.message = QStringLiteral("Cannot write the language file: %1").arg(QString::fromStdString(error));
    }
    return result;
}

std::uint32_t read_comp(QWidget* form, const std::string& code, const std::string& path, Build build,
                        const Context& context) {
    const std::uint32_t lcid = context.localeId ? context.localeId : detail::userLocaleId();
    Names names;
    QString error;
    if (namesOf(code, path, build, lcid, context, names, error)) {
        if (auto lines = detail::readLines(names.file)) {
            std::size_t next = 0;
            for (const Text& t : formTexts(form, build)) {
                // Past the end of a short file the line counts as empty: controls keep their
                // texts, but an empty file clears the form's caption and hint.
                const std::string line = next < lines->size() ? (*lines)[next] : std::string();
                ++next;
                // next has already moved on, so an empty line leaves its control alone and still
                // uses up that control's place.
                if (!line.empty() || t.applyEmpty) t.set(common::fromCp1250(line));
            }
        }
    }
    form->update();
    return lcid;
}

SaveResult translateOnce(QWidget* form, const std::string& code, const std::string& path, Build build,
                         const Context& context) {
    // The mark is a property of the form object, so a second instance of the same form class is
    // translated in its own right.
    static const char* const kDone = "_lang_translated";
    if (form->property(kDone).toBool()) return {};
    SaveResult result = save_comp(form, code, path, build, context);
    if (!result.ok) return result;
    read_comp(form, code, path, build, context);
    form->setProperty(kDone, true);
    return result;
}

} // namespace lang
