/*
 * Builds the rename window and applies its text to a control of the form. The opener supplies a
 * CP1250 text, and OK converts the edited text back, passes it through the form's naming rule and
 * stores it in the model's captions. The dialog is not modal, so the control renamed is the one
 * currentobj2 names when OK is clicked.
 */
#include "domora/config/rename_dialog.h"

#include "common/codepage.h"
#include "domora/config/zonar_form.h"
#include "domora/core/messages.h"
#include "lang/comp_rw.h"
#include "platform/screenfit.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace domora {

// The dialog has no Qt parent and only refers to the form, so zonar must outlive it. The widgets
// made here belong to the dialog.
TOKBottomDlg::TOKBottomDlg(TZonar& zonar, const std::string& path) : QDialog(nullptr), zonar_(zonar) {
    setObjectName("OKBottomDlg");
    setWindowTitle("Change Name");
    // The dialog's own controls are narrower than its title.
    platform::keepTitleWhole(this);
    setModal(false);
    auto* lay = new QGridLayout(this);
    auto* label = new QLabel("New Name", this);
    label->setObjectName("Label1");
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName("Edit1");
    Edit1->setMinimumWidth(240);
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("OKBtn");
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("CancelBtn");
    lay->addWidget(label, 0, 0, 1, 2);
    lay->addWidget(Edit1, 1, 0, 1, 2);
    lay->addWidget(ok, 2, 0);
    lay->addWidget(cancel, 2, 1);
    connect(ok, &QPushButton::clicked, this, [this] { OKBtnClick(); });
    connect(cancel, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
    // Comes last, when all controls exist and have their object names. A failed save is only
    // logged; the dialog stays usable.
    if (const lang::SaveResult saved = lang::translateOnce(this, "dmc", path, lang::Build::Plain); !saved.ok)
        admem(common::toCp1250(saved.message), LineColor::Red);
}

void TOKBottomDlg::open(const std::string& text) {
    Edit1->setText(common::fromCp1250(text));
    show();
    raise();
}

void TOKBottomDlg::OKBtnClick() {
    ZonarModel& m = zonar_.model;
    const std::string name = zonar_.test_naming_rule(common::toCp1250(Edit1->text()), zonar_.currentobject);
    zonar_.collect();
    // Only an existing caption is replaced; an unknown key adds none.
    if (m.captions.count(zonar_.currentobj2)) {
        m.caption(zonar_.currentobj2) = name;
        // An extender input's name reaches its extender's file at once.
        if (qobject_cast<QCheckBox*>(zonar_.named(zonar_.currentobj2)))
            if (const int n = zonar_.chosenExtender(); n > 0)
                if (const std::string e = zonar_.writeExtenderNames(n); !e.empty())
                    admem("Error writing extender names: " + e, LineColor::Red);
        zonar_.showModel();
    }
    m.changedd = true;
    hide();
}

} // namespace domora
