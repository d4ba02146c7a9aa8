#pragma once
// sideset's one form, "Auxiliary Software Configuration": the values of the
// shared settings files and "Save Configuration".

#include "sideset/files.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QMenuBar;
class QPushButton;

namespace about {
class TAboutBox;
}

namespace sideset {

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // Shows a message or an error box; tests replace it.
    using MessageSink = std::function<void(const QString& text)>;

    TForm1(std::filesystem::path base, const QStringList& arguments, MessageSink messages = {},
           QWidget* parent = nullptr);
    ~TForm1() override;

    Values values() const;
    void setValues(const Values& v);
    common::Scrambler* scrambler() { return scrambler_ ? &*scrambler_ : nullptr; }

    QMenuBar* MainMenu1;
    QLineEdit *remadd, *DomoraAdd, *SMTPUser, *SMTPPass, *SMTPAddress, *SMTPPort;
    QLineEdit *POP3User, *POP3Pass, *POP3Address, *POP3Port, *LocalHost, *Subject;
    QComboBox *Logs, *LogFrom, *Debug, *AuthorisationType;
    QCheckBox *EmailEncryption, *SSLEnabled;
    QLineEdit *Certificate, *windowscode, *MobilePhoneNr, *HashingCode;
    QLineEdit *homepage, *ftpdir, *ftpuser, *ftppassword;
    QLineEdit *LinkoraAddr, *LinkoraPort, *InternetAddress, *InternetPort, *EthernetPass;
    QPushButton* Button1;

public slots:
    void Button1Click();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate(const QStringList& arguments);
    void MobilePhoneNrChange();
    void HashingCodeChange();
    void save();
    // `failed` opens the message when the program ends with an error.
    void RunAndWait(const QString& storedName, const QString& parameters, const QString& failed);
    void message(const QString& text);
    QLineEdit* edit(const char* name, const char* label, const char* hint = nullptr);
    QComboBox* list(const char* name, const char* label, const char* hint = nullptr);
    // A caption "LabelN" and the field beside it on a new row of the grid.
    template <class Field>
    Field* labelled(const char* name, const char* label, const char* hint);

    std::filesystem::path base_;
    MessageSink messages_;
    std::optional<common::Scrambler> scrambler_;
    std::unique_ptr<SharedFiles> files_;
    about::TAboutBox* about_ = nullptr;
    bool FormShown = false;
    bool saving_ = false;
    bool closing_ = false;
    // The next free cell of the two columns of fields.
    std::pair<int, int> nextCell();
    int labels_ = 0;
    int cells_ = 0;
    QGridLayout* grid_ = nullptr;
};

} // namespace sideset
