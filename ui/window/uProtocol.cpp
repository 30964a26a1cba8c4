#include "uProtocol.h"

#include <QScrollBar>
#include <QTime>
#include <QVBoxLayout>

TfrmProtocol::TfrmProtocol(const QWidget& mainWindow, int iAccessLevel)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setWindowTitle("Report");
    setObjectName("frmProtocol");
    resize(472, 186);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setPlainText("Memo1");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Memo1);
    FormCreate(mainWindow, iAccessLevel);
}

void TfrmProtocol::FormCreate(const QWidget& mainWindow, int iAccessLevel)
{
    const QRect outer = mainWindow.frameGeometry();
    move(outer.left(), outer.top() + outer.height());
    resize(outer.width(), height());
    Clear();
    setVisible(iAccessLevel > 0);
}

void TfrmProtocol::Add(const QString& sLine)
{
    Memo1->appendPlainText(QTime::currentTime().toString("HH-mm-ss") + " -> " + sLine);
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
