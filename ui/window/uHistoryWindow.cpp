/*
 * Shows the update history as a list and keeps two copies of what is listed: FEntries, the records
 * for the CSV file, and FRows, the cell texts for the list, the hint pane and the clipboard.
 * Prepare stores the table, fills the list and sizes the window; Execute does that and then runs
 * the dialog. Fill rebuilds both copies and the list together, so a row's position in the list is
 * also its index in FRows. Every method that looks up a row relies on that.
 */
#include "ui/window/uHistoryWindow.h"

#include "run/history/uHistoryCsv.h"
#include "run/layout/uHistoryLayout.h"
#include "run/platform/uPlatform.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <fstream>

namespace
{

QString Caption(THistoryControl control)
{
    return QString::fromUtf8(HistoryControlCaption(control));
}

}  // namespace

// Builds the controls and their connections only; the list stays empty until Prepare supplies a
// table.
TfrmHistory::TfrmHistory(TDialogs& dialogs, QWidget* pParent) : QDialog(pParent), FDialogs(dialogs)
{
    setObjectName("frmHistory");
    setWindowTitle("History");
    ListView1 = new QTreeWidget(this);
    ListView1->setObjectName("ListView1");
    ListView1->setRootIsDecorated(false);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListView1->setAllColumnsShowFocus(true);
    QStringList captions;
    for (const auto& c : HistoryColumns())
        captions << QString::fromStdString(c);
    ListView1->setHeaderLabels(captions);
    ListView1->header()->setSectionsClickable(false);
    ListView1->header()->setStretchLastSection(false);
    ListView1->setAccessibleName("History");
    ListView1->setAccessibleDescription("Every update, newest first");
    memHint = new QPlainTextEdit(this);
    memHint->setObjectName("memHint");
    memHint->setReadOnly(true);
    memHint->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memHint->setAccessibleName("Hint of the selected run");
    chkChecks = new QCheckBox(Caption(THistoryControl::Checks), this);
    chkChecks->setObjectName("chkChecks");
    connect(chkChecks, &QCheckBox::toggled, this, [this] { Fill(); });
    lblFile = new QLabel(this);
    lblFile->setObjectName("lblFile");
    lblFile->setTextInteractionFlags(Qt::TextSelectableByMouse);
    btnCopy = new QPushButton(Caption(THistoryControl::Copy), this);
    btnSave = new QPushButton(Caption(THistoryControl::Save), this);
    btnFolder = new QPushButton(Caption(THistoryControl::OpenFolder), this);
    Button1 = new QPushButton(Caption(THistoryControl::Ok), this);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCopy, &QPushButton::clicked, this, [this] { CopyRows(); });
    connect(btnSave, &QPushButton::clicked, this, [this] { SaveCsv(); });
    connect(btnFolder, &QPushButton::clicked, this, [this] { OpenFolder(); });
    connect(ListView1, &QTreeWidget::currentItemChanged, this, [this] { ShowHint(); });
    // The shortcut works only while the list itself has the focus, so the copy key in the hint
    // pane still copies the text selected there.
    auto* copy = new QShortcut(QKeySequence::Copy, ListView1, nullptr, nullptr, Qt::WidgetShortcut);
    connect(copy, &QShortcut::activated, this, [this] { CopyRows(); });

    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {btnCopy, btnSave, btnFolder})
        buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(Button1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    auto* below = new QVBoxLayout;
    below->setContentsMargins(8, 0, 8, 0);
    below->addWidget(memHint);
    below->addWidget(chkChecks);
    below->addWidget(lblFile);
    below->addLayout(buttons);
    layout->addWidget(ListView1, 1);
    layout->addLayout(below);
    // Room for about four lines of text; a longer hint scrolls.
    memHint->setFixedHeight(memHint->fontMetrics().lineSpacing() * 4 + 12);
}

// The order matters: Fill reads FTable and the check box, and FitToScreen measures the rows that
// Fill has put in the list.
void TfrmHistory::Prepare(const THistoryTable& table, const std::string& sFile, const QRect& mainFrame)
{
    FTable = table;
    FFile = sFile;
    lblFile->setText(QString::fromStdString(HistoryLocationText(sFile)));
    // Unchecking a checked box would emit toggled and run Fill an extra time. With the signal
    // blocked, the call below is the only one, whatever state the box was left in.
    const QSignalBlocker quiet(chkChecks);
    chkChecks->setChecked(false);  // the updates, until the user asks for the checks
    Fill();
    FitToScreen(mainFrame);
    ListView1->setFocus();
}

// The listed runs, newest first and the newest selected; Save as CSV
// writes those.
void TfrmHistory::Fill()
{
    FEntries = ListedRuns(FTable, chkChecks->isChecked());
    // FRows must be replaced before the list is rebuilt, because selecting a row below triggers
    // ShowHint, which reads FRows.
    FRows = NewestFirst(FEntries);
    ListView1->clear();
    for (const auto& cells : FRows) {
        auto* row = new QTreeWidgetItem(ListView1);
        for (int c = 0; c < 6; ++c)
            row->setText(c, QString::fromStdString(cells[static_cast<size_t>(c)]));
    }
    btnCopy->setEnabled(!FRows.empty());
    btnSave->setEnabled(!FRows.empty());
    if (!FRows.empty())
        ListView1->setCurrentItem(ListView1->topLevelItem(0));
    // An empty list selects no row, so this call is what clears the hint of the previous contents.
    ShowHint();
}

// Every column as wide as its caption and its widest cell; the hint takes
// what is left of the screen, since the pane shows it whole.
void TfrmHistory::FitToScreen(const QRect& mainFrame)
{
    // The available geometry leaves out task bars and panels.
    const QRect work = (screen() ? screen() : QGuiApplication::primaryScreen())->availableGeometry();
    // Before its first showing the window has no frame yet; the main
    // window's is the best guess.
    const QWidget* framed = frameGeometry() == geometry() && parentWidget() ? parentWidget() : this;
    const int frameWidth = std::max(framed->frameGeometry().width() - framed->width(), 0);
    const int frameHeight = std::max(framed->frameGeometry().height() - framed->height(), 0);
    const int chrome = 30;  // the list's border and its vertical scroll bar
    std::vector<int> wanted;
    // The cast is needed because QTreeView makes sizeHintForColumn protected, while it is public
    // in the base class. A caption of 60 pixels over a widest cell of 85 asks for 90.
    for (int c = 0; c < ListView1->columnCount(); ++c)
        wanted.push_back(std::max(ListView1->header()->sectionSizeHint(c),
                                  static_cast<QAbstractItemView*>(ListView1)->sizeHintForColumn(c)) +
                         5);
    const int available = work.width() - frameWidth - chrome;
    const std::vector<int> widths = FitColumns(wanted, available, 120);
    int sum = 0;
    for (int c = 0; c < static_cast<int>(widths.size()); ++c) {
        ListView1->setColumnWidth(c, widths[static_cast<size_t>(c)]);
        sum += widths[static_cast<size_t>(c)];
    }
    // The screen limit is applied last and so wins over the minimum. On a work area 1280 wide with
    // a frame of 16, columns adding up to 900 ask for 930, and columns adding up to 1250 are held
    // at 1264.
    const int clientWidth = std::min(std::max(sum + chrome, HistoryMinClientWidth), work.width() - frameWidth);
    // The main window's outer height less this window's frame, so that both windows end up equally
    // tall on the screen where the limits allow it.
    const int clientHeight =
        std::min(std::max(mainFrame.height() - frameHeight, HistoryMinClientHeight), work.height() - frameHeight);
    resize(clientWidth, clientHeight);
    // Position and size here include the frame, since move places the frame's corner and not the
    // client area's.
    const TBox inside =
        KeepInside({work.left(), work.top(), work.width(), work.height()},
                   {mainFrame.left(), mainFrame.top(), clientWidth + frameWidth, clientHeight + frameHeight});
    move(inside.Left, inside.Top);
}

void TfrmHistory::ShowHint()
{
    // No current row, as in an empty list, gives an empty pane. Cell 5 is the last of the six
    // columns and holds the hint.
    QTreeWidgetItem* item = ListView1->currentItem();
    const int row = item ? ListView1->indexOfTopLevelItem(item) : -1;
    memHint->setPlainText(row < 0 ? QString() : QString::fromStdString(FRows[static_cast<size_t>(row)][5]));
}

void TfrmHistory::CopyRows()
{
    std::vector<TOverviewRow> rows;
    // Walking the list from the top gives the copied rows in the order shown, not in the order
    // they were clicked.
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i)
        if (ListView1->topLevelItem(i)->isSelected())
            rows.push_back(FRows[static_cast<size_t>(i)]);
    // Without a selection the clipboard keeps what it had.
    if (rows.empty())
        return;
    QGuiApplication::clipboard()->setText(QString::fromStdString(HistoryCopyText(rows)));
}

// The listed records, oldest first, as --history --csv writes them.
void TfrmHistory::SaveCsv()
{
    const QString file = FDialogs.SaveFile(this, "kvt500-history.csv");
    if (file.isEmpty())
        return;
    const std::string text = HistoryCsv(FEntries, UserListSeparator());
    // Binary mode writes the line ends exactly as HistoryCsv made them; an existing file is
    // replaced.
    std::ofstream out(file.toStdString(), std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so the test has to follow it: a full disk may show only here. A
    // failed open or write is still recorded in the stream and is caught by the same test.
    out.close();
    if (!out)
        FDialogs.Error(this, "The history could not be saved to " + file + ".");
}

void TfrmHistory::OpenFolder()
{
    // FFile names the history file, so /home/u/history.dat gives /home/u.
    const QString folder = QFileInfo(QString::fromStdString(FFile)).absolutePath();
    if (!FDialogs.OpenFolder(this, folder))
        FDialogs.Error(this, "The folder " + folder + " could not be opened.");
}

int TfrmHistory::Execute(const THistoryTable& table, const std::string& sFile, const QRect& mainFrame)
{
    Prepare(table, sFile, mainFrame);
    return exec();
}
