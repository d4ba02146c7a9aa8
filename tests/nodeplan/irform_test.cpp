/*
 * Drives the infrared form without a remote or a controller: the tests call its button handlers,
 * feed it synthesised capture frames and look at what comes out. A list entry travels from the
 * form's fields into a list, from there into the device folder's files and into the value tables
 * of a device image, and a form opened later reads the files back. The fixture owns the state, the
 * image and the infrared unit that the forms of one test share, so one form's save is the next
 * form's starting point. The last tests reach the form through the whole application and compare
 * the default lists of the two builds.
 */
#include "nodeplan/app/app.h"
#include "nodeplan/app/irform.h"
#include "nodeplan/image/image.h"
#include "nodeplan/ir/lists.h"

#include "fixture.h"
#include "irsynth.h"

#include "common/hex.h"
#include "common/imagescrambler.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include "support/testpaths.h"

namespace {

namespace fs = std::filesystem;
using nodeplan::TInfraRed;
using nodeplantest::readText;
using nodeplantest::writeText;

// Holds one installation for device 000100, addressed as "Hall", with the shipped image template
// and its layout loaded. Subclasses change what lies on disk by overriding lay().
class IrForm : public nodeplantest::Installation {
protected:
    void SetUp() override {
        Installation::SetUp();
        // Has to run after the base class has set up base_ and before the state and the unit are
        // made, because createirtable() below already reads and copies timing files. Calling it
        // from SetUp() and not from a constructor lets a subclass's override take effect.
        lay();
        state_ = std::make_unique<nodeplan::State>(base_, nodeplan::parseCommandLine({"/a:000100"}),
                                                   nodeplan::BuildTraits::current());
        const fs::path data = fs::path(testpaths::sourceDir()) / "data";
        auto material = common::KeyMaterial::fromText(readText(data / "keymaterial.cfg"));
        std::string note;
        ASSERT_TRUE(
            image_.loaddeviceimage(data / "comp_ethernet.bin", *common::ImageScramblers::create(material), &note));
        std::vector<std::string> messages;
        image_.loadconfiglayout(data, "comp_eth", messages);
        unit_ = std::make_unique<nodeplan::ir::InfraredUnit>(base_, false, [] { return std::string("000100"); });
        unit_->createirtable("Hall", image_);
    }

    // What the installation holds before nodeplan starts.
    virtual void lay() {}

    // Each call makes a new form on the same state, unit and image, which is how a restart is
    // imitated: only what was saved to the files can show up in the next form's lists.
    std::unique_ptr<TInfraRed> open() {
        auto f = std::make_unique<TInfraRed>(*state_, *unit_, image_, [] { return QStringLiteral("Hall"); });
        return f;
    }

    // Copies the pending values of one label, not the image bytes; those follow only with
    // writeValues(). Being a copy, it has to be fetched again after each irtoimage().
    std::vector<std::uint8_t> table(const char* label) {
        const auto& p = image_.ConfigParams[image_.findconfigparam(label)];
        return {p.NewValue.begin(), p.NewValue.begin() + p.Size};
    }

    // The lists differ by extension: .txt standard buttons, .usr user functions, .ext control
    // signals, .mac macros.
    fs::path ir(const char* ext) { return base_ / "000100/ir" / (std::string("Hall") + ext); }

    std::unique_ptr<nodeplan::State> state_;
    nodeplan::image::DeviceImage image_;
    std::unique_ptr<nodeplan::ir::InfraredUnit> unit_;
};

// Three forms in turn: f saves two signals, g reads them and adds macros and a changed function, h
// must show the same lists as g.
TEST_F(IrForm, ListsRoundTripThroughTheirFiles) {
    auto f = open();
    EXPECT_EQ(f->ListBox3->count(), 25);
    EXPECT_EQ(f->ListBox3->item(24)->text(), "ADC program {$2#3E0}");
    // 19 default functions come first, then 204 numbered spares. Item 19 is "User #22", so a
    // spare's number is its index plus 3.
    EXPECT_EQ(f->IRUserCode->count(), 19 + 204);
    EXPECT_EQ(f->IRUserCode->itemText(19), "User #22");
    EXPECT_EQ(f->UserName->text(), "Play/Pause");
    EXPECT_EQ(f->UserCode->text(), "$2#399");
    EXPECT_EQ(f->Event->text(), "N/A");
    EXPECT_EQ(f->ListBox2->count(), 0);

    f->SignalName->setText("TV ON");
    f->SignalCode->setText("$11#20DF10EF");
    // Adds the name and code fields as one list line, "TV ON {$11#20DF10EF}".
    f->Button29Click();
    f->SignalName->setText("TV OFF");
    f->SignalCode->setText("$2#A90");
    f->Button29Click();
    f->Button28Click(); // no macros yet: the next start copies the signals
    EXPECT_TRUE(
        readText(ir(".txt"))
            .starts_with(
                "DONT CHANGE THIS FILE MANUALLY Remote controller definition for:Hall\r\nCancel {$2#3E3}\r\n1 {$"));
    EXPECT_EQ(readText(ir(".ext")), "TV ON {$11#20DF10EF}\r\nTV OFF {$2#A90}\r\n");
    EXPECT_EQ(readText(ir(".mac")), "");
    // The save above wrote an empty macro file. With the file gone, the next form fills its macros
    // from the signals.
    fs::remove(ir(".mac"));

    auto g = open();
    ASSERT_EQ(g->ListBox2->count(), 2);
    EXPECT_EQ(g->SignalName->text(), "TV ON"); // the first signal selected
    EXPECT_EQ(g->ComboBox4->count(), 2);
    ASSERT_EQ(g->ListBox4->count(), 2); // the macros start as the signals
    // Selecting the first macro picks its part and rewrites it with three ";".
    EXPECT_EQ(g->ListBox4->item(0)->text(), "TV ON {$11#20DF10EF};;;");
    // A macro line is up to three signals, each closed by ";". Choosing only the third part for
    // row 1 leaves the second empty, hence the ";;" in the middle.
    g->ListBox4->setCurrentRow(1);
    g->ComboBox6->setCurrentIndex(0);
    EXPECT_EQ(g->ListBox4->item(1)->text(), "TV OFF {$2#A90};;TV ON {$11#20DF10EF};");
    g->Button6Click();
    EXPECT_EQ(g->ListBox4->count(), 3);
    g->IRUserCode->setCurrentIndex(2);
    g->UserCode->setText("$2#777");
    g->Button1Click();
    g->Button28Click();

    auto h = open();
    EXPECT_EQ(h->lists().controlSignals, g->lists().controlSignals);
    EXPECT_EQ(h->lists().macros, g->lists().macros);
    EXPECT_EQ(h->lists().functions, g->lists().functions);
    // The form of a function line is name{code}[event text]<event bytes>. With no event chosen the
    // text is "N/A" and the bytes are empty.
    EXPECT_EQ(h->IRUserCode->itemText(2), "File{$2#777}[N/A]<>");
    EXPECT_EQ(h->IRUserCode->count(), 223); // the saved list, no numbered items added again
    EXPECT_EQ(readText(ir(".mac")).substr(0, 25), "TV ON {$11#20DF10EF};;;\r\n");
}

TEST_F(IrForm, CodesAtTheirLabelsAndTheSignalEventList) {
    auto f = open();
    // An event accepted from the Event Creator, then "Add" on "Stop".
    f->IRUserCode->setCurrentIndex(1);
    // The field's text ends up between the square brackets. The digits after the last ";" of the
    // tool tip end up between the angle brackets, and these are what reaches the image.
    f->Event->setText("Hall;Light on");
    f->Event->setToolTip("Hall;Light on;00640101020304050607");
    f->Button1Click();
    EXPECT_EQ(f->IRUserCode->itemText(1), "Stop{$1#5CC2}[Hall;Light on]<00640101020304050607>");
    EXPECT_TRUE(f->Memo1->toPlainText().contains("IR Code Added"));
    f->SignalName->setText("TV ON");
    f->SignalCode->setText("$11#20DF10EF");
    f->Button29Click();
    f->Button28Click();

    // The two tables hold the high and low byte of each code at one index. Standard buttons start
    // at 0 and user functions at 40, so "Stop", function 1, sits at 41.
    const auto msb = table("SoNY_MsB"), lsb = table("SoNY_LsB");
    EXPECT_EQ(msb[0], 0x03); // Cancel {$2#3E3}
    EXPECT_EQ(lsb[0], 0xE3);
    EXPECT_EQ(msb[13], 0x5C); // + {$2#5CAA}
    EXPECT_EQ(lsb[13], 0xAA);
    // Two kinds of empty: a position with no list entry stays at 0xFF, while an entry without a
    // code, as at 40 + 19 below, is written as 0x00.
    EXPECT_EQ(msb[25], 0xFF); // no 26th button
    EXPECT_EQ(msb[40], 0x03); // Play/Pause{$2#399}
    EXPECT_EQ(lsb[40], 0x99);
    EXPECT_EQ(msb[40 + 19], 0x00); // "User #22" has no code
    EXPECT_EQ(msb[255], 0x00);     // "User #218" is the last that fits
    const char* events[] = {"IrEvEnTaDrH", "IrEvEnTaDrL", "IrEvEnTaA", "IrEvEnTbB", "IrEvEnTcC",
                            "IrEvEnTdD",   "IrEvEnTeE",   "IrEvEnTfF", "IrEvEnTgG", "IrEvEnThH"};
    // The twenty digits of the event split into ten bytes, one for each table above, all at the
    // function's own index.
    const std::uint8_t bytes[] = {0x00, 0x64, 0x01, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(table(events[i])[41], bytes[i]) << events[i];
        EXPECT_EQ(table(events[i])[40], 0xFF) << events[i]; // no event: left at 255
    }
    // The type is the decimal number between "$" and "#". Index 1 stays 0xFF because only one
    // signal was added.
    EXPECT_EQ(table("IrExDeVmOdE")[0], 11);
    EXPECT_EQ(table("IrExDeVmOdE")[1], 0xFF);
    // The code fills six bytes from the right: eight digits give four bytes, so the first two are
    // zero.
    const std::uint8_t code[] = {0x00, 0x00, 0x20, 0xDF, 0x10, 0xEF};
    const char* signalLabels[] = {"IrExTdEv1", "IrExTdEv2", "IrExTdEv3", "IrExTdEv4", "IrExTdEv5", "IrExTdEv6"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(table(signalLabels[i])[0], code[i]) << signalLabels[i];
    EXPECT_EQ(readText(base_ / "000100/IrSignals.evt"), "TV ON \r\n\r\n");
    EXPECT_EQ(readText(base_ / "000100/IrSignals.dxt"), "0064FC0B000020DF10EF\r\n\r\n");

    // The values reach the image bytes at the labels on the upload's write.
    std::vector<std::string> messages;
    image_.writeValues(messages);
    const auto& p = image_.ConfigParams[image_.findconfigparam("SoNY_LsB")];
    EXPECT_EQ(image_.buffer[p.Addr], 0xE3);
}

// Starts from files, not typed fields, because loaded lines are not held to the limits that "Add"
// applies to control signals.
TEST_F(IrForm, EdgeCasesOfTheLists) {
    // Files a user or an earlier release left: long codes, short macro lines,
    // more user functions than the table holds.
    std::vector<std::string> functions;
    // The code digits are 100 + i, so a table byte tells which function was written: F215 carries
    // 315.
    for (int i = 0; i < 230; ++i) functions.push_back("F" + std::to_string(i) + "{$2#" + std::to_string(100 + i) + "}");
    functions[0] = "Long{$2#ABCDEF}[x]<0064>"; // short event text: no event bytes
    std::string usr;
    for (const auto& l : functions) usr += l + "\r\n";
    writeText(ir(".usr"), usr);
    writeText(ir(".ext"), "Amp {$4#123456789ABCDE}\r\n");
    writeText(ir(".mac"), "Amp {$4#123456789ABCDE}\r\n");
    auto f = open();

    struct Case {
        const char* what;
        std::function<void()> act;
        std::function<void()> check;
    };
    // The cases share one form and run in this order, so the changes and memo text of one are
    // still there for the next.
    const std::vector<Case> cases = {
        {"Add with the code field 'Unknown device type' changes nothing",
         [&] {
             f->ListBox3->setCurrentRow(1);
             f->ButtonCode->setText("Unknown device type");
             f->Button35Click();
             f->ButtonCode->clear();
             f->Button35Click();
         },
         [&] { EXPECT_EQ(f->ListBox3->item(1)->text(), "1 {$2#380}"); }},
        {"Remove keeps the name; its image code becomes 00 00",
         [&] {
             f->ListBox3->setCurrentRow(2);
             f->Button34Click();
             // The removed button keeps its place in the list, so the codes after it do not shift
             // to other positions.
             f->irtoimage();
         },
         [&] {
             EXPECT_EQ(f->ListBox3->item(2)->text(), "2");
             EXPECT_EQ(table("SoNY_MsB")[2], 0x00);
             EXPECT_EQ(table("SoNY_LsB")[2], 0x00);
         }},
        {"a code of more than four digits gives its first four; a short event text none", [&] { f->irtoimage(); },
         [&] {
             EXPECT_EQ(table("SoNY_MsB")[40], 0xAB);
             EXPECT_EQ(table("SoNY_LsB")[40], 0xCD);
             EXPECT_EQ(table("IrEvEnTaDrH")[40], 0xFF);
         }},
        {"a signal code of more than 12 digits: all in the list, 12 in the image", [&] { f->irtoimage(); },
         [&] {
             EXPECT_EQ(readText(base_ / "000100/IrSignals.dxt"), "0064FC04123456789ABCDE\r\n\r\n");
             // The image takes the first twelve digits, 123456789ABC, so the sixth byte is BC and
             // the final DE is dropped.
             EXPECT_EQ(table("IrExTdEv6")[0], 0xBC);
         }},
        {"user functions past position 255 are not written and said so",
         [&] {
             // Cleared so that the message checked below can only come from this call.
             f->Memo1->clear();
             f->irtoimage();
         },
         [&] {
             // Function 215 lands at 40 + 215 = 255, the table's last index. That leaves room for
             // 256 - 40 = 216 functions, the number the refusal in the next case names.
             EXPECT_EQ(table("SoNY_LsB")[255], 0x15); // F215{$2#315}
             EXPECT_TRUE(f->Memo1->toPlainText().contains(
                 "User functions beyond position 255 of the device's table are not written: F216, F217"));
         }},
        {"Add beyond the table is refused",
         [&] {
             f->IRUserCode->setCurrentIndex(220);
             f->Button1Click();
         },
         [&] {
             EXPECT_EQ(f->IRUserCode->itemText(220), "F220{$2#320}");
             EXPECT_TRUE(f->Memo1->toPlainText().contains("refused: the device holds 216 user functions"));
         }},
        {"a short macro line selects nothing in the missing lists and gets three ';'",
         [&] { f->ListBox4->setCurrentRow(0); },
         [&] {
             EXPECT_EQ(f->ComboBox4->currentIndex(), 0);
             EXPECT_EQ(f->ComboBox5->currentIndex(), -1);
             EXPECT_EQ(f->ListBox4->item(0)->text(), "Amp {$4#123456789ABCDE};;;");
         }},
        {"Remove on the signals with none selected does nothing",
         [&] {
             f->ListBox2->setCurrentRow(-1);
             f->Button27Click();
         },
         [&] { EXPECT_EQ(f->ListBox2->count(), 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.act();
        c.check();
    }

    // Typed control-signal codes are checked on "Add".
    struct Code {
        const char* code;
        bool taken;
    };
    // Accepted is "$", a decimal type up to 255, "#" and one to twelve hex digits. The second code
    // is at both limits; "$256#1" and the thirteen-digit code each go one past.
    for (const Code& c :
         {Code{"$2#3E3", true}, Code{"$255#123456789ABC", true}, Code{"$2#XYZ", false}, Code{"$256#1", false},
          Code{"2#1", false}, Code{"$2#", false}, Code{"$2#123456789ABCD", false}, Code{"$x#1", false}}) {
        // Taken codes stay in the list, so the count is compared with the one just before each
        // click.
        const int before = f->ListBox2->count();
        f->Memo1->clear();
        f->SignalName->setText("S");
        f->SignalCode->setText(c.code);
        f->Button29Click();
        EXPECT_EQ(f->ListBox2->count(), before + (c.taken ? 1 : 0)) << c.code;
        EXPECT_EQ(f->Memo1->toPlainText().contains("refused"), !c.taken) << c.code;
    }

    // A signal whose type is no number stops the image writing; the event
    // list of the signals stays as it was.
    const std::string dxt = readText(base_ / "000100/IrSignals.dxt");
    // Put straight into the list box, since "Add" would refuse a type that is not a decimal
    // number.
    f->ListBox2->addItem("Bad {$A#12}");
    f->Memo1->clear();
    f->irtoimage();
    EXPECT_TRUE(f->Memo1->toPlainText().contains("'A' is not a valid integer value"));
    EXPECT_EQ(readText(base_ / "000100/IrSignals.dxt"), dxt);
}

TEST_F(IrForm, CaptureResultGoesToTheButtonsGroup) {
    auto f = open();
    // The unit ignores a frame and disarms itself while the form is hidden, so the form must be
    // visible before a capture.
    f->show();
    const auto table = nodeplan::ir::builtinRemotes();
    auto block = ethsim::captureBlock(ethsim::pulseWidthDurations(table[11], 0x20DF10EF), {});
    const QByteArray frame(reinterpret_cast<const char*>(block.data()), static_cast<qsizetype>(block.size()));
    int started = 0;
    // Stands in for starting a capture session on the link; the frame is then handed to ired()
    // directly.
    f->startCapture = [&] { ++started; };
    f->Button26->click();
    EXPECT_EQ(started, 1);
    EXPECT_EQ(f->Memo1->toPlainText(), "Press RC button near current Zonar");
    f->ired(frame);
    EXPECT_EQ(f->SignalCode->text(), "$11#20DF10EF");
    EXPECT_TRUE(f->Memo1->toPlainText().contains("Device Type: NEC Code: #20DF10EF"));
    // A capture nothing recognises says so and changes no field.
    f->Button33->click();
    EXPECT_EQ(f->Memo1->toPlainText(), "Press RC button near Zonar");
    // A known text in the field makes it visible if the failed capture were to overwrite or clear
    // it.
    f->ButtonCode->setText("$2#3E3");
    // 255 bytes is the full length of the capture buffer, so this frame is not refused for its
    // size; it is analysed and matches no remote.
    f->ired(QByteArray(255, '\0'));
    EXPECT_EQ(f->ButtonCode->text(), "$2#3E3");
    EXPECT_EQ(f->Memo1->toPlainText(), "Unknown Remote Type");
    // Not armed: ignored.
    f->ired(frame);
    // The unknown capture used up the arming, so even a frame that decodes has no effect until a
    // button is clicked again.
    EXPECT_EQ(f->ButtonCode->text(), "$2#3E3");
    // The event label without the Event Creator says so.
    f->EventClick();
    EXPECT_TRUE(f->Memo1->toPlainText().contains("not available in this build: Event Creator"));
}

// An installation whose folders were made in capitals ("IR", "IR/timings",
// "Logs", as another program or a person made them): the device's lists are
// read from its "IR" and written back there, its timing copies go into
// "IR/timings", the capture logs into "Logs"; no lower-case twin is made.
class IrFormBesideCapitals : public IrForm {
protected:
    void lay() override {
        fs::rename(base_ / "logs", base_ / "Logs");
        writeText(base_ / "IR/timings/5.cfg", "MINE\t;Name\r\n1234\t;HeaderHF\r\n");
        writeText(base_ / "000100/IR/Hall.ext", "TV ON {$11#20DF10EF}\r\n");
    }
};

TEST_F(IrFormBesideCapitals, ListsTimingsAndCaptureLogsStayInTheFoldersThere) {
    // The unit was made after lay(), so this name shows that the template came from "IR/timings"
    // and not from the built-in table.
    EXPECT_EQ(unit_->loaded[5].Name, "MINE");
    EXPECT_TRUE(fs::exists(base_ / "000100/IR/timings/23.cfg"));
    auto f = open();
    ASSERT_EQ(f->ListBox2->count(), 1);
    EXPECT_EQ(f->SignalName->text(), "TV ON");
    f->SignalName->setText("TV OFF");
    f->SignalCode->setText("$2#A90");
    f->Button29Click();
    f->Button28Click();
    EXPECT_EQ(readText(base_ / "000100/IR/Hall.ext"), "TV ON {$11#20DF10EF}\r\nTV OFF {$2#A90}\r\n");
    for (const char* ext : {".txt", ".usr", ".mac"})
        EXPECT_TRUE(fs::exists(base_ / "000100/IR" / (std::string("Hall") + ext))) << ext;
    // A fresh form finds both signals, so reading uses the same folder that the save wrote to.
    EXPECT_EQ(open()->ListBox2->count(), 2);

    f->show();
    const auto block =
        ethsim::captureBlock(ethsim::pulseWidthDurations(nodeplan::ir::builtinRemotes()[11], 0x20DF10EF), {});
    f->startCapture = [] {};
    f->Button26->click();
    f->ired(QByteArray(reinterpret_cast<const char*>(block.data()), static_cast<qsizetype>(block.size())));
    EXPECT_EQ(f->SignalCode->text(), "$11#20DF10EF");
    EXPECT_TRUE(fs::exists(base_ / "Logs/ir.txt"));
    EXPECT_TRUE(fs::exists(base_ / "Logs/ir2.txt"));
    for (const char* twin : {"ir", "logs", "000100/ir", "000100/IR/Timings"})
        EXPECT_FALSE(fs::exists(base_ / twin)) << twin;
}

TEST_F(IrForm, TheMainWindowShowsItAndTheActivationWritesTheTimings) {
    // The application gets base_ as its folder, so the template and its layout are put there
    // before it is made.
    for (const char* name : {"comp_ethernet.bin", "comp_eth.cfg"})
        fs::copy_file(fs::path(testpaths::sourceDir()) / "data" / name, base_ / name);
    nodeplan::App app(base_, {"/a:000100"}, nodeplan::BuildTraits::current(), [](const QString&) {});
    EXPECT_TRUE(fs::exists(base_ / "000100/ir/timings/23.cfg"));
    EXPECT_FALSE(app.infraRed().isVisible());
    app.form().Button6->click();
    EXPECT_TRUE(app.infraRed().isVisible());
    EXPECT_EQ(app.irUnit().maxirtimingcount, 24);
    app.form().activate();
    auto& img = app.form().deviceImage;
    const auto& p = img.ConfigParams[img.findconfigparam("IrMaxBits")];
    ASSERT_GE(p.Addr, 0);
    // One byte per remote type: entry 2 is SONY12 with its 12 bits. It is read from the pending
    // values, so no upload is needed.
    EXPECT_EQ(p.NewValue[2], 12);
}

} // namespace

namespace {

TEST(IrDefaults, TheOlderBuildOffersTimerAndMenuAmongTheUserFunctions) {
    const auto now = nodeplan::BuildTraits::current(), older = nodeplan::BuildTraits::olderBuild();
    EXPECT_EQ(nodeplan::ir::defaultStandardButtons(now).size(), 25u);
    EXPECT_EQ(nodeplan::ir::defaultStandardButtons(older).size(), 24u);
    EXPECT_EQ(nodeplan::ir::defaultUserFunctions(now).size(), 19u);
    const auto f = nodeplan::ir::defaultUserFunctions(older);
    // The older build has one standard button fewer and two functions more, 19 + 2 = 21, so its
    // numbered spares follow without a gap.
    ASSERT_EQ(f.size(), 21u); // "User #22" follows the 21st
    EXPECT_EQ(f[19], "Timer{$2#3E0}");
    EXPECT_EQ(f[20], "Menu{$2#3CD}");
    // And keeps one set of timing files for all devices.
    const auto sets = nodeplan::ir::timingSets("/base", "000100", older.sharedIrTimings);
    // With the device set equal to the template set, there is no separate copy for each device.
    EXPECT_EQ(sets.device, sets.templates);
}

} // namespace
