// The outputs, rollers, additional outputs and programs pages (offscreen).
#include "nodeplan/app/app.h"
#include "nodeplan/app/outputspage.h"

#include "common/names.h"
#include "common/textfile.h"
#include "pages_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

namespace {

namespace fs = std::filesystem;
using nodeplantest::readText;
using nodeplantest::writeText;

// The `lines` here hides the base fixture's, which joins the path exactly as given. An unreadable
// file comes back as one placeholder line, so the size assertions stop a test before it indexes
// past the end.
class OutputsPageTest : public nodeplantest::MainWindowTest {
protected:
    // The program may write a file in another case than it is asked for.
    std::vector<std::string> lines(const std::string& file) {
        return common::readLines(common::findCaseInsensitive(base_, file))
            .value_or(std::vector<std::string>{"<missing>"});
    }
};

TEST_F(OutputsPageTest, FreshControllerOutputLists) {
    auto app = start("000100");
    const auto names = lines("000100/OutputNames.txt");
    ASSERT_EQ(names.size(), 56u);
    EXPECT_EQ(names[23], "Output 24");
    EXPECT_EQ(names[24], "@Output 25");
    EXPECT_EQ(names[55], "@Output 56");
    const auto dxt = lines("000100/Outputs.dxt");
    ASSERT_EQ(dxt.size(), 56u * 3);
    // Three lines per output: index 5 is 1 * 3 + 2, the third line of output 2, and the same index
    // in Outputs.evt words it as the toggle.
    EXPECT_EQ(dxt[0], "00642100000000000000");
    EXPECT_EQ(dxt[5], "00642101020000000000");
    EXPECT_EQ(lines("000100/Outputs.evt")[5], "Output 2 (toggle)");
    EXPECT_EQ(lines("000100/Outputs.txt"), lines("000100/Outputs.evt"));
    EXPECT_EQ(app->form().outputs->Roller[24]->text(), "@Output 25");
    EXPECT_EQ(app->form().outputs->UpdateSecurityProgram->text(), "Update Program");
}

TEST_F(OutputsPageTest, HubRollersAdditionalOutputsAndTiming) {
    auto app = start("000254");
    auto& f = app->form();
    auto& p = *f.outputs;
    ASSERT_TRUE(f.advanced()); // no roller settings yet: Somfy with its times
    EXPECT_EQ(lines("000254/AdvRollers.cfg"), (std::vector<std::string>{"3", "60", "4", "1", ""}));
    p.ExOut[4]->setText("ExOut1");
    QTest::mouseClick(p.Roller[0], Qt::LeftButton);
    p.RollerNameChange->setText("Gate");
    const auto dxt = lines("000254/Rollers.dxt");
    ASSERT_EQ(dxt.size(), 56u * 4);
    // Four lines per roller: 4 + 2 is the third line of roller 2, its close, while index 1 below
    // is the second line of roller 1, its open, already under the new name.
    EXPECT_EQ(dxt[4 + 2], "00FE6401020000000000");
    EXPECT_EQ(lines("000254/Rollers.evt")[4 + 2], "Roller / Shade Awnings / Gate / Door 2 (Close)");
    EXPECT_EQ(lines("000254/Rollers.evt")[1], "Gate (Open)");
    EXPECT_EQ(lines("000254/RollerNames.txt")[0], "Gate");
    ASSERT_EQ(p.saveadditionaloutputs(), "");
    const auto extra = lines("000254/AdditionalOutputNames.txt");
    ASSERT_EQ(extra.size(), 79u);
    EXPECT_EQ(extra[0], "Additional Output 1");
    EXPECT_EQ(extra[4], "ExOut5");
    EXPECT_EQ(lines("000254/AdditionalOutputs.dxt")[3 * 4 + 2], "00FE2104020000000000");

    // Somfy: the activation time stays at most 4; Direct Motors moves both.
    // Each change is written as it is made.
    f.RollersActivationTime->setCurrentIndex(9);
    // The test calls the handler itself after setting the index. With Somfy chosen it pulls the 9
    // back to 4, while the 2 set next is kept and written as the file's third line.
    p.RollersActivationTimeChange();
    EXPECT_EQ(f.RollersActivationTime->currentIndex(), 4);
    f.RollersActivationTime->setCurrentIndex(2);
    p.RollersActivationTimeChange();
    EXPECT_EQ(lines("000254/AdvRollers.cfg")[2], "2");
    // Each kind's click writes the kind and the times it sets.
    f.NormalOuts->click();
    // The fourth line tells the three kinds apart: 2 for normal outputs, 1 for Somfy, 0 for Direct
    // Motors. The first cannot, being 3 for both of the last two.
    EXPECT_EQ(lines("000254/AdvRollers.cfg"), (std::vector<std::string>{"0", "0", "0", "2", ""}));
    f.Somfy->click();
    EXPECT_EQ(lines("000254/AdvRollers.cfg"), (std::vector<std::string>{"3", "60", "4", "1", ""}));
    f.DirectMotors->click();
    EXPECT_EQ(lines("000254/AdvRollers.cfg"), (std::vector<std::string>{"3", "60", "60", "0", ""}));
    f.RollersActivationTime->setCurrentIndex(5);
    p.RollersActivationTimeChange();
    // With Direct Motors a choice of 5 is not kept but becomes 60, whereas the 20 below stands and
    // lands in both the second and the third line.
    EXPECT_EQ(f.RollersActivationTime->currentIndex(), 60);
    f.RollersActivationTime->setCurrentIndex(20);
    p.RollersActivationTimeChange();
    EXPECT_EQ(lines("000254/AdvRollers.cfg"), (std::vector<std::string>{"3", "20", "20", "0", ""}));

    // A program's states, zone and dimmers through its file; the first
    // program as well as a later one.
    for (const int row : {0, 2}) {
        SCOPED_TRACE(row);
        p.SecuPrograms->setCurrentRow(row);
        p.SecuProgramsClick();
        // On the second pass the control still holds the 1 set for the first program, so a 0 here
        // shows that choosing a program without a file resets it.
        EXPECT_EQ(p.RollerState[0]->currentIndex(), 0); // no file yet
        p.RollerState[0]->setCurrentIndex(1);
        p.AssignSecurityZone->setCurrentIndex(3);
        p.LightLevel[2]->setCurrentIndex(200);
        p.UpdateSecurityProgram->click();
        const auto program = lines("000254/programs/SecuProgram " + std::to_string(row + 1) + ".cfg");
        // Row 2 gives "SecuProgram 3.cfg". Roller 1's state is at index 0, the zone at 56, and
        // LightLevel[2] at 59, the last of the 60 lines.
        ASSERT_EQ(program.size(), 60u);
        EXPECT_EQ(program[0], "1");
        EXPECT_EQ(program[56], "3");
        EXPECT_EQ(program[59], "200");
    }
    // Row 2 is still the current one after the loop, so the new name goes to the third line of the
    // list's file.
    p.ChangeSecurtiyProgramName->setText("Away");
    EXPECT_EQ(lines("000254/SecuPrograms.txt")[2], "Away");
    // After another activation, choosing the row again must bring back the name, state and zone
    // set above.
    f.activate();
    p.SecuPrograms->setCurrentRow(2);
    p.SecuProgramsClick();
    EXPECT_EQ(p.SecuPrograms->item(2)->text(), "Away");
    EXPECT_EQ(p.RollerState[0]->currentIndex(), 1);
    EXPECT_EQ(p.AssignSecurityZone->currentIndex(), 3);
    EXPECT_TRUE(f.DirectMotors->isChecked());
}

} // namespace
