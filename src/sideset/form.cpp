/*
 * Builds the settings form, fills it and writes its values out again. The constructor creates the
 * widgets and then calls FormCreate, which loads the key material, sets up the scrambler and the
 * file writer, and shows the defaults overlaid with the saved settings. A click on the save button
 * copies the fields into one Values, writes the first group of files, runs two helper programs in
 * turn and writes the rest. The form goes on handling events while a program runs, so saving_
 * keeps a second save out and closing_ ends the wait when the window is closed.
 */
#include "common/fsx.h"
#include "sideset/form.h"

#include "about/about.h"
#include "common/codepage.h"
#include "common/names.h"
#include "lang/comp_rw.h"
#include "platform/process.h"
#include "platform/system.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QFontMetrics>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace sideset {

namespace fs = common::fsx;

namespace {

// Values holds code page 1250 bytes and the widgets hold Unicode, so text is converted here, once
// in each direction, and nowhere else in the form.
QString q(const std::string& cp1250) { return common::fromCp1250(cp1250); }
std::string cp(const QLineEdit* e) { return common::toCp1250(e->text()); }

// Kept as one string for each program; RunAndWait splits it into separate arguments.
constexpr const char* kDomoraSwitches = "/nd /nr /nt /ne /mobile /offline /AutoShutdown";
constexpr const char* kNodeplanSwitches = "/mobile /AutoShutdown";
// Also the grid row of the save button, just below field rows 0 to 14. The thirty cells in use
// fill two columns exactly; one more would land in grid column 4, outside the four columns the
// button spans.
constexpr int kRowsPerColumn = 15;

} // namespace

TForm1::TForm1(fs::path base, const QStringList& arguments, MessageSink messages, QWidget* parent)
    : QWidget(parent), base_(std::move(base)), messages_(std::move(messages)) {
    setWindowTitle(QStringLiteral("Auxiliary Software Configuration"));
    auto* outer = new QVBoxLayout(this);
    MainMenu1 = new QMenuBar(this);
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    auto* About1 = MainMenu1->addAction(QStringLiteral("About"));
    About1->setObjectName(QStringLiteral("About1"));
    outer->setMenuBar(MainMenu1);
    grid_ = new QGridLayout;
    outer->addLayout(grid_);

    remadd = edit("remadd", "Remote Controller eMail Address");
    DomoraAdd = edit("DomoraAdd", "postlink Reception Address");
    SMTPUser = edit("SMTPUser", "SMTP User Name (postlink)");
    SMTPPass = edit("SMTPPass", "SMTP Password (postlink)");
    SMTPAddress = edit("SMTPAddress", "SMTP Server Address");
    SMTPPort = edit("SMTPPort", "SMTP Port");
    POP3User = edit("POP3User", "Pop3 User Name (postlink)");
    POP3Pass = edit("POP3Pass", "POP3 Password (postlink)");
    POP3Address = edit("POP3Address", "Pop3 Server Address");
    POP3Port = edit("POP3Port", "POP3 Port");
    LocalHost = edit("LocalHost", "Local Host Name");
    Subject = edit("Subject", "Subject");
    Logs = list("Logs", "Resend Logs after Iterations", "Resend logs after program executions");
    LogFrom = list("LogFrom", "Sending Log Issues From Last Days", "Sending Logs from Last Days");
    Debug = list("Debug", "Debug");
    Debug->addItems({QStringLiteral("Debug"), QStringLiteral("NoDebug")});
    // A placeholder shows only while the index is -1. It is not a selection, so values() still
    // reports -1 for a list that merely displays "10".
    Logs->setPlaceholderText(QStringLiteral("10"));
    LogFrom->setPlaceholderText(QStringLiteral("7"));
    Debug->setPlaceholderText(QStringLiteral("Debug"));
    AuthorisationType = list("AuthorisationType", "Authorisation Type");
    AuthorisationType->addItems({QStringLiteral("Plain"), QStringLiteral("MD5"), QStringLiteral("Ceram")});
    AuthorisationType->setPlaceholderText(QStringLiteral("AuthorisationType"));
    AuthorisationType->setCurrentIndex(-1);
    // The box carries its own caption, so it takes a whole cell but fills only the field half. It
    // uses up a cell number without using up a "LabelN" number.
    EmailEncryption = new QCheckBox(QStringLiteral("EmailEncryption"), this);
    EmailEncryption->setObjectName(QStringLiteral("EmailEncryption"));
    {
        const auto [row, column] = nextCell();
        grid_->addWidget(EmailEncryption, row, column + 1);
    }
    // Hidden and given no grid cell, but setValues and values() still carry its state, so a
    // setting that was read goes back into the next save unchanged.
    SSLEnabled = new QCheckBox(QStringLiteral("SSLEnabled"), this);
    SSLEnabled->setObjectName(QStringLiteral("SSLEnabled"));
    SSLEnabled->setVisible(false);
    Certificate = edit("Certificate", "Certificate File");
    windowscode = edit("windowscode", "Windows charset");
    MobilePhoneNr = edit("MobilePhoneNr", "Mobile Phone Nr", "SMS Gateway Nr");
    HashingCode = edit("HashingCode", "Hash Table", "Additional cryptographic key (hex chars)");
    {
        // The whole key shows, ten hexadecimal pairs in the widest digits.
        const QFontMetrics fm = HashingCode->fontMetrics();
        int digit = 0;
        for (const QChar c : QStringLiteral("0123456789ABCDEF")) digit = std::max(digit, fm.horizontalAdvance(c));
        // Room for twenty of the widest digit plus 16 pixels for the frame: with a widest digit of
        // 9 pixels that is 20 * 9 + 16 = 196.
        HashingCode->setMinimumWidth(20 * digit + 16);
    }
    homepage = edit("homepage", "Ftp Server");
    ftpdir = edit("ftpdir", "Ftp Directory");
    ftpuser = edit("ftpuser", "User");
    ftppassword = edit("ftppassword", "Password");
    LinkoraAddr = edit("LinkoraAddr", "Linkora IP Address");
    LinkoraPort = edit("LinkoraPort", "Linkora Port");
    InternetAddress = edit("InternetAddress", "Internet Side Address");
    InternetPort = edit("InternetPort", "Internet Side Port");
    EthernetPass = edit("EthernetPass", "Password for Ethernet Controllers");
    Button1 = new QPushButton(QStringLiteral("Save Configuration"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    grid_->addWidget(Button1, kRowsPerColumn, 0, 1, 4);
    // Changes only what is displayed; text() still returns the real characters, so saving is not
    // affected.
    for (QLineEdit* secret : {SMTPPass, POP3Pass, ftppassword, EthernetPass}) secret->setEchoMode(QLineEdit::Password);

    // Connected before FormCreate fills the fields, so the two change handlers already run during
    // that fill; they ignore it because FormShown is still false.
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(MobilePhoneNr, &QLineEdit::textChanged, this, &TForm1::MobilePhoneNrChange);
    connect(HashingCode, &QLineEdit::textChanged, this, &TForm1::HashingCodeChange);

    about_ = new about::TAboutBox(about::Program::Sideset, this);
    // The form is the parent and so deletes the box, while this flag makes it a window of its own
    // instead of a widget inside the form.
    about_->setWindowFlag(Qt::Window);
    connect(About1, &QAction::triggered, about_, &QWidget::show);

    // Has to come last: it fills and disables widgets created above.
    FormCreate(arguments);
}

TForm1::~TForm1() = default;

// The order of calls decides both the "LabelN" number and the place in the grid, so a field
// inserted in the middle shifts the ones after it. Names and captions are read as Latin-1.
template <class Field>
Field* TForm1::labelled(const char* name, const char* label, const char* hint) {
    auto* l = new QLabel(QString::fromLatin1(label), this);
    l->setObjectName(QStringLiteral("Label%1").arg(++labels_));
    auto* f = new Field(this);
    f->setObjectName(QString::fromLatin1(name));
    if (hint) f->setToolTip(QString::fromLatin1(hint));
    const auto [row, column] = nextCell();
    grid_->addWidget(l, row, column);
    grid_->addWidget(f, row, column + 1);
    return f;
}

// Two columns of label and field: thirty rows in one would not fit a
// 1280 x 800 screen.
std::pair<int, int> TForm1::nextCell() {
    // The seventeenth cell (i = 16) gives row 1 and column 2, with its field in column 3.
    const int i = cells_++;
    return {i % kRowsPerColumn, 2 * (i / kRowsPerColumn)};
}

QLineEdit* TForm1::edit(const char* name, const char* label, const char* hint) {
    return labelled<QLineEdit>(name, label, hint);
}

QComboBox* TForm1::list(const char* name, const char* label, const char* hint) {
    return labelled<QComboBox>(name, label, hint);
}

// With a sink set no modal box opens, so a caller without a user at the screen is not blocked.
void TForm1::message(const QString& text) {
    if (messages_)
        messages_(text);
    else
        QMessageBox::warning(this, windowTitle(), text);
}

// Runs once, from the constructor. The lists must be filled before setValues selects in them, and
// the scrambler must exist before files_, which reads the saved settings.
void TForm1::FormCreate(const QStringList& arguments) {
    if (const auto r = lang::translateOnce(this, "cfx", base_.string(), about::buildOf(about::Program::Sideset)); !r.ok)
        message(r.message);
    Logs->clear();
    LogFrom->clear();
    std::error_code ec;
    fs::create_directory(common::findCaseInsensitive(base_, "mobile"), ec);

    std::string error;
    // Loading the material and creating the scrambler can both fail. Either way scrambler_ stays
    // empty and error holds the reason, so one test below covers both.
    const auto material = common::loadKeyMaterial(base_);
    if (!material.error().empty())
        error = material.error();
    else if (auto s = common::Scrambler::create(material, base_, &error))
        scrambler_.emplace(std::move(*s));
    if (!scrambler_) {
        // Without the key material nothing could be scrambled as the readers expect.
        message(QStringLiteral("Cannot load the key material: ") + QString::fromStdString(error));
        // files_ also stays null here, which makes Button1Click return at once even if it is
        // called directly. The form still opens, showing the defaults only.
        Button1->setEnabled(false);
    } else {
        // SharedFiles keeps a reference to the scrambler inside scrambler_, so that must be set
        // first and not be replaced while files_ lives. It is declared before files_ and is
        // therefore destroyed after it.
        files_ = std::make_unique<SharedFiles>(base_, *scrambler_);
        // Key files are written only when "hsh.cfg" does not exist yet. If that fails the user is
        // told, but saving remains possible.
        if (!fs::exists(common::findCaseInsensitive(base_, "hsh.cfg"), ec) && !scrambler_->WriteFirstKeyFiles(&error))
            message(QString::fromStdString(error));
    }

    // Entry 0 is the program's own name, so the switch counts only as the first real argument, in
    // upper or lower case. Without it the phone number and hashing code are shown but cannot be
    // edited.
    const bool change =
        arguments.size() > 1 && arguments.at(1).compare(QLatin1String("/ChangeHashKey"), Qt::CaseInsensitive) == 0;
    MobilePhoneNr->setEnabled(change);
    HashingCode->setEnabled(change);

    // Item n sits at index n, so the stored index is also the number shown: index 7 is "7".
    for (int i = 0; i <= 255; ++i) {
        Logs->addItem(QString::number(i));
        LogFrom->addItem(QString::number(i));
    }
    // Defaults first, saved values over them: whatever the settings file does not supply keeps its
    // default.
    Values v = defaultValues(material);
    if (files_) files_->ReadOwnSettings(v);
    setValues(v);
}

// Takes a snapshot of the widgets. A list with nothing selected gives -1, which the code that
// writes the files has to handle.
Values TForm1::values() const {
    Values v;
    v.remadd = cp(remadd);
    v.DomoraAdd = cp(DomoraAdd);
    v.SMTPUser = cp(SMTPUser);
    v.SMTPPass = cp(SMTPPass);
    v.SMTPAddress = cp(SMTPAddress);
    v.SMTPPort = cp(SMTPPort);
    v.POP3User = cp(POP3User);
    v.POP3Pass = cp(POP3Pass);
    v.POP3Address = cp(POP3Address);
    v.POP3Port = cp(POP3Port);
    v.LocalHost = cp(LocalHost);
    v.Subject = cp(Subject);
    v.Logs = Logs->currentIndex();
    v.LogFrom = LogFrom->currentIndex();
    v.Debug = Debug->currentIndex();
    v.AuthorisationType = AuthorisationType->currentIndex();
    v.EmailEncryption = EmailEncryption->isChecked();
    v.SSLEnabled = SSLEnabled->isChecked();
    v.Certificate = cp(Certificate);
    v.windowscode = cp(windowscode);
    v.MobilePhoneNr = cp(MobilePhoneNr);
    v.HashingCode = cp(HashingCode);
    v.homepage = cp(homepage);
    v.ftpdir = cp(ftpdir);
    v.ftpuser = cp(ftpuser);
    v.ftppassword = cp(ftppassword);
    v.LinkoraAddr = cp(LinkoraAddr);
    v.LinkoraPort = cp(LinkoraPort);
    v.InternetAddress = cp(InternetAddress);
    v.InternetPort = cp(InternetPort);
    v.EthernetPass = cp(EthernetPass);
    return v;
}

// Setting a different phone number or hashing code fires textChanged, so calling this after the
// form has been shown marks the hash key as changed, just as typing does.
void TForm1::setValues(const Values& v) {
    remadd->setText(q(v.remadd));
    DomoraAdd->setText(q(v.DomoraAdd));
    SMTPUser->setText(q(v.SMTPUser));
    SMTPPass->setText(q(v.SMTPPass));
    SMTPAddress->setText(q(v.SMTPAddress));
    SMTPPort->setText(q(v.SMTPPort));
    POP3User->setText(q(v.POP3User));
    POP3Pass->setText(q(v.POP3Pass));
    POP3Address->setText(q(v.POP3Address));
    POP3Port->setText(q(v.POP3Port));
    LocalHost->setText(q(v.LocalHost));
    Subject->setText(q(v.Subject));
    // An index with no item behind it leaves the list without a selection, so the lists must be
    // filled by now.
    Logs->setCurrentIndex(v.Logs);
    LogFrom->setCurrentIndex(v.LogFrom);
    Debug->setCurrentIndex(v.Debug);
    AuthorisationType->setCurrentIndex(v.AuthorisationType);
    EmailEncryption->setChecked(v.EmailEncryption);
    SSLEnabled->setChecked(v.SSLEnabled);
    Certificate->setText(q(v.Certificate));
    windowscode->setText(q(v.windowscode));
    MobilePhoneNr->setText(q(v.MobilePhoneNr));
    HashingCode->setText(q(v.HashingCode));
    homepage->setText(q(v.homepage));
    ftpdir->setText(q(v.ftpdir));
    ftpuser->setText(q(v.ftpuser));
    ftppassword->setText(q(v.ftppassword));
    LinkoraAddr->setText(q(v.LinkoraAddr));
    LinkoraPort->setText(q(v.LinkoraPort));
    InternetAddress->setText(q(v.InternetAddress));
    InternetPort->setText(q(v.InternetPort));
    EthernetPass->setText(q(v.EthernetPass));
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Separates the initial fill from edits by the user: from the first show on, changes to the
    // key fields count.
    FormShown = true;
}

void TForm1::closeEvent(QCloseEvent* event) {
    // Read by the wait loop in RunAndWait, which is still on the stack if the window closes during
    // a save.
    closing_ = true;
    QWidget::closeEvent(event);
}

void TForm1::MobilePhoneNrChange() {
    // scrambler_ is empty when the key material did not load, and then there is nothing to mark.
    if (FormShown && scrambler_) scrambler_->setHashKeyChanged();
}

void TForm1::HashingCodeChange() {
    if (FormShown && scrambler_) scrambler_->setHashKeyChanged();
}

void TForm1::Button1Click() {
    // A second save while the first waits for domora or nodeplan is refused.
    if (saving_ || !files_) return;
    saving_ = true;
    Button1->setEnabled(false);
    // An exception must not travel through Qt's event loop. Catching it here also lets the lines
    // below enable the button and clear saving_ after a failed save.
    try {
        save();
    } catch (const std::exception& e) {
        message(QString::fromLocal8Bit(e.what()));
    }
    Button1->setEnabled(true);
    saving_ = false;
}

void TForm1::save() {
    // Read once, so edits made while the programs run do not mix with the values already written.
    const Values v = values();
    // Returns true on failure, after showing the error, so that a step can be tested and reported
    // in one expression.
    auto failed = [this](const common::IoResult& r) {
        if (r) return false;
        message(QString::fromStdString(r.error));
        return true;
    };
    // If these files cannot be written, neither program is started and no later file is touched.
    if (failed(files_->writeBeforePrograms(v))) return;
    // RunAndWait reports trouble to the user but returns nothing, so the second program and the
    // remaining files follow even when the first one fails.
    RunAndWait(QStringLiteral("domora.exe"), QString::fromLatin1(kDomoraSwitches),
               QStringLiteral("The mobile export failed: "));
    RunAndWait(QStringLiteral("nodeplan.exe"), QString::fromLatin1(kNodeplanSwitches),
               QStringLiteral("Error Execute!:  "));
    failed(files_->writeAfterPrograms(v));
}

void TForm1::RunAndWait(const QString& storedName, const QString& parameters, const QString& failed) {
    const fs::path program = platform::resolveStoredExe(base_, storedName.toStdString());
    const QString path = QFile::decodeName(QByteArray::fromStdString(program.native()));
    // Tested before starting, so that a missing, non-regular or non-executable file gives a plain
    // message and no thread is created.
    struct stat st{};
    if (program.empty() || ::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::access(program.c_str(), X_OK) != 0) {
        message(QStringLiteral("Error Execute!:  ") + path);
        return;
    }
    // Shared by this function and the waiting thread. If the form closes first, the thread still
    // has a live object to write its result into.
    struct Run {
        std::atomic<bool> done{false};
        platform::RunResult result;
    };
    // The wait runs beside the GUI so the form stays responsive meanwhile.
    auto run = std::make_shared<Run>();
    const platform::Command command{program, platform::argBytes(platform::splitParameters(parameters)),
                                    program.parent_path()};
    // Captures copies and not `this`, so a detached thread does not touch the form after it is
    // gone.
    std::thread waiter([run, command] {
        run->result = platform::runAndWait(command);
        // Set after the result is stored; the loop reads the result only once it has seen this
        // flag.
        run->done = true;
    });
    // Handling events here means other slots can run inside this call, including a click on save
    // or a close. The short sleep keeps the loop from using a whole processor core.
    while (!run->done && !closing_) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Tests done and not closing_: a program that ended just as the window closed is still joined
    // and its result reported.
    if (!run->done) {
        // The form is closing: stop waiting and leave the program running.
        waiter.detach();
        return;
    }
    // The thread is practically finished, so this hardly blocks, but a std::thread destroyed while
    // still joinable would end the process.
    waiter.join();
    const platform::RunResult& r = run->result;
    // A failed start is recognised by the beginning of the error text, so this prefix must match
    // what platform::runAndWait produces. Otherwise an unfinished run shows its error, and exit
    // code 3 shows the `failed` text, the path and "ended with exit code 3".
    if (r.error.startsWith(QLatin1String("cannot start")))
        message(QStringLiteral("Error Execute!:  ") + path);
    else if (!r.finished || r.exitCode != 0)
        // What it was to write (the mobile export) may have kept its old contents.
        message(failed + QStringLiteral("%1: %2").arg(
                             path, r.finished ? QStringLiteral("ended with exit code %1").arg(r.exitCode) : r.error));
}

} // namespace sideset
