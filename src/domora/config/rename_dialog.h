#pragma once
// TOKBottomDlg, "Change Name": renames the control the configuration form
// chose (currentobj2) without blocking the form. A name that could not be
// a file name leaves the control as it was.
#include <QDialog>

#include <string>

class QLineEdit;

namespace domora {

class TZonar;

class TOKBottomDlg : public QDialog {
    Q_OBJECT
public:
    explicit TOKBottomDlg(TZonar& zonar, const std::string& path);
    // Shows the dialog with `text`; when open already only the text changes.
    void open(const std::string& text);
    void OKBtnClick();
    void CancelBtnClick() { hide(); }
    QLineEdit* Edit1;

private:
    TZonar& zonar_;
};

// getstrnotempty: the text, or def when it is empty.
inline std::string getstrnotempty(const std::string& text, const std::string& def) { return text.empty() ? def : text; }

} // namespace domora
