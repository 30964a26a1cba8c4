#include "ui/window/uProtocol.h"

#include "run/platform/uPlatform.h"

#include <QCloseEvent>
#include <QEvent>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

TfrmProtocol::TfrmProtocol(QWidget& mainWindow, int iAccessLevel)
    : QWidget(&mainWindow, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint), FMain(mainWindow)
{
    setWindowTitle("Report");
    setObjectName("frmProtocol");
    // Shown after the main window, it must not take the focus from it: some
    // window managers activate every window that is mapped.
    setAttribute(Qt::WA_ShowWithoutActivating);
    resize(472, 186);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setPlainText("Memo1");
    Memo1->setAccessibleName("Report");
    Memo1->setAccessibleDescription("One time-stamped line for each step of the update");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Memo1);
    FormCreate(mainWindow, iAccessLevel);
}

void TfrmProtocol::FormCreate(const QWidget& mainWindow, int iAccessLevel)
{
    resize(mainWindow.frameGeometry().width(), height());
    Clear();
    setVisible(iAccessLevel > 0);
}

int TfrmProtocol::FrameExtraHeight() const
{
    const QWidget& framed = Framed() ? static_cast<const QWidget&>(*this) : FMain;
    return framed.frameGeometry().height() - framed.height();
}

int TfrmProtocol::FrameExtraWidth() const
{
    const QWidget& framed = Framed() ? static_cast<const QWidget&>(*this) : FMain;
    return framed.frameGeometry().width() - framed.width();
}

void TfrmProtocol::SetPlace(const QRect& frame)
{
    FPlace = frame;
    Dock();
}

void TfrmProtocol::Dock()
{
    if (FPlace.isEmpty())
        return;
    const QSize client(std::max(FPlace.width() - FrameExtraWidth(), 1),
                       std::max(FPlace.height() - FrameExtraHeight(), 1));
    if (size() != client || minimumSize() != client || maximumSize() != client)
        setFixedSize(client);
    // pos() is not updated when the frame arrives; frameGeometry() is.
    if (frameGeometry().topLeft() != FPlace.topLeft())
        move(FPlace.topLeft());
}

// A window manager frames a window some time after it is shown, and may
// place it by its client area until then: every change of either window's
// frame docks again.
bool TfrmProtocol::event(QEvent* e)
{
    const bool result = QWidget::event(e);
    switch (e->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    // The first paint comes when the window manager has mapped the window in
    // its frame: the frame is known only from then on.
    case QEvent::Paint:
        if (FOnFrameChange)
            FOnFrameChange();
        else
            Dock();
        break;
    default:
        break;
    }
    return result;
}

void TfrmProtocol::closeEvent(QCloseEvent* e)
{
    if (FMayClose)
        e->accept();
    else
        e->ignore();
}

void TfrmProtocol::Add(const QString& sLine)
{
    Memo1->appendPlainText(QString::fromStdString(ReportTimeStamp()) + " -> " + sLine);
    Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
}

void TfrmProtocol::Clear()
{
    Memo1->clear();
}

QStringList TfrmProtocol::Lines() const
{
    QString text = Memo1->toPlainText();
    return text.isEmpty() ? QStringList() : text.split('\n');
}
