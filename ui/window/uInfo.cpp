/*
 * Lists the firmware images in a dialog laid over the main window and sized to its columns.
 * Prepare fills and places it with an estimated frame height; event then corrects the height and
 * position once the window system has added the real frame. FOuterHeight carries the wanted
 * height, frame included, from one to the other.
 */
#include "ui/window/uInfo.h"

#include "run/layout/uOverview.h"
#include "run/layout/uPairLayout.h"

#include <QEvent>
#include <QHeaderView>
#include <QScreen>
#include <QVBoxLayout>

TfrmInfo::TfrmInfo(QWidget* pParent) : QDialog(pParent)
{
    setObjectName("frmInfo");
    setWindowTitle("Overview");
    resize(318, 209);
    ListView1 = new QTreeWidget(this);
    ListView1->setObjectName("ListView1");
    ListView1->setRootIsDecorated(false);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QStringList captions;
    for (const auto& c : OverviewColumns())
        captions << QString::fromStdString(c);
    ListView1->setHeaderLabels(captions);
    ListView1->header()->setSectionsClickable(false);
    ListView1->header()->setStretchLastSection(false);
    ListView1->setAccessibleName("Firmware images");
    ListView1->setAccessibleDescription("The built-in firmware images, newest first");
    Panel1 = new QWidget(this);
    Panel1->setFixedHeight(37);
    Button1 = new QPushButton("OK", Panel1);
    Button1->setGeometry(13, 7, 98, 24);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ListView1);
    layout->addWidget(Panel1);
    Button1->setFocus();
}

// Each row must have at least six cells, since they are read by index without a check.
void TfrmInfo::AddFirmwareRow(const TOverviewRow& cells)
{
    auto* row = new QTreeWidgetItem(ListView1);
    for (int c = 0; c < 6; ++c)
        row->setText(c, QString::fromStdString(cells[static_cast<size_t>(c)]));
}

// Makes each column 5 pixels wider than its caption or widest cell, and returns the total for the
// window's width. The widths are read back from the view, so the total counts what it really took.
int TfrmInfo::AutoSizeColumns(QTreeWidget& listView)
{
    QHeaderView* header = listView.header();
    int sum = 0;
    for (int c = 0; c < listView.columnCount(); ++c) {
        const int caption = header->sectionSizeHint(c);
        const int cells = static_cast<QAbstractItemView&>(listView).sizeHintForColumn(c);
        const int width = std::max(caption, cells) + 5;
        listView.setColumnWidth(c, width);
        sum += listView.columnWidth(c);
    }
    return sum;
}

void TfrmInfo::Prepare(const std::vector<TOverviewRow>& rows, int ALeft, int ATop, int AHeight)
{
    ListView1->clear();
    for (const auto& row : rows)
        AddFirmwareRow(row);
    // Before its first showing the overview has no frame yet; the main
    // window's frame is the best guess, corrected once the frame is known.
    int frameExtra = frameGeometry().height() - height();
    if (frameExtra == 0 && parentWidget())
        frameExtra = parentWidget()->frameGeometry().height() - parentWidget()->height();
    // Set before move and resize, because on a visible dialog these raise events that read it.
    FOuterHeight = AHeight;
    move(ALeft, ATop);
    resize(AutoSizeColumns(*ListView1) + 30, std::max(AHeight - frameExtra, 100));
}

bool TfrmInfo::event(QEvent* e)
{
    // The base class goes first, so that the geometry read below already reflects this event.
    const bool result = QDialog::event(e);
    if ((e->type() == QEvent::Move || e->type() == QEvent::Resize || e->type() == QEvent::Show) && isVisible() &&
        frameGeometry() != geometry()) {
        // With a wanted outer height of 400 and a frame of 30, the inner height becomes 370; it
        // never goes below 100.
        const int inner = std::max(FOuterHeight - (frameGeometry().height() - height()), 100);
        // The resize raises another Resize event, which finds the height already right and stops
        // there. The test before move ends its repetition in the same way.
        if (inner != height())
            resize(width(), inner);
        // Opened over the main window, never off the screen, its title bar
        // included.
        const QRect work = screen()->availableGeometry();
        const QRect frame = frameGeometry();
        const TBox inside = KeepInside({work.left(), work.top(), work.width(), work.height()},
                                       {frame.left(), frame.top(), frame.width(), frame.height()});
        if (inside.Left != frame.left() || inside.Top != frame.top())
            move(inside.Left, inside.Top);
    }
    return result;
}

int TfrmInfo::Execute(const std::vector<TOverviewRow>& rows, int ALeft, int ATop, int AHeight)
{
    Prepare(rows, ALeft, ATop, AHeight);
    return exec();
}
