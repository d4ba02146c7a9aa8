/*
 * Builds the about box, translates it once and fills in its pictures when it is shown. The
 * constructor creates the widgets with their English texts, lays them out, connects the clicks and
 * ends with FormCreate, which sets the version and hands the form to the language code. FormShow
 * runs at each showing and fetches what may have changed since: the window icon and a logo file.
 * The kind of program decides, through buildOf, which language file and which logo are used. A
 * click on a link passes the label's tool tip to view_html, which opens it if its scheme is
 * allowed.
 */
#include "about/about.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

namespace about {

// The programs that leave the switch by break share the 2.00 text at the end. Without a default
// case, a compiler can warn when a new program is not listed.
QString versionText(Program program) {
    switch (program) {
    case Program::Domora: return QStringLiteral("Version 3.00 (2000-2012)");
    case Program::Nodeplan:
    case Program::Sideset: return QStringLiteral("Version 3.00 (2000-2013)");
    case Program::Postlink:
    case Program::Webdrop:
    case Program::Textrelay:
    case Program::Reaper: break;
    }
    return QStringLiteral("Version 2.00 (2000-2010)");
}

// The result picks the base name of the language file in FormCreate and the source of the logo:
// the wide build uses the built-in picture, the others look for a file on disk.
lang::Build buildOf(Program program) {
    switch (program) {
    case Program::Nodeplan:
    case Program::Sideset: return lang::Build::Stamped;
    case Program::Postlink:
    case Program::Webdrop: return lang::Build::Wide;
    case Program::Domora:
    case Program::Textrelay:
    case Program::Reaper: break;
    }
    return lang::Build::Plain;
}

int view_html(const QString& target) {
    // The target comes from a language file a user may edit: open only what
    // a browser or mail program handles, never a file or a program.
    const QUrl url(target.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() &&
        (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto")))
        QDesktopServices::openUrl(url);
    return -1;
}

Picture::Picture(QWidget* parent) : QWidget(parent) {}

// A new picture can change the size hint, so the layout is told with updateGeometry; update alone
// would repaint in the old space.
void Picture::setPixmap(const QPixmap& pixmap) {
    pixmap_ = pixmap;
    updateGeometry();
    update();
}

// The size counts in device-independent pixels: a 64 pixel picture with a pixel ratio of 2 asks
// for 32. Without a picture, 32 by 32 is asked for.
QSize Picture::sizeHint() const { return pixmap_.isNull() ? QSize(32, 32) : pixmap_.deviceIndependentSize().toSize(); }

void Picture::paintEvent(QPaintEvent*) {
    if (pixmap_.isNull()) return;
    QPainter painter(this);
    // The picture fills the widget as far as its proportions allow and sits at the top left: a 64
    // by 32 picture in a widget of 100 by 100 is drawn 100 by 50.
    const QSize size = pixmap_.deviceIndependentSize().toSize().scaled(this->size(), Qt::KeepAspectRatio);
    painter.drawPixmap(QRect(QPoint(0, 0), size), pixmap_);
}

LinkLabel::LinkLabel(QWidget* parent) : QLabel(parent) {
    setCursor(Qt::PointingHandCursor);
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
}

// The click counts on release. Qt sends the release to the label that was pressed even when the
// pointer has left it, so the rectangle test lets the user drag away to cancel.
void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

namespace {
// The form goes in as the last constructor argument, after any text, as Qt's widgets expect. As
// parent it also deletes the widget.
template <class W, class... Args>
W* make(QWidget* form, const char* name, Args&&... args) {
    // Created with the form as parent, in the order of the language file.
    auto* w = new W(std::forward<Args>(args)..., form);
    w->setObjectName(QLatin1String(name));
    return w;
}
} // namespace

TAboutBox::TAboutBox(Program program, QWidget* parent, const lang::Context& context)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      program_(program) {
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About"));

    ProgramIcon = make<Picture>(this, "ProgramIcon");
    // Stays empty until FormCreate enters the text for the program.
    Version = make<QLabel>(this, "Version", QString());
    Copyright = make<QLabel>(this, "Copyright", QString::fromLatin1(kMaker));
    Label3 = make<QLabel>(this, "Label3", QStringLiteral("This program is for use only together with"));
    Label1 = make<QLabel>(this, "Label1", QStringLiteral("the hardware of the domora system. Use without valid"));
    Label2 = make<QLabel>(this, "Label2", QStringLiteral("hardware may damage the hardware of your PC."));
    Image1 = make<Picture>(this, "Image1");
    Image2 = make<Picture>(this, "Image2");
    Label4 = make<QLabel>(this, "Label4", QStringLiteral("WWW:"));
    www1 = make<LinkLabel>(this, "www1");
    www1->setText(QString::fromLatin1(kWebCaption));
    // The tool tip is more than a hint: eee2Click reads the target to open from it.
    www1->setToolTip(QString::fromLatin1(kWebTarget));
    Label5 = make<QLabel>(this, "Label5", QStringLiteral("E-Mail:"));
    eee2 = make<LinkLabel>(this, "eee2");
    eee2->setText(QString::fromLatin1(kMailCaption));
    eee2->setToolTip(QString::fromLatin1(kMailTarget));
    OKButton = make<QPushButton>(this, "OKButton", QStringLiteral("OK"));
    OKButton->setDefault(true);

    auto* top = new QHBoxLayout;
    top->addWidget(ProgramIcon, 0, Qt::AlignTop);
    auto* heading = new QVBoxLayout;
    heading->addWidget(Version);
    heading->addWidget(Copyright);
    top->addLayout(heading, 1);
    auto* pictures = new QHBoxLayout;
    pictures->addWidget(Image1);
    pictures->addWidget(Image2);
    pictures->addStretch(1);
    auto* links = new QGridLayout;
    links->addWidget(Label4, 0, 0);
    links->addWidget(www1, 0, 1);
    links->addWidget(Label5, 1, 0);
    links->addWidget(eee2, 1, 1);
    links->setColumnStretch(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(Label3);
    layout->addWidget(Label1);
    layout->addWidget(Label2);
    layout->addLayout(pictures);
    layout->addLayout(links);
    layout->addWidget(OKButton, 0, Qt::AlignHCenter);
    // The dialog keeps the size its layout asks for, so it follows longer translated texts or a
    // logo shown later, and the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The logo of the ANSI programs appears only when its file loads; the
    // wide build shows the form's own.
    Image1->setVisible(buildOf(program_) == lang::Build::Wide);
    if (buildOf(program_) == lang::Build::Wide) Image1->setPixmap(QPixmap(QStringLiteral(":/about/logo.png")));
    Image2->setPixmap(QPixmap(QStringLiteral(":/about/bus.png")));

    connect(OKButton, &QPushButton::clicked, this, &TAboutBox::OKButtonClick);
    // Both links share one slot, which finds out from sender() which label was clicked.
    connect(www1, &LinkLabel::clicked, this, &TAboutBox::eee2Click);
    connect(eee2, &LinkLabel::clicked, this, &TAboutBox::eee2Click);

    // Comes last because the translation works on the finished form, with all named widgets in
    // place.
    FormCreate(context);
}

// The version and the full caption are set before translateOnce gets the form. A failed save does
// not stop the box; its message is kept for translationError().
void TAboutBox::FormCreate(const lang::Context& context) {
    Version->setText(versionText(program_));
    setWindowTitle(windowTitle() + QLatin1Char(' ') + QApplication::applicationDisplayName());
    const lang::Build build = buildOf(program_);
    const lang::SaveResult saved =
        lang::translateOnce(this, build == lang::Build::Wide ? "dmax" : "dma", "", build, context);
    if (!saved.ok) translationError_ = saved.message;
}

// Holds three sizes so that Qt can pick a fitting one for a title bar or a task switcher instead
// of scaling a single picture.
QIcon applicationIcon() {
    QIcon icon;
    for (int size : {16, 32, 64}) icon.addFile(QStringLiteral(":/about/domora-%1.png").arg(size), QSize(size, size));
    return icon;
}

void TAboutBox::FormShow() {
    ProgramIcon->setPixmap(QApplication::windowIcon().pixmap(32, 32));
    // The path is relative to the working directory, so a program started in "<base>/bin" finds
    // the logo in the base folder. If the file is missing or does not load, Image1 stays as it
    // was.
    if (buildOf(program_) != lang::Build::Wide && QFile::exists(QStringLiteral("../logo.gif"))) {
        QPixmap logo;
        if (logo.load(QStringLiteral("../logo.gif"))) {
            Image1->setPixmap(logo);
            Image1->show();
        }
    }
}

void TAboutBox::showEvent(QShowEvent* event) {
    FormShow();
    if (!centred_) {
        centred_ = true;
        // Centred at the first showing only, so a box the user has moved keeps its place. On a
        // free area of 1920 by 1040 at the origin, a box of 400 by 300 goes to 959 - 199 = 760 and
        // 519 - 149 = 370.
        if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
    }
    QDialog::showEvent(event);
}

// Hiding keeps the object, so the box can be shown again without being built and translated anew.
void TAboutBox::OKButtonClick() { hide(); }

void TAboutBox::eee2Click() {
    // Called directly instead of by a signal, sender() is null, the cast gives null and nothing is
    // opened.
    if (auto* label = qobject_cast<QLabel*>(sender())) view_html(label->toolTip());
}

} // namespace about
